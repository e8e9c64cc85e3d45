#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/file_faults.hpp"
#include "support/file_fault_runs.hpp"
#include "world_files/packaged_seed.hpp"
#include "world_files/stale_temporaries.hpp"
#include "world_files/test_world.hpp"
#include "world_files/world_commit.hpp"
#include "world_page/title_page.hpp"

// The writers of the world folder other than the commit (whose own test is
// in world_commit_test.cpp), each with a folder it writes in, renames in or
// removes from swapped for a link to a folder outside the state just before
// it opens that folder: each refuses with the sentence the same link gets at
// start-up, or, for housekeeping, passes the folder over; nothing reaches
// the link's target.
namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::folder_snapshot;
using testing::TestWorld;
using testing::write_test_file;

const std::string SWAPPED_INSIDE = "Symbolic links are not allowed inside Vantrel Engine";
// A name of the form of an atomic write's temporary file.
const std::string SWAPPED_TEMPORARY = ".index.html.1b4e28ba-2fa1-4d2b-883f-0016d3cca427.tmp";

template <typename T>
Result<void> without_value(Result<T> result) {
    if (!result.ok()) return std::move(result).error();
    return success();
}

TEST(SwappedFolder, NoWriterOfTheWorldWritesRenamesOrRemovesThroughALink) {
    struct Row {
        const char* name;
        std::function<void(const TestWorld&)> arrange;
        std::function<Result<void>(const TestWorld&)> routine;
        const char* swapped;  // below the state folder; "" is the state folder itself
        std::string error;    // empty: the routine succeeds, passing the folder over
        bool unchanged;       // the state as it was, once the folder is back (else steps before it stay done)
    };
    const auto merge = [](const TestWorld& w) {
        return without_value(merge_seed_resources(w.folder, testing::REPOSITORY_SEED_FOLDER));
    };
    const Row rows[] = {
        {"a missing seed file written by the seed merge", [](const TestWorld&) {}, merge,
         "World/VantrelEngine", SWAPPED_INSIDE, false},
        {"a stray contract entry moved aside by the seed merge",
         [](const TestWorld& w) {
             write_test_file(w / "VantrelEngine/notes.txt", "a stray entry");
             fs::create_directories(w / "runtime/seed-backups");
         },
         merge, "World/runtime/seed-backups", SWAPPED_INSIDE, true},
        {"a replaced seed file backed up",
         [](const TestWorld& w) { fs::create_directories(w / "runtime/seed-backups"); },
         [](const TestWorld& w) { return back_up_seed_file(w.folder, "VantrelEngine/context.txt", "old"); },
         "World/runtime/seed-backups", SWAPPED_INSIDE, true},
        {"the title page written at start-up", [](const TestWorld&) {},
         [](const TestWorld& w) { return reconcile_world_index(w.folder, TITLE_PAGE_HTML); }, "World",
         testing::read_only_stop_text("the world folder is a symbolic link"), true},
        {"a world file written", [](const TestWorld&) {},
         [](const TestWorld& w) { return write_world_file(w.folder, w / "seed-manifest.json", "{}"); }, "",
         testing::read_only_stop_text("the state folder is a symbolic link"), true},
        {"leftover snapshots purged",
         [](const TestWorld& w) { write_test_file(w.folder.chronology / "x_before_index.html", "page"); },
         [](const TestWorld& w) { return without_value(purge_chronology(w.folder)); }, "World/chronology",
         SWAPPED_INSIDE, true},
        {"leftover temporary files removed",
         [](const TestWorld& w) {
             write_test_file(w / "VantrelEngine" / SWAPPED_TEMPORARY, "part of a page");
         },
         [](const TestWorld& w) { return without_value(remove_stale_temporaries(w.state_dir, w.folder)); },
         "World/VantrelEngine", "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestWorld w;
        row.arrange(w);
        const std::string relative =
            std::string("state-v2") + (*row.swapped != '\0' ? "/" : "") + row.swapped;
        const auto calls = testing::recorded_calls([&] { return row.routine(w); });

        // The same start again, beside a target holding files of the names written or removed.
        TestWorld again;
        row.arrange(again);
        const fs::path swapped = again.temp / relative;
        const testing::TempFolder outside(testing::memory_folder());
        for (const char* name :
             {"context.txt", "x_before_index.html", "index.html", "seed-manifest.json", "notes.txt"})
            write_test_file(outside / name, "outside");
        write_test_file(outside / SWAPPED_TEMPORARY, "outside");
        testing::write_test_gate(outside.path(), testing::stamped_state_record());
        const auto outside_before = folder_snapshot(outside.path());
        const auto before = folder_snapshot(again.state_dir);

        // Recorded on the first world, in another temporary folder: the
        // opening is found by the folder's place in the state.
        const auto fault = testing::action_before_call_on(calls, FileCall::Open, "/" + relative, 1, [&] {
            testing::swap_for_link(swapped, outside.path());
        });
        ASSERT_TRUE(fault) << "no opening of " << relative;
        const auto result = testing::run_with_fault(*fault, [&] { return row.routine(again); });
        EXPECT_EQ(error_text(result), row.error);
        EXPECT_EQ(folder_snapshot(outside.path()), outside_before) << "the link was followed";
        testing::swap_back(swapped);
        if (row.unchanged) {
            EXPECT_EQ(folder_snapshot(again.state_dir), before);
        }
    }
}

}  // namespace
}  // namespace vantrel
