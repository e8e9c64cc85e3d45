#include "world_page/transition.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "turn_pages.hpp"
#include "world_page/title_page.hpp"

namespace vantrel {
namespace {

using turn_pages::Edit;
using turn_pages::edited;

std::string outcome(const Result<void>& result) {
    if (result.ok()) return "accepted";
    return result.error().text();
}

LedgerAxis axis(std::string id, double value, double delta, std::string delta_text) {
    LedgerAxis made;
    made.id = std::move(id);
    made.value = value;
    made.delta = delta;
    made.delta_text = std::move(delta_text);
    return made;
}

TEST(AxisDeltaMismatch, ComparesWholeHundredthsInSixteenBits) {
    struct Row {
        const char* name;
        double current;
        double candidate;
        double delta;
        bool mismatch;
    };
    const Row rows[] = {
        {"a rise told truly", 0.29, 0.36, 0.07, false},
        {"a rise under-reported", 0.10, 0.17, 0.06, true},
        {"a binary-inexact rise", 0.10, 0.17, 0.07, false},
        {"a changed value with a zero delta", 0.29, 0.36, 0.0, true},
        {"a fall over the whole range", 1.0, 0.0, -1.0, false},
        {"an unchanged value with minus zero", 0.5, 0.5, -0.0, false},
        // Halves round away from zero, not to even: 12.5 hundredths is 13.
        {"a half rounded up", 0.0, 0.13, 0.125, false},
        {"a negative half rounded down", 0.13, 0.0, -0.125, false},
        // Out-of-range values clamp to the 16-bit bounds and the change wraps.
        {"clamped and wrapped", -400.0, 400.0, -0.01, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<LedgerAxis> current{axis("tide", 0.5, 0.0, "+0.00"), axis("trust", row.current, 0.0, "+0.00")};
        const std::vector<LedgerAxis> candidate{axis("tide", 0.5, 0.0, "+0.00"),
                                                axis("trust", row.candidate, row.delta, "")};
        EXPECT_EQ(find_axis_delta_mismatch(current, candidate), row.mismatch);
    }
}

TEST(IgnitionDeltas, OnlyPlusZeroWrittenAsSuchPasses) {
    struct Row {
        const char* name;
        double delta;
        const char* text;
        bool exception;
    };
    const Row rows[] = {
        {"plus zero", 0.0, "+0.00", false},
        {"minus zero", -0.0, "-0.00", true},
        {"a rise", 0.01, "+0.01", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<LedgerAxis> axes{axis("tide", 0.3, 0.0, "+0.00"), axis("trust", 0.6, row.delta, row.text),
                                           axis("harvest", 0.4, 0.0, "+0.00")};
        EXPECT_EQ(check_ignition_deltas(axes), row.exception);
    }
}

TEST(WorldStatesDiffer, ComparesOnlyTheLiveState) {
    WorldLedger base;
    base.world = "Saltmarsh Reach";
    base.turn = 7;
    base.phase = "Thaw";
    base.entropy = 0.35;
    base.axes = {axis("tide", 0.29, 0.03, "+0.03"), axis("trust", 0.61, -0.02, "-0.02")};
    base.tags = "salt, fog";
    base.events = "the causeway floods";

    struct Row {
        const char* name;
        void (*change)(WorldLedger&);
        bool differ;
    };
    const Row rows[] = {
        {"phase", [](WorldLedger& l) { l.phase = "Flood"; }, true},
        {"entropy", [](WorldLedger& l) { l.entropy = 0.36; }, true},
        {"tags", [](WorldLedger& l) { l.tags = "salt"; }, true},
        {"events", [](WorldLedger& l) { l.events = "a heron returns"; }, true},
        {"second axis value", [](WorldLedger& l) { l.axes[1].value = 0.62; }, true},
        {"world, turn and deltas only",
         [](WorldLedger& l) {
             l.world = "Elsewhere";
             l.turn = 8;
             l.axes[0].delta = 0.0;
             l.axes[0].delta_text = "+0.00";
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WorldLedger changed = base;
        row.change(changed);
        EXPECT_EQ(world_states_differ(base, changed), row.differ);
    }
}

// Every row edits the valid TURN 7 page and its valid TURN 8 successor (or a
// successor made from the current page itself) and expects one verdict.
TEST(ValidateWorldTransition, RefusesEachBrokenRuleWithItsSentence) {
    // A successor made from the current page: TURN 8, nothing else moved, so every delta is zero.
    const std::vector<Edit> still = {{"TURN: 7", "TURN: 8"}, {"(Δ +0.03)", "(Δ +0.00)"}, {"(Δ -0.02)", "(Δ +0.00)"}};
    const auto plus = [](std::vector<Edit> a, const std::vector<Edit>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    // The current page in the earlier running-world layout: root version 1 and a retired dock of A/B/C choices.
    const auto choice = [](const char* letter, const char* label) {
        return std::string("<button type=\"button\" class=\"option\" data-vantrel-action=\"choose-option\" "
                           "data-vantrel-option=\"") +
               letter + "\"><span class=\"opt-key\">" + letter + "</span><span class=\"opt-text\">" + label +
               "</span></button>";
    };
    const auto running_world = [&](const char* first, const char* second) {
        return std::vector<Edit>{
            {"data-vantrel-version=\"2\"", "data-vantrel-version=\"1\""},
            {"</span></div>\n", "</span></div>\n<div class=\"dock\"><nav class=\"options\">" +
                                    choice(first, "Open the sluices") + choice(second, "Mend the weirs") +
                                    choice("C", "Wait for the ebb") + "</nav></div>\n"}};
    };

    struct Row {
        const char* name;
        std::vector<Edit> current_edits;
        bool candidate_from_current;
        std::vector<Edit> candidate_edits;
        const char* expected;
    };
    const Row rows[] = {
        {"the successor", {}, false, {}, "accepted"},
        {"identical pages", {}, true, {}, "Vantrel Engine refused an identical world transition"},
        {"candidate not a version 2 world",
         {},
         false,
         {{"data-vantrel-version=\"2\"", "data-vantrel-version=\"1\""}},
         "Vantrel Engine output must contain exactly one valid version 2 world root"},
        {"candidate ledger grammar",
         {},
         false,
         {{"ENTROPY: 0.38", "ENTROPY: 0.4"}},
         "Vantrel Engine's world header is outside the ledger grammar"},
        {"candidate charter against its own ledger",
         {},
         false,
         {{"CHARTER: Saltmarsh Reach", "CHARTER: Saltmarsh reach"}},
         "Vantrel Engine's charter must name the current WORLD exactly"},
        // The style sheet is raw text to the page readings and to the raw charter alike.
        {"a charter section written in a CSS comment is no second charter",
         {},
         false,
         {{"</style>", "/* <section data-vantrel-charter>old law</section> */\n</style>"}},
         "accepted"},
        {"a rewritten law behind a copy of the current charter in a CSS comment",
         {},
         false,
         turn_pages::charter_decoy(turn_pages::current_page()),
         "Vantrel Engine must preserve the world charter verbatim"},
        {"broken candidate reported before a broken current page",
         {{"ENTROPY: 0.35", "ENTROPY: 2.00"}},
         false,
         {{"ENTROPY: 0.38", "ENTROPY: 0.4"}},
         "Vantrel Engine's world header is outside the ledger grammar"},
        {"current page breaks the ledger grammar",
         {{"ENTROPY: 0.35", "ENTROPY: 0.3"}},
         false,
         {},
         "Vantrel Engine's world header is outside the ledger grammar"},
        {"current page is no world at all",
         {{"data-vantrel-page=\"world\"", "data-vantrel-page=\"atlas\""}},
         false,
         {},
         "Vantrel Engine output must contain exactly one valid version 2 world root"},
        {"a running-world current page", running_world("A", "B"), false, {}, "accepted"},
        {"a running-world current page out of contract",
         running_world("B", "A"),
         false,
         {},
         "Vantrel Engine output must contain exactly one valid version 2 world root"},
        {"world renamed",
         {},
         false,
         {{"Saltmarsh Reach", "Saltmarsh Rise"}},
         "Vantrel Engine cannot replace the current world's identity"},
        {"turn skipped", {}, false, {{"TURN: 8", "TURN: 9"}}, "Vantrel Engine must advance TURN by exactly one"},
        {"turn repeated", {}, false, {{"TURN: 8", "TURN: 7"}}, "Vantrel Engine must advance TURN by exactly one"},
        {"current turn at its maximum",
         {{"TURN: 7", "TURN: 18446744073709551615"}},
         false,
         {},
         "Vantrel Engine's TURN cannot advance beyond its integer range"},
        {"axis renamed",
         {},
         false,
         {{"AXIS harvest", "AXIS catch"}},
         "Vantrel Engine must preserve the world's fixed AXIS set"},
        {"axes reordered",
         {},
         false,
         {{"AXIS trust = 0.61 (Δ +0.00) — the quarrel simmers\nAXIS harvest = 0.41 (Δ -0.03) — traps come up light",
           "AXIS harvest = 0.41 (Δ -0.03) — traps come up light\nAXIS trust = 0.61 (Δ +0.00) — the quarrel simmers"},
          {"AXIS trust — high: the villages share their stores; low: doors are barred at dusk\n"
           "AXIS harvest — high: eel traps overflow; low: the weirs stand empty",
           "AXIS harvest — high: eel traps overflow; low: the weirs stand empty\n"
           "AXIS trust — high: the villages share their stores; low: doors are barred at dusk"}},
         "Vantrel Engine must preserve the world's fixed AXIS set"},
        {"axis added",
         {},
         false,
         {{"— traps come up light\n", "— traps come up light\nAXIS salt = 0.20 (Δ +0.00) — wells taste of the sea\n"},
          {"the weirs stand empty\n", "the weirs stand empty\nAXIS salt — high: wells turn bitter; low: water runs sweet\n"}},
         "Vantrel Engine must preserve the world's fixed AXIS set"},
        {"delta short of the change",
         {},
         false,
         {{"(Δ +0.07)", "(Δ +0.06)"}},
         "Vantrel Engine's AXIS deltas must equal each value's one-turn change"},
        {"zero delta on a changed value",
         {},
         false,
         {{"(Δ -0.03)", "(Δ +0.00)"}},
         "Vantrel Engine's AXIS deltas must equal each value's one-turn change"},
        {"minus zero on an unchanged value", {}, false, {{"(Δ +0.00)", "(Δ -0.00)"}}, "accepted"},
        {"charter word rewritten",
         {},
         false,
         {{"quiet chronicle", "quiet annals"}},
         "Vantrel Engine must preserve the world charter verbatim"},
        {"amendment appended on its own line",
         {},
         false,
         {{"unless the harvest holds</section>", "unless the harvest holds\nAMENDED: salt ruins a well each Flood</section>"}},
         "accepted"},
        {"amendment appended without a new line",
         {},
         false,
         {{"unless the harvest holds</section>", "unless the harvest holdsAMENDED: salt ruins a well</section>"}},
         "Vantrel Engine charter changes must append AMENDED lines"},
        {"amendment by the current page is kept by the candidate",
         {{"unless the harvest holds</section>", "unless the harvest holds\nAMENDED: salt ruins a well</section>"}},
         false,
         {{"unless the harvest holds</section>", "unless the harvest holds\nAMENDED: salt ruins a well</section>"}},
         "accepted"},
        {"amendment dropped by the candidate",
         {{"unless the harvest holds</section>", "unless the harvest holds\nAMENDED: salt ruins a well</section>"}},
         false,
         {},
         "Vantrel Engine must preserve the world charter verbatim"},
        {"no-op despite a new narration",
         {},
         true,
         plus(still, {{"Water creeps over", "Nothing moves on"}}),
         "Vantrel Engine refused a no-op world transition"},
        {"only events change",
         {},
         true,
         plus(still, {{"a heron returns", "a heron leaves"}}),
         "accepted"},
        {"only tags change", {}, true, plus(still, {{"TAGS: salt, fog", "TAGS: salt"}}), "accepted"},
        {"only phase changes", {}, true, plus(still, {{"PHASE: Thaw", "PHASE: Flood"}}), "accepted"},
        {"only entropy changes", {}, true, plus(still, {{"ENTROPY: 0.35", "ENTROPY: 0.36"}}), "accepted"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string current = edited(turn_pages::current_page(), row.current_edits);
        const std::string base = row.candidate_from_current ? turn_pages::current_page() : turn_pages::candidate_page();
        const std::string candidate = edited(base, row.candidate_edits);
        EXPECT_EQ(outcome(validate_world_transition(current, candidate)), row.expected);
    }
}

// The transition keeps what it read of the pages it judged last (the current
// page of a turn is judged again, and the page a turn accepts is the next
// turn's current page); a page one byte away from one of them, of the same
// length, is still read for itself.
TEST(ValidateWorldTransition, PagesReadBeforeAreKnownByTheirExactBytes) {
    const std::string current = turn_pages::current_page();
    const std::string accepted = turn_pages::candidate_page();
    const std::string next = edited(accepted, {{"TURN: 8", "TURN: 9"},
                                               {"(Δ +0.07)", "(Δ +0.00)"},
                                               {"(Δ -0.03)", "(Δ +0.00)"},
                                               {"the second causeway floods", "the tide turns"}});
    const std::string one_byte_off = edited(accepted, {{"TURN: 8", "TURN: 6"}});
    ASSERT_EQ(one_byte_off.size(), accepted.size());
    const std::string title(TITLE_PAGE_HTML);
    const std::string legacy = fixtures::read_fixture("legacy_running_world.html");

    struct Step {
        const char* name;
        const std::string& current;
        const std::string& candidate;
        const char* expected;
    };
    const Step steps[] = {
        {"a turn accepted", current, accepted, "accepted"},
        {"the accepted page as the next current page", accepted, next, "accepted"},
        {"a current page one byte off the accepted one", one_byte_off, next,
         "Vantrel Engine must advance TURN by exactly one"},
        {"the accepted page again", accepted, next, "accepted"},
        {"the first current page again", current, accepted, "accepted"},
        {"the accepted page as a first page", title, accepted,
         "Vantrel Engine ignition must create TURN 1 with +0.00 axis deltas"},
        // A current page may be read as a legacy running world, a candidate never.
        {"a legacy page as the current page", legacy, accepted,
         "Vantrel Engine cannot replace the current world's identity"},
        {"the same legacy page as a candidate", accepted, legacy,
         "Vantrel Engine output must contain exactly one valid version 2 world root"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(outcome(validate_world_transition(step.current, step.candidate)), step.expected);
    }
}

TEST(ValidateWorldTransition, IgnitionFromTheTitlePage) {
    // The current page turned into a first page: TURN 1 and every delta written "+0.00".
    const std::vector<Edit> first_page = {
        {"TURN: 7", "TURN: 1"}, {"(Δ +0.03)", "(Δ +0.00)"}, {"(Δ -0.02)", "(Δ +0.00)"}};
    const auto plus = [&](const std::vector<Edit>& more) {
        auto all = first_page;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const std::string ignition_sentence = "Vantrel Engine ignition must create TURN 1 with +0.00 axis deltas";

    struct Row {
        const char* name;
        std::string current;
        std::vector<Edit> candidate_edits;
        std::string expected;
    };
    const std::string title(TITLE_PAGE_HTML);
    const Row rows[] = {
        {"a first page", title, first_page, "accepted"},
        {"any values, phase and events", title,
         plus({{"AXIS tide = 0.29", "AXIS tide = 0.95"}, {"PHASE: Thaw", "PHASE: Drought"},
               {"the causeway floods", "the wells fail"}}),
         "accepted"},
        {"turn 2", title, plus({{"TURN: 1", "TURN: 2"}}), ignition_sentence},
        {"a minus zero delta", title, plus({{"(Δ +0.00) — traps", "(Δ -0.00) — traps"}}), ignition_sentence},
        {"a non-zero delta", title, plus({{"(Δ +0.00) — traps", "(Δ +0.01) — traps"}}), ignition_sentence},
        {"an amendment already", title,
         plus({{"unless the harvest holds</section>", "unless the harvest holds\nAMENDED: tides never recede</section>"}}),
         ignition_sentence},
        {"a broken first page is refused for itself", title,
         plus({{"TAGS: salt, fog", "TAGS: salt,fog"}}), "Vantrel Engine's TAGS must be comma-separated or exactly none"},
        // One byte off the built-in page is no ignition: it is read as a world page and refused.
        {"the title page with one more byte", title + "\n", first_page,
         "Vantrel Engine output must contain exactly one valid version 2 world root"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string candidate = edited(turn_pages::current_page(), row.candidate_edits);
        EXPECT_EQ(outcome(validate_world_transition(row.current, candidate)), row.expected);
    }
}

}  // namespace
}  // namespace vantrel
