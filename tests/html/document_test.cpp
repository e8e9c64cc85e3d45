#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "html/document.hpp"
#include "html/selector.hpp"

namespace vantrel::html {
namespace {

NodeId first(const Document& document, const char* selector) {
    const auto found = SelectorList::compile(selector)->select_all(document);
    return found.empty() ? NO_NODE : found.front();
}

std::vector<NodeId> children(const Document& document, NodeId parent) {
    std::vector<NodeId> out;
    for (NodeId child = document.first_child(parent); child != NO_NODE; child = document.next_sibling(child))
        out.push_back(child);
    return out;
}

// The deepest element, counting the Document node as depth 0.
std::size_t max_depth(const Document& document) {
    std::vector<std::size_t> depth(document.node_count(), 0);
    std::size_t deepest = 0;
    for (NodeId at = document.next_in_order(document.root(), document.root()); at != NO_NODE;
         at = document.next_in_order(at, document.root())) {
        depth[at] = depth[document.parent(at)] + 1;  // parents come first in document order
        deepest = std::max(deepest, depth[at]);
    }
    return deepest;
}

TEST(DocumentTest, ElementsKeepNamesAndAttributesInSourceOrder) {
    const Document document = Document::parse(
        R"(<!DOCTYPE html><html data-b="2" data-a="1"><body><section id="world-state" class="ledger" )"
        R"(aria-hidden="true" data-vantrel-state data-x=1 ID="dup">x</section></body></html>)");
    const NodeId section = first(document, "section");
    ASSERT_NE(section, NO_NODE);
    EXPECT_EQ(document.type(section), NodeType::Element);
    EXPECT_EQ(document.name(section), "section");
    EXPECT_EQ(document.element_namespace(section), Namespace::Html);
    ASSERT_EQ(document.attribute_count(section), 5u);  // the later duplicate "id" is dropped
    const auto attributes = document.attributes(section);
    EXPECT_EQ(attributes[0].name, "id");
    EXPECT_EQ(attributes[0].value, "world-state");
    EXPECT_EQ(attributes[3].name, "data-vantrel-state");
    EXPECT_EQ(attributes[3].value, "");
    EXPECT_EQ(document.attribute(section, "class"), "ledger");
    EXPECT_EQ(document.attribute(section, "data-vantrel-state"), "");
    EXPECT_FALSE(document.attribute(section, "missing").has_value());
    EXPECT_FALSE(document.attribute(section, "CLASS").has_value());  // lookups are exact

    const NodeId html = first(document, "html");
    EXPECT_EQ(document.parent(html), document.root());
    EXPECT_EQ(document.attributes(html)[0].name, "data-b");
    const NodeId doctype = document.first_child(document.root());
    EXPECT_EQ(document.type(doctype), NodeType::DocumentType);
    EXPECT_EQ(document.data(doctype), "html");
}

TEST(DocumentTest, RepeatedHtmlAndBodyTagsAddOnlyNewAttributes) {
    // The html element's attributes grow after later elements took theirs.
    const Document document =
        Document::parse(R"(<html a=1><p q=1><html b=2 a=9><p r=2><html c=3><body x=1><body y=2 x=5>)");
    std::string html_attributes;
    for (const ElementAttribute& attribute : document.attributes(first(document, "html")))
        html_attributes += std::string(attribute.name) + "=" + std::string(attribute.value) + " ";
    EXPECT_EQ(html_attributes, "a=1 b=2 c=3 ");
    const auto paragraphs = SelectorList::compile("p")->select_all(document);
    ASSERT_EQ(paragraphs.size(), 2u);
    EXPECT_EQ(document.attribute(paragraphs[0], "q"), "1");
    EXPECT_EQ(document.attribute(paragraphs[1], "r"), "2");
    const NodeId body = first(document, "body");
    EXPECT_EQ(document.attribute(body, "x"), "1");
    EXPECT_EQ(document.attribute(body, "y"), "2");
}

// Only the names in the foreign attribute adjustments get a namespace; any
// other name with the same prefix stays a plain attribute.
TEST(DocumentTest, ForeignAttributesGetANamespaceOnlyByTheAdjustmentTable) {
    const Document document = Document::parse(
        R"(<svg xlink:href="a" xlink:foo="b" xml:lang="c" xml:base="d" xmlns="e" xmlns:xlink="f" xmlns:other="g">)"
        R"(<math xlink:show="h" xlink:="i"></math></svg><div xlink:href="j" xml:lang="k"></div>)");
    const auto namespaces_of = [&](const char* selector) {
        const NodeId element = first(document, selector);
        const auto namespaces = document.attribute_namespaces(element);
        return std::vector<AttributeNamespace>(namespaces.begin(), namespaces.end());
    };
    using enum AttributeNamespace;
    EXPECT_EQ(namespaces_of("svg"), (std::vector{XLink, None, Xml, None, Xmlns, Xmlns, None}));
    EXPECT_EQ(namespaces_of("math"), (std::vector{XLink, None}));
    EXPECT_EQ(namespaces_of("div"), (std::vector{None, None}));
}

TEST(DocumentTest, DescendantTextFollowsTextContent) {
    struct Row {
        const char* name;
        const char* page;
        const char* selector;
        const char* expected;
    };
    const Row rows[] = {
        {"character references decoded, one text node", "<p>a &amp; b</p>", "p", "a & b"},
        {"nested elements in document order", "<div>a<b>b<i>c</i></b>d</div>", "div", "abcd"},
        {"comments are not text", "<div>a<!-- no -->b</div>", "div", "ab"},
        {"template contents are not children", "<div>a<template>hidden</template>b</div>", "div", "ab"},
        {"line endings normalised", "<p>a\r\nb\rc</p>", "p", "a\nb\nc"},
        {"raw text of style", "<style>a<b>c</style>", "style", "a<b>c"},
        {"scripting enabled: noscript is raw text", "<body><noscript><b>x</b></noscript>", "noscript",
         "<b>x</b>"},
        {"empty element", "<p></p>", "p", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Document document = Document::parse(row.page);
        const NodeId element = first(document, row.selector);
        ASSERT_NE(element, NO_NODE);
        EXPECT_EQ(document.descendant_text(element), row.expected);
    }
}

TEST(DocumentTest, AdjacentTextMergesIntoOneNode) {
    // Foster-parented text interleaved with cell text: each run still ends in one node.
    std::string page = "<table>";
    for (int k = 0; k < 200; ++k) page += "ab<td>c</td>";
    page += "</table>";
    const Document document = Document::parse(page);
    const NodeId table = first(document, "table");
    const auto body_children = children(document, document.parent(table));
    ASSERT_EQ(body_children.size(), 2u);
    EXPECT_EQ(document.type(body_children[0]), NodeType::Text);
    std::string fostered;
    for (int k = 0; k < 200; ++k) fostered += "ab";
    EXPECT_EQ(document.data(body_children[0]), fostered);
    for (NodeId cell : SelectorList::compile("td")->select_all(document)) {
        const auto cell_children = children(document, cell);
        ASSERT_EQ(cell_children.size(), 1u);
        EXPECT_EQ(document.data(cell_children[0]), "c");
    }
}

TEST(DocumentTest, FramesetsKeepOnlyTheWhiteSpaceOfLongRunsOfCharacters) {
    // Where a frameset is open or closed, each white space character is
    // inserted and every other one ignored: a run of a million words reaches
    // those rules as two million pieces, and their white space must still end
    // in one text node.
    constexpr std::size_t WORDS = 1 << 20;
    std::string run;
    run.reserve(2 * WORDS);
    for (std::size_t k = 0; k < WORDS; ++k) run += k % 2 ? "x\t" : "yz ";
    std::string space;
    for (std::size_t k = 0; k < WORDS; ++k) space += k % 2 ? '\t' : ' ';
    struct Row {
        const char* name;
        std::string page;
        const char* parent;  // whose last child the white space is
    };
    const Row rows[] = {
        {"in frameset", "<frameset>" + run + "</frameset>", "frameset"},
        {"after frameset", "<frameset></frameset>" + run, "html"},
        {"after after frameset", "<frameset></frameset></html>" + run, "html"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Document document = Document::parse(row.page);
        const NodeId parent = first(document, row.parent);
        ASSERT_NE(parent, NO_NODE);
        const auto nodes = children(document, parent);
        ASSERT_FALSE(nodes.empty());
        ASSERT_EQ(document.type(nodes.back()), NodeType::Text);
        EXPECT_TRUE(document.data(nodes.back()) == space);
        EXPECT_EQ(document.descendant_text(document.root()).size(), space.size());
    }
}

TEST(DocumentTest, QuirksModeComesFromTheDoctype) {
    struct Row {
        const char* name;
        const char* page;
        QuirksMode expected;
    };
    const Row rows[] = {
        {"no doctype", "<p>", QuirksMode::Quirks},
        {"html5 doctype", "<!DOCTYPE html><p>", QuirksMode::NoQuirks},
        {"other name", "<!DOCTYPE foo><p>", QuirksMode::Quirks},
        {"old public identifier", R"(<!DOCTYPE html PUBLIC "-//W3C//DTD HTML 3.2//EN">)", QuirksMode::Quirks},
        {"4.01 transitional without system id",
         R"(<!DOCTYPE html PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN">)", QuirksMode::Quirks},
        {"4.01 transitional with system id",
         R"(<!DOCTYPE html PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN" "http://www.w3.org/TR/html4/loose.dtd">)",
         QuirksMode::LimitedQuirks},
        {"XHTML 1.0 transitional", R"(<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" "x">)",
         QuirksMode::LimitedQuirks},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Document::parse(row.page).quirks_mode(), row.expected);
    }
}

TEST(DocumentTest, FragmentsHangBelowAnHtmlRoot) {
    const Document rows = Document::parse_fragment("<td>x</td><td>y", "tr");
    const NodeId root = rows.first_child(rows.root());
    EXPECT_EQ(rows.name(root), "html");
    const auto cells = children(rows, root);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(rows.name(cells[1]), "td");
    EXPECT_EQ(rows.descendant_text(cells[1]), "y");

    const Document svg = Document::parse_fragment("<foreignobject/><path/>", "svg", Namespace::Svg);
    const auto nodes = children(svg, svg.first_child(svg.root()));
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(svg.name(nodes[0]), "foreignObject");
    EXPECT_EQ(svg.element_namespace(nodes[1]), Namespace::Svg);
}

TEST(DocumentTest, NextInOrderStaysInsideItsScope) {
    const Document document = Document::parse("<div><p>a<b>b</b></p><i>c</i></div><span>d</span>");
    const NodeId paragraph = first(document, "p");
    std::string walked;
    for (NodeId at = document.next_in_order(paragraph, paragraph); at != NO_NODE;
         at = document.next_in_order(at, paragraph)) {
        walked += document.type(at) == NodeType::Element ? std::string(document.name(at))
                                                         : std::string(document.data(at));
        walked += ' ';
    }
    EXPECT_EQ(walked, "a b b ");
}

// No depth cap: the text and the style element at the bottom stay where the
// markup puts them, as the standard's tree has them.
TEST(DocumentTest, EveryLevelIsKeptAtAnyDepth) {
    std::string page;
    for (int k = 0; k < 3000; ++k) page += "<div>";
    page += "x<style>@import url(a);</style>";
    const Document document = Document::parse(page);
    EXPECT_EQ(max_depth(document), 3004u);  // html, body, 3000 divs, the style, its text
    EXPECT_EQ(document.nesting_depth(), 3003u);
    EXPECT_EQ(SelectorList::compile("div")->select_all(document).size(), 3000u);
    const NodeId style = first(document, "style");
    ASSERT_NE(style, NO_NODE);
    EXPECT_EQ(document.descendant_text(style), "@import url(a);");
    const NodeId deepest = document.parent(style);
    EXPECT_EQ(document.name(deepest), "div");
    EXPECT_EQ(document.data(document.first_child(deepest)), "x");
}

// How deep a page nests is the most elements open at once, as a parser that
// caps its depth counts them: empty elements count while they are inserted,
// and a table left open above content moved out of it counts too; text does
// not, nor does an element the adoption agency moves.
TEST(DocumentTest, NestingDepthIsTheMostElementsOpenAtOnce) {
    struct Row {
        const char* name;
        const char* markup;
        std::size_t depth;
    };
    const Row rows[] = {
        {"an empty page", "", 2},  // html, then head or body
        {"nested blocks with text", "<div><div>x</div></div>", 4},
        {"an empty element", "<p>x<br></p>", 4},
        {"content moved out of an open table", "<table><div><div>x</div></div></table>", 5},
        {"misnested formatting", "<b>1<p>2</b>3</p>", 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Document::parse(row.markup).nesting_depth(), row.depth);
    }
}

// Each template left open at the end of input is closed in turn, taking the
// parser back through the template, body and table modes once per level.
TEST(DocumentTest, TemplatesLeftOpenAtTheEndCloseWithoutRecursion) {
    constexpr std::size_t LEVELS = 400'000;
    std::string page;
    page.reserve(LEVELS * 17);
    for (std::size_t k = 0; k < LEVELS; ++k) page += k % 10 == 0 ? "<template><table>" : "<template>";
    page += "x";
    const Document document = Document::parse(page);
    // Every template sits in the content of the one before it, or in a table there.
    const auto child_named = [&](NodeId parent, std::string_view name) {
        for (NodeId child = document.first_child(parent); child != NO_NODE;
             child = document.next_sibling(child))
            if (document.name(child) == name) return child;
        return NO_NODE;
    };
    std::size_t levels = 0;
    for (NodeId at = first(document, "template"); at != NO_NODE; ++levels) {
        const NodeId content = document.template_content(at);
        at = child_named(content, "template");
        if (at == NO_NODE && child_named(content, "table") != NO_NODE)
            at = child_named(child_named(content, "table"), "template");
    }
    EXPECT_EQ(levels, LEVELS);
}

// The names a page's elements use, implied and foreign ones and those only in
// a template's content included; a name no element has is not among them.
TEST(DocumentTest, ElementNamesAreThoseOfTheElementsMade) {
    struct Case {
        std::string_view markup;
        std::vector<std::string_view> names;
    };
    const Case cases[] = {
        {"", {"body", "head", "html"}},
        {"<table><td>x<p><b>y</p>z", {"b", "body", "head", "html", "p", "table", "tbody", "td", "tr"}},
        {"<template><video></video></template><svg><clipPath/></svg>",
         {"body", "clipPath", "head", "html", "svg", "template", "video"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markup);
        const Document document = Document::parse(c.markup);
        std::vector<std::string_view> names = document.element_names();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
    }
}

TEST(DocumentTest, WorldPageRegionsReadAsTheirText) {
    const Document document = Document::parse(R"(<!doctype html>
<html data-vantrel-app="vantrel-engine" data-vantrel-version="2" data-vantrel-page="world"><head><title>T</title>
<style>.scene > p { color: red }</style></head>
<body>
<div class="scene sky"><p data-x="1">x</p></div>
<section class="narration">The bell &amp; the tower.</section>
<section id="world-charter" class="ledger" aria-hidden="true" data-vantrel-charter>CHARTER: A</section>
<section id="world-state" class="ledger" aria-hidden="true" data-vantrel-state>WORLD: A &lt;1&gt;
TURN: 1</section>
</body></html>)");
    const NodeId body = first(document, "body");
    std::vector<std::string> regions;
    for (NodeId child : children(document, body))
        if (document.type(child) == NodeType::Element) regions.emplace_back(document.name(child));
    EXPECT_EQ(regions, (std::vector<std::string>{"div", "section", "section", "section"}));
    EXPECT_EQ(document.descendant_text(first(document, ".narration")), "The bell & the tower.");
    EXPECT_EQ(document.descendant_text(first(document, "[data-vantrel-state]")), "WORLD: A <1>\nTURN: 1");
    EXPECT_EQ(document.attribute_count(first(document, "[data-vantrel-charter]")), 4u);
    EXPECT_EQ(SelectorList::compile(".scene")->select_all(document).size(), 1u);
    EXPECT_TRUE(SelectorList::compile("*")->select_all(document, first(document, ".narration")).empty());
}

TEST(DocumentTest, SelectedcontentMirrorsTheSelectedOptionWithoutFeedingOnItself) {
    const Document document = Document::parse(
        "<select><button><selectedcontent></button><option>A<b>a</b></option><option selected>B</select>");
    EXPECT_EQ(document.descendant_text(first(document, "selectedcontent")), "B");
    // Found by fuzzing: misnested, the mirror sits inside the option it copies.
    const Document misnested = Document::parse(
        "<select><button><selected>content></button><option>X<option seleca b c d\n"
        "<select><button><selectedcontent></button><option>X<option selected>ted>Y");
    EXPECT_LT(misnested.node_count(), 100u);
    // Selects nested through MathML text integration points: copying each
    // option with its nested select would double the tree at every level.
    std::string nested;
    for (int k = 0; k < 40; ++k) nested += "<select><button><selectedcontent></button><option>x<math><mi>";
    const Document deep = Document::parse(nested);
    EXPECT_LT(deep.node_count(), 4 * nested.size());
}

// A select's display size is its size attribute read as a non-negative
// integer, 1 when it does not read as one; only at display size 1 is the first
// option selected by default, while a selected attribute selects at any size.
TEST(DocumentTest, SelectedcontentCopiesTheFirstOptionByDefaultOnlyAtDisplaySizeOne) {
    struct Row {
        const char* name;
        std::string select;
        std::string_view copied;
        std::string options = "<option>A<option>B";
    };
    const Row rows[] = {
        {"no size attribute", "<select>", "A"},
        {"size 1", "<select size=1>", "A"},
        {"white space, a plus sign, leading zeros and trailing text around 1", "<select size=' +001x'>", "A"},
        {"a number below zero is an error", "<select size=-1>", "A"},
        {"no digits", "<select size=abc>", "A"},
        {"an empty value", "<select size>", "A"},
        {"size 2", "<select size=2>", ""},
        {"size 0", "<select size=0>", ""},
        {"minus zero reads as 0", "<select size=-0>", ""},
        {"a number past every integer type, 1 above a power of two", "<select size=18446744073709551617>",
         ""},
        {"a selected option at size 3", "<select size=3>", "B", "<option>A<option selected>B"},
        {"a multiple select copies nothing", "<select multiple size=1>", "", "<option selected>A"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Document document =
            Document::parse(row.select + "<button><selectedcontent></button>" + row.options + "</select>");
        EXPECT_EQ(document.descendant_text(first(document, "selectedcontent")), row.copied);
    }
}

// The standard's tree can grow faster than the page; building stops at a copy
// budget tied to the page's size, far above what misnested ordinary pages use.
TEST(DocumentTest, CopiesPastTheBudgetMakeTheDocumentTooComplex) {
    const auto repeated = [](const std::string& part, int count) {
        std::string out;
        for (int k = 0; k < count; ++k) out += part;
        return out;
    };
    std::string distinct;
    for (int k = 0; k < 2000; ++k) distinct += "<b id=" + std::to_string(k) + ">";
    struct Row {
        const char* name;
        std::string page;
        bool too_complex;
    };
    const Row rows[] = {
        {"unclosed formatting elements reopened by every paragraph",
         repeated("<p><b class=\"k\"><i>a sentence of the page</p>", 3000), false},
        {"misnested formatting elements closed by the adoption agency",
         repeated("<b class=\"k\"><p>one</b> two</p>", 3000), false},
        {"two thousand distinct formatting elements reopened by every block",
         "<div>" + distinct + "</div>" + repeated("<div>x</div>", 2000), true},
        {"a long attribute copied by the adoption agency into every block",
         "<b title=\"" + std::string(10000, 'a') + "\">" + repeated("<div>", 3000) + repeated("</b>", 400),
         true},
        {"a short option copied again into the first selectedcontent by every later one",
         "<select><option>A</option>" + repeated("<button><selectedcontent></button>", 3000), false},
        {"a long option copied again into the first selectedcontent by every later one",
         "<select><option>" + std::string(10000, 'a') + "</option>" +
             repeated("<button><selectedcontent></button>", 3000),
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Document document = Document::parse(row.page);
        EXPECT_EQ(document.too_complex(), row.too_complex);
        // Far fewer nodes than the standard's tree would have.
        if (row.too_complex) {
            EXPECT_LT(document.node_count(), 2 * row.page.size());
        }
    }
}

// Pages made of one tag repeated without end tags, random bytes and invalid
// UTF-8, 4 MiB each: each must build at any depth (the benchmark measures how fast).
class PathologicalPage : public ::testing::TestWithParam<const char*> {};

TEST_P(PathologicalPage, Builds) {
    constexpr std::size_t SIZE = 4 * 1024 * 1024;
    const std::string kind = GetParam();
    std::string page;
    page.reserve(SIZE + 64);
    if (kind == "random") {
        std::mt19937 random(7);
        page.resize(SIZE);
        for (char& c : page) c = static_cast<char>(random());
    } else if (kind == "invalid_utf8") {
        while (page.size() < SIZE) page += "<p \xC3>\xFF\xFE\xED\xA0\x80\xF4\x90\x80\x80<\xE2\x82";
    } else {
        while (page.size() < SIZE) page += kind;
    }
    const Document document = Document::parse(page);
    EXPECT_GT(document.node_count(), 1000u);
    // Every paragraph reopens three copies of b: far more tree per byte of
    // input than the copy budget allows, so that page stops as too complex.
    EXPECT_EQ(document.too_complex(), kind == "<b><p>");
    // Walking and collecting text over the whole tree must not recurse either.
    EXPECT_LE(document.descendant_text(document.root()).size(), page.size() * 3);
}

std::string page_test_name(const ::testing::TestParamInfo<const char*>& info) {
    std::string name;
    for (const char* c = info.param; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(OneTagRepeated, PathologicalPage,
                         ::testing::Values("<div>", "<span>", "<b>", "<p>", "<li>", "<table>", "<a>",
                                           "<option>", "<a><div>", "<b><p>", "<table><td>"),
                         page_test_name);
INSTANTIATE_TEST_SUITE_P(Bytes, PathologicalPage, ::testing::Values("random", "invalid_utf8"),
                         page_test_name);

}  // namespace
}  // namespace vantrel::html
