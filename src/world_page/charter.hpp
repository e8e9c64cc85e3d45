#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "world_page/ledger.hpp"

// The world charter: its line grammar, checked against the ledger of the same
// page, and its preservation from one page to the next.
namespace vantrel {

// The rendered charter text against the ledger of the same page.
Result<void> validate_world_charter(std::string_view charter_text, const WorldLedger& ledger);

// The markup between the charter section's opening and closing tags, byte for
// byte, cut out of the whole page text. The tags are found as the HTML tokenizer
// reads the page, so nothing inside a comment, an attribute value or a style
// sheet counts as a charter section.
Result<std::string> extract_raw_charter(std::string_view page);

// The candidate raw charter must be the current one, verbatim, followed by
// nothing or by complete AMENDED lines.
Result<void> check_charter_preserved(std::string_view current_raw, std::string_view candidate_raw);

}  // namespace vantrel
