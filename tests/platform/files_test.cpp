#include "platform/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <set>

#include "platform/file_faults.hpp"
#include "support/temp_folder.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::folder_snapshot;
using testing::make_test_fifo;
using testing::read_test_file;
using testing::TempFolder;
using testing::write_test_file;

// The code the layer reports for a system error (system category, as errno).
std::error_code errno_code(std::errc kind) { return {static_cast<int>(kind), std::system_category()}; }

// The code a failed result carries; a success or another variant fails the test.
template <typename T>
std::error_code error_code_of(const Result<T>& result) {
    EXPECT_FALSE(result.ok());
    if (result.ok()) return {};
    const IoError* io = result.error().io_error();
    EXPECT_NE(io, nullptr) << render_app_error(result.error());
    return io != nullptr ? io->code : std::error_code{};
}

using testing::NoBlockingGuard;

TEST(ReadRegularFile, BoundedReadsOfEveryKindOfEntry) {
    TempFolder temp;
    write_test_file(temp / "three", "abc");
    write_test_file(temp / "four", "abcd");
    write_test_file(temp / "five", "abcde");
    write_test_file(temp / "empty", "");
    fs::create_directory(temp / "folder");
    make_test_fifo(temp / "fifo");
    fs::create_symlink(temp / "four", temp / "link-to-four");
    fs::create_symlink(temp / "fifo", temp / "link-to-fifo");
    fs::create_symlink("/dev/zero", temp / "link-to-zero-device");

    struct Row {
        const char* name;
        const char* entry;
        Links links;
        std::uint64_t limit;
        std::optional<std::string> bytes;  // the whole file, or
        bool too_large;                    // too large, or
        std::error_code error;             // this error
    };
    const std::error_code not_regular = make_error_code(FileError::NotRegularFile);
    const Row rows[] = {
        {"under the limit", "three", Links::DoNotFollow, 4, "abc", false, {}},
        {"at the limit", "four", Links::DoNotFollow, 4, "abcd", false, {}},
        {"one byte past the limit", "five", Links::DoNotFollow, 4, std::nullopt, true, {}},
        {"empty file, zero limit", "empty", Links::DoNotFollow, 0, "", false, {}},
        {"link followed", "link-to-four", Links::Follow, 4, "abcd", false, {}},
        {"link not followed", "link-to-four", Links::DoNotFollow, 4, std::nullopt, false,
         errno_code(std::errc::too_many_symbolic_link_levels)},
        {"folder", "folder", Links::Follow, 4, std::nullopt, false, not_regular},
        {"FIFO without a writer", "fifo", Links::DoNotFollow, 4, std::nullopt, false, not_regular},
        {"FIFO behind a followed link", "link-to-fifo", Links::Follow, 4, std::nullopt, false, not_regular},
        {"device behind a followed link", "link-to-zero-device", Links::Follow, 4, std::nullopt, false, not_regular},
        {"missing", "missing", Links::Follow, 4, std::nullopt, false, errno_code(std::errc::no_such_file_or_directory)},
    };
    NoBlockingGuard guard;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto read = read_regular_file(temp / row.entry, row.limit, row.links);
        if (row.bytes || row.too_large) {
            ASSERT_TRUE(read.ok()) << render_app_error(read.error());
            EXPECT_EQ(read->too_large, row.too_large);
            if (row.bytes) {
                EXPECT_EQ(read->bytes, *row.bytes);
            }
        } else {
            EXPECT_EQ(error_code_of(read), row.error);
        }
    }
    // Nothing was created or changed by reading.
    EXPECT_EQ(read_test_file(temp / "four"), "abcd");
}

TEST(ReadRegularFile, LargeFilesAreReadWholeOrRefusedOneBytePastTheLimit) {
    TempFolder temp;
    const std::string bytes(3 * 65536 + 17, 'x');
    write_test_file(temp / "large", bytes);
    const auto whole = read_regular_file(temp / "large", bytes.size(), Links::DoNotFollow);
    ASSERT_TRUE(whole.ok());
    EXPECT_FALSE(whole->too_large);
    EXPECT_EQ(whole->bytes, bytes);
    const auto refused = read_regular_file(temp / "large", bytes.size() - 1, Links::DoNotFollow);
    ASSERT_TRUE(refused.ok());
    EXPECT_TRUE(refused->too_large);
    EXPECT_TRUE(refused->bytes.empty());
}

TEST(ReadRegularFile, BoundsTheBytesReadWhenTheReportedSizeUnderstatesThem) {
    // Files under /proc report a size of 0 and still hold text: the bound on
    // the bytes actually read is what catches them (as it catches a file that
    // grows while it is read).
    const auto small_limit = read_regular_file("/proc/self/status", 10, Links::Follow);
    ASSERT_TRUE(small_limit.ok());
    EXPECT_TRUE(small_limit->too_large);
    const auto large_limit = read_regular_file("/proc/self/status", 1 << 20, Links::Follow);
    ASSERT_TRUE(large_limit.ok());
    EXPECT_FALSE(large_limit->too_large);
    EXPECT_NE(large_limit->bytes.find("Name:"), std::string::npos);
}

TEST(FileErrors, NameTheActionThePathAndTheSystemsWords) {
    TempFolder temp;
    const fs::path missing = temp / "state-v2" / "settings.json";
    const auto read = read_regular_file(missing, 10, Links::Follow);
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(read.error().is(AppError::Kind::Filesystem));
    EXPECT_TRUE(is_not_found(read.error()));
    EXPECT_EQ(render_app_error(read.error()),
              "filesystem error: could not open " + missing.string() + ": No such file or directory");

    // A path that is not UTF-8 still gives text that is.
    const fs::path odd = temp / "bad\xFFname";
    const auto odd_read = read_regular_file(odd, 10, Links::Follow);
    ASSERT_FALSE(odd_read.ok());
    EXPECT_EQ(render_app_error(odd_read.error()),
              "filesystem error: could not open " + (temp / "bad\xEF\xBF\xBDname").string() +
                  ": No such file or directory");
}

TEST(PathKind, TellsEveryKindWithoutFollowingLinks) {
    TempFolder temp;
    write_test_file(temp / "file", "x");
    fs::create_directory(temp / "folder");
    fs::create_symlink(temp / "file", temp / "link-to-file");
    fs::create_symlink(temp / "folder", temp / "link-to-folder");
    fs::create_symlink(temp / "missing", temp / "dangling-link");
    make_test_fifo(temp / "fifo");

    struct Row {
        const char* entry;
        FileKind kind;
    };
    const Row rows[] = {
        {"missing", FileKind::Missing},         {"file", FileKind::RegularFile},
        {"folder", FileKind::Folder},           {"link-to-file", FileKind::Link},
        {"link-to-folder", FileKind::Link},     {"dangling-link", FileKind::Link},
        {"fifo", FileKind::Other},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry);
        const auto kind = path_kind(temp / row.entry);
        ASSERT_TRUE(kind.ok()) << render_app_error(kind.error());
        EXPECT_EQ(*kind, row.kind);
    }
    // Below a file nothing can exist, but that is a failure, not absence.
    EXPECT_EQ(error_code_of(path_kind(temp / "file" / "inside")), errno_code(std::errc::not_a_directory));

    EXPECT_TRUE(path_exists(temp / "link-to-folder"));
    EXPECT_FALSE(path_exists(temp / "dangling-link"));
}

TEST(FileStatus, ReportsSizeAndModificationTimeOfTheLinkOrItsTarget) {
    TempFolder temp;
    write_test_file(temp / "file", "12345");
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(temp / "file", when);
    fs::create_symlink(temp / "file", temp / "link");

    const auto followed = file_status(temp / "link", Links::Follow);
    ASSERT_TRUE(followed.ok());
    EXPECT_EQ(followed->kind, FileKind::RegularFile);
    EXPECT_EQ(followed->size, 5u);
    const auto expected = std::chrono::time_point_cast<std::chrono::nanoseconds>(
        std::chrono::file_clock::to_sys(fs::last_write_time(temp / "file")));
    EXPECT_EQ(followed->modified, expected);
    EXPECT_LT(followed->modified, utc_now() - std::chrono::hours(47));

    const auto own = file_status(temp / "link", Links::DoNotFollow);
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(own->kind, FileKind::Link);
}

TEST(WritableFile, CreateNewNeverOpensAnExistingEntry) {
    TempFolder temp;
    write_test_file(temp / "existing", "old");
    fs::create_symlink(temp / "link-target", temp / "dangling-link");

    const auto created = [&](const char* name) -> Result<void> {
        auto file = WritableFile::create_new(temp / name);
        if (!file.ok()) return std::move(file).error();
        TRY_VOID(file->write_all("new"));
        TRY_VOID(file->sync());
        return file->close();
    };
    ASSERT_TRUE(created("fresh").ok());
    EXPECT_EQ(read_test_file(temp / "fresh"), "new");

    EXPECT_EQ(error_code_of(created("existing")), errno_code(std::errc::file_exists));
    EXPECT_EQ(read_test_file(temp / "existing"), "old");
    // A link in place of the new name is not written through.
    EXPECT_EQ(error_code_of(created("dangling-link")), errno_code(std::errc::file_exists));
    EXPECT_FALSE(fs::exists(temp / "link-target"));
}

TEST(WritableFile, AppendsOnlyToRegularFilesAndNeverBlocks) {
    TempFolder temp;
    write_test_file(temp / "log", "one\n");
    write_test_file(temp / "elsewhere", "kept");
    fs::create_symlink(temp / "elsewhere", temp / "link");
    fs::create_directory(temp / "folder");
    make_test_fifo(temp / "fifo-without-reader");
    make_test_fifo(temp / "fifo-with-reader");
    NoBlockingGuard guard;
    const int reader = ::open((temp / "fifo-with-reader").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    const auto append = [&](const char* name) -> Result<void> {
        auto file = WritableFile::open_for_append(temp / name);
        if (!file.ok()) return std::move(file).error();
        TRY_VOID(file->write_all("two\n"));
        return file->close();
    };
    ASSERT_TRUE(append("log").ok());
    EXPECT_EQ(read_test_file(temp / "log"), "one\ntwo\n");
    ASSERT_TRUE(append("new-log").ok());
    EXPECT_EQ(read_test_file(temp / "new-log"), "two\n");

    struct Row {
        const char* name;
        std::error_code error;
    };
    const Row rows[] = {
        {"link", errno_code(std::errc::too_many_symbolic_link_levels)},
        {"folder", errno_code(std::errc::is_a_directory)},
        {"fifo-without-reader", errno_code(std::errc::no_such_device_or_address)},
        {"fifo-with-reader", make_error_code(FileError::NotRegularFile)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(error_code_of(append(row.name)), row.error);
    }
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing may reach a FIFO";
    ::close(reader);
    EXPECT_EQ(read_test_file(temp / "elsewhere"), "kept");
}

TEST(Renames, ReplaceOrRefuseExactlyAsAsked) {
    struct Row {
        const char* name;
        bool replace;           // replace_file, else rename_without_replacing
        bool target_is_folder;  // the entry at "to"; none when both are false
        bool target_is_file;
        bool source_is_folder;
        std::error_code error;  // empty: the rename happens
    };
    const std::error_code exists = errno_code(std::errc::file_exists);
    const Row rows[] = {
        {"replace over a file", true, false, true, false, {}},
        {"replace with no target", true, false, false, false, {}},
        {"no-replace with no target", false, false, false, false, {}},
        {"no-replace over a file", false, false, true, false, exists},
        {"no-replace of a folder over an empty folder", false, true, false, true, exists},
        {"no-replace of a folder over a non-empty folder", false, true, true, true, exists},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder temp;
        const fs::path from = temp / "from";
        const fs::path to = temp / "to";
        if (row.source_is_folder)
            write_test_file(from / "inside", "source");
        else
            write_test_file(from, "source");
        if (row.target_is_folder) fs::create_directory(to);
        if (row.target_is_folder && row.target_is_file) write_test_file(to / "inside", "target");
        if (!row.target_is_folder && row.target_is_file) write_test_file(to, "target");
        const auto before = folder_snapshot(temp.path());

        const auto renamed = row.replace ? replace_file(from, to) : rename_without_replacing(from, to);
        if (row.error) {
            EXPECT_EQ(error_code_of(renamed), row.error);
            EXPECT_EQ(folder_snapshot(temp.path()), before);
        } else {
            ASSERT_TRUE(renamed.ok()) << render_app_error(renamed.error());
            EXPECT_FALSE(fs::exists(from));
            EXPECT_EQ(read_test_file(to), "source");
        }
    }
}

TEST(Renames, OpenTheFolderFirstAndFsyncItAfterTheRename) {
    TempFolder temp;
    write_test_file(temp / "a" / "from", "x");
    fs::create_directory(temp / "b");
    ScopedFileFaults seen;
    ASSERT_TRUE(rename_without_replacing(temp / "a" / "from", temp / "b" / "to").ok());
    std::vector<std::pair<FileCall, fs::path>> calls;
    for (const FileCallRecord& record : seen.log()) calls.emplace_back(record.call, record.path);
    // Both folders' entries changed, so both are fsynced.
    const std::vector<std::pair<FileCall, fs::path>> expected = {
        {FileCall::Open, temp / "b"},          {FileCall::Open, temp / "a"},
        {FileCall::Rename, temp / "b" / "to"}, {FileCall::Fsync, temp / "b"},
        {FileCall::Fsync, temp / "a"},
    };
    EXPECT_EQ(calls, expected);
}

TEST(PublishHardLink, PublishesOnlyANewName) {
    TempFolder temp;
    write_test_file(temp / "record.tmp", "new record");
    write_test_file(temp / "taken", "first writer");

    ASSERT_TRUE(publish_hard_link(temp / "record.tmp", temp / "record").ok());
    EXPECT_EQ(read_test_file(temp / "record"), "new record");
    EXPECT_EQ(read_test_file(temp / "record.tmp"), "new record");

    EXPECT_EQ(error_code_of(publish_hard_link(temp / "record.tmp", temp / "taken")), errno_code(std::errc::file_exists));
    EXPECT_EQ(read_test_file(temp / "taken"), "first writer");
}

TEST(CreateFolders, CreatesTheChainAndFsyncsEachParent) {
    TempFolder temp;
    ScopedFileFaults seen;
    ASSERT_TRUE(create_folders(temp / "a" / "b").ok());
    EXPECT_TRUE(fs::is_directory(temp / "a" / "b"));
    std::vector<std::pair<FileCall, fs::path>> changes;
    for (const FileCallRecord& record : seen.log())
        if (record.call == FileCall::MakeFolder || record.call == FileCall::Fsync)
            changes.emplace_back(record.call, record.path);
    const std::vector<std::pair<FileCall, fs::path>> expected = {
        {FileCall::MakeFolder, temp / "a"},
        {FileCall::Fsync, temp.path()},
        {FileCall::MakeFolder, temp / "a" / "b"},
        {FileCall::Fsync, temp / "a"},
    };
    EXPECT_EQ(changes, expected);
}

TEST(CreateFolders, AcceptsExistingFoldersAndRefusesEverythingElse) {
    TempFolder temp;
    fs::create_directory(temp / "folder");
    fs::create_symlink(temp / "folder", temp / "link-to-folder");
    write_test_file(temp / "file", "x");

    EXPECT_TRUE(create_folders(temp / "folder").ok());
    EXPECT_TRUE(create_folders(temp / "link-to-folder" / "below").ok());
    EXPECT_TRUE(fs::is_directory(temp / "folder" / "below"));
    EXPECT_EQ(error_code_of(create_folders(temp / "file")), errno_code(std::errc::file_exists));
    EXPECT_EQ(error_code_of(create_folders(temp / "file" / "below")), errno_code(std::errc::not_a_directory));

    EXPECT_EQ(error_code_of(create_folder(temp / "folder")), errno_code(std::errc::file_exists));
    EXPECT_EQ(error_code_of(create_folder(temp / "missing" / "below")),
              errno_code(std::errc::no_such_file_or_directory));
    ASSERT_TRUE(create_folder(temp / "one").ok());
    EXPECT_TRUE(fs::is_directory(temp / "one"));
}

TEST(ListFolder, ListsNamesAndFollowsALinkOnlyWhenAsked) {
    TempFolder temp;
    write_test_file(temp / "folder" / "a", "");
    write_test_file(temp / "folder" / "b\xFF", "");
    fs::create_directory(temp / "folder" / "c");
    fs::create_symlink(temp / "folder", temp / "link");

    const auto names = list_folder(temp / "folder", Links::DoNotFollow);
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(std::set<std::string>(names->begin(), names->end()), (std::set<std::string>{"a", "b\xFF", "c"}));
    const auto through_link = list_folder(temp / "link", Links::Follow);
    ASSERT_TRUE(through_link.ok());
    EXPECT_EQ(through_link->size(), 3u);
    EXPECT_FALSE(list_folder(temp / "link", Links::DoNotFollow).ok());
    EXPECT_EQ(error_code_of(list_folder(temp / "folder" / "a", Links::Follow)), errno_code(std::errc::not_a_directory));
}

TEST(RemoveTree, RemovesEverythingBelowWithoutFollowingLinks) {
    TempFolder temp;
    write_test_file(temp / "outside" / "kept", "kept");
    write_test_file(temp / "tree" / "a" / "b" / "file", "x");
    fs::create_symlink(temp / "outside", temp / "tree" / "a" / "link-to-outside");
    make_test_fifo(temp / "tree" / "fifo");

    ASSERT_TRUE(remove_tree(temp / "tree").ok());
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "tree")));
    EXPECT_EQ(read_test_file(temp / "outside" / "kept"), "kept");
    EXPECT_TRUE(is_not_found(remove_tree(temp / "tree").error()));

    // A link given as the tree is removed itself.
    fs::create_symlink(temp / "outside", temp / "link");
    ASSERT_TRUE(remove_tree(temp / "link").ok());
    EXPECT_EQ(read_test_file(temp / "outside" / "kept"), "kept");
}

TEST(RemoveFile, RemovesFilesAndLinksButNotFolders) {
    TempFolder temp;
    write_test_file(temp / "file", "x");
    fs::create_symlink(temp / "file", temp / "link");
    fs::create_directory(temp / "empty");

    ASSERT_TRUE(remove_file(temp / "link").ok());
    EXPECT_TRUE(fs::exists(temp / "file"));
    ASSERT_TRUE(remove_file(temp / "file").ok());
    EXPECT_TRUE(is_not_found(remove_file(temp / "file").error()));
    EXPECT_FALSE(remove_file(temp / "empty").ok());
    ASSERT_TRUE(remove_folder(temp / "empty").ok());
    EXPECT_FALSE(fs::exists(temp / "empty"));
}

// Whether a fresh open of the lock file can take its lock now.
bool lock_is_free(const fs::path& path) {
    auto again = FileLock::try_lock(path);
    EXPECT_TRUE(again.ok()) << render_app_error(again.error());
    return again.ok() && again->has_value();
}

TEST(FileLock, IsHeldUntilItsObjectOrItsProcessEnds) {
    TempFolder temp;
    const fs::path path = temp / "state.lock";
    {
        SCOPED_TRACE("created empty and private when missing; a second open is refused until the first ends");
        auto held = FileLock::try_lock(path);
        ASSERT_TRUE(held.ok()) << render_app_error(held.error());
        ASSERT_TRUE(held->has_value());
        EXPECT_EQ(read_test_file(path), "");
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_FALSE(lock_is_free(path));
        FileLock moved = std::move(**held);
        held->reset();
        EXPECT_FALSE(lock_is_free(path)) << "the lock moves with its object";
    }
    EXPECT_TRUE(lock_is_free(path));

    SCOPED_TRACE("another process holds it until it is killed; the file's bytes are never touched");
    write_test_file(path, "left by someone");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        auto held = FileLock::try_lock(path);
        const char answer = held.ok() && held->has_value() ? 'y' : 'n';
        if (::write(ready[1], &answer, 1) != 1) ::_exit(2);
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(answer, 'y');
    EXPECT_FALSE(lock_is_free(path));
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_TRUE(lock_is_free(path));
    EXPECT_EQ(read_test_file(path), "left by someone");
}

TEST(FileLock, RefusesAnythingButARegularFileAndReportsAFailedLock) {
    TempFolder temp;
    fs::create_symlink(temp / "link-target", temp / "link");
    fs::create_directory(temp / "folder");
    make_test_fifo(temp / "fifo");
    NoBlockingGuard guard;
    struct Row {
        const char* name;
        std::error_code error;
    };
    const Row rows[] = {
        {"link", errno_code(std::errc::too_many_symbolic_link_levels)},
        {"folder", errno_code(std::errc::is_a_directory)},
        {"fifo", make_error_code(FileError::NotRegularFile)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(error_code_of(FileLock::try_lock(temp / row.name)), row.error);
    }
    EXPECT_FALSE(fs::exists(temp / "link-target")) << "nothing is created through a link";

    const fs::path path = temp / "state.lock";
    {
        ScopedFileFaults faults({{FileCall::Lock, 1, ENOLCK}});
        const auto locked = FileLock::try_lock(path);
        ASSERT_FALSE(locked.ok());
        EXPECT_EQ(render_app_error(locked.error()),
                  "filesystem error: could not lock " + path.string() + ": No locks available");
    }
    EXPECT_TRUE(lock_is_free(path)) << "the failed attempt holds nothing";
}

TEST(CanonicalPath, ResolvesLinksAndDotsOfExistingPaths) {
    TempFolder temp;
    fs::create_directories(temp / "real" / "inner");
    fs::create_symlink(temp / "real", temp / "link");
    const auto canonical = canonical_path(temp / "link" / "." / "inner" / "..");
    ASSERT_TRUE(canonical.ok());
    EXPECT_EQ(*canonical, temp / "real");
    EXPECT_TRUE(is_not_found(canonical_path(temp / "missing").error()));
}

TEST(ExecutableFolder, IsTheFolderOfTheRunningProgram) {
    const auto folder = executable_folder();
    ASSERT_TRUE(folder.ok()) << render_app_error(folder.error());
    EXPECT_EQ(*folder, fs::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace vantrel
