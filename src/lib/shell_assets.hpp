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

// Every file the shell serves, each with its address path and Content-Type;
// any other address is answered 404. /frame-bridge.js is FRAME_BRIDGE_SCRIPT,
// the very text injected into displayed pages.
std::span<const ShellAsset> shell_assets();

}  // namespace vantrel
