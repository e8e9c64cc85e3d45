#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/document.hpp"
#include "world_page/page_tokens.hpp"

namespace vantrel {
namespace {

TEST(PageTokens, ClassTokensSplitOnlyAtAsciiWhiteSpace) {
    struct Row {
        const char* name;
        std::string value;
        bool has_scene;
    };
    const Row rows[] = {
        {"alone", "scene", true},
        {"among others", "sea scene wide", true},
        {"tab, line feed, form feed, carriage return", "a\tb\nscene\f\rc", true},
        {"no-break space does not separate", "sea\u00A0scene", false},
        {"ideographic space does not separate", "scene\u3000", false},
        {"case matters", "Scene", false},
        {"longer word", "scenery", false},
        {"empty value", "", false},
        {"only white space", " \t ", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(class_value_has_scene(row.value), row.has_scene);
    }
}

TEST(PageTokens, TagTestsReadTheFirstAttributeOfAName) {
    html::TagToken tag;
    tag.name = "div";
    tag.attributes = {{"class", "ledger"}, {"id", "a"}, {"class", "scene"}};
    EXPECT_EQ(tag_attribute(tag, "class"), std::optional<std::string_view>("ledger"));
    EXPECT_FALSE(tag_attribute(tag, "CLASS").has_value());
    EXPECT_TRUE(tag_has_class_token(tag, "ledger"));
    EXPECT_FALSE(tag_has_class_token(tag, "scene"));
}

TEST(PageTokens, KeepsTheFirstViolation) {
    ViolationCell cell;
    record_first_violation(cell, "first");
    record_first_violation(cell, "second");
    EXPECT_EQ(cell, std::optional<std::string>("first"));
}

TEST(PageTokens, RequiresExactlyOneMatch) {
    const auto selector = parse_engine_selector(".narration");
    ASSERT_TRUE(selector.ok());
    const std::string sentence = "Vantrel Engine output must contain exactly one plain-text narration";
    struct Row {
        const char* name;
        const char* page;
        bool found;
    };
    const Row rows[] = {
        {"none", "<p>x</p>", false},
        {"one", "<section class=\"narration\">x</section>", true},
        {"two", "<p class=\"narration\"></p><section class=\"narration\">x</section>", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto document = html::Document::parse(row.page);
        const auto element = require_exactly_one(document, *selector, "plain-text narration");
        ASSERT_EQ(element.ok(), row.found);
        if (!row.found) {
            EXPECT_EQ(element.error().text(), sentence);
        }
    }
    EXPECT_EQ(parse_engine_selector("[unclosed").error().text(), "Invalid Engine DOM selector");
}

// The fixed lists are kept by their texts: each call must get the list of its
// own texts, also after more lists than are kept, and a list that cannot be
// compiled is refused every time.
TEST(PageTokens, FixedSelectorListsAnswerForTheirOwnTexts) {
    const auto document = html::Document::parse(
        "<!doctype html><html><head></head><body><p id=\"a\" class=\"x\"></p><i "
        "class=\"y\"></i></body></html>");
    const std::vector<std::vector<std::string_view>> lists = {
        {"p"},  {"i"},      {"p", "i"},   {"i", "p"}, {".x"},          {".y"},
        {"#a"}, {"body p"}, {"body > i"}, {"*"},      {"p", "i", "p"},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& texts : lists) {
            SCOPED_TRACE(::testing::PrintToString(texts));
            const auto fixed = fixed_engine_selectors(texts);
            const auto fresh = parse_engine_selectors(texts);
            ASSERT_TRUE(fixed.ok() && fresh.ok());
            EXPECT_EQ((*fixed)->select_each(document), fresh->select_each(document));
        }
        const std::string_view broken[] = {"p", "[unclosed"};
        EXPECT_EQ(fixed_engine_selectors(broken).error().text(), "Invalid Engine DOM selector");
    }
}

TEST(PageTokens, LooseTextIsNonWhiteSpaceDirectlyInTheElement) {
    struct Row {
        const char* name;
        std::string body;
        bool loose;
    };
    const Row rows[] = {
        {"only elements", "<div>inside</div><p>also inside</p>", false},
        {"white space between elements", "<div></div>\n \u00A0\u3000<div></div>", false},
        {"a word between elements", "<div></div> word <div></div>", true},
        {"invalid UTF-8 between elements", "<div></div>\xFF<div></div>", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto document =
            html::Document::parse("<!doctype html><html><head></head><body>" + row.body + "</body></html>");
        const auto body = parse_engine_selector("body");
        ASSERT_TRUE(body.ok());
        const auto bodies = body->select_all(document);
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(has_loose_text(document, bodies.front()), row.loose);
    }
}

}  // namespace
}  // namespace vantrel
