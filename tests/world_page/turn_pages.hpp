#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// A valid TURN 7 world page and its valid TURN 8 successor, and small text edits on them.
namespace vantrel::turn_pages {

inline std::string read_fixture(std::string_view name) {
    const std::string path = std::string(VANTREL_SOURCE_DIR "/tests/fixtures/world_page/") + std::string(name);
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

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
