#pragma once

#include <cstddef>
#include <string>

namespace vantrel {

// A realistic static version 2 world page of about target_bytes bytes (within a
// few hundred bytes, never much under): doctype, a head with a title and a large
// style sheet, a scene of nested divs and spans with classes, data attributes,
// inline styles and character references, then the narration, charter and
// ledger sections. The same size always gives the same page, on any platform.
std::string generate_world_page(std::size_t target_bytes);

}  // namespace vantrel
