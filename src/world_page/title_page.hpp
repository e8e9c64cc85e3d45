#pragma once

#include <string_view>

namespace vantrel {

// The built-in title page, compiled from resources/seed/VantrelEngine/index.html
// at build time. The native side recognises the title page only by byte
// equality with this text.
extern const std::string_view TITLE_PAGE_HTML;

}  // namespace vantrel
