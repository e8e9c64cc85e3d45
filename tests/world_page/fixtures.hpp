#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

// Whole-page fixtures of the world page tests and the one edit most tables use.
namespace vantrel::fixtures {

// The bytes of tests/fixtures/world_page/<name>; a missing file fails the test.
inline std::string read_fixture(std::string_view name) {
    const std::string path = std::string(VANTREL_SOURCE_DIR "/tests/fixtures/world_page/") + std::string(name);
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Replaces the first occurrence of from; a row whose target is missing fails,
// so it cannot pass by accident after a fixture changes.
inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "edit target not found: " << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

}  // namespace vantrel::fixtures
