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

}  // namespace vantrel
