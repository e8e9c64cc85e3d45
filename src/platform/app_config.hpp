#pragma once

#include <string_view>

namespace vantrel {

// The application configuration document (product name, version, identifier,
// the window and the reader build), compiled from resources/app-config.json at
// build time. The shell and the compatibility gate read this one document, so
// they can never disagree about which build this is.
extern const std::string_view APP_CONFIG_JSON;

// Where the configuration holds this build's reader build number, as decimal text.
inline constexpr std::string_view READER_BUILD_POINTER = "/bundle/macOS/bundleVersion";

}  // namespace vantrel
