// Pages built to hurt the page check: markup deep enough that a depth cap
// would have moved it, and generated pages of each hostile class, judged by
// their verdicts (the benchmark measures their time).

#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "hostile_pages.hpp"
#include "turn_pages.hpp"
#include "world_page/acceptance.hpp"
#include "world_page/running_world.hpp"

namespace vantrel {
namespace {

using hostile_pages::in_scene;

std::string repeated(std::string_view part, std::size_t count) {
    std::string out;
    out.reserve(part.size() * count);
    for (std::size_t k = 0; k < count; ++k) out += part;
    return out;
}

constexpr std::string_view EXTERNAL_CSS = "Model-authored index.html cannot load external CSS resources";
constexpr std::string_view EDITABLE_CSS =
    "Model-authored CSS cannot create an editable, draggable, or resizable surface";
constexpr std::string_view CONFINED =
    "Vantrel Engine world output must confine visible authored content to the graphical .scene";
constexpr std::string_view DEEP = "Model output nests elements deeper than Vantrel Engine's 512-level limit";

// A style element deep in the scene keeps its CSS as its own text, so the page
// check reads it there as anywhere else.
TEST(DeepPages, StyleSheetsAreCheckedAtAnyDepth) {
    struct Row {
        const char* name;
        std::string_view css;
        std::string_view expected;
    };
    const Row rows[] = {
        {"an import", "@import url(https://example.com/x.css);", EXTERNAL_CSS},
        {"a remote background", ".k { background: url(https://example.com/x.png) }", EXTERNAL_CSS},
        {"a remote font", "@font-face { font-family: x; src: url(https://example.com/x.woff) }",
         EXTERNAL_CSS},
        {"a resizable surface", ".k { resize: both }", EDITABLE_CSS},
    };
    const std::string base = turn_pages::candidate_page();
    for (const Row& row : rows) {
        // 509 divs in the scene put the style element below 512 open elements.
        for (const std::size_t depth : {2, 509, 3000}) {
            SCOPED_TRACE(std::string(row.name) + " at depth " + std::to_string(depth));
            const std::string page =
                in_scene(base, repeated("<div>", depth) + "<style>" + std::string(row.css) + "</style>" +
                                   repeated("</div>", depth));
            const auto result = validate_generated_page(page);
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().text(), row.expected);
        }
    }
}

// Unclosed divs at the start of the scene swallow the narration and both
// ledgers: every region is still found once and well formed, but the body's
// only element child is the scene, which the body's region rule refuses. Past
// some 500 divs the page nests deeper than the frame builds as written.
TEST(DeepPages, UnclosedDivsInTheSceneKeepTheRegionsInsideIt) {
    const std::string base = turn_pages::candidate_page();
    const std::pair<std::size_t, std::string_view> rows[] = {{3, CONFINED}, {510, DEEP}, {5000, DEEP}};
    for (const auto& [depth, expected] : rows) {
        SCOPED_TRACE(depth);
        const auto result = validate_generated_page(in_scene(base, repeated("<div>", depth)));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text(), expected);
    }
}

// The webview's parser builds an element as written only while fewer than 512
// elements are open (html, body and the scene are three of them); past that it
// attaches the element beside its parent, and table parts moved out of their
// table are then dropped when the secured page is read back. It counts open
// elements, not ancestors: a table left open above content moved out of it
// counts too. Text is placed as written at any depth.
TEST(DeepPages, NestingIsBoundWhereTheFrameStillBuildsThePageAsWritten) {
    constexpr std::string_view TABLE =
        "<table class=\"label\"><tbody><tr><td>Old Causeway</td></tr></tbody></table>";
    const auto nested = [](std::size_t divs, std::string_view inside) {
        return repeated("<div>", divs) + std::string(inside) + repeated("</div>", divs);
    };
    struct Row {
        const char* name;
        std::string markup;
        std::string_view expected;  // empty: accepted
    };
    const Row rows[] = {
        {"a table whose cell stands at 512", nested(505, TABLE), ""},
        {"a table whose cell would stand at 513", nested(506, TABLE), DEEP},
        {"a table inside 600 divs", nested(600, TABLE), DEEP},
        {"text inside the 512th element", nested(509, "tide"), ""},
        {"an empty element at 513", nested(509, "<br>"), DEEP},
        {"content moved out of an open table, 512 open", "<table>" + nested(508, "tide") + "</table>", ""},
        {"content moved out of an open table, 513 open, 512 deep",
         "<table>" + nested(509, "tide") + "</table>", DEEP},
    };
    const std::string base = turn_pages::candidate_page();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string page = in_scene(base, row.markup);
        const auto result = validate_generated_page(page);
        turn_pages::expect_verdict(result, page, row.expected);
    }
}

// A stored page of the earlier layout stays readable however deep its choice group sits.
TEST(DeepPages, LegacyChoiceGroupIsReadAtAnyDepth) {
    const std::string page = fixtures::read_fixture("legacy_running_world.html");
    const auto shallow = parse_running_world(page);
    ASSERT_TRUE(shallow.ok()) << shallow.error().text();
    for (const std::size_t depth : {507, 3000}) {
        SCOPED_TRACE(depth);
        const std::string deep = turn_pages::edited(
            page, {{"<nav class=\"options\"", repeated("<div>", depth) + "<nav class=\"options\""},
                   {"</nav>", "</nav>" + repeated("</div>", depth)}});
        const auto result = parse_running_world(deep);
        ASSERT_TRUE(result.ok()) << result.error().text();
        EXPECT_EQ(result->ledger_text, shallow->ledger_text);
        EXPECT_EQ(result->charter_text, shallow->charter_text);
    }
}

// Each hostile class at a size where a parser walking its stacks as the
// standard words them would take many seconds, and a linear one milliseconds.
struct HostileRow {
    std::string_view page_class;
    std::size_t count;
    std::string_view verdict;  // empty: accepted
};

constexpr std::string_view CONTROLS =
    "Vantrel Engine's world page cannot contain model-authored controls or retired interface chrome";

const HostileRow HOSTILE_ROWS[] = {
    {"span_stray_end_tags", 50'000, DEEP},
    {"svg_g_stray_end_tags", 50'000, "Model-authored <svg> elements are not allowed"},
    {"math_stray_end_tags", 50'000, "Model-authored <math> elements are not allowed"},
    {"formatting_end_tags_on_deep_stack", 50'000, DEEP},
    {"reopened_formatting_elements", 20'000, "Model output is too complex for Vantrel Engine to check"},
    {"adoption_on_deep_blocks", 50'000, DEEP},
    {"tables_on_deep_stack", 50'000, DEEP},
    {"cells_on_deep_stack", 50'000, DEEP},
    {"list_items_on_deep_stack", 50'000, DEEP},
    {"ruby_bases_on_deep_stack", 50'000, DEEP},
    {"foster_parented_text", 50'000, DEEP},
    {"columns_and_cells", 50'000, ""},
    {"nested_div", 50'000, DEEP},
    {"nested_span", 50'000, DEEP},
    {"nested_b", 50'000, DEEP},
    {"nested_distinct_b", 50'000, DEEP},
    {"nested_a", 50'000, "Model-authored <a> elements are not allowed"},
    {"nested_nobr", 50'000, ""},
    {"nested_font", 50'000, DEEP},
    {"nested_p", 50'000, "Vantrel Engine's graphical scene cannot contain a title or description panel"},
    {"nested_li", 50'000, DEEP},
    {"nested_dd", 50'000, DEEP},
    {"nested_table", 50'000, DEEP},
    {"nested_select", 50'000, CONTROLS},
    {"nested_button", 50'000, CONTROLS},
    {"nested_marquee", 50'000, DEEP},
    {"nested_template", 50'000, "Model-authored <template> elements are not allowed"},
    {"nested_svg", 50'000, "Model-authored <svg> elements are not allowed"},
    {"nested_math", 50'000, "Model-authored <math> elements are not allowed"},
    {"nested_foreign_object", 20'000, "Model-authored <svg> elements are not allowed"},
};

class HostilePage : public ::testing::TestWithParam<HostileRow> {};

TEST_P(HostilePage, GetsItsVerdict) {
    const HostileRow& row = GetParam();
    const std::string page =
        in_scene(turn_pages::candidate_page(),
                 hostile_pages::markup(hostile_pages::find_class(row.page_class), row.count));
    const auto result = validate_turn_page(turn_pages::current_page(), page);
    turn_pages::expect_verdict(result, page, row.verdict);
}

std::string row_name(const ::testing::TestParamInfo<HostileRow>& row) {
    return std::string(row.param.page_class);
}

INSTANTIATE_TEST_SUITE_P(Classes, HostilePage, ::testing::ValuesIn(HOSTILE_ROWS), row_name);

// Every class the benchmark measures has a row here.
TEST(HostilePages, EveryClassHasAVerdict) {
    for (const auto& page_class : hostile_pages::classes()) {
        bool found = false;
        for (const HostileRow& row : HOSTILE_ROWS) found = found || row.page_class == page_class.name;
        EXPECT_TRUE(found) << page_class.name;
    }
}

}  // namespace
}  // namespace vantrel
