#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "state/diagnostics_log.hpp"
#include "support/logged_events.hpp"
#include "world_files/test_world.hpp"

// World folders whose events are read back from the diagnostics log, for the
// tests of the code that writes the world folder and logs what it did.
namespace vantrel::testing {

// The files of a world's runtime/seed-backups: name to bytes.
inline std::map<std::string, std::string> backups_of(const std::filesystem::path& root) {
    std::map<std::string, std::string> found;
    if (!std::filesystem::exists(root / "runtime/seed-backups")) return found;
    for (const auto& entry : std::filesystem::directory_iterator(root / "runtime/seed-backups"))
        found[entry.path().filename().string()] = read_test_file(entry.path());
    return found;
}

// The events of the log's lines from offset on, each without its time, as
// compact JSON with its members in byte order.
inline std::vector<std::string> events_from(const std::filesystem::path& log, std::size_t offset) {
    std::vector<std::string> events;
    for (const nlohmann::json& event : logged_events(log, offset)) events.push_back(event.dump());
    return events;
}

inline std::string event_text(const nlohmann::json& event) { return event.dump(); }

// A state folder with its diagnostics log open, and a fresh world folder in
// it for each case. The log is opened once per process: make it only inside
// a child process.
struct LoggedState {
    TempFolder temp{memory_folder()};
    std::filesystem::path state_dir = temp / "state-v2";
    StateGate gate = write_test_gate(state_dir, stamped_state_record());
    std::filesystem::path log = state_dir / "vantrel-diagnostics.log";
    int worlds = 0;

    LoggedState() { open_diagnostics_log(state_dir / "settings.json", gate); }
    WorldFolder next_world() {
        return open_test_world(state_dir / ("World-" + std::to_string(++worlds)), gate);
    }
    std::size_t log_size() const { return bytes_or_empty(log).size(); }
};

}  // namespace vantrel::testing
