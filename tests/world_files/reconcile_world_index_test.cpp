/*
 * Prepares world folders with different index.html contents, runs reconcile_world_index on them
 * and compares the page, the backups and the logged events with what is expected. The table tests
 * run in a child process, where one LoggedState hands out a new world per row while its log is
 * shared, so a row notes the log size before its call. The last test records the file calls of one
 * complete run and repeats that run with them failing one at a time, which needs the same starting
 * state each time.
 */
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "platform/file_faults.hpp"
#include "state/diagnostics_log.hpp"
#include "support/child_process.hpp"
#include "support/file_fault_runs.hpp"
#include "world_files/logged_world.hpp"
#include "world_files/test_world.hpp"
#include "world_files/world_folder.hpp"
#include "world_page/fixtures.hpp"
#include "world_page/title_page.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using fixtures::without_field_layer;
using nlohmann::json;
using testing::backups_of;
using testing::bytes_or_empty;
using testing::error_text;
using testing::event_text;
using testing::events_from;
using testing::folder_snapshot;
using testing::hidden_entries;
using testing::LoggedState;
using testing::memory_folder;
using testing::read_test_file;
using testing::run_in_child_process;
using testing::stamped_state_record;
using testing::TempFolder;
using testing::TestWorld;
using testing::write_test_file;
using testing::write_test_gate;

const std::string TITLE(TITLE_PAGE_HTML);
// A stored page that is no world or title page, and what the page rules say of it.
const std::string BROKEN = "<p>the world's page was cut short";
// Expected both as the reason in the reseeded event and as the returned error when the title
// argument itself breaks the page rules.
const std::string BROKEN_REASON = "Model output must begin with <!doctype html>";
// SHA-256 of BROKEN begins with these digits.
const std::string BROKEN_BACKUP = "index.html.c58794f6.bak";

TEST(ReconcileWorldIndex, KeepsAnAcceptablePageAndReplacesABrokenOne) {
    run_in_child_process([] {
        LoggedState state;

        const std::string world_page = fixtures::read_fixture("world_v2_base.html");
        const std::string legacy_page = fixtures::read_fixture("legacy_running_world.html");
        const std::string layered_page = fixtures::read_fixture("legacy_field_layer_world.html");
        const std::string normalized =
            event_text({{"event", "world.index_normalized"}, {"trusted_field_rebuilt", true}});
        const std::string reseeded =
            event_text({{"event", "world.index_reseeded"}, {"reason", BROKEN_REASON}});
        struct Row {
            const char* name;
            std::optional<std::string> page;  // none: a fresh world
            std::string expected_page;
            // Maps a backup's file name to its content. The whole map is compared, so an empty one
            // means that no backup may appear.
            std::map<std::string, std::string> backups;
            std::vector<std::string> events;
        };
        const Row rows[] = {
            {"a fresh world gets the title page", std::nullopt, TITLE, {}, {}},
            {"the title page stays", TITLE, TITLE, {}, {}},
            {"a world page stays", world_page, world_page, {}, {}},
            {"a legacy running world stays", legacy_page, legacy_page, {}, {}},
            {"a carried field layer is removed",
             layered_page,
             without_field_layer(layered_page),
             {},
             {normalized}},
            {"a broken page is backed up and replaced", BROKEN, TITLE, {{BROKEN_BACKUP, BROKEN}}, {reseeded}},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const WorldFolder folder = state.next_world();
            if (row.page) write_test_file(folder.index, *row.page);
            // Taken after the row's setup, so that events_from gives only what this call logs and
            // not the events of earlier rows.
            const std::size_t logged = state.log_size();
            const auto reconciled = reconcile_world_index(folder, TITLE_PAGE_HTML);
            EXPECT_TRUE(reconciled.ok()) << error_text(reconciled);
            EXPECT_EQ(read_test_file(folder.index), row.expected_page);
            EXPECT_EQ(backups_of(folder.root), row.backups);
            EXPECT_EQ(events_from(state.log, logged), row.events);
            EXPECT_TRUE(hidden_entries(folder.root).empty());
        }

        // A later start with the same broken bytes finds their backup and leaves it.
        const WorldFolder folder = state.next_world();
        write_test_file(folder.index, BROKEN);
        // The planted content differs from BROKEN on purpose: if the call wrote the backup again,
        // the text would change and the comparison below would fail.
        write_test_file(folder.root / "runtime/seed-backups" / BROKEN_BACKUP, "left alone");
        const std::size_t logged = state.log_size();
        EXPECT_TRUE(reconcile_world_index(folder, TITLE_PAGE_HTML).ok());
        EXPECT_EQ(read_test_file(folder.index), TITLE);
        EXPECT_EQ(backups_of(folder.root),
                  (std::map<std::string, std::string>{{BROKEN_BACKUP, "left alone"}}));
        // The page was still replaced, so the event is expected although no new backup was
        // written.
        EXPECT_EQ(events_from(state.log, logged), std::vector<std::string>{reseeded});
    });
}

TEST(ReconcileWorldIndex, AFailureOrAGateRefusalChangesNothingAndLogsNothing) {
    run_in_child_process([] {
        LoggedState state;
        const StateGate refusing =
            write_test_gate(state.temp / "newer-state", testing::newer_build_state_record());
        // The gate is asked directly for its refusal, so the rows below compare with its actual
        // wording. An empty text would mean that it does not refuse, and those rows would then
        // test nothing.
        const std::string gate_refusal = error_text(ensure_state_writable(refusing));
        ASSERT_FALSE(gate_refusal.empty());

        const std::string layered_page = fixtures::read_fixture("legacy_field_layer_world.html");
        struct Row {
            const char* name;
            std::optional<std::string> page;
            std::string title;
            bool refusing_gate;
            std::string error;
        };
        // In the first row the stored page is fine and only the title argument is bad, so the
        // title is checked even when it would not be needed. 4'194'305 is 4 * 1'048'576 + 1, one
        // byte over the limit. The byte C3 opens a two-byte UTF-8 sequence that the text ends
        // without completing.
        const Row rows[] = {
            {"a title page that is no page", TITLE, "<p>title</p>", false, BROKEN_REASON},
            {"a page over 4 MiB stays", std::string(4'194'305, 'a'), TITLE, false,
             "index.html exceeds Vantrel Engine's 4 MB safety limit"},
            {"a page not UTF-8 stays", "<!doctype html>\xC3", TITLE, false, "index.html is not valid UTF-8"},
            {"gate refuses the first page", std::nullopt, TITLE, true, gate_refusal},
            {"gate refuses the canonical form", layered_page, TITLE, true, gate_refusal},
            {"gate refuses the backup", BROKEN, TITLE, true, gate_refusal},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            WorldFolder folder = state.next_world();
            if (row.page) write_test_file(folder.index, *row.page);
            if (row.refusing_gate) folder.gate = refusing;
            // Covers the whole folder, so a backup folder created before the gate refuses would
            // also count as a change.
            const auto before = folder_snapshot(folder.root, 65536);
            const std::size_t logged = state.log_size();
            EXPECT_EQ(error_text(reconcile_world_index(folder, row.title)), row.error);
            EXPECT_EQ(folder_snapshot(folder.root, 65536), before);
            EXPECT_EQ(state.log_size(), logged);
        }
    });
}

// Whichever file call fails, the broken page is never lost: index.html holds
// it until its backup is complete.
TEST(ReconcileWorldIndex, AFailedCallNeverLosesTheBrokenPage) {
    TestWorld world;
    const auto prepare = [&] {
        // A backup left by the previous run would make backed_up true below without this run
        // having written it.
        fs::remove_all(world.folder.root / "runtime");
        write_test_file(world.folder.index, BROKEN);
    };
    prepare();
    const auto calls =
        testing::recorded_calls([&] { return reconcile_world_index(world.folder, TITLE_PAGE_HTML); });
    const fs::path backup = world.folder.root / "runtime/seed-backups" / BROKEN_BACKUP;
    // Shows that the recorded run really took the backup path; otherwise the loop would go through
    // the calls of some other path.
    ASSERT_EQ(read_test_file(backup), BROKEN);
    for (const auto& each : testing::each_call_failing(calls)) {
        SCOPED_TRACE(each.trace);
        prepare();
        const auto result = testing::run_with_fault(
            each.fault, [&] { return reconcile_world_index(world.folder, TITLE_PAGE_HTML); });
        // No failure may be swallowed: whichever recorded call fails, the caller gets an error.
        EXPECT_FALSE(result.ok());
        const std::string page = read_test_file(world.folder.index);
        const bool backed_up = fs::exists(backup);
        if (backed_up) {
            EXPECT_EQ(read_test_file(backup), BROKEN);
        }
        // BROKEN may stand with or without a backup, since a failure can come before or after the
        // backup is made. TITLE is accepted only when the backup exists, and the check above has
        // then shown it to be complete.
        EXPECT_TRUE(page == BROKEN || (page == TITLE && backed_up)) << page.substr(0, 80);
        EXPECT_TRUE(hidden_entries(world.folder.root).empty());
        EXPECT_TRUE(hidden_entries(world.folder.root / "runtime/seed-backups").empty());
    }
}

}  // namespace
}  // namespace vantrel
