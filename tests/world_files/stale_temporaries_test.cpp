#include "world_files/stale_temporaries.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/file_faults.hpp"
#include "state/atomic_write.hpp"
#include "state/settings.hpp"
#include "support/killed_children.hpp"
#include "world_files/packaged_seed.hpp"
#include "world_files/test_world.hpp"
#include "world_files/world_commit.hpp"
#include "world_page/fixtures.hpp"
#include "world_page/title_page.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::folder_snapshot;
using testing::TestWorld;
using testing::write_test_file;

const std::string TEMP_UUID = "1b4e28ba-2fa1-4d2b-883f-0016d3cca427";

// The test's own reading of a temporary name of an atomic write, kept apart
// from the code under test.
bool looks_temporary(const std::string& name) {
    static const RE2 pattern(
        R"(\..*\.[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.tmp)");
    return RE2::FullMatch(name, pattern);
}

// Every temporary file below folder, as paths relative to it, links not followed.
std::set<std::string> temporaries_below(const fs::path& folder) {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_symlink() && entry.is_regular_file() &&
            looks_temporary(entry.path().filename().string()))
            found.insert(fs::relative(entry.path(), folder).string());
    return found;
}

// A folder snapshot without the given entries.
std::map<std::string, std::string> snapshot_without(const fs::path& folder,
                                                    const std::set<std::string>& left_out) {
    auto snapshot = folder_snapshot(folder);
    for (const std::string& name : left_out) snapshot.erase(name);
    return snapshot;
}

TEST(TemporaryFileName, IsExactlyTheNameOfAnAtomicWritesTemporaryFile) {
    struct Row {
        std::string name;
        bool temporary;
    };
    const Row rows[] = {
        {".settings.json." + TEMP_UUID + ".tmp", true},
        {".2026-12-14T22-02-38.026490Z_0f3c_inference_before_index.html." + TEMP_UUID + ".tmp", true},
        {".." + TEMP_UUID + ".tmp", true},
        {"settings.json." + TEMP_UUID + ".tmp", false},
        {".settings.json.1B4E28BA-2FA1-4D2B-883F-0016D3CCA427.tmp", false},
        {".settings.json.1b4e28ba-2fa1-1d2b-883f-0016d3cca427.tmp", false},
        {".settings.json.1b4e28ba-2fa1-4d2b-c83f-0016d3cca427.tmp", false},
        {".settings.json.1b4e28ba2fa14d2b883f0016d3cca427.tmp", false},
        {".settings.json" + TEMP_UUID + ".tmp", false},
        {"." + TEMP_UUID + ".tmp", false},
        {".settings.json." + TEMP_UUID + ".TMP", false},
        {".settings.json." + TEMP_UUID + ".tmp.retired", false},
        {"VantrelEngine__.index.html." + TEMP_UUID + ".tmp.retired", false},
        {".settings.json.tmp", false},
        {".tmp", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(is_temporary_file_name(row.name), row.temporary);
        EXPECT_EQ(looks_temporary(row.name), row.temporary) << "the test's own reading disagrees";
    }
    // Every name the atomic write makes is one.
    for (const char* stem : {"settings.json", "index.html", "", "VantrelEngine__context.txt.1a2b3c4d.bak"}) {
        const auto name = temporary_file_name(stem);
        ASSERT_TRUE(name.ok()) << error_text(name);
        EXPECT_TRUE(is_temporary_file_name(*name)) << *name;
    }
}

// A world folder whose every folder that atomic writes use holds leftovers
// beside look-alikes that are not ours to remove.
class StaleTemporaries : public ::testing::Test {
protected:
    // Files named as a temporary file of an atomic write, one in each folder written.
    const std::set<std::string> leftovers = {
        ".settings.json." + TEMP_UUID + ".tmp",
        ".state-metadata.json." + TEMP_UUID + ".tmp",
        "World/.index.html." + TEMP_UUID + ".tmp",
        "World/.seed-manifest.json." + TEMP_UUID + ".tmp",
        "World/VantrelEngine/.index.html." + TEMP_UUID + ".tmp",
        "World/VantrelEngine/.context.txt." + TEMP_UUID + ".tmp",
        "World/chronology/.2026-12-14T22-02-38.026490Z_0f3c_inference_before_index.html." + TEMP_UUID +
            ".tmp",
        "World/runtime/seed-backups/.VantrelEngine__context.txt.1a2b3c4d.bak." + TEMP_UUID + ".tmp",
    };

    StaleTemporaries() {
        for (const std::string& name : leftovers) write_test_file(state_dir() / name, "part of a page");
        // Not ours: the files themselves, look-alikes, a quarantined copy, a
        // folder and a link of a temporary's name, and folders no atomic write uses.
        for (const std::string& name : std::vector<std::string>{
                 "settings.json", ".settings.json.tmp", "World/index.html", "World/VantrelEngine/context.txt",
                 "World/chronology/2026-12-14T22-02-38.026490Z_0f3c_inference_before_index.html",
                 "World/runtime/seed-backups/VantrelEngine__.index.html." + TEMP_UUID + ".tmp.retired",
                 "World/runtime/.index.html." + TEMP_UUID + ".tmp",
                 "migration-backup/legacy-state/World/.index.html." + TEMP_UUID + ".tmp"})
            write_test_file(state_dir() / name, "kept");
        fs::create_directories(state_dir() / ("World/.folder." + TEMP_UUID + ".tmp"));
        write_test_file(world.temp / "outside", "kept");
        fs::create_symlink(world.temp / "outside", state_dir() / ("World/.link." + TEMP_UUID + ".tmp"));
    }

    fs::path state_dir() const { return world.state_dir; }

    TestWorld world;
};

TEST_F(StaleTemporaries, StartUpRemovesOnlyTheTemporaryFilesOfAtomicWritesInTheFoldersWritten) {
    const auto expected = snapshot_without(state_dir(), leftovers);
    const auto removed = remove_stale_temporaries(state_dir(), world.folder);
    ASSERT_TRUE(removed.ok()) << error_text(removed);
    EXPECT_EQ(*removed, leftovers.size());
    EXPECT_EQ(folder_snapshot(state_dir()), expected);
    EXPECT_EQ(testing::read_test_file(world.temp / "outside"), "kept");

    const auto again = remove_stale_temporaries(state_dir(), world.folder);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, 0u);
}

TEST_F(StaleTemporaries, AFolderReachedThroughALinkIsNeverEntered) {
    for (const char* relative : {"World/VantrelEngine", "World/chronology", "World/runtime"}) {
        SCOPED_TRACE(relative);
        const fs::path folder = state_dir() / relative;
        const fs::path moved = world.temp / "elsewhere";
        fs::rename(folder, moved);
        fs::create_directory_symlink(moved, folder);
        const auto before = folder_snapshot(moved);

        ASSERT_TRUE(remove_stale_temporaries(state_dir(), world.folder).ok());
        EXPECT_EQ(folder_snapshot(moved), before);

        fs::remove(folder);
        fs::rename(moved, folder);
    }
}

TEST_F(StaleTemporaries, ARefusingGateStopsAtOnceAndAFailedRemovalIsLeftForTheNextStart) {
    const auto before = folder_snapshot(state_dir());
    EXPECT_EQ(error_text(remove_stale_temporaries(state_dir(), world.refusing())),
              testing::read_only_stop_text(
                  "the local state requires reader build 75 but this executable is build 74"));
    EXPECT_EQ(folder_snapshot(state_dir()), before);

    const std::string stuck = "World/.index.html." + TEMP_UUID + ".tmp";
    {
        ScopedFileFaults faults({{FileCall::Remove, 1, EACCES, false, stuck}});
        const auto removed = remove_stale_temporaries(state_dir(), world.folder);
        ASSERT_TRUE(removed.ok()) << error_text(removed);
        EXPECT_EQ(*removed, leftovers.size() - 1);
    }
    for (const std::string& name : leftovers)
        EXPECT_EQ(fs::exists(state_dir() / name), name == stuck) << name;
}

TEST_F(StaleTemporaries, TheSeedMergeLeavesATemporaryFileInTheContractFolderWhereItIs) {
    write_test_file(state_dir() / "World/VantrelEngine/notes.txt", "a stray entry");
    const auto merged = merge_seed_resources(world.folder, testing::REPOSITORY_SEED_FOLDER);
    ASSERT_TRUE(merged.ok()) << error_text(merged);
    for (const char* name : {".index.html.", ".context.txt."})
        EXPECT_TRUE(fs::exists(state_dir() / "World/VantrelEngine" / (name + TEMP_UUID + ".tmp"))) << name;
    std::set<std::string> retired;
    for (const auto& entry : fs::directory_iterator(state_dir() / "World/runtime/seed-backups"))
        if (entry.path().filename().string().find(".retired") != std::string::npos)
            retired.insert(entry.path().filename().string());
    EXPECT_EQ(retired, (std::set<std::string>{"VantrelEngine__.index.html." + TEMP_UUID + ".tmp.retired",
                                              "VantrelEngine__notes.txt.retired"}));
}

// Child processes write every kind of file local state keeps (settings, world
// commits with their snapshots, the contract's page, the seed manifest and
// backups) over and over and are killed at random moments, which leaves
// temporary files behind in the folders written. After each kill the
// start-up clean-up must find and remove exactly those, touching nothing
// else, and leave none anywhere. The children are forks of this test process
// in a memory-backed folder, as in the kill test of the world commit; the
// sanitizer builds kill fewer times for the same reason.
TEST(StaleTemporariesAfterKills, AStartFindsNoneOfTheTemporaryFilesKilledWritesLeft) {
#if defined(__SANITIZE_THREAD__)
    // Under the thread sanitizer a forked child spends nearly all its time
    // outside the writes, so kills seldom leave a temporary file (5 in 320
    // kills, in six minutes). The test is about process death, not threads:
    // the plain and the AddressSanitizer builds run it.
    GTEST_SKIP()
        << "kills seldom fall inside a write under the thread sanitizer; the other builds run this test";
#endif
    const std::string world_page = fixtures::read_fixture("world_v2_base.html");
    const std::string title_page(TITLE_PAGE_HTML);
    constexpr int LANES = 4;
#if defined(__SANITIZE_ADDRESS__)
    constexpr int ROUNDS = 8;
#else
    constexpr int ROUNDS = 15;
#endif
    // Rounds go on past ROUNDS until this many kills have left temporary
    // files, up to ten times as many rounds.
    constexpr int KILLS_LEAVING_SOME = 8;
    std::vector<std::unique_ptr<TestWorld>> lanes;
    for (int lane = 0; lane < LANES; ++lane) {
        lanes.push_back(std::make_unique<TestWorld>());
        write_test_file(lanes.back()->folder.index, title_page);
    }
    const std::string large(1 << 20, 'm');
    // One of each write, the page and the contents changing every time.
    const auto write_everything = [&](const TestWorld& world, int i) -> Result<void> {
        const std::string& page = i % 2 ? world_page : title_page;
        PersistedSettings settings = default_settings();
        settings.recent_interactions.push_back("interaction-" + std::to_string(i));
        TRY_VOID(write_settings(world.state_dir / "settings.json", world.gate, settings));
        TRY(WorldCommit commit, commit_world_page(world.folder, page, "inference"));
        TRY_VOID(finish_world_commit(std::move(commit)));
        TRY_VOID(write_world_file(world.folder, world / "VantrelEngine/index.html", page));
        // Large, so that a good share of the kills falls inside a write.
        TRY_VOID(write_world_file(world.folder, world / "seed-manifest.json", large + std::to_string(i)));
        return back_up_seed_file(world.folder, "VantrelEngine/context.txt", "contract " + std::to_string(i));
    };
    const auto write_forever = [&](const TestWorld& world) {
        return [&](int ready) {
            for (int i = 0; i < 100000; ++i) {
                if (!write_everything(world, i).ok()) return 2;
                if (i == 0 && ::write(ready, "w", 1) != 1) return 3;
            }
            return 0;
        };
    };

    const auto window = testing::kill_window([&](int i) { return write_everything(*lanes[0], i); });

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int kills = 0;
    int kills_leaving_some = 0;
    std::uint64_t removed_in_all = 0;
    std::map<std::string, int> left_by_folder;
    for (int round = 0; round < 10 * ROUNDS && (round < ROUNDS || kills_leaving_some < KILLS_LEAVING_SOME);
         ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<testing::KilledChild> children;
        for (const auto& world : lanes) {
            children.push_back(testing::fork_killed_child(write_forever(*world)));
            ASSERT_GE(children.back().pid, 0) << "cannot fork";
        }
        testing::kill_each_once_started(children, random, window);

        for (int lane = 0; lane < LANES; ++lane) {
            SCOPED_TRACE("lane " + std::to_string(lane));
            ASSERT_NO_FATAL_FAILURE(testing::expect_killed_after_start(children[lane]));
            ++kills;
            const TestWorld& world = *lanes[lane];
            const std::set<std::string> left = temporaries_below(world.state_dir);
            if (!left.empty()) ++kills_leaving_some;
            for (const std::string& name : left) ++left_by_folder[fs::path(name).parent_path().string()];
            const auto expected = snapshot_without(world.state_dir, left);

            const auto removed = remove_stale_temporaries(world.state_dir, world.folder);
            ASSERT_TRUE(removed.ok()) << error_text(removed);
            EXPECT_EQ(*removed, left.size());
            EXPECT_EQ(temporaries_below(world.state_dir), std::set<std::string>());
            ASSERT_EQ(folder_snapshot(world.state_dir), expected);
            removed_in_all += *removed;
        }
    }
    EXPECT_GE(kills_leaving_some, KILLS_LEAVING_SOME) << "too few kills fell inside a write";
    // Where the kills fell is left to chance; shown for the curious.
    std::cout << kills << " kills, " << kills_leaving_some << " of them leaving temporary files, "
              << removed_in_all << " removed:";
    for (const auto& [folder, count] : left_by_folder)
        std::cout << " " << (folder.empty() ? "." : folder) << " " << count;
    std::cout << '\n';
}

}  // namespace
}  // namespace vantrel
