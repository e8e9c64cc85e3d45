#include "state/atomic_write.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>

#include "platform/crypto.hpp"
#include "platform/file_faults.hpp"
#include "platform/files.hpp"
#include "support/file_fault_runs.hpp"
#include "support/killed_children.hpp"
#include "support/temp_folder.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::folder_snapshot;
using testing::hidden_entries;
using testing::read_test_file;
using testing::TempFolder;
using testing::write_test_file;

// The names in folder that have the form of a temporary file of the stem:
// "." + stem + "." + a UUID version 4 + ".tmp".
std::vector<std::string> temporary_files(const fs::path& folder, std::string_view stem) {
    std::vector<std::string> found;
    if (!fs::exists(folder)) return found;
    const std::string prefix = "." + std::string(stem) + ".";
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".tmp") && name.size() == prefix.size() + 36 + 4 &&
            is_uuid_v4(std::string_view(name).substr(prefix.size(), 36)))
            found.push_back(name);
    }
    return found;
}

// The atomic write of bytes to target, through target's folder opened as an
// anchor (made when missing), as the writers of local state open theirs.
Result<void> write_at(const fs::path& target, std::string_view bytes) {
    TRY(const OpenFolder folder, OpenFolder::open_anchor(target.parent_path(), MissingFolders::Create));
    return write_file_atomically(folder, target.filename().string(), bytes);
}

OpenFolder open_folder(const fs::path& path) {
    auto folder = OpenFolder::open_anchor(path, MissingFolders::Fail);
    if (!folder.ok()) {
        ADD_FAILURE() << "cannot open " << path << ": " << render_app_error(folder.error());
        std::abort();
    }
    return std::move(folder).value();
}

TEST(WriteFileAtomically, WritesExactlyTheBytesAndLeavesNoTemporaryFile) {
    struct Row {
        const char* name;
        const char* target;  // below the temporary folder
        std::optional<std::string> old_bytes;
        std::string bytes;
    };
    const Row rows[] = {
        {"target absent", "state-v2/settings.json", std::nullopt, "{\n  \"schema_version\": 2\n}"},
        {"target present", "state-v2/settings.json", "old contents", "new contents"},
        {"folder chain missing", "state-v2/World/VantrelEngine/index.html", std::nullopt, "<!doctype html>"},
        {"zero bytes", "state-v2/empty.txt", "old contents", ""},
        {"bytes unchanged, no line feed added", "state-v2/raw.bin", std::nullopt,
         std::string("a\0b\r\n\xFF", 6)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder temp;
        const fs::path target = temp / row.target;
        if (row.old_bytes) write_test_file(target, *row.old_bytes);
        const auto written = write_at(target, row.bytes);
        ASSERT_TRUE(written.ok()) << render_app_error(written.error());
        EXPECT_EQ(read_test_file(target), row.bytes);
        EXPECT_EQ(hidden_entries(target.parent_path()), std::vector<std::string>{});
    }
}

TEST(WriteFileAtomically, ATargetThatIsNoEntryOfAFolderIsRefusedBeforeTouchingTheDisk) {
    TempFolder temp;
    const OpenFolder folder = open_folder(temp.path());
    for (const char* target : {"/", ""}) {
        SCOPED_TRACE(target);
        const auto split = split_write_target(target);
        ASSERT_FALSE(split.ok());
        EXPECT_EQ(render_app_error(split.error()), "Cannot write a path without a parent");
    }
    for (const char* name : {"", ".", "..", "World/index.html", "../settings.json"}) {
        SCOPED_TRACE(name);
        ScopedFileFaults seen;
        const auto written = write_file_atomically(folder, name, "bytes");
        ASSERT_FALSE(written.ok());
        EXPECT_TRUE(written.error().is(AppError::Kind::Message));
        EXPECT_EQ(render_app_error(written.error()), "Cannot write a path without a parent");
        EXPECT_TRUE(seen.log().empty());
    }
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(WriteFileAtomically, WritesFsyncsRenamesAndFsyncsTheFolderInThatOrder) {
    TempFolder temp;
    const fs::path target = temp / "settings.json";
    write_test_file(target, "old");
    const OpenFolder folder = open_folder(temp.path());
    ScopedFileFaults seen;
    ASSERT_TRUE(write_file_atomically(folder, "settings.json", "new").ok());
    const auto log = seen.log();
    ASSERT_EQ(log.size(), 6u);
    const fs::path temporary = log[0].path;
    EXPECT_EQ(temporary.parent_path(), temp.path());
    EXPECT_EQ(temporary_files(temp.path(), "settings.json"), std::vector<std::string>{})
        << "the temporary file is gone";
    EXPECT_TRUE(temporary.filename().string().starts_with(".settings.json."));
    const std::vector<std::pair<FileCall, fs::path>> expected = {
        {FileCall::Open, temporary},  // created new, in the folder opened before
        {FileCall::Write, temporary},
        {FileCall::Fsync, temporary},  // the bytes are on disk before the rename
        {FileCall::Close, temporary},
        {FileCall::Rename, target},
        {FileCall::Fsync, temp.path()},  // the new name is on disk
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].call, expected[i].first);
        EXPECT_EQ(fs::path(log[i].path), expected[i].second);
    }
}

// A failure names the file the user knows, never the temporary file, with
// the action and the system's own words.
TEST(WriteFileAtomically, AFailureNamesTheTargetNotItsTemporaryFile) {
    TempFolder temp;
    const fs::path target = temp / "settings.json";
    const std::string shown = target.string();
    const std::string no_space = ": No space left on device";
    struct Row {
        FileFault fault;
        std::string error;
        bool replaced;  // the failure came after the rename
    };
    const Row rows[] = {
        {{FileCall::Open, 1, ENOSPC}, "could not create " + shown + no_space, false},
        {{FileCall::Write, 1, ENOSPC}, "could not write " + shown + no_space, false},
        {{FileCall::Fsync, 1, ENOSPC}, "could not flush " + shown + " to disk" + no_space, false},
        {{FileCall::Close, 1, ENOSPC}, "could not close " + shown + no_space, false},
        {{FileCall::Rename, 1, ENOSPC}, "could not replace " + shown + no_space, false},
        {{FileCall::Fsync, 2, ENOSPC},
         "could not flush the folder " + temp.path().string() + " to disk" + no_space,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        write_test_file(target, "old");
        const OpenFolder folder = open_folder(temp.path());
        ScopedFileFaults faults({row.fault});
        const auto written = write_file_atomically(folder, "settings.json", "new");
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(render_app_error(written.error()), "filesystem error: " + row.error);
        EXPECT_EQ(read_test_file(target), row.replaced ? "new" : "old");
        EXPECT_EQ(hidden_entries(temp.path()), std::vector<std::string>{});
    }
}

TEST(WriteFileAtomically, ReplacesTheFileInsteadOfRewritingItInPlace) {
    TempFolder temp;
    const fs::path target = temp / "index.html";
    write_test_file(target, "old page");
    fs::create_hard_link(target, temp / "second-name");
    const int reader = ::open(target.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);

    ASSERT_TRUE(write_at(target, "new page").ok());
    EXPECT_EQ(read_test_file(target), "new page");
    // A reader that had the old file open, and another name of it, still see
    // the old bytes: the new file took the name, nothing was truncated.
    char buffer[32] = {};
    EXPECT_EQ(::pread(reader, buffer, sizeof buffer, 0), 8);
    EXPECT_EQ(std::string(buffer, 8), "old page");
    ::close(reader);
    EXPECT_EQ(read_test_file(temp / "second-name"), "old page");
}

TEST(WriteFileAtomically, EachFailedCallLeavesTheTargetAsItWasAndNoTemporaryFile) {
    struct Scenario {
        const char* name;
        bool folder_exists;
        bool target_exists;
    };
    const Scenario scenarios[] = {
        {"target present", true, true},
        {"target absent", true, false},
        {"folder chain missing", false, false},
    };
    const std::string old_bytes = "old settings";
    const std::string new_bytes = "new settings";
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        TempFolder temp;
        const fs::path folder = temp / "state-v2" / "World";
        const fs::path target = folder / "settings.json";
        const auto prepare = [&] {
            fs::remove_all(temp / "state-v2");
            if (scenario.folder_exists) fs::create_directories(folder);
            if (scenario.target_exists) write_test_file(target, old_bytes);
        };

        prepare();
        const auto calls = testing::recorded_calls([&] { return write_at(target, new_bytes); });
        const std::size_t rename_at = testing::first_call_of(calls, FileCall::Rename);
        ASSERT_LT(rename_at, calls.size());

        for (const testing::SingleFault& each : testing::each_call_failing(calls)) {
            SCOPED_TRACE(each.trace);
            prepare();
            const auto before = folder_snapshot(temp.path());

            const auto written =
                testing::run_with_fault(each.fault, [&] { return write_at(target, new_bytes); });
            ASSERT_FALSE(written.ok());
            EXPECT_TRUE(is_file_error(written.error(), std::errc::io_error))
                << render_app_error(written.error());
            EXPECT_EQ(hidden_entries(folder), std::vector<std::string>{});
            if (each.index > rename_at) {
                // Only the folder's fsync comes after the rename: the new bytes
                // are in place, their durability is what failed.
                EXPECT_EQ(each.call.call, FileCall::Fsync);
                EXPECT_EQ(read_test_file(target), new_bytes);
            } else if (scenario.target_exists) {
                EXPECT_EQ(folder_snapshot(temp.path()), before);
            } else {
                EXPECT_FALSE(fs::exists(target));
            }
        }
    }
}

TEST(WriteFileAtomically, InterruptedWritesAreRetriedAndAWriteOfNothingFails) {
    TempFolder temp;
    const fs::path target = temp / "settings.json";
    write_test_file(target, "old");
    {
        ScopedFileFaults faults(
            {{FileCall::Write, 1, EINTR}, {FileCall::Write, 2, EINTR}, {FileCall::Write, 3, EINTR}});
        // Three interrupted writes, then the fourth goes through.
        ASSERT_TRUE(write_at(target, "new").ok());
        EXPECT_EQ(faults.calls(FileCall::Write), 4u);
    }
    EXPECT_EQ(read_test_file(target), "new");

    ScopedFileFaults faults({{FileCall::Write, 1, FAULT_NO_BYTES}});
    const auto written = write_at(target, "newer");
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(is_file_error(written.error(), FileError::WriteZero));
    EXPECT_EQ(read_test_file(target), "new");
    EXPECT_EQ(hidden_entries(temp.path()), std::vector<std::string>{});
}

TEST(WriteFileAtomically, TemporaryNamesAndTheFirstErrorWhenTheCleanUpFailsToo) {
    struct Row {
        const char* name;
        const char* target;
        std::optional<std::string> stem;  // the fixed stem, if any
        const char* expected_stem;
    };
    const Row rows[] = {
        {"the target's name", "settings.json", std::nullopt, "settings.json"},
        {"a fixed stem", "state-metadata.json", "state-metadata.json", "state-metadata.json"},
        {"a fixed stem for another name", "other.json", "state-metadata.json", "state-metadata.json"},
        {"a name that is not UTF-8", "bad\xFFname", std::nullopt, "bad\xEF\xBF\xBDname"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder temp;
        const fs::path target = temp / row.target;
        const OpenFolder folder = open_folder(temp.path());
        ScopedFileFaults faults({{FileCall::Rename, 1, EIO}, {FileCall::Remove, 1, EACCES}});
        const auto written = row.stem ? write_file_atomically(folder, row.target, "bytes", *row.stem)
                                      : write_file_atomically(folder, row.target, "bytes");
        ASSERT_FALSE(written.ok());
        // The rename's error, not the clean-up's.
        EXPECT_TRUE(is_file_error(written.error(), std::errc::io_error)) << render_app_error(written.error());
        // The failed clean-up leaves the temporary file, fully written.
        const auto left = temporary_files(temp.path(), row.expected_stem);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(read_test_file(temp / left.front()), "bytes");
        EXPECT_FALSE(fs::exists(target));
    }
}

// Processes running replace-forever (tests/state/kill_child) replace a file
// over and over, alternating two contents, and are killed at random moments;
// 200 kills in all. Afterwards each target must hold the whole of one
// content, and the only temporary file allowed beside it is the killed run's
// own.
//
// Eight processes run side by side, each on its own file, so that on a busy
// machine the waits for the scheduler overlap instead of adding up. The test
// runs in a memory-backed folder when there is one: what a killed process
// leaves depends on the kernel's rename, the same on every file system, and
// there fsync costs nothing, so the kills fall evenly on every step instead
// of mostly inside fsync waits.
TEST(WriteFileAtomically, AProcessKilledWhileReplacingLeavesTheWholeOldOrTheWholeNewFile) {
    TempFolder temp(testing::memory_folder());
    const std::string old_bytes = std::string(12 * 1024, 'o') + "end of the old page";
    const std::string new_bytes = std::string(20 * 1024, 'n') + "end of the new page";
    write_test_file(temp / "old-page", old_bytes);
    write_test_file(temp / "new-page", new_bytes);
    constexpr int LANES = 8;
    constexpr int ROUNDS = 25;
    std::vector<fs::path> folders;
    for (int lane = 0; lane < LANES; ++lane) {
        folders.push_back(temp / ("World" + std::to_string(lane)));
        write_test_file(folders.back() / "index.html", old_bytes);
    }
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int kills = 0;
    int old_seen = 0;
    int leftovers = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<testing::KilledChild> children;
        for (const fs::path& folder : folders) {
            children.push_back(
                testing::start_killed_child({VANTREL_REPLACE_FOREVER, (folder / "index.html").string(),
                                             (temp / "new-page").string(), (temp / "old-page").string()}));
            ASSERT_GE(children.back().pid, 0) << "cannot start " << VANTREL_REPLACE_FOREVER;
        }
        // A millisecond spans several replacements of these files.
        testing::kill_each_once_started(children, random, std::chrono::milliseconds(1));

        for (int lane = 0; lane < LANES; ++lane) {
            SCOPED_TRACE("lane " + std::to_string(lane));
            ASSERT_NO_FATAL_FAILURE(testing::expect_killed_after_start(children[lane]));
            ++kills;

            const fs::path& folder = folders[lane];
            const std::string content = read_test_file(folder / "index.html");
            ASSERT_TRUE(content == old_bytes || content == new_bytes)
                << "torn target of " << content.size() << " bytes";
            if (content == old_bytes) ++old_seen;
            const auto temporary = temporary_files(folder, "index.html");
            ASSERT_LE(temporary.size(), 1u);
            ASSERT_EQ(hidden_entries(folder).size(), temporary.size())
                << "an unexpected entry beside the target";
            for (const std::string& name : temporary) {
                fs::remove(folder / name);
                ++leftovers;
            }
        }
    }
    // Which content a kill finds is left to chance; shown for the curious.
    std::cout << kills << " kills: old " << old_seen << ", new " << kills - old_seen
              << ", temporary files left " << leftovers << '\n';
}

}  // namespace
}  // namespace vantrel
