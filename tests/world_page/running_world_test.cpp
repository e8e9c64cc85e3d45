#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.hpp"
#include "world_page/charter.hpp"
#include "world_page/ledger.hpp"
#include "world_page/running_world.hpp"

namespace vantrel {
namespace {

using fixtures::read_fixture;

const std::string& legacy_page() {
    static const std::string page = read_fixture("legacy_running_world.html");
    return page;
}

struct Edit {
    std::string from;
    std::string to;
};

// Each edit must hit exactly one place, so that a drifting fixture fails loudly
// instead of quietly testing the unedited page.
std::string edited(std::string page, const std::vector<Edit>& edits) {
    for (const Edit& edit : edits) {
        const auto at = page.find(edit.from);
        EXPECT_NE(at, std::string::npos) << "not in page: " << edit.from;
        if (at == std::string::npos) continue;
        EXPECT_EQ(page.find(edit.from, at + 1), std::string::npos) << "not unique: " << edit.from;
        page.replace(at, edit.from.size(), edit.to);
    }
    return page;
}

std::string error_text(const Result<RunningWorldTexts>& result) {
    return result.ok() ? "(accepted)" : result.error().text();
}

const std::string BUTTON_A =
    R"(<button type="button" class="option" data-vantrel-action="choose-option" data-vantrel-option="A">)";
const std::string BUTTON_C =
    R"(<button type="button" class="option" data-vantrel-action="choose-option" data-vantrel-option="C">)";
const std::string NAV = R"(<nav class="options" aria-label="What happens next">)";
const std::string LEDGER_OPEN =
    R"(<section id="world-state" class="ledger" aria-hidden="true" data-vantrel-state>)";
const std::string CHARTER_OPEN =
    R"(<section id="world-charter" class="ledger" aria-hidden="true" data-vantrel-charter>)";
const std::string STORY = R"(<p class="story">)";
const std::string TREE = R"(<div class="tree" style="left: 18%"></div>)";
const std::string LABEL_B = "Ration the well water";
const std::string LEDGER_END = "drovers wait at the gate</section>";

TEST(RunningWorld, ReadsTheLedgerAndCharterOfTheLegacyPage) {
    const auto texts = parse_running_world(legacy_page());
    ASSERT_TRUE(texts.ok()) << texts.error().text();

    // Untrimmed and exactly as rendered, so the grammar checks see what the page holds.
    EXPECT_TRUE(texts->ledger_text.starts_with("WORLD: Copperfall Orchard | TURN: 6 |"));
    EXPECT_TRUE(texts->ledger_text.ends_with("EVENTS: the east wind turns dry · drovers wait at the gate"));
    EXPECT_TRUE(texts->charter_text.starts_with("CHARTER: Copperfall Orchard\nREGISTER: "));
    EXPECT_TRUE(texts->charter_text.ends_with("fewer hands to fight the blight"));

    const auto ledger = parse_world_ledger(texts->ledger_text);
    ASSERT_TRUE(ledger.ok()) << ledger.error().text();
    EXPECT_EQ(ledger->turn, 6u);
    const auto charter = validate_world_charter(texts->charter_text, *ledger);
    EXPECT_TRUE(charter.ok()) << charter.error().text();
}

TEST(RunningWorld, BothViewsDecodeCharacterReferencesAlike) {
    const auto texts = parse_running_world(
        edited(legacy_page(), {{"TAGS: drought, market\n", "TAGS: drought, market &amp; fair&#x21;\n"}}));
    ASSERT_TRUE(texts.ok()) << texts.error().text();
    EXPECT_NE(texts->ledger_text.find("TAGS: drought, market & fair!\n"), std::string::npos);
}

TEST(RunningWorld, AcceptsHarmlessVariations) {
    const struct {
        const char* name;
        std::vector<Edit> edits;
    } rows[] = {
        {"leading byte order mark", {{"<!doctype html>", "\xEF\xBB\xBF<!doctype html>"}}},
        {"line breaks and tabs between the two spans",
         {{"</span> <span class=\"opt-text\">" + LABEL_B,
           "</span>\n\t <span class=\"opt-text\">" + LABEL_B}}},
        {"markup-like title text is RCDATA",
         {{"<title>Copperfall Orchard</title>",
           "<title>Copperfall <!-- x --> <button> <nav> Orchard</title>"}}},
        {"group aria-label of 200 characters",
         {{R"(aria-label="What happens next")", "aria-label=\"" + std::string(200, 'w') + "\""}}},
        {"group without aria-label", {{NAV, R"(<nav class="options">)"}}},
        {"option label of 700 characters with padding", {{LABEL_B, "  " + std::string(700, 'r') + "  "}}},
        {"option button with an aria-label",
         {{BUTTON_A, BUTTON_A.substr(0, 8) + "aria-label=\"Open\" " + BUTTON_A.substr(8)}}},
        {"padded key letter", {{R"(<span class="opt-key">A</span>)", "<span class=\"opt-key\"> A\n</span>"}}},
        {"scene with a second class token",
         {{R"(<div class="scene" role="img")", R"(<div class="scene wide" role="img")"}}},
        {"extra classes on group and button",
         {{NAV, R"(<nav class="options main" aria-label="What happens next">)"},
          {R"(class="option" data-vantrel-action="choose-option" data-vantrel-option="B")",
           R"(class="primary option" data-vantrel-action="choose-option" data-vantrel-option="B")"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(error_text(parse_running_world(edited(legacy_page(), row.edits))), "(accepted)");
    }
}

TEST(RunningWorld, DocumentViewRefusals) {
    const std::string option_a = "Vantrel Engine option A is outside the A/B/C contract";
    const std::string option_b = "Vantrel Engine option B is outside the A/B/C contract";
    const std::string option_c = "Vantrel Engine option C is outside the A/B/C contract";
    const std::string added_button =
        "Vantrel Engine output added a button outside the required A/B/C choices; Reset and other controls "
        "belong to Vantrel's trusted chrome";
    const struct {
        const char* name;
        std::vector<Edit> edits;
        std::string expected;
    } rows[] = {
        {"version 2 root",
         {{R"(data-vantrel-version="1")", R"(data-vantrel-version="2")"}},
         "Vantrel Engine output must contain exactly one valid world root"},
        {"title page root",
         {{R"(data-vantrel-page="world")", R"(data-vantrel-page="title")"}},
         "Vantrel Engine output must contain exactly one valid world root"},
        {"hidden root",
         {{"<html lang", "<html hidden lang"}},
         "Vantrel Engine output must contain exactly one valid world root"},
        {"body hidden from assistive technology",
         {{"<body>", R"(<body aria-hidden="true">)"}},
         "Vantrel Engine's world body must remain interactive"},
        {"inert body", {{"<body>", "<body inert>"}}, "Vantrel Engine's world body must remain interactive"},
        {"styled body",
         {{"<body>", R"(<body style="opacity: 0">)"}},
         "Vantrel Engine's world body must remain interactive"},
        // A form control is the document view's refusal, which runs first.
        {"textarea in the scene",
         {{TREE, TREE + "<textarea>x</textarea>"}},
         "Vantrel Engine's running world supports only its three A/B/C choices"},
        {"input in the story",
         {{STORY, STORY + "<input>"}},
         "Vantrel Engine's running world supports only its three A/B/C choices"},
        {"select in the dock",
         {{NAV, "<select></select>" + NAV}},
         "Vantrel Engine's running world supports only its three A/B/C choices"},
        {"no option group",
         {{NAV, R"(<nav class="choices" aria-label="What happens next">)"}},
         "Vantrel Engine output must contain exactly one A/B/C option group"},
        {"second option group",
         {{TREE, TREE + R"(<nav class="options"></nav>)"}},
         "Vantrel Engine output must contain exactly one A/B/C option group"},
        {"option group outside the dock",
         {{R"(<main class="dock">)", R"(<main class="docked">)"}},
         "Vantrel Engine output must contain exactly one A/B/C option group inside the retired dock"},
        {"option group with an id",
         {{NAV, R"(<nav id="n" class="options" aria-label="What happens next">)"}},
         "Vantrel Engine's A/B/C option group has invalid attributes"},
        {"blank group aria-label",
         {{NAV, "<nav class=\"options\" aria-label=\" \u00A0\t\">"}},
         "Vantrel Engine's A/B/C option group has invalid attributes"},
        {"group aria-label of 201 characters",
         {{R"(aria-label="What happens next")", "aria-label=\"" + std::string(201, 'w') + "\""}},
         "Vantrel Engine's A/B/C option group has invalid attributes"},
        {"option group inside details",
         {{NAV, "<details open>" + NAV}, {"</nav>", "</nav></details>"}},
         "Vantrel Engine's A/B/C option group must remain visible"},
        {"option group inside a dialog",
         {{NAV, "<dialog open>" + NAV}, {"</nav>", "</nav></dialog>"}},
         "Vantrel Engine's A/B/C option group must remain visible"},
        {"fourth button in the group",
         {{"</nav>", R"(<button type="button">D</button></nav>)"}},
         "Vantrel Engine output must contain exactly three option buttons"},
        {"button outside the group",
         {{STORY, STORY + R"(<button type="button">Reset</button>)"}},
         added_button},
        {"buttons in the order B, A, C",
         {{R"(data-vantrel-option="A"><span class="opt-key">A</span>)",
           R"(data-vantrel-option="B"><span class="opt-key">B</span>)"},
          {R"(data-vantrel-option="B"><span class="opt-key">B</span> <span class="opt-text">Ration)",
           R"(data-vantrel-option="A"><span class="opt-key">A</span> <span class="opt-text">Ration)"}},
         option_a},
        {"lower-case key letter",
         {{R"(<span class="opt-key">A</span>)", R"(<span class="opt-key">a</span>)"}},
         option_a},
        {"blank option label", {{LABEL_B, " \n "}}, option_b},
        {"option label of 701 characters", {{LABEL_B, std::string(701, 'r')}}, option_b},
        {"button of type submit",
         {{BUTTON_A,
           R"(<button type="submit" class="option" data-vantrel-action="choose-option" data-vantrel-option="A">)"}},
         option_a},
        {"button with a title",
         {{BUTTON_C, BUTTON_C.substr(0, 8) + "title=\"x\" " + BUTTON_C.substr(8)}},
         option_c},
        {"blank button aria-label",
         {{BUTTON_A, BUTTON_A.substr(0, 8) + "aria-label=\"  \" " + BUTTON_A.substr(8)}},
         option_a},
        {"key span with an id",
         {{R"(<span class="opt-key">A</span>)", R"(<span id="k" class="opt-key">A</span>)"}},
         option_a},
        {"element inside a label span",
         {{"Burn the blighted row", "Burn the <b>blighted</b> row"}},
         option_c},
        {"third span in a button",
         {{"Burn the blighted row</span>", "Burn the blighted row</span><span>!</span>"}},
         option_c},
        {"spans in the wrong order",
         {{R"(<span class="opt-key">A</span> <span class="opt-text">Open the east gate to the drovers</span>)",
           R"(<span class="opt-text">Open the east gate to the drovers</span> <span class="opt-key">A</span>)"}},
         option_a},
        {"second scene",
         {{STORY, STORY + R"(<span class="scene"></span>)"}},
         "Vantrel Engine output must contain exactly one graphical .scene field"},
        {"scene on a paragraph",
         {{R"(<div class="scene" role="img")", R"(<div class="stage" role="img")"},
          {STORY, R"(<p class="story scene">)"}},
         "Vantrel Engine world output must contain exactly one graphical .scene field"},
        {"line break inside the ledger",
         {{"TURN: 6 | ", "TURN: 6 |<br> "}},
         "Vantrel Engine world output must contain exactly one state ledger"},
        {"ledger with a second class",
         {{LEDGER_OPEN,
           R"(<section id="world-state" class="ledger quiet" aria-hidden="true" data-vantrel-state>)"}},
         "Vantrel Engine world output must contain exactly one state ledger"},
        {"ledger with a fifth attribute",
         {{LEDGER_OPEN,
           R"(<section id="world-state" class="ledger" aria-hidden="true" lang="en" data-vantrel-state>)"}},
         "Vantrel Engine world output must contain exactly one state ledger"},
        {"ledger visible",
         {{LEDGER_OPEN,
           R"(<section id="world-state" class="ledger" aria-hidden="TRUE" data-vantrel-state>)"}},
         "Vantrel Engine world output must contain exactly one state ledger"},
        {"no ledger marker",
         {{LEDGER_OPEN, R"(<section id="world-state" class="ledger" aria-hidden="true">)"}},
         "Vantrel Engine output must contain exactly one state ledger"},
        {"charter with the ledger's id",
         {{CHARTER_OPEN,
           R"(<section id="world-state" class="ledger" aria-hidden="true" data-vantrel-charter>)"}},
         "Vantrel Engine world output must contain exactly one world charter"},
        {"second charter",
         {{STORY, STORY + R"(<span data-vantrel-charter></span>)"}},
         "Vantrel Engine output must contain exactly one world charter"},
        {"bundled asset request",
         {{TREE, TREE + R"(<span data-vantrel-trusted-asset="logo"></span>)"}},
         "Vantrel Engine world output cannot request a bundled asset"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(error_text(parse_running_world(edited(legacy_page(), row.edits))), row.expected);
    }
}

// Each of these pages builds a document the document view accepts; only the
// token stream shows the fault.
TEST(RunningWorld, TokenViewRefusals) {
    const struct {
        const char* name;
        std::vector<Edit> edits;
        std::string expected;
    } rows[] = {
        {"comment in the story",
         {{STORY, STORY + "<!-- note -->"}},
         "Vantrel Engine output cannot contain HTML comments"},
        {"comment inside the ledger",
         {{"TURN: 6 | ", "TURN: 6 | <!---->"}},
         "Vantrel Engine output cannot contain HTML comments"},
        {"text between the two spans",
         {{"</span> <span class=\"opt-text\">" + LABEL_B, "</span> or <span class=\"opt-text\">" + LABEL_B}},
         "Vantrel Engine option text must stay inside its two spans"},
        // The tree builder drops a stray <tr> outside a table; the token view does not.
        {"stray tag directly in the group",
         {{NAV, NAV + "<tr>"}},
         "Vantrel Engine option buttons must be direct children of nav.options"},
        {"stray tag inside the ledger",
         {{"TURN: 6 | ", "TURN: 6 | <tr>"}},
         "Vantrel Engine ledgers must contain rendered text only"},
        {"stray tag inside the charter",
         {{"FIELD: an orchard", "FIELD: <tr>an orchard"}},
         "Vantrel Engine ledgers must contain rendered text only"},
        {"stray tag inside a label span",
         {{LABEL_B, "<tr>" + LABEL_B}},
         "Vantrel Engine option labels must contain text only"},
        {"stray tag between the spans",
         {{"</span> <span class=\"opt-text\">" + LABEL_B, "</span><tr> <span class=\"opt-text\">" + LABEL_B}},
         "Vantrel Engine option buttons may contain only their two spans"},
        // The tree builder ignores the self-closing flag of these elements.
        {"self-closing option group",
         {{NAV, R"(<nav class="options" aria-label="What happens next"/>)"}},
         "Vantrel Engine output has an invalid A/B/C option group"},
        {"self-closing scene",
         {{R"(under a dusty sky">)", R"(under a dusty sky"/>)"}},
         "Vantrel Engine world output has an invalid .scene field"},
        {"self-closing option button",
         {{BUTTON_A, BUTTON_A.substr(0, BUTTON_A.size() - 1) + "/>"}},
         "Vantrel Engine output has an invalid option button"},
        // The next button's start tag is met inside the open one.
        {"unclosed option button",
         {{"Open the east gate to the drovers</span></button>", "Open the east gate to the drovers</span>"}},
         "Vantrel Engine option buttons may contain only their two spans"},
        {"self-closing key span",
         {{R"(<span class="opt-key">A</span>)", R"(<span class="opt-key"/>A</span>)"}},
         "Vantrel Engine option buttons require opt-key then opt-text"},
        {"self-closing ledger",
         {{LEDGER_OPEN, LEDGER_OPEN.substr(0, LEDGER_OPEN.size() - 1) + "/>"}},
         "Vantrel Engine output has an invalid state ledger"},
        {"self-closing charter",
         {{CHARTER_OPEN, CHARTER_OPEN.substr(0, CHARTER_OPEN.size() - 1) + "/>"}},
         "Vantrel Engine output has an invalid world charter"},
        // Template content is not part of the document the selectors search.
        {"form control inside a template",
         {{STORY, "<template><input></template>" + STORY}},
         "Vantrel Engine's running world cannot contain an open prompt"},
        {"stray end tag in the group",
         {{NAV, NAV + "</div>"}},
         "Vantrel Engine output has an invalid A/B/C option tree"},
        {"button closed inside its label span",
         {{"Burn the blighted row</span></button>", "Burn the blighted row</button></span>"}},
         "Vantrel Engine output has an invalid option label"},
        {"second head end tag",
         {{"</head>", "</head></head>"}},
         "Vantrel Engine world output must contain exactly one structural </head>"},
        {"no head end tag",
         {{"</head>", ""}},
         "Vantrel Engine world output must contain exactly one structural </head>"},
        // An SVG title holds real markup for the tree builder but is RCDATA to the
        // token view, and xmp is the reverse: each view finds a different ledger.
        {"ledger read differently by the two views",
         {{LEDGER_OPEN, "<svg><title>" + LEDGER_OPEN},
          {LEDGER_END, LEDGER_END + "</title></svg><xmp>" + LEDGER_OPEN + "forged</section></xmp>"}},
         "Vantrel Engine's parsed world state or charter is ambiguous"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(error_text(parse_running_world(edited(legacy_page(), row.edits))), row.expected);
    }
}

TEST(RunningWorld, OptionGroupLeftOpenAtTheEndIsIncomplete) {
    // The tree builder closes the group at the end of input; the token view
    // still stands inside it. The ledger and charter move up so that nothing
    // follows the third button.
    const std::string& page = legacy_page();
    const auto sections_begin = page.find(LEDGER_OPEN);
    const auto sections_end = page.find("\n</body>");
    ASSERT_NE(sections_begin, std::string::npos);
    ASSERT_NE(sections_end, std::string::npos);
    const std::string sections = page.substr(sections_begin, sections_end - sections_begin);

    std::string truncated = page.substr(0, page.find("\n</nav>"));
    truncated = edited(truncated, {{R"(<main class="dock">)", sections + "\n<main class=\"dock\">"}});

    EXPECT_EQ(error_text(parse_running_world(truncated)),
              "Vantrel Engine output must contain exactly three complete A/B/C choices");
}

}  // namespace
}  // namespace vantrel
