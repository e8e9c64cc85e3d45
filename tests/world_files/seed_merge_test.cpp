/*
 * Runs merge_seed_resources on worlds that already hold a merged seed and compares whole folder
 * snapshots, the count of files written and, in the large table, the logged events.
 * merge_fresh_world gives the tests their common start; a test then edits that world, merges again
 * and states the result against a snapshot. A snapshot maps a path relative to the folder to a
 * short text: "file:" and the content, "folder", "link:" and the target, or "other". The last test
 * repeats one recorded merge with its file calls failing one at a time.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_faults.hpp"
#include "seed/seed.hpp"
#include "support/child_process.hpp"
#include "support/file_fault_runs.hpp"
#include "world_files/logged_world.hpp"
#include "world_files/packaged_seed.hpp"
#include "world_files/test_world.hpp"
#include "world_page/field_layer.hpp"
#include "world_page/fixtures.hpp"
#include "world_page/title_page.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::event_text;
using testing::events_from;
using testing::folder_snapshot;
using testing::LoggedState;
using testing::make_test_fifo;
using testing::NoBlockingGuard;
using testing::read_test_file;
using testing::REPOSITORY_SEED_FOLDER;
using testing::TestWorld;
using testing::write_test_file;
using testing::write_test_gate;

using Snapshot = std::map<std::string, std::string>;

// The user's own page, which the merge never touches.
const std::string USER_PAGE = "the user's page, left alone";
// A contract page that is no world or title page.
const std::string CUT_SHORT_PAGE = "<p>the program's copy was cut short";
// Files of megabytes are compared by their size and ends.
constexpr std::uint64_t WHOLE_FILE_LIMIT = 65'536;

// Gives the backup's path relative to the world folder, the form in which snapshots key their
// entries. The name is derived from both the file's path and its old bytes, so a row must pass
// exactly the content that it wrote.
std::string seed_backup(std::string_view relative, std::string_view bytes) {
    return "runtime/seed-backups/" + seed_backup_name(relative, bytes);
}

// A world as a first merge leaves it, with the user's page beside the seed.
void merge_fresh_world(const WorldFolder& folder) {
    // USER_PAGE is no acceptable world page, so it cannot serve as a source for recovering the
    // program's copy. Rows that want a recovery overwrite index.html with a real page first.
    write_test_file(folder.index, USER_PAGE);
    const auto written = merge_seed_resources(folder, REPOSITORY_SEED_FOLDER);
    // ASSERT_TRUE needs a function that returns void, and a failure leaves only this helper: the
    // calling test goes on.
    ASSERT_TRUE(written.ok()) << error_text(written);
    // The three files are the manifest, the context and the program's copy of the page.
    EXPECT_EQ(*written, 3u);
}

TEST(MergeSeedResources, AFreshWorldGetsTheThreeSeedFilesAndASecondRunWritesNothing) {
    TestWorld world;
    merge_fresh_world(world.folder);
    EXPECT_EQ(read_test_file(world / "seed-manifest.json"), SEED_MANIFEST_JSON);
    EXPECT_EQ(read_test_file(world / "VantrelEngine/context.txt"), SEED_CONTEXT_TEXT);
    EXPECT_EQ(read_test_file(world / "VantrelEngine/index.html"), TITLE_PAGE_HTML);
    EXPECT_EQ(read_test_file(world.folder.index), USER_PAGE);

    // The equal snapshots show more than the count of 0 does: the second run may not leave a
    // backup, a folder or a temporary file either.
    const Snapshot merged = folder_snapshot(world.folder.root);
    const auto again = merge_seed_resources(world.folder, REPOSITORY_SEED_FOLDER);
    ASSERT_TRUE(again.ok()) << error_text(again);
    EXPECT_EQ(*again, 0u);
    EXPECT_EQ(folder_snapshot(world.folder.root), merged);
}

// Each row edits a merged world; the merge must leave the world as the row
// says (the entries that differ from a merged world, with their content or,
// when none is given, as the row made them), count what it wrote and log what
// it moved aside or could not update.
TEST(MergeSeedResources, BringsAnEditedWorldInLineAndLogsWhatItPassesOver) {
    testing::run_in_child_process([] {
        LoggedState state;
        // Taken from a gate made with the same path and record as the one the refusing row
        // installs later, so both give the same text.
        const std::string refusal = error_text(ensure_state_writable(
            write_test_gate(state.temp / "newer", testing::newer_build_state_record())));
        const std::string layered_page = fixtures::read_fixture("legacy_field_layer_world.html");
        const std::string world_page = fixtures::read_fixture("world_v2_base.html");
        // Each of these sizes is one byte over a limit: 4 * 1'048'576 + 1 for the page, 2 *
        // 1'048'576 + 1 for the context and 64 * 1'024 + 1 for the manifest.
        const std::string page_too_large(4'194'305, 'p');
        const std::string context_too_large(2'097'153, 'c');
        const std::string manifest_too_large(65'537, 'm');
        const auto quarantined = [](const char* entry) {
            return event_text({{"event", "seed.engine_entry_quarantined"}, {"entry", entry}});
        };
        // The event differs by file: a context or manifest that is passed over gives
        // seed.sync_skipped, the page gives seed.live_state_recovery_skipped.
        const auto skipped = [](const char* event, const char* path, const std::string& reason) {
            return event_text({{"event", event}, {"path", path}, {"reason", reason}});
        };
        // The reason is "missing" when there was no copy, or else the refusal that the page rules
        // gave for the copy.
        const auto recovered = [](const std::string& reason) {
            return event_text({{"event", "seed.live_state_recovered"},
                               {"path", "VantrelEngine/index.html"},
                               {"reason", reason}});
        };
        // Asks the page rules for their own refusal of this page, so the row does not repeat their
        // wording.
        const std::string cut_short_refusal =
            error_text(canonicalize_field_layer(CUT_SHORT_PAGE, TITLE_PAGE_HTML));
        // A retired entry's name joins its folder and its own name with two underscores:
        // VantrelEngine/notes.txt becomes VantrelEngine__notes.txt.retired, all in one flat
        // folder.
        const std::string retired = "runtime/seed-backups/VantrelEngine__";
        const std::string context_backup = seed_backup("VantrelEngine/context.txt", "edited");

        struct Row {
            const char* name;
            std::function<void(const fs::path&)> prepare;
            std::map<std::string, std::optional<std::string>> changed;
            // Counts seed files written, not backups or entries moved aside: the row with stray
            // entries moves three of them and expects 0.
            std::uint64_t written;
            std::vector<std::string> events;
            std::optional<FileFault> fault = std::nullopt;
            bool refusing_gate = false;
        };
        // A merged world has no runtime folder yet, so the first backup or move adds both of these
        // entries to the snapshot.
        const std::map<std::string, std::optional<std::string>> backups_made = {
            {"runtime", "folder"}, {"runtime/seed-backups", "folder"}};
        // Takes the map by value and adds the two folders to that copy. Rows that expect no backup
        // leave this out, and a runtime folder that appears anyway then fails the comparison.
        const auto with_backups = [&](std::map<std::string, std::optional<std::string>> changed) {
            changed.insert(backups_made.begin(), backups_made.end());
            return changed;
        };
        const Row rows[] = {
            {"an edited context is backed up and replaced",
             [](const fs::path& root) { write_test_file(root / "VantrelEngine/context.txt", "edited"); },
             with_backups({{context_backup, "file:edited"}}),
             1,
             {}},
            {"an edited manifest is backed up and replaced",
             [](const fs::path& root) { write_test_file(root / "seed-manifest.json", "{}"); },
             with_backups({{seed_backup("seed-manifest.json", "{}"), "file:{}"}}),
             1,
             {}},
            {"stray entries are moved aside, .DS_Store stays",
             [](const fs::path& root) {
                 write_test_file(root / "VantrelEngine/notes.txt", "notes");
                 // The folder is moved as a whole: its file travels with it, and only the folder
                 // itself is logged.
                 write_test_file(root / "VantrelEngine/old/a.txt", "a");
                 write_test_file(root / "VantrelEngine/.DS_Store", "finder");
                 // E9 alone is not valid UTF-8. The moved file keeps the raw byte in its name,
                 // while the event shows EF BF BD, the UTF-8 form of the replacement character
                 // U+FFFD. The expected events are in name order, not in the order the files are
                 // made here.
                 write_test_file(root / "VantrelEngine/caf\xE9", "not UTF-8");
             },
             with_backups({{"VantrelEngine/.DS_Store", "file:finder"},
                           {retired + "notes.txt.retired", "file:notes"},
                           {retired + "old.retired", "folder"},
                           {retired + "old.retired/a.txt", "file:a"},
                           {retired + "caf\xE9.retired", "file:not UTF-8"}}),
             0,
             {quarantined("caf\xEF\xBF\xBD"), quarantined("notes.txt"), quarantined("old")}},
            {"a retired name that is taken gets the next number",
             [&](const fs::path& root) {
                 // With the plain name and number 1 both taken, the third file must get
                 // .retired.2, and the two earlier ones must keep their content.
                 write_test_file(root / (retired + "notes.txt.retired"), "first");
                 write_test_file(root / (retired + "notes.txt.retired.1"), "second");
                 write_test_file(root / "VantrelEngine/notes.txt", "third");
             },
             with_backups({{retired + "notes.txt.retired", "file:first"},
                           {retired + "notes.txt.retired.1", "file:second"},
                           {retired + "notes.txt.retired.2", "file:third"}}),
             0,
             {quarantined("notes.txt")}},
            {"a dangling link holding the retired name is not replaced",
             [&](const fs::path& root) {
                 fs::create_directories(root / "runtime/seed-backups");
                 // The link's target does not exist, so a check that follows links would report
                 // the name as free. The row expects the link to count as taken and the folder to
                 // go to old.retired.1.
                 fs::create_symlink("nowhere", root / (retired + "old.retired"));
                 write_test_file(root / "VantrelEngine/old/a.txt", "a");
             },
             with_backups({{retired + "old.retired", "link:nowhere"},
                           {retired + "old.retired.1", "folder"},
                           {retired + "old.retired.1/a.txt", "file:a"}}),
             0,
             {quarantined("old")}},
            {"a name taken between the look and the move is passed over",
             [](const fs::path& root) { write_test_file(root / "VantrelEngine/notes.txt", "notes"); },
             with_backups({{retired + "notes.txt.retired.1", "file:notes"}}),
             0,
             {quarantined("notes.txt")},
             FileFault{FileCall::Rename, 1, EEXIST}},
            {"a page with a carried field layer is put in its canonical form",
             [&](const fs::path& root) { write_test_file(root / "VantrelEngine/index.html", layered_page); },
             {{"VantrelEngine/index.html", "file:" + fixtures::without_field_layer(layered_page)}},
             1,
             {}},
            {"an acceptable world page stays",
             [&](const fs::path& root) { write_test_file(root / "VantrelEngine/index.html", world_page); },
             {{"VantrelEngine/index.html", "file:" + world_page}},
             0,
             {}},
            {"a page that is no acceptable page is backed up and replaced by the title page",
             [](const fs::path& root) { write_test_file(root / "VantrelEngine/index.html", CUT_SHORT_PAGE); },
             with_backups(
                 {{seed_backup("VantrelEngine/index.html", CUT_SHORT_PAGE), "file:" + CUT_SHORT_PAGE}}),
             1,
             {}},
            {"a missing copy is recovered from the user's world page",
             [&](const fs::path& root) {
                 // With the copy gone, the user's own page becomes the source. It is only read:
                 // the row expects it to stay as it is, and the one write counted is the new copy.
                 fs::remove(root / "VantrelEngine/index.html");
                 write_test_file(root / "index.html", world_page);
             },
             {{"index.html", "file:" + world_page}, {"VantrelEngine/index.html", "file:" + world_page}},
             1,
             {recovered("missing")}},
            {"a copy that is no acceptable page is backed up and recovered from the user's world page",
             [&](const fs::path& root) {
                 // Unlike a missing copy, this one still has bytes to keep, so a backup is
                 // expected beside the recovered page, and the reason is the page rules' refusal.
                 write_test_file(root / "VantrelEngine/index.html", CUT_SHORT_PAGE);
                 write_test_file(root / "index.html", world_page);
             },
             with_backups(
                 {{"index.html", "file:" + world_page},
                  {"VantrelEngine/index.html", "file:" + world_page},
                  {seed_backup("VantrelEngine/index.html", CUT_SHORT_PAGE), "file:" + CUT_SHORT_PAGE}}),
             1,
             {recovered(cut_short_refusal)}},
            {"a copy recovered from a user's page with a carried field layer takes its canonical form",
             [&](const fs::path& root) {
                 // Only the program's copy loses the field layer. The user's page at the root must
                 // keep it.
                 fs::remove(root / "VantrelEngine/index.html");
                 write_test_file(root / "index.html", layered_page);
             },
             {{"index.html", "file:" + layered_page},
              {"VantrelEngine/index.html", "file:" + fixtures::without_field_layer(layered_page)}},
             1,
             {recovered("missing")}},
            {"a page not UTF-8 stays",
             [](const fs::path& root) {
                 // The text ends in the middle of a UTF-8 sequence. Unlike the page that was cut
                 // short, this one is neither backed up nor replaced: the merge logs the reason
                 // and leaves it.
                 write_test_file(root / "VantrelEngine/index.html", "<!doctype html>\xC3");
             },
             {{"VantrelEngine/index.html", "file:<!doctype html>\xC3"}},
             0,
             {skipped("seed.live_state_recovery_skipped", "VantrelEngine/index.html",
                      "Vantrel Engine's current world is not valid UTF-8")}},
            {"a page over its limit stays unread",
             [&](const fs::path& root) {
                 write_test_file(root / "VantrelEngine/index.html", page_too_large);
             },
             {{"VantrelEngine/index.html", std::nullopt}},
             0,
             {skipped("seed.live_state_recovery_skipped", "VantrelEngine/index.html",
                      "Vantrel Engine index.html exceeds its 4 MB safety limit")}},
            {"a context over its limit stays unread",
             [&](const fs::path& root) {
                 // The expected message carries the file's full path, which differs per world, so
                 // the row writes {root} and the loop below fills it in.
                 write_test_file(root / "VantrelEngine/context.txt", context_too_large);
             },
             {{"VantrelEngine/context.txt", std::nullopt}},
             0,
             {skipped(
                 "seed.sync_skipped", "VantrelEngine/context.txt",
                 "Engine context exceeds Vantrel Engine's 2 MB limit: {root}/VantrelEngine/context.txt")}},
            {"a manifest over its limit stays unread",
             [&](const fs::path& root) { write_test_file(root / "seed-manifest.json", manifest_too_large); },
             {{"seed-manifest.json", std::nullopt}},
             0,
             {skipped("seed.sync_skipped", "seed-manifest.json",
                      "Vantrel Engine seed-manifest.json exceeds its 64 KB limit")}},
            {"a FIFO in the context's place is passed over without blocking",
             [](const fs::path& root) {
                 // Opening a FIFO for reading normally waits for a writer, and there is none here,
                 // so a plain open would hang the test.
                 fs::remove(root / "VantrelEngine/context.txt");
                 make_test_fifo(root / "VantrelEngine/context.txt");
             },
             {{"VantrelEngine/context.txt", "other"}},
             0,
             {skipped(
                 "seed.sync_skipped", "VantrelEngine/context.txt",
                 "filesystem error: could not open {root}/VantrelEngine/context.txt: not a regular file")}},
            {"a failed context update is logged and the missing manifest still written",
             [](const fs::path& root) {
                 // Removing the manifest gives the merge work beyond the failing context, and the
                 // count of 1 is that manifest. The context keeps its edited text because the call
                 // that fails concerns its backup, and no runtime folder may appear.
                 fs::remove(root / "seed-manifest.json");
                 write_test_file(root / "VantrelEngine/context.txt", "edited");
             },
             {{"VantrelEngine/context.txt", "file:edited"}},
             1,
             {skipped("seed.sync_skipped", "VantrelEngine/context.txt",
                      "filesystem error: could not read the metadata of {root}/" + context_backup +
                          ": Input/output error")},
             FileFault{FileCall::Stat, 1, EIO, true, "VantrelEngine__context.txt"}},
            {"updates the gate refuses are logged",
             [](const fs::path& root) {
                 // Refused updates of files that exist are logged and the merge still succeeds. A
                 // refused move or a refused missing file is returned as an error instead, as the
                 // next test shows.
                 write_test_file(root / "VantrelEngine/context.txt", "edited");
                 write_test_file(root / "VantrelEngine/index.html", CUT_SHORT_PAGE);
             },
             {{"VantrelEngine/context.txt", "file:edited"},
              {"VantrelEngine/index.html", "file:" + CUT_SHORT_PAGE}},
             0,
             {skipped("seed.sync_skipped", "VantrelEngine/context.txt", refusal),
              skipped("seed.live_state_recovery_skipped", "VantrelEngine/index.html", refusal)},
             std::nullopt,
             true},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            WorldFolder folder = state.next_world();
            merge_fresh_world(folder);
            // Taken before the row's edit, so it describes the merged world. What a row does not
            // list must therefore end up as the first merge left it, including files that the row
            // edited or removed.
            Snapshot expected = folder_snapshot(folder.root, WHOLE_FILE_LIMIT);
            row.prepare(folder.root);
            for (const auto& [path, entry] : row.changed) {
                // An entry without text is read from the folder now, after the edit and before the
                // merge. The oversized files use this, and at() throws if the row did not create
                // the path.
                if (entry)
                    expected[path] = *entry;
                else
                    expected[path] =
                        folder_snapshot(folder.root, WHOLE_FILE_LIMIT).at(path);  // unchanged by the merge
            }
            std::vector<std::string> events;
            for (std::string event : row.events) {
                // Replaces the first {root} only, six characters long; no expected event holds
                // more than one.
                if (const auto at = event.find("{root}"); at != std::string::npos)
                    event.replace(at, 6, folder.root.string());
                events.push_back(event);
            }
            // Installed only after merge_fresh_world, which has to write the seed files first.
            if (row.refusing_gate)
                folder.gate = write_test_gate(state.temp / "newer", testing::newer_build_state_record());

            // Noted after the setup merge, so that events from preparing the world are not
            // compared.
            const std::size_t logged = state.log_size();
            NoBlockingGuard guard;
            std::optional<ScopedFileFaults> faults;
            // In the row about a name taken between look and move, a rename fails with EEXIST
            // although .retired is free, and the stray file must then land in .retired.1.
            if (row.fault) faults.emplace(std::vector<FileFault>{*row.fault});
            const auto written = merge_seed_resources(folder, REPOSITORY_SEED_FOLDER);
            // Ends the faults before the snapshot and the log are read, since those reads use
            // files too.
            faults.reset();
            // Every row expects success, also those where a file is passed over: such problems
            // show in the log and the count, not in the result.
            ASSERT_TRUE(written.ok()) << error_text(written);
            EXPECT_EQ(*written, row.written);
            EXPECT_EQ(folder_snapshot(folder.root, WHOLE_FILE_LIMIT), expected);
            EXPECT_EQ(events_from(state.log, logged), events);
        }
    });
}

// A failure of validation, of a move, of resolving a path or of writing a
// missing file is returned, and the world stays as it was.
TEST(MergeSeedResources, ReturnsTheFailuresThatStopItAndChangesNothing) {
    testing::TempFolder other(testing::memory_folder());
    const fs::path invalid_seed = other / "invalid-seed";
    // Works on a copy, because the extra file that makes the seed invalid must not reach the
    // repository's own seed folder.
    fs::copy(REPOSITORY_SEED_FOLDER, invalid_seed, fs::copy_options::recursive);
    write_test_file(invalid_seed / "VantrelEngine/notes.txt", "notes");
    const fs::path elsewhere = other / "elsewhere";

    struct Row {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        fs::path seed;
        bool refusing_gate;
        std::string error;  // "{root}" stands for the world folder, "{refusal}" for the gate's refusal
    };
    // The first row also puts a stray file into the world. A merge that moved strays before
    // validating the seed would change the snapshot, so the row fixes that order too.
    const Row rows[] = {
        {"a packaged seed that differs",
         [](const fs::path& root) { write_test_file(root / "VantrelEngine/notes.txt", "stray"); },
         invalid_seed, false,
         "Vantrel Engine's packaged seed does not match the compiled current seed tree (unexpected files: "
         "VantrelEngine/notes.txt)"},
        {"a move the gate refuses",
         [](const fs::path& root) { write_test_file(root / "VantrelEngine/notes.txt", "stray"); },
         REPOSITORY_SEED_FOLDER, true, "{refusal}"},
        {"a missing file the gate refuses",
         [](const fs::path& root) { fs::remove(root / "seed-manifest.json"); }, REPOSITORY_SEED_FOLDER, true,
         "{refusal}"},
        {"a link in the contract folder's place",
         [&](const fs::path& root) {
             fs::remove_all(elsewhere);
             // Moves the real folder out and puts a link to it in its place. The rename needs both
             // folders on one file system. If the merge followed the link, it would move the stray
             // file out of elsewhere, which the snapshot of other would show.
             fs::rename(root / "VantrelEngine", elsewhere);
             write_test_file(elsewhere / "notes.txt", "stray");
             fs::create_directory_symlink(elsewhere, root / "VantrelEngine");
         },
         REPOSITORY_SEED_FOLDER, false, "Symbolic links are not allowed inside Vantrel Engine"},
        {"a file in the contract folder's place",
         [](const fs::path& root) {
             // A plain file now holds the folder's name, so creating the folder fails, and the
             // file itself must survive.
             fs::remove_all(root / "VantrelEngine");
             write_test_file(root / "VantrelEngine", "a file");
         },
         REPOSITORY_SEED_FOLDER, false,
         "filesystem error: could not create the folder {root}/VantrelEngine: File exists"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestWorld world;
        merge_fresh_world(world.folder);
        row.prepare(world.folder.root);
        // Taken after the row's edit: the world must stay as the row left it, not return to its
        // merged form.
        const Snapshot before = folder_snapshot(world.folder.root);
        const Snapshot other_before = folder_snapshot(other.path());
        // Only this copy carries the refusing gate. The setup above went through the world's
        // normal one.
        const WorldFolder folder = row.refusing_gate ? world.refusing() : world.folder;
        std::string expected = row.error;
        if (const auto at = expected.find("{root}"); at != std::string::npos)
            expected.replace(at, 6, world.folder.root.string());
        // Each row has its own world, so the refusal is asked of the very gate that the merge
        // below will use.
        if (expected == "{refusal}") expected = error_text(ensure_state_writable(folder.gate));
        EXPECT_EQ(error_text(merge_seed_resources(folder, row.seed)), expected);
        EXPECT_EQ(folder_snapshot(world.folder.root), before);
        EXPECT_EQ(folder_snapshot(other.path()), other_before);
    }
}

// An absent path gives nullopt, so two snapshots that both lack it compare as equal, and comparing
// the result with a text is false for a missing entry.
std::optional<std::string> entry_of(const Snapshot& snapshot, const std::string& path) {
    const auto found = snapshot.find(path);
    if (found == snapshot.end()) return std::nullopt;
    return found->second;
}

// Whichever file call fails, each entry of the world is as it was or as the
// merge leaves it (so the next merge completes what is left), and a file is
// replaced only once its backup is complete.
TEST(MergeSeedResources, AFailedCallLeavesEachStepDoneOrNotBegun) {
    TestWorld world;
    merge_fresh_world(world.folder);
    const fs::path root = world.folder.root;
    // Gives each step of the merge something to do: a stray to move, a manifest to write, and a
    // context and a page to back up and replace. Clearing runtime matters as well, since a retired
    // file from the last run would push the next one to .retired.1 and away from the recorded
    // result.
    const auto prepare = [&] {
        fs::remove_all(root / "runtime");
        fs::remove(root / "seed-manifest.json");
        write_test_file(root / "VantrelEngine/notes.txt", "stray");
        write_test_file(root / "VantrelEngine/context.txt", "edited");
        write_test_file(root / "VantrelEngine/index.html", CUT_SHORT_PAGE);
    };
    const auto merge = [&] { return merge_seed_resources(world.folder, REPOSITORY_SEED_FOLDER); };
    prepare();
    const Snapshot before = folder_snapshot(root);
    // Runs the merge once while recording its file calls, so the snapshot on the next line is the
    // finished state.
    const auto calls = testing::recorded_calls(merge);
    const Snapshot after = folder_snapshot(root);
    const std::string stray = "VantrelEngine/notes.txt";
    const std::string retired = "runtime/seed-backups/VantrelEngine__notes.txt.retired";
    const std::string context_backup = seed_backup("VantrelEngine/context.txt", "edited");
    const std::string page_backup = seed_backup("VantrelEngine/index.html", CUT_SHORT_PAGE);
    // The recorded result is not checked itself. These two lines confirm that the move and the
    // page replacement took place before the snapshot serves as the finished state.
    ASSERT_EQ(entry_of(after, retired), "file:stray");
    ASSERT_EQ(entry_of(after, "VantrelEngine/index.html"), "file:" + std::string(TITLE_PAGE_HTML));

    for (const auto& each : testing::each_call_failing(calls)) {
        SCOPED_TRACE(each.trace);
        prepare();
        const auto result = testing::run_with_fault(each.fault, merge);
        const Snapshot now = folder_snapshot(root);
        // Collects the paths of all three snapshots, so an entry that vanished is checked as well
        // as one that appeared. A leftover temporary file is in neither before nor after and fails
        // the check below.
        std::set<std::string> paths;
        for (const Snapshot* snapshot : {&before, &after, &now})
            for (const auto& [path, entry] : *snapshot) paths.insert(path);
        for (const std::string& path : paths) {
            const auto entry = entry_of(now, path);
            // The context, for example, may read "edited" or hold the full seed text, but not a
            // part of it.
            EXPECT_TRUE(entry == entry_of(before, path) || entry == entry_of(after, path)) << path;
        }
        // Exactly one of the two paths may exist: the stray file is neither lost nor present
        // twice.
        EXPECT_NE(now.contains(stray), now.contains(retired));
        // The rule runs one way only. A backup beside the unchanged file is fine, as the failure
        // may fall between the two steps.
        if (entry_of(now, "VantrelEngine/context.txt") == entry_of(after, "VantrelEngine/context.txt")) {
            EXPECT_TRUE(now.contains(context_backup));
        }
        if (entry_of(now, "VantrelEngine/index.html") == entry_of(after, "VantrelEngine/index.html")) {
            EXPECT_TRUE(now.contains(page_backup));
        }
        // The merge can succeed despite the fault, because a failed update of the context or the
        // page is only logged. The move and the missing manifest have no such allowance, so
        // success means that both are done.
        if (result.ok()) {
            EXPECT_TRUE(now.contains(retired));
            EXPECT_TRUE(now.contains("seed-manifest.json"));
        }
    }
}

}  // namespace
}  // namespace vantrel
