#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fixtures.hpp"
#include "world_page/ledger.hpp"
#include "world_page/page_structure.hpp"
#include "world_page/title_page.hpp"
#include "world_page/world_root.hpp"

namespace vantrel {
namespace {

using fixtures::read_fixture;

const std::string& base_page() {
    static const std::string page = read_fixture("world_v2_base.html");
    return page;
}

using fixtures::BASE_LEDGER_TEXT;

constexpr std::string_view NARRATION_OPEN = "<section class=\"narration\">";
constexpr std::string_view CHARTER_OPEN =
    "<section id=\"world-charter\" class=\"ledger\" aria-hidden=\"true\" data-vantrel-charter=\"\">";
constexpr std::string_view LEDGER_OPEN =
    "<section id=\"world-state\" class=\"ledger\" aria-hidden=\"true\" data-vantrel-state=\"\">";

using Edit = std::pair<std::string, std::string>;

std::string edited(std::string page, const std::vector<Edit>& edits) {
    for (const auto& [from, to] : edits) page = fixtures::replaced(std::move(page), from, to);
    return page;
}

// The page with its narration text replaced.
std::string with_narration(const std::string& text) {
    const std::string& page = base_page();
    const auto begin = page.find(NARRATION_OPEN) + NARRATION_OPEN.size();
    const auto end = page.find("</section>", begin);
    return page.substr(0, begin) + text + page.substr(end);
}

std::string repeated(std::string_view unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
}

TEST(WorldRoot, ReturnsTheThreeTextsOfTheBasePage) {
    const auto texts = parse_world_root(base_page());
    ASSERT_TRUE(texts.ok()) << texts.error().text();
    EXPECT_EQ(texts->ledger_text, BASE_LEDGER_TEXT);
    EXPECT_TRUE(texts->charter_text.starts_with("CHARTER: The Salt Archipelago\nREGISTER: "));
    EXPECT_TRUE(texts->charter_text.ends_with("\nCONSEQUENCE: every cargo lost raises unrest"));
    // Character references reach the text decoded.
    EXPECT_NE(texts->narration_text.find("at the quay & argue"), std::string::npos);
    EXPECT_TRUE(parse_world_ledger(texts->ledger_text).ok());
    // The base page is a page the model could have sent: it also passes the static rules.
    const auto structure = check_page_structure(base_page());
    EXPECT_TRUE(structure.ok()) << structure.error().text();
}

TEST(WorldRoot, NormalisesCarriageReturnsInBothReadings) {
    // CRLF line ends in the page become line feeds in both readings, so the
    // two agree and the ledger keeps its exact line grammar.
    std::string page = base_page();
    const auto begin = page.find(LEDGER_OPEN);
    for (auto at = page.find('\n', begin); at != std::string::npos && at < page.find("</section>", begin);
         at = page.find('\n', at + 2))
        page.replace(at, 1, "\r\n");
    const auto texts = parse_world_root(page);
    ASSERT_TRUE(texts.ok()) << texts.error().text();
    EXPECT_EQ(texts->ledger_text, BASE_LEDGER_TEXT);
}

TEST(WorldRoot, RefusesEachBrokenPageWithItsSentence) {
    const std::string root = "Vantrel Engine output must contain exactly one valid version 2 world root";
    const std::string controls =
        "Vantrel Engine's world page cannot contain model-authored controls or retired interface chrome";
    const std::string bounded = "Vantrel Engine output must contain exactly one bounded plain-text narration";
    const std::string ledger = "Vantrel Engine world output must contain exactly one state ledger";
    const std::string charter = "Vantrel Engine world output must contain exactly one world charter";
    const std::string confine =
        "Vantrel Engine world output must confine visible authored content to the graphical .scene";
    const std::string comments = "Vantrel Engine output cannot contain HTML comments";
    const std::string ledger_section = std::string(LEDGER_OPEN);
    const std::string charter_section = std::string(CHARTER_OPEN);
    const std::string scene_open = "<div class=\"scene sea-view\"";
    const std::string html_open = "<html lang=\"en\" ";

    struct Row {
        const char* name;
        std::vector<Edit> edits;
        std::string expected;  // empty: accepted
    };
    const Row rows[] = {
        {"base page", {}, ""},
        {"white space between regions",
         {{"</section>\n<section id=\"world-state\"", "</section>\n \t\n<section id=\"world-state\""}},
         ""},
        {"title page identity", {{"data-vantrel-page=\"world\"", "data-vantrel-page=\"title\""}}, root},
        {"version 1 root", {{"data-vantrel-version=\"2\"", "data-vantrel-version=\"1\""}}, root},
        {"hidden root", {{html_open, html_open + "hidden "}}, root},
        {"root hidden from assistive technology", {{html_open, html_open + "aria-hidden=\"true\" "}}, root},
        {"styled body",
         {{"<body>", "<body style=\"opacity: 0\">"}},
         "Vantrel Engine's world body must remain visible"},
        {"inert body", {{"<body>", "<body inert>"}}, "Vantrel Engine's world body must remain visible"},
        {"tabindex in the scene",
         {{"<div class=\"barge\">", "<div class=\"barge\" tabindex=\"0\">"}},
         controls},
        {"options navigation",
         {{"<div class=\"barge\">", "<nav class=\"sea options\"></nav><div class=\"barge\">"}},
         controls},
        {"gear work",
         {{"<div class=\"barge\">", "<span class=\"gearworks\"></span><div class=\"barge\">"}},
         controls},
        {"narration with a second class",
         {{NARRATION_OPEN.data(), "<section class=\"narration wide\">"}},
         bounded},
        {"narration with a second attribute",
         {{NARRATION_OPEN.data(), "<section class=\"narration\" lang=\"en\">"}},
         bounded},
        {"narration holding an element", {{"salvage;", "<em>salvage</em>;"}}, bounded},
        {"narration not a section",
         {{NARRATION_OPEN.data(), "<div class=\"narration\">"},
          {"evening vote.</section>", "evening vote.</div>"}},
         bounded},
        {"two narrations",
         {{"</section>\n<section id=\"world-charter\"",
           "</section>\n<section class=\"narration\">Again.</section>\n<section id=\"world-charter\""}},
         "Vantrel Engine output must contain exactly one plain-text narration"},
        {"no scene",
         {{scene_open, "<div class=\"sea-view\""}},
         "Vantrel Engine output must contain exactly one graphical .scene field"},
        {"scene on a span",
         {{scene_open, "<span class=\"scene\"></span><div class=\"sea-view\""}},
         "Vantrel Engine world output must contain exactly one graphical .scene field"},
        {"line break in the ledger", {{"TURN: 4 | ", "TURN: 4<br> | "}}, ledger},
        {"upper-case aria-hidden on the ledger",
         {{ledger_section,
           "<section id=\"world-state\" class=\"ledger\" aria-hidden=\"TRUE\" data-vantrel-state=\"\">"}},
         ledger},
        {"fifth attribute on the ledger",
         {{ledger_section,
           "<section id=\"world-state\" class=\"ledger\" aria-hidden=\"true\" data-vantrel-state=\"\" "
           "lang=\"en\">"}},
         ledger},
        {"charter with the ledger's id",
         {{charter_section,
           "<section id=\"world-state\" class=\"ledger\" aria-hidden=\"true\" data-vantrel-charter=\"\">"}},
         charter},
        {"ledger before charter",
         {{charter_section, "<section id=\"swap-c\">"},
          {ledger_section, charter_section},
          {"<section id=\"swap-c\">", ledger_section}},
         confine},
        {"text directly in the body",
         {{"</section>\n<section id=\"world-state\"", "</section>\nMeanwhile\n<section id=\"world-state\""}},
         confine},
        {"extra element in the body", {{"</body>", "<div></div></body>"}}, confine},
        {"trusted asset in the scene",
         {{"<div class=\"barge\">",
           "<span data-vantrel-trusted-asset=\"vantrel-engine-logo\"></span><div class=\"barge\">"}},
         "Vantrel Engine world output cannot request a bundled asset"},
        {"comment between regions",
         {{"</section>\n<section id=\"world-state\"",
           "</section>\n<!-- state -->\n<section id=\"world-state\""}},
         comments},
        {"comment inside the ledger", {{"TURN: 4 | ", "TURN: 4<!-- x --> | "}}, comments},
        {"comment in the head", {{"<title>", "<!--t--><title>"}}, comments},
        {"comment-like text in the title", {{"<title>The Salt", "<title><!--x--> The Salt"}}, ""},
        {"two structural head ends",
         {{"</head>", "</head></head>"}},
         "Vantrel Engine world output must contain exactly one structural </head>"},
        {"no structural head end",
         {{"</head>", ""}},
         "Vantrel Engine world output must contain exactly one structural </head>"},
        {"second html tag", {{"<body>", "<body><html>"}}, root},
        {"self-closing narration tag",
         {{NARRATION_OPEN.data(), "<section class=\"narration\"/>"}},
         "Vantrel Engine output has an invalid plain-text narration"},
        // The document reading sees the narration in the body; the token stream
        // reading sees a decoy inside a raw-text element instead, and a raw-text
        // switch on an SVG style hides the real one from it.
        {"two readings disagree",
         {{"<div class=\"island north\"></div>",
           "<noembed><section class=\"narration\">A quieter story.</section></noembed><svg><style/></svg>"},
          {"evening vote.</section>", "evening vote.</section></style>"}},
         "Vantrel Engine's parsed world state or narration is ambiguous"},
        {"invalid UTF-8 in the narration",
         {{"salvage;",
           "salv\xC3\x28"
           "age;"}},
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto texts = parse_world_root(edited(base_page(), row.edits));
        EXPECT_EQ(texts.ok() ? "" : texts.error().text(), row.expected);
    }
}

TEST(WorldRoot, BoundsTheNarrationInCharactersAndBytes) {
    const std::string bounded = "Vantrel Engine output must contain exactly one bounded plain-text narration";
    struct Row {
        const char* name;
        std::string narration;
        std::string expected;
    };
    const Row rows[] = {
        {"2,000 ASCII characters", repeated("a", 2000), ""},
        {"2,001 ASCII characters", repeated("a", 2001), bounded},
        // Four bytes each: the character bound, not the byte count, decides.
        {"2,000 four-byte characters", repeated("\U0001D11E", 2000), ""},
        {"2,001 two-byte characters", repeated("é", 2001), bounded},
        {"only white space", " \n\u00A0\u3000 ", bounded},
        {"surrounding white space is kept and counted", " " + repeated("a", 1999), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto texts = parse_world_root(with_narration(row.narration));
        EXPECT_EQ(texts.ok() ? "" : texts.error().text(), row.expected);
        if (texts.ok()) {
            EXPECT_EQ(texts->narration_text, row.narration);
        }
    }
}

TEST(WorldRoot, RefusesTheTitlePage) {
    const auto texts = parse_world_root(TITLE_PAGE_HTML);
    ASSERT_FALSE(texts.ok());
    EXPECT_EQ(texts.error().text(),
              "Vantrel Engine output must contain exactly one valid version 2 world root");
}

TEST(WorldRoot, SinkCountersSaturate) {
    SaturatingCount count;
    count.value = UINT64_MAX - 1;
    count.add();
    count.add();
    EXPECT_EQ(count.value, UINT64_MAX);
}

}  // namespace
}  // namespace vantrel
