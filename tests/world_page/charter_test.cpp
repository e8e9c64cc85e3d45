#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"
#include "world_page/charter.hpp"
#include "world_page/ledger.hpp"

namespace vantrel {
namespace {

using fixtures::replaced;

const std::string LEDGER_TEXT =
    "WORLD: The Salt Archipelago | TURN: 4 | PHASE: Low Tide | ENTROPY: 0.42\n"
    "AXIS trade = 0.55 (Δ +0.05) — the brine markets are busy\n"
    "AXIS unrest = 0.31 (Δ -0.02) — the ferrymen grumble\n"
    "AXIS faith = 0.70 (Δ +0.00) — the lighthouse cult holds\n"
    "TAGS: storm-season, guild-vote\n"
    "EVENTS: A salt barge ran aground · The guild met at dusk";

const std::string BASE_CHARTER =
    "CHARTER: The Salt Archipelago\n"
    "REGISTER: late age of sail, maritime chronicle, weathered and wry | SIGNATURE: tides decide everything\n"
    "AXIS trade — high: markets overflow; low: barter and hunger\n"
    "AXIS unrest — high: harbours burn; low: quiet quays\n"
    "AXIS faith — high: the lighthouse cult rules; low: empty chapels\n"
    "PHASES: High Tide -> Low Tide (the moon wanes) -> Slack Water (the guild breaks)\n"
    "TAGS: storm-season (gales close the straits), guild-vote (the salt guild elects a warden)\n"
    "FIELD: grey-green sea under a low sky, scattered islands\n"
    "CONSEQUENCE: every cargo lost raises unrest";

template <typename T>
std::string error_text(const Result<T>& result) {
    return result.ok() ? "" : result.error().text();
}

TEST(WorldCharter, RefusesEachDepartureWithItsSentence) {
    const auto ledger = parse_world_ledger(LEDGER_TEXT);
    ASSERT_TRUE(ledger.ok()) << ledger.error().text();

    const std::string grammar = "Vantrel Engine's world charter must use its exact line grammar";
    const std::string charter_line = "Vantrel Engine contains an invalid CHARTER line";
    const std::string register_line = "Vantrel Engine contains an invalid REGISTER or SIGNATURE line";
    const std::string axis_line = "Vantrel Engine contains an invalid charter AXIS line";
    const std::string axes_match = "Vantrel Engine's charter AXES must match the world ledger";
    const std::string phases_line = "Vantrel Engine contains an invalid PHASES line";
    const std::string govern = "Vantrel Engine's PHASES must govern the current PHASE";
    const std::string tags_line = "Vantrel Engine contains an invalid charter TAGS line";
    const std::string tags_define = "Vantrel Engine's charter TAGS must define each tag's meaning";
    const std::string amended = "Vantrel Engine charter changes must be appended as complete AMENDED lines";
    const std::string register_text =
        "REGISTER: late age of sail, maritime chronicle, weathered and wry | SIGNATURE: tides decide "
        "everything";
    const std::string phases =
        "PHASES: High Tide -> Low Tide (the moon wanes) -> Slack Water (the guild breaks)";
    const std::string tags =
        "TAGS: storm-season (gales close the straits), guild-vote (the salt guild elects a warden)";
    const std::string trade = "AXIS trade — high: markets overflow; low: barter and hunger\n";
    const std::string unrest = "AXIS unrest — high: harbours burn; low: quiet quays\n";

    struct Row {
        const char* name;
        std::string text;
        std::string expected;  // empty: accepted
    };
    const Row rows[] = {
        {"exactly A+6 lines", BASE_CHARTER, ""},
        {"two amendments", BASE_CHARTER + "\nAMENDED: the guild is dissolved\nAMENDED: ferries run at night",
         ""},
        {"empty", "", grammar},
        {"trailing line feed", BASE_CHARTER + "\n", grammar},
        {"carriage return", replaced(BASE_CHARTER, "\nFIELD", "\r\nFIELD"), grammar},
        {"line separator", replaced(BASE_CHARTER, "islands", "is\u2028lands"), grammar},
        {"A+5 lines", replaced(BASE_CHARTER, "\nCONSEQUENCE: every cargo lost raises unrest", ""),
         "Vantrel Engine's world charter is incomplete"},
        {"CHARTER without its space", replaced(BASE_CHARTER, "CHARTER: ", "CHARTER:"), charter_line},
        {"CHARTER with a trailing space", replaced(BASE_CHARTER, "Archipelago\n", "Archipelago \n"),
         charter_line},
        {"CHARTER in another case", replaced(BASE_CHARTER, "The Salt", "the salt"),
         "Vantrel Engine's charter must name the current WORLD exactly"},
        {"no SIGNATURE", replaced(BASE_CHARTER, register_text, "REGISTER: late age of sail"), register_line},
        {"empty register", replaced(BASE_CHARTER, register_text, "REGISTER:  | SIGNATURE: tides"),
         register_line},
        {"empty signature", replaced(BASE_CHARTER, register_text, "REGISTER: sail | SIGNATURE: "),
         register_line},
        {"second SIGNATURE",
         replaced(BASE_CHARTER, register_text, "REGISTER: sail | SIGNATURE: a | SIGNATURE: b"),
         register_line},
        {"lower-case REGISTER", replaced(BASE_CHARTER, "REGISTER:", "Register:"), register_line},
        {"axes out of ledger order", replaced(BASE_CHARTER, trade + unrest, unrest + trade), axes_match},
        {"low text ending in a space", replaced(BASE_CHARTER, "quiet quays", "quiet quays "), axes_match},
        {"high text ending in a no-break space",
         replaced(BASE_CHARTER, "harbours burn", "harbours burn\u00A0"), axes_match},
        {"nothing after low", replaced(BASE_CHARTER, "low: quiet quays", "low: "), axis_line},
        {"hyphen for the em dash", replaced(BASE_CHARTER, "AXIS unrest —", "AXIS unrest -"), axis_line},
        // The last "; low: " separates high from low, so "calm ; low: x" is all high text.
        {"second low marker",
         replaced(BASE_CHARTER, "harbours burn; low:", "harbours burn ; low: riots; low:"), ""},
        {"single phase", replaced(BASE_CHARTER, phases, "PHASES: Low Tide"), govern},
        {"later phase without condition", replaced(BASE_CHARTER, phases, "PHASES: High Tide -> Low Tide"),
         phases_line},
        {"empty later phase", replaced(BASE_CHARTER, phases, "PHASES: Low Tide -> High Tide (x) -> )"),
         phases_line},
        {"current phase is the first",
         replaced(BASE_CHARTER, phases, "PHASES: Low Tide -> Spring Tide (storms)"), ""},
        {"current phase not named", replaced(BASE_CHARTER, phases, "PHASES: High Tide -> Slack Water (calm)"),
         govern},
        // Split at the last " (": the name becomes "Low Tide (a tide", which is not the PHASE.
        {"condition holding a parenthesis",
         replaced(BASE_CHARTER, phases, "PHASES: High Tide -> Low Tide (a tide (b) c)"), govern},
        {"condition with inner parenthesis after the name",
         replaced(BASE_CHARTER, phases, "PHASES: High Tide -> Low Tide (the moon (b) wanes) -> Neap (x)"),
         govern},
        {"PHASES label only", replaced(BASE_CHARTER, phases, "PHASES:"), phases_line},
        {"charter tags none", replaced(BASE_CHARTER, tags, "TAGS: none"), tags_define},
        {"tag without meaning", replaced(BASE_CHARTER, tags, "TAGS: storm-season (gales), guild-vote"),
         tags_define},
        {"meaning with nested parentheses", replaced(BASE_CHARTER, tags, "TAGS: storm (gales (big))"),
         tags_define},
        {"charter tags label only", replaced(BASE_CHARTER, tags, "TAGS:"), tags_line},
        {"FIELD without value",
         replaced(BASE_CHARTER, "FIELD: grey-green sea under a low sky, scattered islands", "FIELD: "),
         "Vantrel Engine contains an invalid FIELD line"},
        {"CONSEQUENCE misspelt", replaced(BASE_CHARTER, "CONSEQUENCE:", "CONSEQUENCES:"),
         "Vantrel Engine contains an invalid CONSEQUENCE line"},
        {"empty amendment", BASE_CHARTER + "\nAMENDED: ", amended},
        {"amendment without its space", BASE_CHARTER + "\nAMENDED:the guild is dissolved", amended},
        {"stray line after the charter", BASE_CHARTER + "\nNOTE: harbours close", amended},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(error_text(validate_world_charter(row.text, *ledger)), row.expected);
    }
}

TEST(WorldCharter, CountsLinesAgainstTheLedgerAxes) {
    // The same charter is incomplete for a ledger with more axes.
    const std::string five_axes =
        replaced(LEDGER_TEXT, "AXIS trade",
                 "AXIS grain = 0.10 (Δ +0.00) — bread\nAXIS salt = 0.10 (Δ +0.00) — salt\n"
                 "AXIS trade");
    const auto ledger = parse_world_ledger(five_axes);
    ASSERT_TRUE(ledger.ok()) << ledger.error().text();
    EXPECT_EQ(error_text(validate_world_charter(BASE_CHARTER, *ledger)),
              "Vantrel Engine's world charter is incomplete");
    // With two amendments the line count fits, and the first axis line is checked against "grain".
    EXPECT_EQ(error_text(validate_world_charter(BASE_CHARTER + "\nAMENDED: a\nAMENDED: b", *ledger)),
              "Vantrel Engine's charter AXES must match the world ledger");
}

TEST(RawCharter, CutsTheSectionOutOfThePage) {
    const std::string unavailable = "Vantrel Engine's raw charter is unavailable";
    const std::string twice = "Vantrel Engine contains more than one raw charter";
    struct Row {
        const char* name;
        std::string page;
        std::string expected_raw;
        std::string expected_error;
    };
    const Row rows[] = {
        {"world page section",
         "<body><section id=\"world-charter\" class=\"ledger\" aria-hidden=\"true\" data-vantrel-charter>\n"
         "  CHARTER: X\n</section>\n<section data-vantrel-state>s</section></body>",
         "\n  CHARTER: X\n", ""},
        {"quoted greater-than in an attribute",
         "<section title=\"a>b\" data-vantrel-charter=\"\">C</section>", "C", ""},
        {"single-quoted value", "<section title='x\"y>' data-vantrel-charter>C</section>", "C", ""},
        {"a quote inside an unquoted value", "<section data-vantrel-charter=x\"y>C</section>", "C", ""},
        {"any letter case", "<SECTION Data-Vantrel-Charter>C</SECTION >", "C", ""},
        {"line feeds inside the tag and before its end", "<section\ndata-vantrel-charter\n>C\n</section\n\t>",
         "C\n", ""},
        {"an end tag with attributes and a \"<\" in them",
         "<section data-vantrel-charter>C</section a=\"<\" <b>", "C", ""},
        {"shortest stretch", "<section data-vantrel-charter>A<section>B</section>C</section>", "A<section>B",
         ""},
        {"inner markup kept", "<section data-vantrel-charter>a <b>c</b> d</section>", "a <b>c</b> d", ""},
        {"the bytes as written: CR LF, references, invalid UTF-8",
         "\xEF\xBB\xBF\r\n<p>\xFF\r</p><section data-vantrel-charter>\r\na &amp; \xE2\r\n</section>",
         "\r\na &amp; \xE2\r\n", ""},
        {"no charter section", "<section data-vantrel-state>s</section>", "", unavailable},
        {"marker only inside a quoted value", "<section title=\"data-vantrel-charter\">C</section>", "",
         unavailable},
        {"marker glued to a letter", "<section xdata-vantrel-charter>C</section>", "", unavailable},
        {"marker followed by a non-ASCII letter", "<section data-vantrel-charterä>C</section>", "",
         unavailable},
        {"marker followed by a hyphen is another attribute", "<section data-vantrel-charter-x>C</section>",
         "", unavailable},
        {"section name continued", "<sections data-vantrel-charter>C</section>", "", unavailable},
        {"a long s is no s in a tag name", "<\u017Fection data-vantrel-charter>C</section>", "", unavailable},
        {"a no-break space continues the end tag's name", "<section data-vantrel-charter>C</section\u00A0>",
         "", unavailable},
        {"invalid UTF-8 glued to the marker",
         "<section \xFF"
         "data-vantrel-charter\xC3>C</section>",
         "", unavailable},
        {"never closed", "<section data-vantrel-charter>C", "", unavailable},
        {"tag never closed", "<section data-vantrel-charter title=\"x>C</section>", "", unavailable},
        {"two identical sections",
         "<section data-vantrel-charter>C</section><section data-vantrel-charter>C</section>", "", twice},
        {"second section after other markup",
         "<section data-vantrel-charter>C</section><p>x</p><section class=a "
         "data-vantrel-charter=x>D</section>",
         "", twice},
        {"empty page", "", "", unavailable},
        // Only real markup counts: a section written in a style sheet, a
        // comment, an attribute value or a title's text is no section.
        {"a section in a style element before the real one",
         "<style>/* <section data-vantrel-charter>old</section> */</style><section "
         "data-vantrel-charter>C</section>",
         "C", ""},
        {"a section in a style element only", "<style><section data-vantrel-charter>C</section></style>", "",
         unavailable},
        {"a section in a comment",
         "<!-- <section data-vantrel-charter>old</section> -->"
         "<section data-vantrel-charter>C</section>",
         "C", ""},
        {"a section in a title",
         "<title><section data-vantrel-charter>old</section></title>"
         "<section data-vantrel-charter>C</section>",
         "C", ""},
        {"an opening tag inside a quoted value",
         "<section data-vantrel-charter title=\"<section data-vantrel-charter>C</section>\">", "",
         unavailable},
        {"an end tag inside a quoted value does not close it",
         "<section data-vantrel-charter>A<b title=\"</section>\">B</section>", "A<b title=\"</section>\">B",
         ""},
        {"an end tag inside a style element does not close it",
         "<section data-vantrel-charter>A<style></section></style>B</section>", "A<style></section></style>B",
         ""},
        // The decoy: the real section's quote opens no quoted value, so the copy
        // of the old charter in the style sheet cannot stand in for it.
        {"a decoy copy in CSS before a real section with a quote in an unquoted value",
         "<style>/* <section data-vantrel-charter>old law</section> */</style>"
         "<section id=\"world-charter\" data-vantrel-charter=x\"y>new law</section><section "
         "id=\"world-state\">s</section>",
         "new law", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto raw = extract_raw_charter(row.page);
        EXPECT_EQ(error_text(raw), row.expected_error);
        if (raw.ok()) {
            EXPECT_EQ(*raw, row.expected_raw);
        }
    }
}

TEST(RawCharter, StaysLinearOnUnclosedTags) {
    // Many opening tags that all fail on the same long attribute stretch: a
    // search that rescanned it from every tag would take quadratic time here.
    std::string page;
    for (int i = 0; i < 100000; ++i) page += "<section a ";
    page += "><section data-vantrel-charter>C</section>";
    const auto raw = extract_raw_charter(page);
    ASSERT_TRUE(raw.ok()) << raw.error().text();
    EXPECT_EQ(*raw, "C");
}

TEST(CharterPreservation, AcceptsOnlyAppendedAmendments) {
    const std::string current = "\n  CHARTER: X\n  REGISTER: a | SIGNATURE: b\n";
    const std::string verbatim = "Vantrel Engine must preserve the world charter verbatim";
    const std::string append = "Vantrel Engine charter changes must append AMENDED lines";
    const std::string complete = "Vantrel Engine charter changes must append complete AMENDED lines";
    struct Row {
        const char* name;
        std::string candidate;
        std::string expected;
    };
    const Row rows[] = {
        {"unchanged", current, ""},
        {"one amendment", current + "\nAMENDED: the guild is dissolved", ""},
        {"two amendments", current + "\nAMENDED: a\nAMENDED: b", ""},
        {"shorter", current.substr(0, current.size() - 1), verbatim},
        {"one byte changed", "\n  CHARTER: Y\n  REGISTER: a | SIGNATURE: b\n", verbatim},
        {"indentation changed", "\n CHARTER: X\n  REGISTER: a | SIGNATURE: b\n", verbatim},
        {"amendment without a new line", current + "AMENDED: a", append},
        {"only a line feed", current + "\n", complete},
        {"line feed after the amendment", current + "\nAMENDED: a\n", complete},
        {"empty amendment", current + "\nAMENDED: ", complete},
        {"amendment without its space", current + "\nAMENDED:a", complete},
        {"amendment ending in a space", current + "\nAMENDED: a ", complete},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(error_text(check_charter_preserved(current, row.candidate)), row.expected);
    }
}

}  // namespace
}  // namespace vantrel
