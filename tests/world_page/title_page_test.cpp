#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"
#include "html/document.hpp"
#include "html/selector.hpp"
#include "world_page/field_layer.hpp"
#include "world_page/page_structure.hpp"
#include "world_page/page_tokens.hpp"
#include "world_page/text.hpp"
#include "world_page/title_page.hpp"

namespace vantrel {
namespace {

std::string read_seed_page() { return fixtures::read_source_file("resources/seed/VantrelEngine/index.html"); }

std::vector<html::NodeId> select(const html::Document& document, std::string_view selector) {
    auto compiled = html::SelectorList::compile(selector);
    EXPECT_TRUE(compiled.ok()) << selector;
    if (!compiled.ok()) return {};
    return compiled->select_all(document);
}

std::string_view attribute_or_empty(const html::Document& document, html::NodeId element,
                                    std::string_view name) {
    return document.attribute(element, name).value_or("");
}

TEST(TitlePage, IsTheSeedPageByteForByte) {
    const std::string seed = read_seed_page();
    ASSERT_FALSE(seed.empty());
    EXPECT_EQ(TITLE_PAGE_HTML.size(), seed.size());
    EXPECT_TRUE(TITLE_PAGE_HTML == seed);
}

TEST(TitlePage, CarriesTheIdentityOfAVersion2TitlePage) {
    EXPECT_TRUE(TITLE_PAGE_HTML.starts_with("<!doctype html>\n"));
    const html::Document document = html::Document::parse(TITLE_PAGE_HTML);
    const auto roots = select(document, "html");
    ASSERT_EQ(roots.size(), 1u);
    const struct {
        const char* name;
        const char* value;
    } identity[] = {{"lang", "en"},
                    {"data-vantrel-app", "vantrel-engine"},
                    {"data-vantrel-version", "2"},
                    {"data-vantrel-page", "title"},
                    {"data-vantrel-theme", "light"},
                    {"data-vantrel-language", "en"}};
    for (const auto& [name, value] : identity) {
        SCOPED_TRACE(name);
        EXPECT_EQ(attribute_or_empty(document, roots.front(), name), value);
    }
    EXPECT_EQ(select(document, "meta[charset=\"utf-8\"]").size(), 1u);
    EXPECT_EQ(select(document, "meta[name=\"color-scheme\"][content=\"light\"]").size(), 1u);
    EXPECT_EQ(
        select(document, "meta[name=\"viewport\"][content=\"width=device-width, initial-scale=1\"]").size(),
        1u);
    const auto titles = select(document, "head > title");
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(document.descendant_text(titles.front()), "Vantrel Engine");
    EXPECT_EQ(select(document, "head > style").size(), 1u);
    EXPECT_TRUE(select(document, "script").empty());
}

// What the shell checks before it shows the page in a frame.
TEST(TitlePage, PassesTheShellTitleChecks) {
    const html::Document document = html::Document::parse(TITLE_PAGE_HTML);
    EXPECT_TRUE(
        select(document,
               "a, area, img, picture, source, iframe, object, embed, svg, canvas, video, audio, track")
            .empty());
    EXPECT_EQ(select(document, "[data-vantrel-trusted-asset=\"vantrel-engine-logo\"]").size(), 1u);
    EXPECT_EQ(select(document, "form#world-form").size(), 1u);
    const auto inputs =
        select(document, "form#world-form > .world-shell > input#world[name=\"world\"][type=\"text\"]");
    ASSERT_EQ(inputs.size(), 1u);
    const auto buttons =
        select(document, "form#world-form > .world-shell > button.ignite-submit[type=\"submit\"]");
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_TRUE(document.attribute(inputs.front(), "required").has_value());
    EXPECT_EQ(attribute_or_empty(document, inputs.front(), "maxlength"), "2000");
    EXPECT_EQ(trim_unicode_whitespace(document.descendant_text(buttons.front())), "Ignite");
    EXPECT_TRUE(
        select(document,
               "nav.options, [data-vantrel-option], .scene, [data-vantrel-state], [data-vantrel-charter]")
            .empty());
}

// What the frame bridge looks for, and what stays in the frame.
TEST(TitlePage, OffersWhatTheFrameBridgeFinds) {
    const html::Document document = html::Document::parse(TITLE_PAGE_HTML);
    const auto inputs = select(document, "input#world[name=\"world\"][type=\"text\"]");
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_TRUE(document.attribute(inputs.front(), "autofocus").has_value());
    EXPECT_EQ(attribute_or_empty(document, inputs.front(), "placeholder"), "Describe any world");
    EXPECT_EQ(attribute_or_empty(document, inputs.front(), "autocomplete"), "off");
    EXPECT_EQ(select(document, "button#ignite-submit.ignite-submit").size(), 1u);
    const auto wordmarks = select(document, "h1#vantrel-engine-title.wordmark");
    ASSERT_EQ(wordmarks.size(), 1u);
    EXPECT_EQ(document.descendant_text(wordmarks.front()), "Vantrel Engine");
    EXPECT_EQ(select(document, "section.title-stage[aria-labelledby=\"vantrel-engine-title\"]").size(), 1u);
    EXPECT_EQ(select(document, ".gearworks[aria-hidden=\"true\"] > span.gear").size(), 3u);
    const auto versions = select(document, "span.version-mark[aria-hidden=\"true\"]");
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(document.descendant_text(versions.front()), VANTREL_PROJECT_VERSION);
    EXPECT_EQ(select(document, "div.folio[aria-hidden=\"true\"]").size(), 1u);
    // The styles the bridge relies on are in the sheet.
    for (std::string_view hook : {".vantrel-engine-busy", ".vantrel-suggestion-fade", ".wordmark-letter",
                                  "--vantrel-letter-phase", "prefers-reduced-motion", "forced-colors"}) {
        SCOPED_TRACE(hook);
        EXPECT_NE(TITLE_PAGE_HTML.find(hook), std::string_view::npos);
    }
}

// The page is stored and displayed like any other page, so it must pass the
// same static rules and come back unchanged as its own canonical form.
TEST(TitlePage, PassesTheStoredPageRules) {
    const auto structure = check_page_structure(TITLE_PAGE_HTML);
    EXPECT_TRUE(structure.ok()) << structure.error().text();
    const auto canonical = canonicalize_field_layer(TITLE_PAGE_HTML, TITLE_PAGE_HTML);
    ASSERT_TRUE(canonical.ok()) << canonical.error().text();
    EXPECT_TRUE(*canonical == TITLE_PAGE_HTML);
}

}  // namespace
}  // namespace vantrel
