#pragma once

#include <span>
#include <string_view>

#include "base/result.hpp"
#include "world_page/charter.hpp"
#include "world_page/ledger.hpp"
#include "world_page/world_root.hpp"

// Whether a candidate page is a legal successor of the current page.
namespace vantrel {

// True when the ledgers' live state differs: PHASE, ENTROPY, TAGS, EVENTS or an
// axis value (pairwise by position). WORLD, TURN and the deltas do not count.
bool world_states_differ(const WorldLedger& current, const WorldLedger& candidate);

// True when some candidate axis's delta does not equal its value's change from
// the current axis at the same position, compared in whole hundredths.
bool find_axis_delta_mismatch(std::span<const LedgerAxis> current, std::span<const LedgerAxis> candidate);

// True when some axis of a first page has a delta other than one written "+0.00".
bool check_ignition_deltas(std::span<const LedgerAxis> candidate);

// Accepts the candidate page as the successor of the current page (both whole
// index.html texts) or refuses it with the sentence of the first broken rule.
Result<void> validate_world_transition(std::string_view current_page, std::string_view candidate_page);

// The same when candidate_page has just been read (as the page check reads it):
// its texts from parse_world_root and the raw charter view of the same reading.
// The page is not read a second time.
Result<void> validate_world_transition(std::string_view current_page, std::string_view candidate_page,
                                       const WorldRootTexts& candidate_texts,
                                       const RawCharterSink& candidate_charter);

}  // namespace vantrel
