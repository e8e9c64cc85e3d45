#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/html/document.hpp"
#include "platform/html/selector.hpp"

namespace vantrel::html {
namespace {

// Each element of interest carries an id, so a match list reads as "#a #b".
constexpr std::string_view PAGE = R"(<!DOCTYPE html>
<html><head><title>t</title></head><body id="body">
<div id="main" class="scene wide">
  <p id="para" class="a b" data-x="hello-world" lang="en-US">one <span id="inner" data-x>two</span></p>
  <section id="narr" class="narration">text</section>
  <ul id="list"><li id="li1" class="item">1</li><li id="li2" class="Item">2</li></ul>
</div>
<section id="s1"><div id="d1"><section id="s2"><p id="p2"><span id="deep">x</span></p></section></div></section>
<svg id="pic" viewBox="0 0 1 1"><foreignObject id="fo"><span id="fospan">f</span></foreignObject><clipPath id="clip"></clipPath></svg>
</body></html>)";

std::string describe(const Document& document, const std::vector<NodeId>& nodes) {
    std::string out;
    for (NodeId node : nodes) {
        if (!out.empty()) out += ' ';
        const auto id = document.attribute(node, "id");
        out += id ? "#" + std::string(*id) : std::string(document.name(node));
    }
    return out;
}

struct MatchRow {
    const char* name;
    const char* selector;
    const char* expected;
};

TEST(SelectorTest, SelectsInDocumentOrderOnceEach) {
    const Document document = Document::parse(PAGE);
    const MatchRow rows[] = {
        {"type", "ul", "#list"},
        {"type ignores ASCII case on HTML elements", "UL", "#list"},
        {"universal inside a compound", "*#narr", "#narr"},
        {"class is case-sensitive", ".item", "#li1"},
        {"class needs every token", ".wide.scene", "#main"},
        {"class token, not substring", ".scen", ""},
        {"id", "#para", "#para"},
        {"id is case-sensitive", "#PARA", ""},
        {"attribute presence", "[data-x]", "#para #inner"},
        {"attribute name ignores case on HTML elements", "[DATA-X]", "#para #inner"},
        {"equals unquoted", "[data-x=hello-world]", "#para"},
        {"equals double-quoted", "[data-x=\"hello-world\"]", "#para"},
        {"equals is case-sensitive", "[data-x='HELLO-WORLD']", ""},
        {"equals with the i flag", "[data-x='HELLO-WORLD' i]", "#para"},
        {"includes a whole token", "[class~=b]", "#para"},
        {"includes never matches white space", "[class~=\"a b\"]", ""},
        {"prefix", "[data-x^=hello]", "#para"},
        {"empty prefix matches nothing", "[data-x^='']", ""},
        {"suffix", "[data-x$=world]", "#para"},
        {"substring", "[data-x*=o-w]", "#para"},
        {"dash match, exact", "[lang|=en-US]", "#para"},
        {"dash match, prefix then dash", "[lang|=en]", "#para"},
        {"dash match needs the dash", "[lang|=e]", ""},
        {"descendant", "div p span", "#inner #deep"},
        {"child chain", "div > p > span", "#inner"},
        {"child is not descendant", "#main > span", ""},
        {"child then descendant", "#s1 > div span", "#deep"},
        {"descendant around a child chain", "section div > section span", "#deep"},
        {"list in document order without duplicates", "li, p, .a", "#para #li1 #li2 #p2"},
        {"SVG names keep their case", "foreignObject", "#fo"},
        {"SVG names are case-sensitive", "foreignobject", ""},
        {"into foreign content", "svg span", "#fospan"},
        {"white space around combinators and commas", "  ul >li ,#narr  ", "#narr #li1 #li2"},
    };
    for (const MatchRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto compiled = SelectorList::compile(row.selector);
        ASSERT_TRUE(compiled.ok()) << row.selector;
        EXPECT_EQ(describe(document, compiled->select_all(document)), row.expected) << row.selector;
    }
}

TEST(SelectorTest, ScopedQueriesLookOnlyInsideButMatchAgainstAncestors) {
    const Document document = Document::parse(PAGE);
    const NodeId para = SelectorList::compile("#para")->select_all(document).front();
    const MatchRow rows[] = {
        {"descendant inside", "span", "#inner"},
        {"the scope itself is not a result", "p", ""},
        {"ancestors outside the scope still count", "div p span", "#inner"},
        {"nothing inside", "li", ""},
    };
    for (const MatchRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto compiled = SelectorList::compile(row.selector);
        ASSERT_TRUE(compiled.ok());
        EXPECT_EQ(describe(document, compiled->select_all(document, para)), row.expected);
    }
    // Text-only sections have no element below them.
    const NodeId narration = SelectorList::compile(".narration")->select_all(document).front();
    EXPECT_TRUE(SelectorList::compile("*")->select_all(document, narration).empty());
}

TEST(SelectorTest, MatchesOneElement) {
    const Document document = Document::parse(PAGE);
    const auto inner = SelectorList::compile("#inner")->select_all(document).front();
    EXPECT_TRUE(SelectorList::compile("p > span[data-x]")->matches(document, inner));
    EXPECT_FALSE(SelectorList::compile("li span")->matches(document, inner));
    EXPECT_FALSE(SelectorList::compile("*")->matches(document, document.root()));
}

TEST(SelectorTest, RefusesWhatItCannotCompile) {
    const char* rows[] = {
        "", " ", ",", "a,", ",a", "a,,b", "a:hover", ":not(a)", "a::before", "a + b", "a ~ b", "a >", "> a",
        "a > > b", "ns|a", "*|a", "[x", "[x=]", "[x==y]", "[x=y z]", "[x='unterminated]", "[x=y q]", "[]",
        "#", ".", ".1a", "a!", "[x~y]", "a[x]]", "[|x]",
    };
    for (const char* row : rows) {
        SCOPED_TRACE(row);
        const auto compiled = SelectorList::compile(row);
        ASSERT_FALSE(compiled.ok());
        EXPECT_NE(compiled.error().text().find(row), std::string::npos) << compiled.error().text();
    }
}

TEST(SelectorTest, EscapesInIdentifiersAndStrings) {
    const Document document = Document::parse(R"(<p id="a:b" class="1x" title='q"t'>)");
    const MatchRow rows[] = {
        {"escaped colon in an id", "#a\\:b", "#a:b"},
        {"hex escape for a leading digit", ".\\31 x", "#a:b"},
        {"escaped quote in a string", "[title=\"q\\\"t\"]", "#a:b"},
    };
    for (const MatchRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto compiled = SelectorList::compile(row.selector);
        ASSERT_TRUE(compiled.ok()) << row.selector;
        EXPECT_EQ(describe(document, compiled->select_all(document)), row.expected);
    }
}

TEST(SelectorTest, DescendantMatchingOnDeepTreesStaysLinearPerElement) {
    // 513 levels of nested divs with a span at the bottom: every element is
    // checked against a selector whose ancestor part never matches.
    std::string page;
    for (int k = 0; k < 2000; ++k) page += "<div>";
    page += "<span>";
    const Document document = Document::parse(page);
    const auto found = SelectorList::compile(".absent div span, div div div div span")->select_all(document);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(document.name(found.front()), "span");
}

}  // namespace
}  // namespace vantrel::html
