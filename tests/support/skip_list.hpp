#pragma once

#include <map>
#include <sstream>
#include <string>
#include <string_view>

// The conformance cases a suite knowingly does not match, kept in a text file
// beside its test: one "<file>:<case number> <reason>" a line, '#' lines are
// comments. Maps each case to its reason (empty when the line gives none).
namespace vantrel::testing {

inline std::map<std::string, std::string> read_skip_list(std::string_view text) {
    std::map<std::string, std::string> skips;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') continue;
        const auto space = line.find(' ');
        skips[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return skips;
}

}  // namespace vantrel::testing
