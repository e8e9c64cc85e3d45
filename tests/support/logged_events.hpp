#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_files.hpp"

namespace vantrel::testing {

// Every line of the diagnostics log from byte offset on, parsed, without its time.
inline std::vector<nlohmann::json> logged_events(const std::filesystem::path& log, std::size_t offset = 0) {
    std::vector<nlohmann::json> events;
    std::istringstream lines(bytes_or_empty(log).substr(offset));
    for (std::string line; std::getline(lines, line);) {
        nlohmann::json event = nlohmann::json::parse(line);
        event.erase("at");
        events.push_back(std::move(event));
    }
    return events;
}

}  // namespace vantrel::testing
