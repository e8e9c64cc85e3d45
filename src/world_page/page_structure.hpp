#pragma once

#include <cstddef>
#include <string_view>

#include "platform/html/document.hpp"
#include "platform/result.hpp"

namespace vantrel {

// No parser or pattern ever sees a page larger than this.
inline constexpr std::size_t MAX_MODEL_PAGE_BYTES = 4'194'304;

// The first gate of every model-authored page: size, doctype, the markers of a
// complete document, the static-safety rules of its tokens, its style sheets and
// style attributes, and a final search of the raw text for script-capable
// markup. Accepts or refuses with the sentence of the first failing check.
Result<void> check_page_structure(std::string_view page);

// The same, handing back the document tree that the style checks read, so that
// a caller judging the page further reads that one tree. The tree is built only
// once the size, doctype, markers and token checks have passed.
Result<html::Document> check_page_structure_and_parse(std::string_view page);

}  // namespace vantrel
