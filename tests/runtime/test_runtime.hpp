#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "runtime/engine_runtime.hpp"
#include "support/state_records.hpp"
#include "support/temp_folder.hpp"
#include "world_page/fixtures.hpp"

// An engine runtime over a state folder in memory, as a bootstrap leaves it:
// the world page, the contract folder with context.txt and the program's copy
// of the page, settings.json, and the packaged resources ready. It is built
// directly, not by start-up, and its gateway client has no HTTP client: these
// tests never reach the network.
namespace vantrel::testing {

// A valid world page and its valid successor.
inline const std::string& world_page() {
    static const std::string page = fixtures::read_fixture("turn_current.html");
    return page;
}
inline const std::string& successor_page() {
    static const std::string page = fixtures::read_fixture("turn_candidate.html");
    return page;
}

inline constexpr std::string_view TEST_CONTRACT = "The tides of Saltmarsh Reach obey the moon.\n";
// settings.json as the runtime writes it: two-space indent, no final line feed.
inline constexpr std::string_view TEST_SETTINGS_FILE =
    "{\n  \"schema_version\": 2,\n  \"model\": \"openai/gpt-5.6-terra\",\n  \"recent_interactions\": []\n}";

struct TestRuntime {
    TempFolder temp{memory_folder()};
    std::filesystem::path state_dir = temp / "state-v2";
    std::filesystem::path world = state_dir / "World";
    StateGate gate = write_test_gate(state_dir, stamped_state_record());
    std::unique_ptr<EngineRuntime> runtime;

    TestRuntime() {
        write_test_file(world / "index.html", world_page());
        write_test_file(world / "VantrelEngine/index.html", world_page());
        write_test_file(world / "VantrelEngine/context.txt", TEST_CONTRACT);
        write_test_file(state_dir / "settings.json", TEST_SETTINGS_FILE);
        auto folder = open_world_folder(world, gate);
        if (!folder.ok()) {
            ADD_FAILURE() << "cannot open the world folder: " << error_text(folder);
            std::abort();
        }
        GatewayClient gateway{"", "", std::chrono::seconds(25), std::chrono::seconds(240), nullptr};
        runtime = std::make_unique<EngineRuntime>(std::move(folder).value(), std::move(gateway),
                                                  state_dir / "settings.json", gate, EngineState{});
        set_resources_ready(*runtime, true);
    }

    EngineRuntime& operator*() const { return *runtime; }
    EngineRuntime* operator->() const { return runtime.get(); }

    std::string index() const { return read_test_file(world / "index.html"); }
    std::string program_view() const { return read_test_file(world / "VantrelEngine/index.html"); }
    std::string settings() const { return bytes_or_empty(state_dir / "settings.json"); }
    // Everything below the state folder, byte for byte.
    std::map<std::string, std::string> disk() const { return folder_snapshot(state_dir); }

    // Makes every later write refuse: a newer build's record.
    void refuse_writes() const { write_test_file(gate.metadata_path, newer_build_state_record()); }
};

// What a write refused by refuse_writes answers.
inline std::string refused_write_text() {
    return read_only_stop_text("the local state requires reader build 75 but this executable is build 74");
}

// The settings that remember one more interaction.
inline PersistedSettings settings_remembering(std::string id) {
    PersistedSettings settings;
    settings.recent_interactions.push_back(std::move(id));
    return settings;
}

// A finite deadline this far from now.
inline Deadline deadline_in(std::chrono::milliseconds wait) { return std::chrono::steady_clock::now() + wait; }

}  // namespace vantrel::testing
