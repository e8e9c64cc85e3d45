#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// Reading the files tests prepare or compare against, with the standard
// library directly, never the file layer under test.
namespace vantrel::testing {

inline std::string read_test_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// A file's bytes, or empty when there is no file.
inline std::string bytes_or_empty(const std::filesystem::path& path) {
    return std::filesystem::exists(path) ? read_test_file(path) : std::string();
}

// The names of the files in a folder ending in extension (".dat"), in byte
// order, so a suite's cases are numbered the same on every machine.
inline std::vector<std::string> file_names_ending_in(const std::filesystem::path& folder,
                                                     std::string_view extension) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == extension) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vantrel::testing
