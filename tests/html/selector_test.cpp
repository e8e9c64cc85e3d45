#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "html/document.hpp"
#include "html/selector.hpp"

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
        "",        " ",         ",",     "a,",    ",a",     "a,,b",    "a:hover",
        ":not(a)", "a::before", "a + b", "a ~ b", "a >",    "> a",     "a > > b",
        "ns|a",    "*|a",       "[x",    "[x=]",  "[x==y]", "[x=y z]", "[x='unterminated]",
        "[x=y q]", "[]",        "#",     ".",     ".1a",    "a!",      "[x~y]",
        "a[x]]",   "[|x]",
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

// ---------------------------------------------------------------------------
// Differential: random small documents against random selector lists, the
// engine against a plain matcher that backtracks over every ancestor.

struct RefSimple {
    enum class Kind { Type, Id, Class, Attribute } kind;
    std::string name;
    std::string op;  // "" for presence, else "=", "~=", "^=", "$=", "*=", "|="
    std::string value;
    bool ignore_case = false;
};

struct RefCompound {
    std::vector<RefSimple> simples;  // none: the universal selector
    bool child_of_previous = false;  // joined to the compound before it by '>'
};

using RefComplex = std::vector<RefCompound>;

bool ref_equal(std::string_view a, std::string_view b, bool ignore_case) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (ignore_case ? lower(a[i]) != lower(b[i]) : a[i] != b[i]) return false;
    }
    return true;
}

std::vector<std::string_view> ref_tokens(std::string_view value) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= value.size(); ++i) {
        if (i == value.size() || std::string_view(" \t\n\r\f").find(value[i]) != std::string_view::npos) {
            if (i > start) tokens.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    return tokens;
}

bool ref_value_matches(const RefSimple& simple, std::string_view actual) {
    const std::string_view wanted = simple.value;
    const bool ic = simple.ignore_case;
    if (simple.op == "=") return ref_equal(actual, wanted, ic);
    if (simple.op == "~=") {
        // Tokens hold no white space, so a value with some never equals one.
        for (std::string_view token : ref_tokens(actual))
            if (!wanted.empty() && ref_equal(token, wanted, ic)) return true;
        return false;
    }
    if (wanted.empty() && simple.op != "|=") return false;
    for (std::size_t at = 0; at + wanted.size() <= actual.size(); ++at) {
        if (!ref_equal(actual.substr(at, wanted.size()), wanted, ic)) continue;
        const bool at_start = at == 0;
        const bool at_end = at + wanted.size() == actual.size();
        if (simple.op == "*=") return true;
        if (simple.op == "^=" && at_start) return true;
        if (simple.op == "$=" && at_end) return true;
        if (simple.op == "|=" && at_start && (at_end || actual[wanted.size()] == '-')) return true;
    }
    return false;
}

bool ref_matches_compound(const Document& document, NodeId node, const RefCompound& compound) {
    if (node == NO_NODE || document.type(node) != NodeType::Element) return false;
    const bool html = document.element_namespace(node) == Namespace::Html;
    for (const RefSimple& simple : compound.simples) {
        switch (simple.kind) {
            case RefSimple::Kind::Type:
                if (!ref_equal(document.name(node), simple.name, html)) return false;
                break;
            case RefSimple::Kind::Id:
                if (document.attribute(node, "id") != std::optional<std::string_view>(simple.name))
                    return false;
                break;
            case RefSimple::Kind::Class: {
                const auto tokens = ref_tokens(document.attribute(node, "class").value_or(""));
                if (std::find(tokens.begin(), tokens.end(), simple.name) == tokens.end()) return false;
                break;
            }
            case RefSimple::Kind::Attribute: {
                const ElementAttribute* found = nullptr;
                for (const ElementAttribute& attribute : document.attributes(node))
                    if (!found && ref_equal(attribute.name, simple.name, html)) found = &attribute;
                if (!found || (!simple.op.empty() && !ref_value_matches(simple, found->value))) return false;
                break;
            }
        }
    }
    return true;
}

// Compounds [0, end) of complex, the last one on node; every ancestor is tried
// for a descendant combinator.
bool ref_matches_prefix(const Document& document, NodeId node, const RefComplex& complex, std::size_t end) {
    const RefCompound& last = complex[end - 1];
    if (!ref_matches_compound(document, node, last)) return false;
    if (end == 1) return true;
    if (last.child_of_previous) return ref_matches_prefix(document, document.parent(node), complex, end - 1);
    for (NodeId up = document.parent(node); up != NO_NODE; up = document.parent(up))
        if (ref_matches_prefix(document, up, complex, end - 1)) return true;
    return false;
}

std::string render(const std::vector<RefComplex>& list) {
    std::string text;
    for (const RefComplex& complex : list) {
        if (!text.empty()) text += ", ";
        for (std::size_t i = 0; i < complex.size(); ++i) {
            if (i > 0) text += complex[i].child_of_previous ? " > " : " ";
            if (complex[i].simples.empty()) text += '*';
            for (const RefSimple& simple : complex[i].simples) {
                switch (simple.kind) {
                    case RefSimple::Kind::Type:
                        text += simple.name;
                        break;
                    case RefSimple::Kind::Id:
                        text += '#' + simple.name;
                        break;
                    case RefSimple::Kind::Class:
                        text += '.' + simple.name;
                        break;
                    case RefSimple::Kind::Attribute:
                        text += '[' + simple.name;
                        if (!simple.op.empty())
                            text += simple.op + "\"" + simple.value + "\"" + (simple.ignore_case ? " i" : "");
                        text += ']';
                        break;
                }
            }
        }
    }
    return text;
}

// Few names and values, several of them differing only in case, so that
// buckets collide, miss and match in every combination.
std::string random_page(std::mt19937& random) {
    const char* const tags[] = {"div", "p",   "span",          "section",  "b",
                                "DIV", "svg", "foreignObject", "clipPath", "feFuncA"};
    const char* const attributes[] = {
        "id=a",
        "id=A",
        "id=b",
        "class=x",
        "class='x y'",
        "class=X",
        "class=' y  z '",
        "data-x",
        "data-x=en-US",
        "DATA-X='hello world'",
        "data-x=-y",
        "lang=EN",
        "title=x",
        "viewBox=v",
        "class=x id=b",
        "id=a id=b",
        "class=y class=x",
        "class='w Y x'",
    };
    std::uniform_int_distribution<int> pick(0, 99);
    std::string page;
    int open = 0;
    for (int k = 0; k < 40; ++k) {
        const int action = pick(random);
        if (action < 25 && open > 0) {
            page += "</" + std::string(tags[pick(random) % std::size(tags)]) + ">";
            --open;
        } else if (action < 30) {
            page += "t";
        } else {
            page += "<" + std::string(tags[pick(random) % std::size(tags)]);
            for (int count = pick(random) % 3; count > 0; --count)
                page += " " + std::string(attributes[pick(random) % std::size(attributes)]);
            page += ">";
            ++open;
        }
    }
    return page;
}

std::vector<RefComplex> random_list(std::mt19937& random) {
    const char* const types[] = {"div",      "p",   "span",          "Span",
                                 "section",  "svg", "foreignObject", "foreignobject",
                                 "clippath", "b",   "feFuncA",       "fefunca"};
    const RefSimple others[] = {
        {RefSimple::Kind::Id, "a", "", "", false},
        {RefSimple::Kind::Id, "A", "", "", false},
        {RefSimple::Kind::Id, "b", "", "", false},
        {RefSimple::Kind::Class, "x", "", "", false},
        {RefSimple::Kind::Class, "y", "", "", false},
        {RefSimple::Kind::Class, "X", "", "", false},
        {RefSimple::Kind::Class, "z", "", "", false},
        {RefSimple::Kind::Class, "Y", "", "", false},
        {RefSimple::Kind::Class, "w", "", "", false},
        {RefSimple::Kind::Attribute, "data-x", "", "", false},
        {RefSimple::Kind::Attribute, "DATA-X", "", "", false},
        {RefSimple::Kind::Attribute, "viewBox", "", "", false},
        {RefSimple::Kind::Attribute, "viewbox", "", "", false},
        {RefSimple::Kind::Attribute, "id", "", "", false},
        {RefSimple::Kind::Attribute, "data-x", "|=", "en", false},
        {RefSimple::Kind::Attribute, "data-x", "^=", "hello", false},
        {RefSimple::Kind::Attribute, "data-x", "~=", "world", false},
        {RefSimple::Kind::Attribute, "data-x", "*=", "O W", true},
        {RefSimple::Kind::Attribute, "data-x", "=", "", false},
        {RefSimple::Kind::Attribute, "data-x", "|=", "", false},
        {RefSimple::Kind::Attribute, "lang", "=", "en", true},
        {RefSimple::Kind::Attribute, "lang", "$=", "N", false},
        {RefSimple::Kind::Attribute, "class", "~=", "y", false},
        {RefSimple::Kind::Attribute, "class", "*=", "x", false},
    };
    std::uniform_int_distribution<int> pick(0, 99);
    // Up to seven selectors: more class keys than are searched for one by one.
    std::vector<RefComplex> list(1 + pick(random) % 7);
    for (RefComplex& complex : list) {
        complex.resize(1 + pick(random) % 4);
        for (RefCompound& compound : complex) {
            compound.child_of_previous = pick(random) < 40;
            if (pick(random) < 50)
                compound.simples.push_back(
                    {RefSimple::Kind::Type, types[pick(random) % std::size(types)], "", "", false});
            for (int count = pick(random) % 3; count > 0; --count)
                compound.simples.push_back(others[pick(random) % std::size(others)]);
        }
    }
    return list;
}

std::vector<NodeId> ref_select(const Document& document, const std::vector<RefComplex>& list, NodeId scope) {
    std::vector<NodeId> found;
    for (NodeId at = document.next_in_order(scope, scope); at != NO_NODE;
         at = document.next_in_order(at, scope)) {
        for (const RefComplex& complex : list) {
            if (ref_matches_prefix(document, at, complex, complex.size())) {
                found.push_back(at);
                break;
            }
        }
    }
    return found;
}

TEST(SelectorTest, AgreesWithABacktrackingMatcherOnRandomPages) {
    std::mt19937 random(20261217);
    for (int page_number = 0; page_number < 100; ++page_number) {
        const std::string page = random_page(random);
        const Document document = Document::parse(page);
        std::vector<std::string> texts;
        std::vector<std::vector<NodeId>> expected_each;
        for (int list_number = 0; list_number < 30; ++list_number) {
            const auto list = random_list(random);
            const std::string text = render(list);
            texts.push_back(text);
            expected_each.push_back(ref_select(document, list, document.root()));
            SCOPED_TRACE(page + "  <=>  " + text);
            const auto compiled = SelectorList::compile(text);
            ASSERT_TRUE(compiled.ok());
            ASSERT_EQ(compiled->select_all(document), ref_select(document, list, document.root()));
            // Scoped at every element; and one element at a time, including non-elements.
            for (NodeId node = 0; node < document.node_count(); ++node) {
                if (document.type(node) == NodeType::Element) {
                    ASSERT_EQ(compiled->select_all(document, node), ref_select(document, list, node)) << node;
                }
                bool expected = false;
                for (const RefComplex& complex : list)
                    expected = expected || ref_matches_prefix(document, node, complex, complex.size());
                ASSERT_EQ(compiled->matches(document, node), expected) << node;
            }
        }
        // All the lists in one walk, each answered as if alone.
        SCOPED_TRACE(page);
        const std::vector<std::string_view> views(texts.begin(), texts.end());
        const auto together = SelectorList::compile_each(views);
        ASSERT_TRUE(together.ok());
        ASSERT_EQ(together->select_each(document), expected_each);
    }
}

TEST(SelectorTest, CompilesOneToSixtyFourListsTogether) {
    const std::vector<std::string_view> sixty_five(65, "p");
    EXPECT_FALSE(SelectorList::compile_each(sixty_five).ok());
    EXPECT_FALSE(SelectorList::compile_each({}).ok());
    const std::string_view one_bad[] = {"p", "p + q", "div"};
    const auto refused = SelectorList::compile_each(one_bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "Unsupported or invalid selector \"p + q\"");

    const Document document = Document::parse(PAGE);
    const std::vector<std::string_view> sixty_four(64, "section");
    const auto together = SelectorList::compile_each(sixty_four);
    ASSERT_TRUE(together.ok());
    const auto each = together->select_each(document);
    ASSERT_EQ(each.size(), 64u);
    EXPECT_EQ(describe(document, each.back()), "#narr #s1 #s2");
}

}  // namespace
}  // namespace vantrel::html
