#include "world_page/transition.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "world_page/charter.hpp"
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

struct PageTexts {
    std::string ledger_text;
    std::string charter_text;
};

// The current page may still be a legacy running world; when neither reading
// accepts it, the version 2 refusal is the one worth reporting.
Result<PageTexts> read_current_page(std::string_view page) {
    auto root = parse_world_root(page);
    if (root.ok()) return PageTexts{std::move(root->ledger_text), std::move(root->charter_text)};
    auto running = parse_running_world(page);
    if (running.ok()) return PageTexts{std::move(running->ledger_text), std::move(running->charter_text)};
    return std::move(root).error();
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
    // A candidate is never read as a legacy running world.
    TRY(const auto candidate_texts, parse_world_root(candidate_page));
    return validate_world_transition(current_page, candidate_page, candidate_texts);
}

Result<void> validate_world_transition(std::string_view current_page, std::string_view candidate_page,
                                       const WorldRootTexts& candidate_texts) {
    if (current_page == candidate_page)
        return new_message_error("Vantrel Engine refused an identical world transition");

    // The candidate is judged by itself first, so its own fault is reported even
    // when the current page is damaged too.
    TRY(const auto candidate, parse_world_ledger(candidate_texts.ledger_text));
    TRY_VOID(validate_world_charter(candidate_texts.charter_text, candidate));
    TRY(const auto candidate_raw_charter, extract_raw_charter(candidate_page));

    if (current_page == TITLE_PAGE_HTML) {
        const bool first_turn = candidate.turn == 1;
        const bool no_amendments = count_lines(candidate_texts.charter_text) == candidate.axes.size() + 6;
        if (first_turn && no_amendments && !check_ignition_deltas(candidate.axes)) return success();
        return new_message_error("Vantrel Engine ignition must create TURN 1 with +0.00 axis deltas");
    }

    TRY(const auto current_texts, read_current_page(current_page));
    TRY(const auto current, parse_world_ledger(current_texts.ledger_text));
    TRY_VOID(validate_world_charter(current_texts.charter_text, current));
    TRY(const auto current_raw_charter, extract_raw_charter(current_page));

    if (candidate.world != current.world)
        return new_message_error("Vantrel Engine cannot replace the current world's identity");

    if (current.turn == std::numeric_limits<std::uint64_t>::max())
        return new_message_error("Vantrel Engine's TURN cannot advance beyond its integer range");

    if (candidate.turn != current.turn + 1)
        return new_message_error("Vantrel Engine must advance TURN by exactly one");

    bool same_axes = candidate.axes.size() == current.axes.size();
    for (std::size_t i = 0; same_axes && i < current.axes.size(); ++i)
        same_axes = candidate.axes[i].id == current.axes[i].id;
    if (!same_axes) return new_message_error("Vantrel Engine must preserve the world's fixed AXIS set");

    if (find_axis_delta_mismatch(current.axes, candidate.axes))
        return new_message_error("Vantrel Engine's AXIS deltas must equal each value's one-turn change");

    TRY_VOID(check_charter_preserved(current_raw_charter, candidate_raw_charter));

    if (!world_states_differ(current, candidate))
        return new_message_error("Vantrel Engine refused a no-op world transition");

    return success();
}

}  // namespace vantrel
