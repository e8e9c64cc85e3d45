#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "world_page/page_reading.hpp"

namespace vantrel {

// No parser or pattern ever sees a page larger than this.
inline constexpr std::size_t MAX_MODEL_PAGE_BYTES = 4'194'304;

// The first gate of every model-authored page: size, doctype, the markers of a
// complete document, the static-safety rules of its tokens, its style sheets and
// style attributes, and a final search of the raw text for script-capable
// markup. Accepts or refuses with the sentence of the first failing check.
Result<void> check_page_structure(std::string_view page);

// The same, handing back the page's reading (its document tree, which the style
// checks read, and its token views), so that a caller judging the page further
// reads the page no more. The page is read only once the size, doctype and
// markers checks have passed. more_queries: selector lists the caller will ask
// of the tree, run in the one walk that finds the style sheets and attributes;
// their matches come back in the reading's queries.
Result<PageReading> check_page_structure_and_parse(std::string_view page,
                                                   std::span<const std::string_view> more_queries = {});

}  // namespace vantrel
