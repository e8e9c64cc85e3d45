#include "world_page/transition.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "world_page/known_pages.hpp"
#include "world_page/page_reading.hpp"
#include "world_page/running_world.hpp"
#include "world_page/title_page.hpp"

namespace vantrel {

namespace {

// A two-decimal value in whole hundredths, halves away from zero, held in 16
// bits like the deltas it is compared with.
std::int16_t hundredths(double value) {
    const double scaled = std::round(value * 100.0);
    // Parsed ledgers never hold NaN; keep the conversion defined anyway.
    if (std::isnan(scaled)) return 0;
    if (scaled <= static_cast<double>(std::numeric_limits<std::int16_t>::min()))
        return std::numeric_limits<std::int16_t>::min();
    if (scaled >= static_cast<double>(std::numeric_limits<std::int16_t>::max()))
        return std::numeric_limits<std::int16_t>::max();
    return static_cast<std::int16_t>(scaled);
}

std::size_t count_lines(std::string_view text) {
    std::size_t lines = 1;
    for (const char c : text)
        if (c == '\n') ++lines;
    return lines;
}

// One page of a transition as the rules compare it: its ledger, with its
// charter checked against it, and its raw charter.
struct TransitionPage {
    WorldLedger ledger;
    std::string raw_charter;
    std::size_t charter_lines = 0;
    // Read as a version 2 world root, as a candidate is read; a current page
    // may have been read as a legacy running world instead.
    bool world_root = false;
};

// The ledger, the charter against it, then the raw charter; the first failure is the page's.
Result<TransitionPage> read_transition_page(std::string_view page, std::string_view ledger_text,
                                            std::string_view charter_text, const RawCharterSink& raw_charter,
                                            bool world_root) {
    TRY(auto ledger, parse_world_ledger(ledger_text));
    TRY_VOID(validate_world_charter(charter_text, ledger));
    TRY(auto raw, cut_raw_charter(page, raw_charter));
    return TransitionPage{std::move(ledger), std::move(raw), count_lines(charter_text), world_root};
}

// The pages lately read as a side of a transition, each with what the rules
// read of it as a current page. The current page of a turn is judged again by
// the turn's repair attempt and by the check before its commit, and the page a
// turn accepts is the current page of the next turn: so each is read once. Two
// are kept: the page a turn started from and the page it accepted.
using KnownTransitionPages = KnownPages<TransitionPage, 2>;

KnownTransitionPages& known_pages() {
    static KnownTransitionPages pages;
    return pages;
}

// The current page may still be a legacy running world; when neither reading
// accepts it, the version 2 refusal is the one worth reporting.
Result<TransitionPage> read_current_page(std::string_view page) {
    if (auto known = known_pages().find(page)) return std::move(*known);

    const PageReading reading = read_page(page, false);
    std::string ledger_text;
    std::string charter_text;
    auto root = parse_world_root(reading);
    const bool world_root = root.ok();
    if (world_root) {
        ledger_text = std::move(root->ledger_text);
        charter_text = std::move(root->charter_text);
    } else {
        auto running = parse_running_world(page);
        if (!running.ok()) return std::move(root).error();
        ledger_text = std::move(running->ledger_text);
        charter_text = std::move(running->charter_text);
    }
    TRY(auto current, read_transition_page(page, ledger_text, charter_text, reading.tokens.raw_charter, world_root));
    known_pages().remember(page, current);
    return current;
}

// The rules between the two pages, the candidate read (and its own faults
// found) already.
Result<void> judge_transition(std::string_view current_page, std::string_view candidate_page,
                              const TransitionPage& candidate) {
    if (current_page == TITLE_PAGE_HTML) {
        const bool first_turn = candidate.ledger.turn == 1;
        const bool no_amendments = candidate.charter_lines == candidate.ledger.axes.size() + 6;
        if (!first_turn || !no_amendments || check_ignition_deltas(candidate.ledger.axes))
            return new_message_error("Vantrel Engine ignition must create TURN 1 with +0.00 axis deltas");
        known_pages().remember(candidate_page, candidate);
        return success();
    }

    TRY(const auto current, read_current_page(current_page));

    if (candidate.ledger.world != current.ledger.world)
        return new_message_error("Vantrel Engine cannot replace the current world's identity");

    if (current.ledger.turn == std::numeric_limits<std::uint64_t>::max())
        return new_message_error("Vantrel Engine's TURN cannot advance beyond its integer range");

    if (candidate.ledger.turn != current.ledger.turn + 1)
        return new_message_error("Vantrel Engine must advance TURN by exactly one");

    const auto& current_axes = current.ledger.axes;
    const auto& candidate_axes = candidate.ledger.axes;
    bool same_axes = candidate_axes.size() == current_axes.size();
    for (std::size_t i = 0; same_axes && i < current_axes.size(); ++i)
        same_axes = candidate_axes[i].id == current_axes[i].id;
    if (!same_axes) return new_message_error("Vantrel Engine must preserve the world's fixed AXIS set");

    if (find_axis_delta_mismatch(current_axes, candidate_axes))
        return new_message_error("Vantrel Engine's AXIS deltas must equal each value's one-turn change");

    TRY_VOID(check_charter_preserved(current.raw_charter, candidate.raw_charter));

    if (!world_states_differ(current.ledger, candidate.ledger))
        return new_message_error("Vantrel Engine refused a no-op world transition");

    // The page accepted here is, most likely, the current page of the next turn.
    known_pages().remember(candidate_page, candidate);
    return success();
}

}  // namespace

bool world_states_differ(const WorldLedger& current, const WorldLedger& candidate) {
    if (current.phase != candidate.phase) return true;
    if (current.entropy != candidate.entropy) return true;
    if (current.tags != candidate.tags) return true;
    if (current.events != candidate.events) return true;
    // A changed axis count is a changed state too, though the transition refuses it earlier.
    if (current.axes.size() != candidate.axes.size()) return true;
    for (std::size_t i = 0; i < current.axes.size(); ++i)
        if (current.axes[i].value != candidate.axes[i].value) return true;
    return false;
}

bool find_axis_delta_mismatch(std::span<const LedgerAxis> current, std::span<const LedgerAxis> candidate) {
    const std::size_t pairs = std::min(current.size(), candidate.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        // Narrowed back to 16 bits, the difference wraps as a 16-bit subtraction does.
        const auto change = static_cast<std::int16_t>(hundredths(candidate[i].value) - hundredths(current[i].value));
        if (change != hundredths(candidate[i].delta)) return true;
    }
    return false;
}

bool check_ignition_deltas(std::span<const LedgerAxis> candidate) {
    for (const auto& axis : candidate)
        if (axis.delta != 0.0 || axis.delta_text != "+0.00") return true;
    return false;
}

Result<void> validate_world_transition(std::string_view current_page, std::string_view candidate_page) {
    if (current_page == candidate_page)
        return new_message_error("Vantrel Engine refused an identical world transition");
    // A candidate lately read as a version 2 page (a turn's, checked again
    // before its commit) reads the same again, and is not read again.
    if (auto known = known_pages().find(candidate_page); known && known->world_root)
        return judge_transition(current_page, candidate_page, *known);
    // A candidate is never read as a legacy running world.
    const PageReading reading = read_page(candidate_page, false);
    TRY(const auto candidate_texts, parse_world_root(reading));
    return validate_world_transition(current_page, candidate_page, candidate_texts, reading.tokens.raw_charter);
}

Result<void> validate_world_transition(std::string_view current_page, std::string_view candidate_page,
                                       const WorldRootTexts& candidate_texts, const RawCharterSink& candidate_charter) {
    if (current_page == candidate_page)
        return new_message_error("Vantrel Engine refused an identical world transition");

    // The candidate is judged by itself first, so its own fault is reported even
    // when the current page is damaged too.
    TRY(const auto candidate, read_transition_page(candidate_page, candidate_texts.ledger_text,
                                                   candidate_texts.charter_text, candidate_charter, true));
    return judge_transition(current_page, candidate_page, candidate);
}

}  // namespace vantrel
