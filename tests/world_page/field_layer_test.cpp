#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fixtures.hpp"
#include "world_page/field_layer.hpp"
#include "world_page/title_page.hpp"

namespace vantrel {
namespace {

const std::string MORE_THAN_ONE = "Vantrel Engine output carried more than one trusted field layer";
const std::string INVALID_MARKER = "Vantrel Engine output carried an invalid trusted field marker";

using fixtures::read_fixture;

std::string inserted_after(std::string page, const std::string& anchor, const std::string& text) {
    const auto at = page.find(anchor);
    EXPECT_NE(at, std::string::npos) << anchor;
    if (at != std::string::npos) page.insert(at + anchor.size(), text);
    return page;
}

TEST(FieldLayerSplit, SeparatesTheOneMarkedStyleElement) {
    const struct {
        const char* name;
        std::string page;
        std::string expected_page;
        std::optional<std::string> expected_layer;
    } rows[] = {
        {"no layer", "<head><style>.a{}</style></head>", "<head><style>.a{}</style></head>", std::nullopt},
        {"bare marker", "<head><style data-vantrel-field>:root{--vf-h0:1}</style></head>", "<head></head>",
         "<style data-vantrel-field>:root{--vf-h0:1}</style>"},
        {"marker after other attributes, value unquoted",
         "a<style media=all data-vantrel-field=v1 title=x>b</style>c", "ac",
         "<style media=all data-vantrel-field=v1 title=x>b</style>"},
        // A quoted value is taken whole, so its '>' does not end the tag.
        {"quoted value holding '>'", "a<style data-vantrel-field=\"p>q\">b</style>c", "ac",
         "<style data-vantrel-field=\"p>q\">b</style>"},
        {"single-quoted value holding '>'", "a<style data-vantrel-field='>'>b</style>c", "ac",
         "<style data-vantrel-field='>'>b</style>"},
        {"any letter case, line breaks, space before the closing '>'",
         "a<STYLE\nData-Vantrel-Field\n>b\nc</Style \n>d", "ad",
         "<STYLE\nData-Vantrel-Field\n>b\nc</Style \n>"},
        // Unicode case folding: the long s is an s.
        {"long s in the tag name", "a<\u017Ftyle data-vantrel-field>b</\u017FTYLE>c", "ac",
         "<\u017Ftyle data-vantrel-field>b</\u017FTYLE>"},
        // White space is Unicode White_Space, not just ASCII.
        {"no-break space before the closing '>'", "a<style data-vantrel-field>b</style\u00A0>c", "ac",
         "<style data-vantrel-field>b</style\u00A0>"},
        {"no-break spaces around '='", "a<style data-vantrel-field\u00A0=\u00A0\"p>q\">b</style>c", "ac",
         "<style data-vantrel-field\u00A0=\u00A0\"p>q\">b</style>"},
        {"shortest element: the next style stays", "a<style data-vantrel-field>b</style><style>c</style>d",
         "a<style>c</style>d", "<style data-vantrel-field>b</style>"},
        {"empty layer", "<style data-vantrel-field></style>", "", "<style data-vantrel-field></style>"},
        {"near misses of the marker are no marker",
         "<style data-vantrel-fiel>a</style>-data-vantrel_field x-",
         "<style data-vantrel-fiel>a</style>-data-vantrel_field x-", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto split = split_field_layer(row.page);
        ASSERT_TRUE(split.ok()) << split.error().text();
        EXPECT_EQ(split->page, row.expected_page);
        EXPECT_EQ(split->layer, row.expected_layer);
    }
}

TEST(FieldLayerSplit, RefusesAmbiguousMarkers) {
    const struct {
        const char* name;
        std::string page;
        std::string expected;
    } rows[] = {
        {"two layers", "<style data-vantrel-field>a</style><style data-vantrel-field>b</style>",
         MORE_THAN_ONE},
        {"two layers far apart",
         "<head><style data-vantrel-field=1>a</style></head><body><p>x</p>"
         "<style data-vantrel-field=2>b</style></body>",
         MORE_THAN_ONE},
        {"marker on a div", "<div data-vantrel-field>a</div>", INVALID_MARKER},
        {"marker named in text, any letter case", "<p>the DATA-Vantrel-FIELD attribute</p>", INVALID_MARKER},
        {"marked style never closed", "<style data-vantrel-field>a", INVALID_MARKER},
        {"second marker left after one layer",
         "<style data-vantrel-field>a</style><style data-vantrel-field>b", INVALID_MARKER},
        {"marker glued to a longer name", "<style xdata-vantrel-field>a</style>", INVALID_MARKER},
        {"marker at the very start of the page", "data-vantrel-field<p>a</p>", INVALID_MARKER},
        {"marker at the very end of the page", "<p>a-b</p>Data-Vantrel-Field", INVALID_MARKER},
        {"marker after a false start", "<p>data-data-vantrel-field</p>", INVALID_MARKER},
        // A letter after "style" is a word character under Unicode rules: no tag boundary.
        {"non-ASCII letter after the tag name", "<style\u00E9 data-vantrel-field>a</style>", INVALID_MARKER},
        {"non-ASCII letter before the marker", "<style x\u00E9data-vantrel-field>a</style>", INVALID_MARKER},
        {"marker in a second attribute of a layer",
         "<style data-vantrel-field>a</style><p title=\"data-vantrel-field\">b</p>", INVALID_MARKER},
        // The pattern cannot match across a byte that is not UTF-8, so such a layer stays and is refused.
        {"invalid UTF-8 inside the layer",
         "<style data-vantrel-field>a\xFF"
         "b</style>",
         INVALID_MARKER},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto split = split_field_layer(row.page);
        EXPECT_EQ(split.ok() ? "(accepted)" : split.error().text(), row.expected);
    }
}

TEST(CanonicalFieldLayer, JudgesThePageWithoutItsLayer) {
    const std::string title(TITLE_PAGE_HTML);
    const std::string legacy = read_fixture("legacy_running_world.html");
    // Its CSS would fail the model CSS rules: a carried layer is never examined.
    const std::string layer =
        "<style data-vantrel-field>\n:root { --vf-h0: 12; }\n.scene { background: url(field.png); "
        "}\n</style>";
    const std::string legacy_with_layer = inserted_after(legacy, "</title>\n", layer);
    const std::string comment_with_layer =
        inserted_after(legacy_with_layer, "<p class=\"story\">", "<!-- x -->");

    const std::string world_with_layer = read_fixture("legacy_field_layer_world.html");
    std::string world = world_with_layer;
    const auto layer_begin = world.find("<style data-vantrel-field");
    ASSERT_NE(layer_begin, std::string::npos);
    const auto layer_end = world.find("</style>", layer_begin) + std::string_view("</style>").size();
    world.erase(layer_begin, layer_end - layer_begin);

    const std::string not_v2 = "Vantrel Engine output must contain exactly one valid version 2 world root";
    const struct {
        const char* name;
        std::string page;
        std::string reference;
        std::string expected;  // the canonical page, or the refusal
    } rows[] = {
        {"title page against itself", title, title, title},
        {"legacy running world without a layer", legacy, title, legacy},
        {"legacy running world carrying a layer", legacy_with_layer, title, legacy},
        {"version 2 world carrying a layer", world_with_layer, title, world},
        {"version 2 world without a layer", world, title, world},
        {"two layers", inserted_after(legacy_with_layer, "</title>\n", layer), title, MORE_THAN_ONE},
        {"marker outside a style element",
         inserted_after(legacy, "<p class=\"story\">", "data-vantrel-field"), title, INVALID_MARKER},
        {"structure is checked after the layer is removed", comment_with_layer, title,
         "Model-authored HTML comments are not allowed"},
        // When neither reading accepts the page, the version 2 reading's sentence is reported.
        {"running world with a fourth button",
         inserted_after(legacy, "<p class=\"story\">", "<button type=\"button\">Reset</button>"), title,
         not_v2},
        {"title page against another reference", title, legacy, not_v2},
        {"page identical to its reference still passes the structure check", comment_with_layer,
         comment_with_layer, "Model-authored HTML comments are not allowed"},
        // Only its structure is judged; no caller passes a reference that carries a layer.
        {"page identical to its reference comes back unchanged", legacy_with_layer, legacy_with_layer,
         legacy_with_layer},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto canonical = canonicalize_field_layer(row.page, row.reference);
        EXPECT_EQ(canonical.ok() ? *canonical : canonical.error().text(), row.expected);
    }
}

}  // namespace
}  // namespace vantrel
