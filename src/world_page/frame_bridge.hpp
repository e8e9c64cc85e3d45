#pragma once

#include <string_view>

namespace vantrel {

// The frame-bridge script, compiled from ui/frame-bridge.js at build time: the
// text `assemble_display_page` injects into every displayed page. The same file
// is the frontend asset /frame-bridge.js.
extern const std::string_view FRAME_BRIDGE_SCRIPT;

// "sha256-" and the base64 SHA-256 of FRAME_BRIDGE_SCRIPT, computed from the same
// file by the build. The window's content security policy lists it, in single
// quotes, among its script sources; a frame runs the injected bridge only when
// this digest matches its text.
extern const std::string_view FRAME_BRIDGE_SCRIPT_HASH;

}  // namespace vantrel
