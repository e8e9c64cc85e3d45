#include "world_page/display_page.hpp"

#include <string>

#include <gtest/gtest.h>

#include "turn_pages.hpp"
#include "world_page/title_page.hpp"

namespace vantrel {
namespace {

// A stand-in for the frame-bridge script, with characters that escaping would change.
constexpr std::string_view BRIDGE = "(() => { 'use strict'; if (1 < 2 && \"&amp;\") {} })();\n";

TEST(AssembleDisplayPage, InsertsTheBridgeRightAfterTheTitlePageDoctype) {
    const std::string_view title = TITLE_PAGE_HTML;
    constexpr std::string_view doctype = "<!doctype html>";
    ASSERT_EQ(title.substr(0, doctype.size()), doctype);

    const auto display = assemble_display_page(title, BRIDGE);
    ASSERT_TRUE(display.ok()) << display.error().text();
    const std::string expected = std::string(doctype) + "<script data-vantrel-transport>" + std::string(BRIDGE) +
                                 "</script>" + std::string(title.substr(doctype.size()));
    EXPECT_EQ(*display, expected);
}

TEST(AssembleDisplayPage, FindsAnUpperCaseDoctypeAfterLeadingWhiteSpace) {
    const std::string page =
        turn_pages::edited(turn_pages::candidate_page(), {{"<!doctype html>", " \n\t<!DOCTYPE HTML >"}});
    const auto display = assemble_display_page(page, BRIDGE);
    ASSERT_TRUE(display.ok()) << display.error().text();
    const std::size_t split = page.find('>') + 1;
    EXPECT_EQ(*display, page.substr(0, split) + "<script data-vantrel-transport>" + std::string(BRIDGE) + "</script>" +
                            page.substr(split));
}

TEST(AssembleDisplayPage, RefusesPagesThatAreNotCanonical) {
    struct Row {
        const char* name;
        std::string page;
        const char* expected;
    };
    // The world page is displayed first, so the checks know it: its variants
    // are judged afresh all the same.
    const std::string world = turn_pages::candidate_page();
    ASSERT_TRUE(assemble_display_page(world, BRIDGE).ok());
    const Row rows[] = {
        {"a stored page still carrying a field layer",
         turn_pages::edited(world, {{"</title>", "</title><style data-vantrel-field>.f{}</style>"}}),
         "Vantrel Engine's current page is not canonical"},
        {"a page the checks refuse", turn_pages::edited(world, {{"</title>", "</title><img>"}}),
         "Model-authored <img> elements are not allowed"},
        {"the world page with its first byte changed", std::string(" ").append(world, 1),
         "Model output must begin with <!doctype html>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto display = assemble_display_page(row.page, BRIDGE);
        ASSERT_FALSE(display.ok());
        EXPECT_EQ(display.error().text(), row.expected);
        const auto checked = check_display_page(row.page);
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.error().text(), row.expected);
    }
    EXPECT_TRUE(check_display_page(world).ok());
    EXPECT_TRUE(check_display_page(TITLE_PAGE_HTML).ok());
}

}  // namespace
}  // namespace vantrel
