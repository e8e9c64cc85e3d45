#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "seed/seed.hpp"

// Reading the compiled world contract line by line.
namespace vantrel::contract {

// A line of 80 double horizontal box-drawing characters, above and below every heading.
inline std::string rule_line() {
    std::string rule;
    for (int i = 0; i < 80; ++i) rule += "\u2550";
    return rule;
}

// The contract's lines without their line feeds (its last line ends with one too).
inline std::vector<std::string_view> lines() {
    std::vector<std::string_view> result;
    std::string_view text = SEED_CONTEXT_TEXT;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            result.push_back(text);
            break;
        }
        result.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return result;
}

// The index of the one line equal to `wanted`; a missing or repeated line fails the test.
inline std::size_t only_line(const std::vector<std::string_view>& all, std::string_view wanted) {
    std::size_t found = all.size();
    std::size_t count = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == wanted) {
            found = i;
            ++count;
        }
    }
    EXPECT_EQ(count, 1u) << "line: " << wanted;
    return found;
}

// The lines of the section under `heading`, up to the next rule line or the end.
inline std::vector<std::string_view> section(std::string_view heading) {
    const auto all = lines();
    const std::string rule = rule_line();
    std::vector<std::string_view> body;
    const std::size_t at = only_line(all, heading);
    for (std::size_t i = at + 2; i < all.size() && all[i] != rule; ++i) body.push_back(all[i]);
    return body;
}

// The lines strictly between the marker lines, each with its line feed.
inline std::string between_markers(std::string_view begin, std::string_view end) {
    const auto all = lines();
    const std::size_t first = only_line(all, begin);
    const std::size_t last = only_line(all, end);
    std::string text;
    for (std::size_t i = first + 1; i < last && last < all.size(); ++i) {
        text += all[i];
        text += '\n';
    }
    return text;
}

}  // namespace vantrel::contract
