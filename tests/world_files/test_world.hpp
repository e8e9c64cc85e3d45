#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/state_records.hpp"
#include "support/temp_folder.hpp"
#include "world_files/world_folder.hpp"

// A world folder opened on a fresh state folder in memory, for the tests of
// the world folder and the engine contract.
namespace vantrel::testing {

// The seed as the repository keeps it: the files the build compiles in and
// packages beside the program.
inline const std::filesystem::path REPOSITORY_SEED_FOLDER = VANTREL_SOURCE_DIR "/resources/seed";

inline WorldFolder open_test_world(const std::filesystem::path& world_path, const StateGate& gate) {
    auto opened = open_world_folder(world_path, gate);
    if (!opened.ok()) {
        ADD_FAILURE() << "cannot open the world folder " << world_path << ": " << error_text(opened);
        std::abort();
    }
    return std::move(opened).value();
}

struct TestWorld {
    TempFolder temp{memory_folder()};
    std::filesystem::path state_dir = temp / "state-v2";
    StateGate gate = write_test_gate(state_dir, stamped_state_record());
    WorldFolder folder = open_test_world(state_dir / "World", gate);

    std::filesystem::path operator/(std::string_view relative) const { return folder.root / relative; }

    // The same folder behind a gate that refuses every write (a newer build's record).
    WorldFolder refusing() const {
        WorldFolder copy = folder;
        copy.gate = write_test_gate(temp / "newer-state", newer_build_state_record());
        return copy;
    }
};

}  // namespace vantrel::testing
