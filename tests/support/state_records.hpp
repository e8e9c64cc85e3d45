#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "state/state_gate.hpp"
#include "support/temp_folder.hpp"

// Compatibility records and gates for tests of code that writes local state.
// The record text is written out here by hand, not by the code under test.
namespace vantrel::testing {

// The file form of a compatibility record: members in order, two-space
// indent, one final line feed.
inline std::string state_record_text(std::uint64_t state_schema, std::uint64_t world_schema,
                                     std::uint64_t settings_schema, std::uint64_t minimum_reader_build,
                                     std::string_view state_format = "vantrel-engine-state",
                                     std::string_view world_format = "vantrel-engine-world-html") {
    return "{\n  \"state_format\": \"" + std::string(state_format) +
           "\",\n  \"state_schema\": " + std::to_string(state_schema) + ",\n  \"world_format\": \"" +
           std::string(world_format) + "\",\n  \"world_schema\": " + std::to_string(world_schema) +
           ",\n  \"settings_schema\": " + std::to_string(settings_schema) +
           ",\n  \"minimum_reader_build\": " + std::to_string(minimum_reader_build) + "\n}\n";
}

// The record as this build stamps it, and as a first start publishes it.
inline std::string stamped_state_record() { return state_record_text(1, 2, 2, 74); }
inline std::string initial_state_record() { return state_record_text(0, 0, 0, 0); }
// A record of a newer build, which makes every gate of this build refuse.
inline std::string newer_build_state_record() { return state_record_text(1, 2, 2, 75); }

// The error of a result as the user reads it, or "" when it succeeded.
template <typename T>
std::string error_text(const Result<T>& result) {
    return result.ok() ? std::string() : render_app_error(result.error());
}

// The read-only stop with its reason, as the user reads it.
inline std::string read_only_stop_text(std::string_view reason) {
    return "Vantrel Engine opened local state read-only and stopped because " + std::string(reason) +
           ". No local data was changed. Install the same or a newer Vantrel Engine build.";
}

// A gate of this build (reader build 74) over state_dir/state-metadata.json,
// with record_text written there first.
inline StateGate write_test_gate(const std::filesystem::path& state_dir, std::string_view record_text) {
    const std::filesystem::path metadata = state_dir / "state-metadata.json";
    write_test_file(metadata, record_text);
    return StateGate{metadata, 74};
}

}  // namespace vantrel::testing
