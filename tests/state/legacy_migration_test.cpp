#include "state/legacy_migration.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/file_faults.hpp"
#include "platform/files.hpp"
#include "support/file_fault_runs.hpp"
#include "support/state_records.hpp"
#include "support/temp_folder.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::folder_snapshot;
using testing::initial_state_record;
using testing::make_test_fifo;
using testing::NoBlockingGuard;
using testing::read_only_stop_text;
using testing::read_test_file;
using testing::TempFolder;
using testing::write_test_file;

using Snapshot = std::map<std::string, std::string>;

constexpr std::string_view CHANGED =
    "Legacy Vantrel Engine state changed while its migration backup was being made; "
    "the isolated state was not published";
constexpr std::string_view CHANGED_TYPE =
    "Legacy Vantrel Engine state changed type during migration; the isolated state was not published";
constexpr std::string_view APPEARED =
    "Vantrel Engine's isolated state appeared during migration; no destination was replaced";
constexpr std::string_view ALSO_NOT_ERASED =
    "; Vantrel Engine also could not erase the failed private migration staging tree: ";
constexpr std::string_view NOT_A_FOLDER =
    "Vantrel Engine refused to erase a migration staging path that was not a regular directory";

// Two names a first start may give the temporary file of the compatibility
// record it publishes.
constexpr std::string_view RECORD_TEMPORARY = ".state-metadata.json.1b4e28ba-2fa1-4d2b-883f-0016d3cca427.tmp";
constexpr std::string_view OTHER_RECORD_TEMPORARY =
    ".state-metadata.json.7c9e6679-7425-40de-944b-e07fc1f90ae7.tmp";

// A staging folder an earlier start left behind.
constexpr std::string_view STALE_STAGING = ".state-v2.migration.0b5e9f5c-4a7e-4c1b-9e2d-8f6a1c3b5d7e";

constexpr std::string_view LEGACY_SETTINGS = R"({"schema_version": 1, "model": "openai/gpt-5.5"})";
constexpr std::string_view LEGACY_PAGE =
    "<!doctype html><html data-vantrel-version=\"2\"><body><p>A harbour town.</p></body></html>";

// Bytes that differ from one position to the next, over several copy chunks.
std::string patterned_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    return bytes;
}

void make_test_socket(const fs::path& path) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(descriptor, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.native().size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    const int bound = ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::close(descriptor);
    ASSERT_EQ(bound, 0) << "cannot make a socket at " << path;
}

// The legacy entries of a root's snapshot: settings.json and World with everything below it.
Snapshot legacy_entries(const Snapshot& root) {
    Snapshot legacy;
    for (const auto& [name, entry] : root)
        if (name == "settings.json" || name == "World" || name.starts_with("World/")) legacy[name] = entry;
    return legacy;
}

// The state folder that a migration of these legacy entries publishes: the
// backup, the working copy and the initial record.
Snapshot expected_state(const Snapshot& legacy) {
    Snapshot state{{"migration-backup", "folder"},
                   {"migration-backup/legacy-state", "folder"},
                   {"state-metadata.json", "file:" + initial_state_record()}};
    for (const auto& [name, entry] : legacy) {
        state["migration-backup/legacy-state/" + name] = entry;
        state[name] = entry;
    }
    return state;
}

// The root after a migration: the legacy entries as they were, the state
// folder, and nothing else.
Snapshot expected_root(const Snapshot& legacy) {
    Snapshot root = legacy;
    root["state-v2"] = "folder";
    for (const auto& [name, entry] : expected_state(legacy)) root["state-v2/" + name] = entry;
    return root;
}

// The names in folder that begin like a staging folder.
std::vector<std::string> staging_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".state-v2.migration")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every migration below works on a state root in a temporary folder, laid
// out as the state roots describe it.
class LegacyMigrationTest : public ::testing::Test {
protected:
    // The subject is the order of the steps, not the disk: a memory folder
    // keeps the many fsyncs cheap.
    TempFolder temp{testing::memory_folder()};

    fs::path root() const { return temp / "Vantrel Engine"; }
    fs::path legacy_settings() const { return root() / "settings.json"; }
    fs::path legacy_world() const { return root() / "World"; }
    fs::path state_dir() const { return root() / "state-v2"; }
    StateRoots roots() const {
        return StateRoots{legacy_settings(), legacy_world(), state_dir(), state_dir() / "settings.json",
                          state_dir() / "World"};
    }

    void reset_root() {
        fs::remove_all(root());
        fs::create_directories(root());
    }

    // A legacy world as earlier builds left it, with a file of several chunks.
    void write_legacy_world() {
        write_test_file(legacy_world() / "index.html", LEGACY_PAGE);
        write_test_file(legacy_world() / "VantrelEngine" / "index.html", LEGACY_PAGE);
        write_test_file(legacy_world() / "VantrelEngine" / "context.txt", "The world contract.\n");
        write_test_file(legacy_world() / "chronology" / "turn-1.html", LEGACY_PAGE);
        fs::create_directories(legacy_world() / "runtime" / "seed-backups");
        write_test_file(legacy_world() / "large.bin", patterned_bytes(150'000));
    }

    void write_legacy_layout() {
        write_test_file(legacy_settings(), LEGACY_SETTINGS);
        write_legacy_world();
    }
};

TEST_F(LegacyMigrationTest, PublishesABackupAndAWorkingCopyOfTheLegacyLayout) {
    struct Row {
        const char* name;
        std::function<void()> prepare;
    };
    const Row rows[] = {
        // The world folder is made later, when the world is opened.
        {"settings only: no World is made here",
         [&] { write_test_file(legacy_settings(), LEGACY_SETTINGS); }},
        {"World only", [&] { write_legacy_world(); }},
        {"settings and World", [&] { write_legacy_layout(); }},
        {"empty files and folders",
         [&] {
             write_test_file(legacy_settings(), "");
             write_test_file(legacy_world() / "empty", "");
             fs::create_directories(legacy_world() / "a" / "b" / "c");
         }},
        {"names that are not UTF-8 and of one byte",
         [&] {
             write_test_file(legacy_world() / "caf\xE9", "latin-1 name");
             write_test_file(legacy_world() / "x", "x");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset_root();
        row.prepare();
        const Snapshot legacy = legacy_entries(folder_snapshot(root()));
        ASSERT_EQ(error_text(migrate_legacy_state(roots())), "");
        EXPECT_EQ(folder_snapshot(root()), expected_root(legacy));
        EXPECT_EQ(read_test_file(state_dir() / "state-metadata.json"), initial_state_record());
    }
}

TEST_F(LegacyMigrationTest, AMigratedStateIsLeftAloneAndTheLegacyFilesAreNotLookedAtAgain) {
    reset_root();
    write_legacy_layout();
    ASSERT_EQ(error_text(migrate_legacy_state(roots())), "");
    // The legacy settings now declare a newer schema: a start that looked at
    // them would stop.
    write_test_file(legacy_settings(), R"({"schema_version": 3})");
    const Snapshot before = folder_snapshot(root());
    ScopedFileFaults seen;
    EXPECT_EQ(error_text(migrate_legacy_state(roots())), "");
    EXPECT_EQ(folder_snapshot(root()), before);
    EXPECT_EQ(seen.calls(FileCall::Open), 0u);
    EXPECT_EQ(seen.calls(FileCall::List), 0u);
}

TEST_F(LegacyMigrationTest, CopiesEachFolderInByteOrderOfItsNames) {
    reset_root();
    // Signed chars would put the two-byte name first; "ab" is a folder.
    for (const char* name : {"\xC3\xA9", "b", "a", "a.b", "B"}) write_test_file(legacy_world() / name, name);
    write_test_file(legacy_world() / "ab" / "z", "z");
    const auto calls = testing::recorded_calls([&] { return migrate_legacy_state(roots()); });
    // The backup's entries in the order they were made: a name's first
    // appearance (each is read back only after all were made).
    const std::string marker = "/migration-backup/legacy-state/World/";
    std::vector<std::string> made;
    for (const FileCallRecord& call : calls) {
        const auto at = call.path.find(marker);
        if (at == std::string::npos || (call.call != FileCall::MakeFolder && call.call != FileCall::Open))
            continue;
        const std::string name = call.path.substr(at + marker.size());
        if (std::find(made.begin(), made.end(), name) == made.end()) made.push_back(name);
    }
    EXPECT_EQ(made, (std::vector<std::string>{"B", "a", "a.b", "ab", "ab/z", "b", "\xC3\xA9"}));
}

TEST_F(LegacyMigrationTest, StopsBeforeStagingWhatItMustNotMigrate) {
    struct Row {
        std::string name;
        std::function<void()> prepare;
        std::string error;
    };
    std::vector<Row> rows = {
        {"nothing at all: a fresh install", [] {}, ""},
        {"the state folder without its record, no legacy files",
         [&] { fs::create_directories(state_dir() / "World"); },
         read_only_stop_text("the isolated state tree exists without its compatibility record")},
        {"the state folder without its record, and legacy files",
         [&] {
             write_legacy_layout();
             write_test_file(state_dir() / "settings.json", "{}");
         },
         read_only_stop_text("the isolated state tree exists without its compatibility record")},
        {"the state folder without its record, holding settings.json",
         [&] { write_test_file(state_dir() / "settings.json", "{}"); },
         read_only_stop_text("the isolated state tree exists without its compatibility record")},
        {"the state folder without its record, holding the record's temporary and settings.json",
         [&] {
             write_test_file(state_dir() / RECORD_TEMPORARY, "{\n  \"state_");
             write_test_file(state_dir() / "settings.json", "{}");
         },
         read_only_stop_text("the isolated state tree exists without its compatibility record")},
        {"the state folder without its record, holding a link named as the record's temporary",
         [&] {
             write_test_file(temp / "elsewhere" / "kept", "not ours");
             fs::create_directories(state_dir());
             fs::create_symlink(temp / "elsewhere" / "kept", state_dir() / RECORD_TEMPORARY);
         },
         read_only_stop_text("the isolated state tree exists without its compatibility record")},
        {"the state folder without its record, holding a folder named as the record's temporary",
         [&] { fs::create_directories(state_dir() / RECORD_TEMPORARY); },
         read_only_stop_text("the isolated state tree exists without its compatibility record")},
        {"the state folder without its record, holding another file's temporary",
         [&] {
             write_test_file(state_dir() / ".settings.json.1b4e28ba-2fa1-4d2b-883f-0016d3cca427.tmp", "{}");
         },
         read_only_stop_text("the isolated state tree exists without its compatibility record")},
        {"the state folder with its record: nothing to do",
         [&] {
             write_legacy_layout();
             write_test_file(state_dir() / "state-metadata.json", initial_state_record());
         },
         ""},
        {"legacy settings of a newer schema",
         [&] {
             write_legacy_world();
             write_test_file(legacy_settings(), R"({"schema_version": 3})");
         },
         read_only_stop_text("settings.json declares a newer settings schema")},
        {"a legacy page of a newer world schema",
         [&] {
             write_test_file(legacy_settings(), LEGACY_SETTINGS);
             write_test_file(legacy_world() / "index.html", "<html data-vantrel-version=\"3\"></html>");
         },
         read_only_stop_text("a persisted world declares a newer world schema")},
        {"legacy settings that are a folder", [&] { fs::create_directories(legacy_settings()); },
         read_only_stop_text("the settings record is not a regular file")},
        {"the state root is a link",
         [&] {
             fs::remove_all(root());
             write_test_file(temp / "elsewhere" / "settings.json", LEGACY_SETTINGS);
             fs::create_directory_symlink(temp / "elsewhere", root());
         },
         read_only_stop_text("the legacy state folder is a symbolic link")},
        {"the state folder is a link",
         [&] {
             write_legacy_layout();
             write_test_file(temp / "elsewhere" / "state-metadata.json", initial_state_record());
             fs::create_directory_symlink(temp / "elsewhere", state_dir());
         },
         read_only_stop_text("the isolated state folder is a symbolic link")},
        {"the legacy World is a link",
         [&] {
             write_test_file(legacy_settings(), LEGACY_SETTINGS);
             write_test_file(temp / "elsewhere" / "index.html", LEGACY_PAGE);
             fs::create_directory_symlink(temp / "elsewhere", legacy_world());
         },
         read_only_stop_text("the legacy world folder is a symbolic link")},
    };
    // Names close to the record's temporary that no start of ours makes.
    for (const char* name :
         {".state-metadata.json.1B4E28BA-2FA1-4D2B-883F-0016D3CCA427.tmp",
          ".state-metadata.json.1b4e28ba-2fa1-1d2b-883f-0016d3cca427.tmp",
          ".state-metadata.json.1b4e28ba2fa14d2b883f0016d3cca427.tmp",
          "state-metadata.json.1b4e28ba-2fa1-4d2b-883f-0016d3cca427.tmp",
          ".state-metadata.json.1b4e28ba-2fa1-4d2b-883f-0016d3cca427.tmp.1", ".state-metadata.json.tmp"})
        rows.push_back(
            {std::string("the state folder without its record, holding ") + name,
             [this, name] { write_test_file(state_dir() / name, "{"); },
             read_only_stop_text("the isolated state tree exists without its compatibility record")});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(temp / "elsewhere");
        reset_root();
        row.prepare();
        const Snapshot before = folder_snapshot(temp.path());
        const auto migrated = migrate_legacy_state(roots());
        EXPECT_EQ(error_text(migrated), row.error);
        if (!migrated.ok()) {
            EXPECT_TRUE(migrated.error().is(AppError::Kind::LocalState));
        }
        EXPECT_EQ(folder_snapshot(temp.path()), before);
    }
}

// A first start killed after making the state folder and before publishing
// its record leaves the folder empty, or holding the record's temporary file:
// both are cleared, and the start goes on as on a machine without the folder.
TEST_F(LegacyMigrationTest, AFirstStartInterruptedBeforeItsRecordIsClearedAndTheStartGoesOn) {
    struct Row {
        const char* name;
        std::function<void()> prepare;
        bool legacy_layout;
    };
    const Row rows[] = {
        {"an empty state folder", [&] { fs::create_directories(state_dir()); }, false},
        {"the record's temporary, written in part",
         [&] { write_test_file(state_dir() / RECORD_TEMPORARY, "{\n  \"state_format\": \"vantrel"); }, false},
        {"two temporaries of the record, one empty",
         [&] {
             write_test_file(state_dir() / RECORD_TEMPORARY, initial_state_record());
             write_test_file(state_dir() / OTHER_RECORD_TEMPORARY, "");
         },
         false},
        // The legacy layout is migrated as if the folder had never been made.
        {"the record's temporary beside a legacy layout",
         [&] {
             write_legacy_layout();
             write_test_file(state_dir() / RECORD_TEMPORARY, initial_state_record());
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset_root();
        write_test_file(root() / "unrelated.txt", "kept");
        row.prepare();
        Snapshot expected = folder_snapshot(root());
        std::erase_if(expected, [](const auto& entry) {
            return entry.first == "state-v2" || entry.first.starts_with("state-v2/");
        });
        if (row.legacy_layout) {
            expected = expected_root(legacy_entries(expected));
            expected["unrelated.txt"] = "file:kept";
        }
        const auto migrated = migrate_legacy_state(roots());
        EXPECT_EQ(error_text(migrated), "");
        EXPECT_EQ(folder_snapshot(root()), expected);
    }
}

// Clearing them fails at any one call: the folder is left with some of the
// temporaries, or gone, and the next start clears what is left.
TEST_F(LegacyMigrationTest, ClearingAnInterruptedFirstStartCanFailAtAnyCallAndIsDoneByTheNextStart) {
    const auto prepare = [&] {
        reset_root();
        write_test_file(state_dir() / RECORD_TEMPORARY, initial_state_record());
        write_test_file(state_dir() / OTHER_RECORD_TEMPORARY, "{");
    };
    prepare();
    const auto calls = testing::recorded_calls([&] { return migrate_legacy_state(roots()); });
    ASSERT_EQ(folder_snapshot(root()), Snapshot{});
    for (const testing::SingleFault& each : testing::each_call_failing(calls)) {
        SCOPED_TRACE(each.trace);
        prepare();
        const Snapshot before = folder_snapshot(root());
        const auto migrated =
            testing::run_with_fault(each.fault, [&] { return migrate_legacy_state(roots()); });
        EXPECT_FALSE(migrated.ok());
        for (const auto& [name, entry] : folder_snapshot(root())) {
            const auto was = before.find(name);
            EXPECT_TRUE(was != before.end() && was->second == entry) << name << " is new or changed";
        }
        EXPECT_EQ(error_text(migrate_legacy_state(roots())), "");
        EXPECT_EQ(folder_snapshot(root()), Snapshot{});
    }
}

TEST_F(LegacyMigrationTest, PathsWithoutAParentAreRefused) {
    StateRoots no_root = roots();
    no_root.legacy_settings = "/";
    const auto migrated = migrate_legacy_state(no_root);
    EXPECT_EQ(error_text(migrated), "Vantrel Engine's legacy settings have no parent folder");
    EXPECT_TRUE(!migrated.ok() && migrated.error().is(AppError::Kind::Message));
}

TEST_F(LegacyMigrationTest, ALinkOrNonRegularFileInTheLegacyTreeStopsWithNothingLeft) {
    NoBlockingGuard guard;
    struct Row {
        const char* name;
        std::function<void()> prepare;
        std::string reason;
    };
    const Row rows[] = {
        {"a link to a file",
         [&] { fs::create_symlink(legacy_settings(), legacy_world() / "chronology" / "link"); },
         "the legacy world tree contains a symbolic link"},
        {"a link to a folder",
         [&] { fs::create_directory_symlink(temp.path(), legacy_world() / "zz-folder"); },
         "the legacy world tree contains a symbolic link"},
        {"a dangling link", [&] { fs::create_symlink(temp / "nowhere", legacy_world() / "dangling"); },
         "the legacy world tree contains a symbolic link"},
        // Reading a FIFO would hang the start.
        {"a FIFO", [&] { make_test_fifo(legacy_world() / "VantrelEngine" / "pipe"); },
         "the legacy state contains a non-regular file"},
        {"a socket", [&] { make_test_socket(legacy_world() / "socket"); },
         "the legacy state contains a non-regular file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset_root();
        write_legacy_layout();
        row.prepare();
        const Snapshot before = folder_snapshot(root());
        EXPECT_EQ(error_text(migrate_legacy_state(roots())), read_only_stop_text(row.reason));
        EXPECT_EQ(folder_snapshot(root()), before);
    }
}

TEST_F(LegacyMigrationTest, StaleStagingFoldersAreErasedInEveryUuidForm) {
    const std::string prefix = ".state-v2.migration.";
    const std::vector<std::string> erased = {
        prefix + "0b5e9f5c-4a7e-4c1b-9e2d-8f6a1c3b5d7e",
        prefix + "0B5E9F5C-4A7E-4C1B-9E2D-8F6A1C3B5D7E",
        prefix + "0b5e9f5c4a7e4c1b9e2d8f6a1c3b5d7e",
        prefix + "{0b5e9f5c-4a7e-4c1b-9e2d-8f6a1c3b5d7e}",
        prefix + "{0B5E9F5C4A7E4C1B9E2D8F6A1C3B5D7E}",
        prefix + "urn:uuid:0b5e9f5c-4a7e-4c1b-9e2d-8f6a1c3b5d7e",
        prefix + "URN:UUID:0b5e9f5c4a7e4c1b9e2d8f6a1c3b5d7e",
        // Any version: an earlier build may have made it some other way.
        prefix + "00000000-0000-0000-0000-000000000000",
    };
    const std::vector<std::string> kept = {
        prefix + "old",
        prefix,
        prefix + "0b5e9f5c-4a7e-4c1b-9e2d-8f6a1c3b5d7",
        prefix + "0b5e9f5c-4a7e-4c1b-9e2d-8f6a1c3b5d7e0",
        prefix + "0b5e9f5c4a7e-4c1b-9e2d-8f6a1c3b5d7e0",
        prefix + "0b5e9f5c-4a7e-4c1b-9e2d-8f6a1c3b5d7g",
        prefix + "{0b5e9f5c-4a7e-4c1b-9e2d-8f6a1c3b5d7e",
        prefix + "urn:0b5e9f5c-4a7e-4c1b-9e2d-8f6a1c3b5d7e",
        prefix + "0b5e9f5c-4a7e-4c1b-9e2d-8f6a1c3b5d7e\xFF",
        "state-v2.migration.0b5e9f5c-4a7e-4c1b-9e2d-8f6a1c3b5d7e",
        ".state-v2.migration-0b5e9f5c-4a7e-4c1b-9e2d-8f6a1c3b5d7e",
    };
    reset_root();
    write_legacy_layout();
    write_test_file(temp / "outside.txt", "not below the staging folder");
    for (const auto& names : {erased, kept}) {
        for (const std::string& name : names) {
            write_test_file(root() / name / "settings.json", "{}");
            write_test_file(root() / name / "World" / "index.html", LEGACY_PAGE);
            // Erasing removes a link itself, never what it points at.
            fs::create_symlink(temp / "outside.txt", root() / name / "World" / "link");
        }
    }
    Snapshot expected = folder_snapshot(root());
    for (const std::string& name : erased)
        std::erase_if(expected, [&](const auto& entry) {
            return entry.first == name || entry.first.starts_with(name + "/");
        });
    ASSERT_EQ(error_text(migrate_legacy_state(roots())), "");
    for (const auto& [name, entry] : expected_state(legacy_entries(expected)))
        expected["state-v2/" + name] = entry;
    expected["state-v2"] = "folder";
    EXPECT_EQ(folder_snapshot(root()), expected);
    EXPECT_EQ(read_test_file(temp / "outside.txt"), "not below the staging folder");
}

TEST_F(LegacyMigrationTest, AStalePathThatIsNoFolderStopsTheStart) {
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Row rows[] = {
        {"a plain file", [](const fs::path& path) { write_test_file(path, "not a folder"); }},
        {"a link to a folder",
         [&](const fs::path& path) { fs::create_directory_symlink(temp / "elsewhere", path); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset_root();
        fs::create_directories(temp / "elsewhere");
        write_legacy_layout();
        row.make(root() / STALE_STAGING);
        const Snapshot before = folder_snapshot(temp.path());
        const auto migrated = migrate_legacy_state(roots());
        EXPECT_EQ(error_text(migrated), NOT_A_FOLDER);
        EXPECT_TRUE(!migrated.ok() && migrated.error().is(AppError::Kind::LocalState));
        EXPECT_EQ(folder_snapshot(temp.path()), before);
    }
}

TEST_F(LegacyMigrationTest, LegacyFilesThatChangeDuringTheCopyAreNotPublished) {
    // Each change is made by failing one call on the source after a given
    // call of the migration: a read that meets the end early makes the backup
    // shorter than its source, as if the source had grown after it was
    // copied; a look that finds nothing hides a source from then on, or
    // only once, as if it had appeared after that look.
    struct Row {
        const char* name;
        fs::path source;
        FileCall after_call;
        std::string after_tail;
        FileFault fault;
    };
    const std::string backup = "/migration-backup/legacy-state";
    const fs::path turn = legacy_world() / "chronology" / "turn-1.html";
    const Row rows[] = {
        {"the settings grew",
         legacy_settings(),
         FileCall::Open,
         backup + "/settings.json",
         {FileCall::Read, 1, FAULT_NO_BYTES}},
        {"a nested page grew",
         turn,
         FileCall::Open,
         backup + "/World/chronology/turn-1.html",
         {FileCall::Read, 1, FAULT_NO_BYTES}},
        {"a file of several chunks grew",
         legacy_world() / "large.bin",
         FileCall::Open,
         backup + "/World/large.bin",
         {FileCall::Read, 1, FAULT_NO_BYTES}},
        {"the settings vanished after their copy",
         legacy_settings(),
         FileCall::Open,
         backup + "/settings.json",
         {FileCall::Stat, 1, ENOENT, true}},
        {"the World appeared after the copy began",
         legacy_world(),
         FileCall::MakeFolder,
         backup,
         {FileCall::Stat, 1, ENOENT}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset_root();
        write_legacy_layout();
        const auto calls = testing::recorded_calls([&] { return migrate_legacy_state(roots()); });
        const auto after = std::find_if(calls.begin(), calls.end(), [&](const FileCallRecord& call) {
            return call.call == row.after_call && call.path.ends_with(row.after_tail);
        });
        ASSERT_NE(after, calls.end());
        const auto failing = std::find_if(after, calls.end(), [&](const FileCallRecord& call) {
            return call.call == row.fault.call && call.path == row.source.string();
        });
        ASSERT_NE(failing, calls.end());
        // Counted as the seam counts: every call whose path holds the source's.
        FileFault fault = row.fault;
        fault.path_contains = row.source.string();
        fault.nth = static_cast<std::uint64_t>(
            std::count_if(calls.begin(), failing + 1, [&](const FileCallRecord& call) {
                return call.call == fault.call && call.path.find(fault.path_contains) != std::string::npos;
            }));

        reset_root();
        write_legacy_layout();
        const Snapshot before = folder_snapshot(root());
        const auto migrated = [&] {
            ScopedFileFaults faults({fault});
            return migrate_legacy_state(roots());
        }();
        EXPECT_EQ(error_text(migrated), CHANGED);
        EXPECT_TRUE(!migrated.ok() && migrated.error().is(AppError::Kind::LocalState));
        EXPECT_EQ(folder_snapshot(root()), before);
    }
}

TEST_F(LegacyMigrationTest, VerifyingAFileComparesEveryByte) {
    NoBlockingGuard guard;
    const std::string bytes = patterned_bytes(3 * 65'536 + 17);
    std::string last_byte_differs = bytes;
    last_byte_differs.back() = static_cast<char>(~last_byte_differs.back());
    std::string first_chunk_differs = bytes;
    first_chunk_differs[100] = static_cast<char>(~first_chunk_differs[100]);
    struct Row {
        const char* name;
        std::function<void(const fs::path& source, const fs::path& copy)> prepare;
        std::string_view error;
    };
    const Row rows[] = {
        {"the same bytes", [&](auto& s, auto& c) { write_test_file(s, bytes), write_test_file(c, bytes); },
         ""},
        {"two empty files", [&](auto& s, auto& c) { write_test_file(s, ""), write_test_file(c, ""); }, ""},
        {"the last byte differs",
         [&](auto& s, auto& c) { write_test_file(s, bytes), write_test_file(c, last_byte_differs); },
         CHANGED},
        {"a byte of the first chunk differs",
         [&](auto& s, auto& c) { write_test_file(s, bytes), write_test_file(c, first_chunk_differs); },
         CHANGED},
        {"the copy is shorter",
         [&](auto& s, auto& c) { write_test_file(s, bytes), write_test_file(c, bytes.substr(1)); }, CHANGED},
        {"the copy is a folder", [&](auto& s, auto& c) { write_test_file(s, ""), fs::create_directories(c); },
         CHANGED},
        {"the source is now a link",
         [&](auto& s, auto& c) { write_test_file(c, bytes), fs::create_symlink(c, s); }, CHANGED},
        {"the source is now a FIFO", [&](auto& s, auto& c) { make_test_fifo(s), write_test_file(c, ""); },
         CHANGED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset_root();
        const fs::path source = root() / "source";
        const fs::path copy = root() / "copy";
        row.prepare(source, copy);
        const auto verified = verify_state_file(source, copy);
        EXPECT_EQ(error_text(verified), row.error);
        if (!verified.ok()) {
            EXPECT_TRUE(verified.error().is(AppError::Kind::LocalState));
        }
    }
}

TEST_F(LegacyMigrationTest, VerifyingATreeComparesNamesKindsAndBytes) {
    NoBlockingGuard guard;
    struct Row {
        const char* name;
        std::function<void(const fs::path& source, const fs::path& copy)> change;
        std::string_view error;
    };
    const Row rows[] = {
        {"the same tree", [](auto&, auto&) {}, ""},
        {"a file added to the source", [](auto& s, auto&) { write_test_file(s / "new", ""); }, CHANGED},
        {"a file gone from the source", [](auto& s, auto&) { fs::remove(s / "index.html"); }, CHANGED},
        {"a nested file changed",
         [](auto& s, auto&) { write_test_file(s / "VantrelEngine" / "context.txt", "x"); }, CHANGED},
        {"a nested folder emptied", [](auto& s, auto&) { fs::remove(s / "chronology" / "turn-1.html"); },
         CHANGED},
        {"a folder is now a file",
         [](auto& s, auto&) {
             fs::remove_all(s / "chronology");
             write_test_file(s / "chronology", "");
         },
         CHANGED_TYPE},
        {"a file is now a folder",
         [](auto& s, auto&) {
             fs::remove(s / "index.html");
             fs::create_directories(s / "index.html");
         },
         CHANGED_TYPE},
        {"a file is now a link",
         [](auto& s, auto& c) {
             fs::remove(s / "index.html");
             fs::create_symlink(c / "index.html", s / "index.html");
         },
         CHANGED_TYPE},
        {"a folder is now a link",
         [](auto& s, auto& c) {
             fs::remove_all(s / "VantrelEngine");
             fs::create_directory_symlink(c / "VantrelEngine", s / "VantrelEngine");
         },
         CHANGED_TYPE},
        {"a file is now a FIFO",
         [](auto& s, auto&) {
             fs::remove(s / "large.bin");
             make_test_fifo(s / "large.bin");
         },
         CHANGED_TYPE},
        {"the copy's file is now a folder",
         [](auto&, auto& c) {
             fs::remove(c / "index.html");
             fs::create_directories(c / "index.html");
         },
         CHANGED_TYPE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset_root();
        write_legacy_world();
        const fs::path copy = root() / "copy";
        ASSERT_EQ(error_text(copy_state_tree(root(), legacy_world(), copy)), "");
        row.change(legacy_world(), copy);
        const auto verified = verify_state_tree(legacy_world(), copy);
        EXPECT_EQ(error_text(verified), row.error);
        if (!verified.ok()) {
            EXPECT_TRUE(verified.error().is(AppError::Kind::LocalState));
        }
    }
}

TEST_F(LegacyMigrationTest, EveryFolderIsForcedToDiskBeforeThePublishingRenameAndTheRootAfterIt) {
    reset_root();
    write_legacy_layout();
    const auto calls = testing::recorded_calls([&] { return migrate_legacy_state(roots()); });
    const std::size_t renamed_at = testing::first_call_of(calls, FileCall::Rename);
    ASSERT_LT(renamed_at, calls.size());
    const auto made = std::find_if(calls.begin(), calls.end(), [](const FileCallRecord& call) {
        return call.call == FileCall::MakeFolder &&
               call.path.find(MIGRATION_STAGING_PREFIX) != std::string::npos;
    });
    ASSERT_NE(made, calls.end());
    const fs::path staging = made->path;
    // Each folder of the staging tree: where its last entry was made (a
    // written file is closed after it was made) and where it was last synced.
    std::map<std::string, std::size_t> changed_at;
    std::map<std::string, std::size_t> synced_at;
    for (std::size_t index = 0; index < renamed_at; ++index) {
        const FileCallRecord& call = calls[index];
        const FileCall kind = call.call;
        if (kind == FileCall::Fsync) synced_at[call.path] = index;
        const bool below = call.path.starts_with(staging.string() + "/");
        if (below && (kind == FileCall::MakeFolder || kind == FileCall::Close || kind == FileCall::Link ||
                      kind == FileCall::Remove))
            changed_at[fs::path(call.path).parent_path().string()] = index;
    }
    // Those are the folders of the published state that hold anything.
    std::set<std::string> holding;
    for (const auto& [name, entry] : folder_snapshot(state_dir())) {
        const fs::path parent = fs::path(name).parent_path();
        holding.insert(parent.empty() ? staging.string() : (staging / parent).string());
    }
    std::set<std::string> changed;
    for (const auto& [folder, index] : changed_at) changed.insert(folder);
    EXPECT_EQ(changed, holding);
    for (const auto& [folder, index] : changed_at) {
        SCOPED_TRACE(folder);
        ASSERT_TRUE(synced_at.contains(folder));
        EXPECT_GT(synced_at[folder], index);
    }
    const auto root_synced =
        std::find_if(calls.begin() + static_cast<std::ptrdiff_t>(renamed_at), calls.end(),
                     [&](const FileCallRecord& call) {
                         return call.call == FileCall::Fsync && call.path == root().string();
                     });
    EXPECT_NE(root_synced, calls.end());
}

TEST_F(LegacyMigrationTest, PublishingNeverReplacesAStateFolderMadeMeanwhile) {
    struct Row {
        const char* name;
        std::function<void()> make;
    };
    const Row rows[] = {
        {"an empty folder", [&] { fs::create_directories(state_dir()); }},
        {"a folder with a record", [&] { write_test_file(state_dir() / "state-metadata.json", "theirs"); }},
        {"a file", [&] { write_test_file(state_dir(), "theirs"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset_root();
        write_legacy_layout();
        row.make();
        const Snapshot before = folder_snapshot(root());
        // Every look at the state folder says it is not there, so it seems
        // to have been made between the last look and the rename.
        ScopedFileFaults faults({{FileCall::Stat, 1, ENOENT, true, state_dir().string()}});
        const auto migrated = migrate_legacy_state(roots());
        EXPECT_EQ(error_text(migrated), APPEARED);
        EXPECT_TRUE(!migrated.ok() && migrated.error().is(AppError::Kind::LocalState));
        EXPECT_EQ(faults.calls(FileCall::Rename), 1u);
        EXPECT_EQ(folder_snapshot(root()), before);
    }
}

TEST_F(LegacyMigrationTest, FailingEachCallLeavesTheLegacyFilesAndAWholeStateFolderOrNone) {
    // A small layout keeps the runs few: a file of two chunks and a nested
    // folder show every kind of call.
    const auto prepare = [&] {
        reset_root();
        write_test_file(legacy_settings(), LEGACY_SETTINGS);
        write_test_file(legacy_world() / "large.bin", patterned_bytes(65'537));
        write_test_file(legacy_world() / "VantrelEngine" / "context.txt", "The world contract.\n");
        write_test_file(root() / STALE_STAGING / "World" / "index.html", LEGACY_PAGE);
    };
    prepare();
    const Snapshot legacy = legacy_entries(folder_snapshot(root()));
    const Snapshot migrated_root = expected_root(legacy);
    const auto calls = testing::recorded_calls([&] { return migrate_legacy_state(roots()); });
    ASSERT_EQ(folder_snapshot(root()), migrated_root);
    const std::size_t staged_at = testing::first_call_of(calls, FileCall::MakeFolder);
    const std::size_t renamed_at = testing::first_call_of(calls, FileCall::Rename);
    ASSERT_LT(renamed_at, calls.size());
    for (const testing::SingleFault& each : testing::each_call_failing(calls)) {
        SCOPED_TRACE(each.trace);
        prepare();
        const auto migrated =
            testing::run_with_fault(each.fault, [&] { return migrate_legacy_state(roots()); });
        Snapshot after = folder_snapshot(root());
        EXPECT_EQ(legacy_entries(after), legacy);
        // Only the stale staging folder may be left (whole or in part), and
        // only by a start that failed before it made its own; a staging
        // folder of this start is erased on every failure.
        const auto left = staging_names(root());
        if (each.index < staged_at && !migrated.ok())
            EXPECT_TRUE(left.empty() || left == std::vector<std::string>{std::string(STALE_STAGING)});
        else
            EXPECT_EQ(left, std::vector<std::string>{});
        if (migrated.ok()) {
            // The one failure that is ignored: removing the record's
            // temporary name, which is then published with the state.
            EXPECT_EQ(each.call.call, FileCall::Remove);
            std::erase_if(
                after, [](const auto& entry) { return entry.first.starts_with("state-v2/.state-metadata"); });
            EXPECT_EQ(after, migrated_root);
            continue;
        }
        EXPECT_TRUE(is_file_error(migrated.error(), std::errc::io_error)) << error_text(migrated);
        if (each.index > renamed_at) {
            // Only the state root's fsync follows the rename: the state is whole.
            EXPECT_EQ(after, migrated_root);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(state_dir())));
        }
        // So what is left is what any start may begin from: the legacy files
        // and at most a staging folder, which the next start erases before
        // it migrates (the erasure tests below run such a start).
    }
}

TEST_F(LegacyMigrationTest, AFailedErasureIsReportedAndTheNextStartErasesTheLeftover) {
    struct Row {
        const char* name;
        FileCall call;
    };
    const Row rows[] = {{"a removal fails", FileCall::Remove}, {"a listing fails", FileCall::List}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset_root();
        write_legacy_layout();
        const Snapshot legacy = legacy_entries(folder_snapshot(root()));
        // The rename fails; the erasure's first call of the kind fails too.
        std::vector<FileCallRecord> failing_run;
        {
            ScopedFileFaults probe({{FileCall::Rename, 1, EIO}});
            ASSERT_FALSE(migrate_legacy_state(roots()).ok());
            failing_run = probe.log();
        }
        const std::size_t renamed_at = testing::first_call_of(failing_run, FileCall::Rename);
        const auto erasing =
            std::find_if(failing_run.begin() + static_cast<std::ptrdiff_t>(renamed_at), failing_run.end(),
                         [&](const FileCallRecord& call) { return call.call == row.call; });
        ASSERT_NE(erasing, failing_run.end());
        const auto nth = static_cast<std::uint64_t>(
            std::count_if(failing_run.begin(), erasing + 1,
                          [&](const FileCallRecord& call) { return call.call == row.call; }));

        reset_root();
        write_legacy_layout();
        std::string error;
        {
            ScopedFileFaults faults({{FileCall::Rename, 1, EIO}, {row.call, nth, EACCES}});
            const auto migrated = migrate_legacy_state(roots());
            ASSERT_FALSE(migrated.ok());
            EXPECT_TRUE(migrated.error().is(AppError::Kind::LocalState));
            error = render_app_error(migrated.error());
        }
        const auto left = staging_names(root());
        ASSERT_EQ(left.size(), 1u);
        const std::string renaming = "filesystem error: could not rename " +
                                     (root() / left.front()).string() + " to " + state_dir().string() +
                                     ": Input/output error";
        EXPECT_TRUE(
            error.starts_with(renaming + std::string(ALSO_NOT_ERASED) + "filesystem error: could not "))
            << error;
        EXPECT_TRUE(error.ends_with(": Permission denied")) << error;
        EXPECT_FALSE(fs::exists(state_dir()));
        EXPECT_EQ(legacy_entries(folder_snapshot(root())), legacy);

        EXPECT_EQ(error_text(migrate_legacy_state(roots())), "");
        EXPECT_EQ(folder_snapshot(root()), expected_root(legacy));
    }
}

TEST_F(LegacyMigrationTest, ErasingAMissingStagingFolderIsFine) {
    reset_root();
    EXPECT_EQ(error_text(erase_migration_staging(root() / STALE_STAGING)), "");
    EXPECT_EQ(error_text(remove_stale_migration_staging(root())), "");
    EXPECT_EQ(folder_snapshot(root()), Snapshot{});
}

}  // namespace
}  // namespace vantrel
