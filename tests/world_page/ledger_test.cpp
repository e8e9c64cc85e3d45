#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fixtures.hpp"
#include "world_page/ledger.hpp"

namespace vantrel {
namespace {

using fixtures::replaced;

const std::string BASE_LEDGER = fixtures::BASE_LEDGER_TEXT;

std::string error_text(const Result<WorldLedger>& result) { return result.ok() ? "" : result.error().text(); }

TEST(WorldLedger, ReadsEveryFieldOfAValidLedger) {
    const auto ledger = parse_world_ledger(BASE_LEDGER);
    ASSERT_TRUE(ledger.ok()) << ledger.error().text();
    EXPECT_EQ(ledger->world, "The Salt Archipelago");
    EXPECT_EQ(ledger->turn, 4u);
    EXPECT_EQ(ledger->phase, "Low Tide");
    EXPECT_DOUBLE_EQ(ledger->entropy, 0.42);
    ASSERT_EQ(ledger->axes.size(), 3u);
    EXPECT_EQ(ledger->axes[1].id, "unrest");
    EXPECT_DOUBLE_EQ(ledger->axes[1].value, 0.31);
    EXPECT_DOUBLE_EQ(ledger->axes[1].delta, -0.02);
    EXPECT_EQ(ledger->axes[1].delta_text, "-0.02");
    EXPECT_EQ(ledger->axes[2].delta_text, "+0.00");
    EXPECT_EQ(ledger->tags, "storm-season, guild-vote");
    EXPECT_EQ(ledger->events, "A salt barge ran aground · The guild met at dusk");
}

TEST(WorldLedger, KeepsTheExtremesOfItsRanges) {
    const std::string text = replaced(replaced(BASE_LEDGER, "TURN: 4", "TURN: 18446744073709551615"),
                                      "ENTROPY: 0.42", "ENTROPY: 1.00");
    const auto ledger = parse_world_ledger(replaced(text, "(Δ +0.00)", "(Δ -0.00)"));
    ASSERT_TRUE(ledger.ok()) << ledger.error().text();
    EXPECT_EQ(ledger->turn, 18446744073709551615u);
    EXPECT_DOUBLE_EQ(ledger->entropy, 1.0);
    // A minus zero keeps its sign in the text the ignition rule compares.
    EXPECT_EQ(ledger->axes[2].delta_text, "-0.00");
    EXPECT_TRUE(std::signbit(ledger->axes[2].delta));
}

TEST(WorldLedger, RefusesEachDepartureWithItsSentence) {
    const std::string grammar = "Vantrel Engine's world ledger must use its exact line grammar";
    const std::string axes = "Vantrel Engine's world ledger must contain three to five axes";
    const std::string header = "Vantrel Engine's world header is outside the ledger grammar";
    const std::string world_phase = "Vantrel Engine's WORLD and PHASE must be nonempty single-line values";
    const std::string axis_line = "Vantrel Engine contains an invalid AXIS ledger line";
    const std::string gloss = "Vantrel Engine's AXIS glosses must be nonempty single-line values";
    const std::string tags_line = "Vantrel Engine contains an invalid TAGS line";
    const std::string tags_list = "Vantrel Engine's TAGS must be comma-separated or exactly none";
    const std::string events_line = "Vantrel Engine contains an invalid EVENTS line";
    const std::string events_list = "Vantrel Engine's EVENTS must contain at most three clauses";
    const std::string axis_a = "AXIS trade = 0.55 (Δ +0.05) — the brine markets are busy\n";
    const std::string axis_b = "AXIS unrest = 0.31 (Δ -0.02) — the ferrymen grumble\n";
    const std::string tags = "TAGS: storm-season, guild-vote";
    const std::string events = "EVENTS: A salt barge ran aground · The guild met at dusk";

    struct Row {
        const char* name;
        std::string text;
        std::string expected;  // empty: accepted
    };
    const Row rows[] = {
        {"base", BASE_LEDGER, ""},
        {"empty text", "", grammar},
        {"trailing line feed", BASE_LEDGER + "\n", grammar},
        {"carriage-return line ends", replaced(BASE_LEDGER, "0.42\n", "0.42\r\n"), grammar},
        {"line separator in a gloss", replaced(BASE_LEDGER, "grumble", "grum\u2028ble"), grammar},
        {"paragraph separator", replaced(BASE_LEDGER, "grumble", "grum\u2029ble"), grammar},
        {"two axes", replaced(BASE_LEDGER, axis_a, ""), axes},
        {"six axes", replaced(BASE_LEDGER, axis_a, axis_a + axis_a + axis_a + axis_a), axes},
        {"five axes",
         replaced(BASE_LEDGER, axis_a, "AXIS a = 0.10 (Δ +0.00) — x\nAXIS b = 0.10 (Δ +0.00) — x\n" + axis_a),
         ""},
        {"empty line among the axes", replaced(BASE_LEDGER, axis_b, axis_b + "\n"), axis_line},
        {"turn zero", replaced(BASE_LEDGER, "TURN: 4", "TURN: 0"), header},
        {"turn with a leading zero", replaced(BASE_LEDGER, "TURN: 4", "TURN: 04"), header},
        {"turn beyond 64 bits", replaced(BASE_LEDGER, "TURN: 4", "TURN: 18446744073709551616"),
         "Vantrel Engine's TURN must be a positive integer"},
        {"entropy with one decimal", replaced(BASE_LEDGER, "0.42\n", "0.4\n"), header},
        {"entropy above one", replaced(BASE_LEDGER, "0.42\n", "1.01\n"), header},
        {"entropy zero", replaced(BASE_LEDGER, "0.42\n", "0.00\n"), ""},
        {"lower-case label", replaced(BASE_LEDGER, "PHASE:", "phase:"), header},
        {"vertical bar in the world", replaced(BASE_LEDGER, "Salt Archipelago", "Salt|Archipelago"), header},
        {"two spaces after WORLD:", replaced(BASE_LEDGER, "WORLD: ", "WORLD:  "), world_phase},
        {"phase ending in a space", replaced(BASE_LEDGER, "Low Tide", "Low Tide "), world_phase},
        {"phase ending in a no-break space", replaced(BASE_LEDGER, "Low Tide", "Low Tide\u00A0"),
         world_phase},
        {"world ending in an ideographic space", replaced(BASE_LEDGER, "Archipelago", "Archipelago\u3000"),
         world_phase},
        {"world with a control character", replaced(BASE_LEDGER, "Salt", "Sa\u0085lt"), world_phase},
        {"non-ASCII world and phase",
         replaced(replaced(BASE_LEDGER, "The Salt", "Ærø Ω"), "Low Tide", "Ebbe"), ""},
        {"no-break space inside the world",
         replaced(BASE_LEDGER, "Salt Archipelago", "Salt\u00A0Archipelago"), ""},
        {"delta without a sign", replaced(BASE_LEDGER, "(Δ +0.05)", "(Δ 0.05)"), axis_line},
        {"delta without a leading digit", replaced(BASE_LEDGER, "(Δ +0.05)", "(Δ +.05)"), axis_line},
        {"delta above one", replaced(BASE_LEDGER, "(Δ +0.05)", "(Δ +1.01)"), axis_line},
        {"value with three decimals", replaced(BASE_LEDGER, "= 0.55", "= 0.550"), axis_line},
        {"hyphen for the em dash", replaced(BASE_LEDGER, ") — the brine", ") - the brine"), axis_line},
        {"latin D for the delta sign", replaced(BASE_LEDGER, "(Δ +0.05)", "(D +0.05)"), axis_line},
        {"upper-case axis id", replaced(BASE_LEDGER, "AXIS trade", "AXIS Trade"), axis_line},
        {"axis id starting with a digit", replaced(BASE_LEDGER, "AXIS trade", "AXIS 2trade"), axis_line},
        {"axis id with digits and underscores", replaced(BASE_LEDGER, "AXIS trade", "AXIS trade_2"), ""},
        {"repeated id before a bad gloss",
         replaced(BASE_LEDGER, "AXIS unrest = 0.31 (Δ -0.02) — the ferrymen grumble",
                  "AXIS trade = 0.31 (Δ -0.02) — the ferrymen grumble "),
         "Vantrel Engine's AXIS identifiers must be unique"},
        {"gloss ending in a space", replaced(BASE_LEDGER, "grumble", "grumble "), gloss},
        {"gloss holding a tab", replaced(BASE_LEDGER, "ferrymen grumble", "ferrymen\tgrumble"), gloss},
        {"gloss ending in a no-break space", replaced(BASE_LEDGER, "grumble", "grumble\u00A0"), gloss},
        {"tags exactly none", replaced(BASE_LEDGER, tags, "TAGS: none"), ""},
        {"none followed by a tag", replaced(BASE_LEDGER, tags, "TAGS: none, rain"), ""},
        {"tag holding a bare comma", replaced(BASE_LEDGER, tags, "TAGS: storm,season"), tags_list},
        {"empty tag between separators", replaced(BASE_LEDGER, tags, "TAGS: storm, , season"), tags_list},
        {"tag holding a middle dot", replaced(BASE_LEDGER, tags, "TAGS: storm·season"), tags_list},
        {"tags label only", replaced(BASE_LEDGER, tags, "TAGS:"), tags_line},
        {"tags label and space", replaced(BASE_LEDGER, tags, "TAGS: "), tags_line},
        {"tags ending with a separator", replaced(BASE_LEDGER, tags, "TAGS: storm, "), tags_line},
        {"three clauses", replaced(BASE_LEDGER, events, "EVENTS: a · b · c"), ""},
        {"four clauses", replaced(BASE_LEDGER, events, "EVENTS: a · b · c · d"), events_list},
        {"middle dot without spaces", replaced(BASE_LEDGER, events, "EVENTS: a·b"), events_list},
        {"events exactly none", replaced(BASE_LEDGER, events, "EVENTS: none"), ""},
        {"events label only", replaced(BASE_LEDGER, events, "EVENTS:"), events_line},
        {"events ending with a separator", replaced(BASE_LEDGER, events, "EVENTS: a · "), events_line},
        {"invalid UTF-8 in the world", replaced(BASE_LEDGER, "Salt", "Sa\xC3lt"), header},
        {"invalid UTF-8 in a gloss",
         replaced(BASE_LEDGER, "grumble",
                  "grum\xFF\xFE"
                  "ble"),
         axis_line},
        {"truncated sequence ending the text", BASE_LEDGER + "\xE2\x80", events_line},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(error_text(parse_world_ledger(row.text)), row.expected);
    }
}

TEST(WorldLedger, SingleLineValues) {
    struct Row {
        const char* name;
        std::string text;
        bool expected;
    };
    const Row rows[] = {
        {"plain", "harbour lights", true},
        {"non-ASCII letters", "Ærø · Ω", true},
        {"no-break space inside", "a\u00A0b", true},
        {"genuine replacement character", "\xEF\xBF\xBD", true},
        {"empty", "", false},
        {"leading space", " a", false},
        {"trailing no-break space", "a\u00A0", false},
        {"leading ideographic space", "\u3000a", false},
        {"only white space", "\u2003", false},
        {"tab inside", "a\tb", false},
        {"delete",
         "a\x7F"
         "b",
         false},
        {"C1 control U+0085", "a\u0085b", false},
        {"C1 control U+009F", "a\u009Fb", false},
        {"line separator", "a\u2028b", false},
        {"paragraph separator", "a\u2029b", false},
        {"truncated sequence", "a\xC3", false},
        {"encoded surrogate", "a\xED\xA0\x80", false},
        {"overlong slash", "a\xC0\xAF", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(is_single_line_value(row.text), row.expected);
    }
}

TEST(WorldLedger, FiniteDecimals) {
    struct Row {
        const char* text;
        bool ok;
        double value;
    };
    const Row rows[] = {
        {"0.50", true, 0.5}, {"+1.00", true, 1.0},  {"-0.25", true, -0.25}, {"1e3", true, 1000.0},
        {".5", true, 0.5},   {"1e-400", true, 0.0}, {"", false, 0},         {"+", false, 0},
        {"--1", false, 0},   {"+-1", false, 0},     {"inf", false, 0},      {"-infinity", false, 0},
        {"NaN", false, 0},   {"1e400", false, 0},   {"0x10", false, 0},     {" 1", false, 0},
        {"1 ", false, 0},    {"1e", false, 0},      {"abc", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto parsed = parse_finite_decimal(row.text, "AXIS delta");
        ASSERT_EQ(parsed.ok(), row.ok);
        if (row.ok) {
            EXPECT_DOUBLE_EQ(*parsed, row.value);
        } else {
            EXPECT_EQ(parsed.error().text(), "Vantrel Engine's AXIS delta is not a finite decimal");
        }
    }
}

}  // namespace
}  // namespace vantrel
