#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/file_faults.hpp"
#include "state/legacy_migration.hpp"
#include "state/settings.hpp"
#include "state/state_gate.hpp"
#include "state/state_lock.hpp"
#include "support/file_fault_runs.hpp"
#include "support/state_records.hpp"

// The writers of the state folder and the state root, each with the folder
// it writes in, renames in or removes from swapped for a link to a folder
// outside just before it opens that folder: each refuses with the sentence
// the same link gets at start-up, and nothing reaches the link's target.
namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::folder_snapshot;
using testing::read_only_stop_text;
using testing::write_test_file;

// A state root holding a state folder whose record lets this build write.
struct SwappedStateRoot {
    testing::TempFolder temp{testing::memory_folder()};
    fs::path root = temp / "Vantrel Engine";
    StateRoots roots{root / "settings.json", root / "World", root / "state-v2",
                     root / "state-v2" / "settings.json", root / "state-v2" / "World"};
    StateGate gate = testing::write_test_gate(roots.state_dir, testing::stamped_state_record());
};

template <typename T>
Result<void> without_value(Result<T> result) {
    if (!result.ok()) return std::move(result).error();
    return success();
}

// The staging folder a migration is filling, found when the swap comes.
fs::path staging_folder(const fs::path& root) {
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path().filename().string().starts_with(MIGRATION_STAGING_PREFIX)) return entry.path();
    ADD_FAILURE() << "no staging folder in " << root;
    return root / "missing";
}

TEST(SwappedStateFolder, NoWriterOfTheStateWritesRenamesOrRemovesThroughALink) {
    const std::string state_folder = read_only_stop_text("the state folder is a symbolic link");
    const std::string state_root = read_only_stop_text("the legacy state folder is a symbolic link");
    struct Row {
        const char* name;
        std::function<void(const SwappedStateRoot&)> arrange;
        std::function<Result<void>(const SwappedStateRoot&)> routine;
        // The end of the swapped folder's path, and the folder itself when the swap comes.
        std::string place;
        std::function<fs::path(const SwappedStateRoot&)> folder;
        std::string error;
    };
    const auto state_dir = [](const SwappedStateRoot& s) { return s.roots.state_dir; };
    const auto root = [](const SwappedStateRoot& s) { return s.root; };
    const auto legacy_only = [](const SwappedStateRoot& s) {
        fs::remove_all(s.roots.state_dir);
        write_test_file(s.roots.legacy_settings, "{}");
    };
    const Row rows[] = {
        {"settings written", [](const SwappedStateRoot&) {},
         [](const SwappedStateRoot& s) {
             return write_settings(s.roots.settings, s.gate, default_settings());
         },
         "/state-v2", state_dir, state_folder},
        {"settings removed by a rollback",
         [](const SwappedStateRoot& s) { write_test_file(s.roots.settings, "{}"); },
         [](const SwappedStateRoot& s) {
             return restore_settings_file(s.roots.settings, s.gate, std::nullopt);
         },
         "/state-v2", state_dir, state_folder},
        {"invalid settings moved aside",
         [](const SwappedStateRoot& s) { write_test_file(s.roots.settings, "not JSON"); },
         [](const SwappedStateRoot& s) { return without_value(load_settings(s.roots.settings, s.gate)); },
         "/state-v2", state_dir, state_folder},
        {"the compatibility record stamped",
         [](const SwappedStateRoot& s) {
             write_test_file(s.gate.metadata_path, testing::initial_state_record());
         },
         [](const SwappedStateRoot& s) { return record_state_compatibility(s.gate); }, "/state-v2", state_dir,
         state_folder},
        {"the compatibility record published",
         [](const SwappedStateRoot& s) { fs::remove(s.gate.metadata_path); },
         [](const SwappedStateRoot& s) { return ensure_state_metadata(s.gate); }, "/state-v2", state_dir,
         state_folder},
        {"the state root locked", [](const SwappedStateRoot&) {},
         [](const SwappedStateRoot& s) { return without_value(lock_state_root(s.roots)); }, "/Vantrel Engine",
         root, state_root},
        {"the migration's staging folder made", legacy_only,
         [](const SwappedStateRoot& s) { return migrate_legacy_state(s.roots); }, "/Vantrel Engine", root,
         state_root},
        {"the migration's backup copied", legacy_only,
         [](const SwappedStateRoot& s) { return migrate_legacy_state(s.roots); }, "/migration-backup",
         [](const SwappedStateRoot& s) { return staging_folder(s.root) / "migration-backup"; },
         read_only_stop_text("the isolated state folder is a symbolic link")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SwappedStateRoot recorded;
        row.arrange(recorded);
        const auto calls = testing::recorded_calls([&] { return row.routine(recorded); });

        // The same start again, beside a target holding files of the names
        // written or removed, and a record that would let a write through.
        SwappedStateRoot s;
        row.arrange(s);
        const testing::TempFolder outside(testing::memory_folder());
        for (const char* name : {"settings.json", "state-v2.lock", "notes.txt"})
            write_test_file(outside / name, "outside");
        testing::write_test_gate(outside.path(), testing::initial_state_record());
        const auto outside_before = folder_snapshot(outside.path());
        const auto before = folder_snapshot(s.temp.path());

        fs::path swapped;
        const auto swap = [&] {
            swapped = row.folder(s);
            testing::swap_for_link(swapped, outside.path());
        };
        const auto fault = testing::action_before_call_on(calls, FileCall::Open, row.place, 1, swap);
        ASSERT_TRUE(fault) << "no opening of " << row.place;
        const auto result = testing::run_with_fault(*fault, [&] { return row.routine(s); });
        EXPECT_EQ(error_text(result), row.error);
        EXPECT_EQ(folder_snapshot(outside.path()), outside_before) << "the link was followed";
        testing::swap_back(swapped);
        EXPECT_EQ(folder_snapshot(s.temp.path()), before);
    }
}

}  // namespace
}  // namespace vantrel
