#pragma once

#include <span>
#include <string_view>

#include "platform/shell/webview_shell.hpp"

namespace vantrel {

// The shell's files, compiled in from ui/ at build time.
extern const std::string_view SHELL_INDEX_HTML;
extern const std::string_view SHELL_APP_JS;
extern const std::string_view SHELL_STYLES_CSS;
extern const std::string_view ENGINE_LOGO_PNG;
extern const std::string_view LABS_STAMP_PNG;

// The program's icon for its windows, compiled in from icons/ (the 512-pixel
// picture stays out: window managers show icons small, and every picture
// rides along with each window).
extern const std::string_view WINDOW_ICON_16_PNG;
extern const std::string_view WINDOW_ICON_24_PNG;
extern const std::string_view WINDOW_ICON_32_PNG;
extern const std::string_view WINDOW_ICON_48_PNG;
extern const std::string_view WINDOW_ICON_64_PNG;
extern const std::string_view WINDOW_ICON_128_PNG;
extern const std::string_view WINDOW_ICON_256_PNG;

// Every file the shell serves, each with its address path and Content-Type;
// any other address is answered 404. /frame-bridge.js is FRAME_BRIDGE_SCRIPT,
// the very text injected into displayed pages.
std::span<const ShellAsset> shell_assets();

// The icon's pictures, smallest first.
std::span<const std::string_view> window_icons();

}  // namespace vantrel
