#include "lib/shell_assets.hpp"

#include "world_page/frame_bridge.hpp"

namespace vantrel {

std::span<const ShellAsset> shell_assets() {
    static const ShellAsset assets[] = {
        {"/index.html", "text/html; charset=utf-8", SHELL_INDEX_HTML},
        {"/app.js", "text/javascript; charset=utf-8", SHELL_APP_JS},
        {"/styles.css", "text/css; charset=utf-8", SHELL_STYLES_CSS},
        {"/frame-bridge.js", "text/javascript; charset=utf-8", FRAME_BRIDGE_SCRIPT},
        {"/assets/vantrel-engine-logo.png", "image/png", ENGINE_LOGO_PNG},
        {"/assets/vantrel-labs-stamp.png", "image/png", LABS_STAMP_PNG},
    };
    return assets;
}

std::span<const std::string_view> window_icons() {
    static const std::string_view icons[] = {
        WINDOW_ICON_16_PNG, WINDOW_ICON_24_PNG,  WINDOW_ICON_32_PNG,  WINDOW_ICON_48_PNG,
        WINDOW_ICON_64_PNG, WINDOW_ICON_128_PNG, WINDOW_ICON_256_PNG,
    };
    return icons;
}

}  // namespace vantrel
