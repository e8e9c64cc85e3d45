#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace vantrel::turn_pages
