#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/result.hpp"
#include "fixtures.hpp"

// A valid TURN 7 world page and its valid TURN 8 successor, and small text edits on them.
namespace vantrel::turn_pages {

using fixtures::read_fixture;

inline std::string current_page() { return read_fixture("turn_current.html"); }
inline std::string candidate_page() { return read_fixture("turn_candidate.html"); }

struct Edit {
    std::string from;
    std::string to;
};

// Replaces every occurrence; an edit that finds nothing fails the test, so a
// row can never pass by accident after a fixture changes.
inline std::string edited(std::string page, const std::vector<Edit>& edits) {
    for (const auto& edit : edits) {
        std::size_t at = page.find(edit.from);
        EXPECT_NE(at, std::string::npos) << "edit target not found: " << edit.from;
        while (at != std::string::npos) {
            page.replace(at, edit.from.size(), edit.to);
            at = page.find(edit.from, at + edit.to.size());
        }
    }
    return page;
}

// A page check's answer against a row's verdict: the page accepted as it
// stands when the verdict is empty, else refused with exactly that sentence.
inline void expect_verdict(const Result<std::string>& result, const std::string& page,
                           std::string_view verdict) {
    if (verdict.empty()) {
        ASSERT_TRUE(result.ok()) << result.error().text();
        EXPECT_EQ(*result, page);
    } else {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text(), verdict);
    }
}

// Edits of the candidate page that rewrite its charter's law, give the real
// charter section an unquoted attribute value holding a quote, and copy the
// charter section of current into a comment of the style sheet, where a
// search that took every quote for the start of a quoted value found it.
inline std::vector<Edit> charter_decoy(const std::string& current) {
    const std::size_t begin = current.find("<section id=\"world-charter\"");
    const std::size_t end = current.find("</section>", begin);
    EXPECT_NE(end, std::string::npos) << "no charter section in the current page";
    const std::string copy = current.substr(begin, end + std::string_view("</section>").size() - begin);
    return {
        {"the villages trust unless the harvest holds", "nothing, for the tide has no master"},
        {"data-vantrel-charter>", "data-vantrel-charter=x\"y>"},
        {"</style>", "/* " + copy + " */\n</style>"},
    };
}

}  // namespace vantrel::turn_pages
