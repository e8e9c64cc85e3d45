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
        {"device behind a followed link", "link-to-zero-device", Links::Follow, 4, std::nullopt, false,
         not_regular},
        {"missing", "missing", Links::Follow, 4, std::nullopt, false,
         errno_code(std::errc::no_such_file_or_directory)},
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
    EXPECT_EQ(render_app_error(odd_read.error()), "filesystem error: could not open " +
                                                      (temp / "bad\xEF\xBF\xBDname").string() +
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
        {"missing", FileKind::Missing},     {"file", FileKind::RegularFile},
        {"folder", FileKind::Folder},       {"link-to-file", FileKind::Link},
        {"link-to-folder", FileKind::Link}, {"dangling-link", FileKind::Link},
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

// The folder at path opened as an anchor, for tests that need one.
OpenFolder open_test_folder(const fs::path& path) {
    auto folder = OpenFolder::open_anchor(path, MissingFolders::Fail);
    if (!folder.ok()) {
        ADD_FAILURE() << "cannot open " << path << ": " << render_app_error(folder.error());
        std::abort();
    }
    return std::move(folder).value();
}

// The calls the seam saw, as kinds and paths.
std::vector<std::pair<FileCall, fs::path>> seen_calls(const ScopedFileFaults& seen) {
    std::vector<std::pair<FileCall, fs::path>> calls;
    for (const FileCallRecord& record : seen.log()) calls.emplace_back(record.call, record.path);
    return calls;
}

TEST(OpenFolder, OpensNameByNameAndRefusesALinkAnywhereBelowTheAnchor) {
    const std::error_code link = make_error_code(FileError::LinkInPlaceOfFolder);
    struct Row {
        const char* name;
        std::function<void(const fs::path& anchor, const fs::path& outside)> arrange;
        const char* anchor;  // below the temporary folder
        const char* below;
        MissingFolders missing;
        std::error_code error;  // empty: opened
    };
    const Row rows[] = {
        {"a plain chain", [](auto&, auto&) {}, "state/World", "chronology", MissingFolders::Fail, {}},
        {"the anchor's own ancestor is a link",
         [](const fs::path& anchor, const fs::path&) {
             fs::rename(anchor.parent_path(), anchor.parent_path().parent_path() / "real");
             fs::create_directory_symlink("real", anchor.parent_path());
         },
         "state/World",
         "chronology",
         MissingFolders::Fail,
         {}},
        {"the anchor is a link",
         [](const fs::path& anchor, const fs::path& outside) {
             fs::remove_all(anchor);
             fs::create_directory_symlink(outside, anchor);
         },
         "state/World", "chronology", MissingFolders::Create, link},
        {"the anchor is a dangling link",
         [](const fs::path& anchor, const fs::path& outside) {
             fs::remove_all(anchor);
             fs::create_directory_symlink(outside / "missing", anchor);
         },
         "state/World", "", MissingFolders::Create, link},
        {"a link to a folder below",
         [](const fs::path& anchor, const fs::path& outside) {
             fs::remove_all(anchor / "chronology");
             fs::create_directory_symlink(outside, anchor / "chronology");
         },
         "state/World", "chronology", MissingFolders::Create, link},
        {"a link to a folder on the way",
         [](const fs::path& anchor, const fs::path& outside) {
             fs::remove_all(anchor / "chronology");
             fs::create_directory_symlink(outside, anchor / "chronology");
         },
         "state/World", "chronology/inner", MissingFolders::Create, link},
        {"a link to a file",
         [](const fs::path& anchor, const fs::path& outside) {
             write_test_file(outside / "file", "x");
             fs::remove_all(anchor / "chronology");
             fs::create_symlink(outside / "file", anchor / "chronology");
         },
         "state/World", "chronology", MissingFolders::Create, link},
        {"a dangling link below",
         [](const fs::path& anchor, const fs::path& outside) {
             fs::remove_all(anchor / "chronology");
             fs::create_directory_symlink(outside / "missing", anchor / "chronology");
         },
         "state/World", "chronology/inner", MissingFolders::Create, link},
        {"a file below, to open",
         [](const fs::path& anchor, const fs::path&) {
             fs::remove_all(anchor / "chronology");
             write_test_file(anchor / "chronology", "x");
         },
         "state/World", "chronology", MissingFolders::Fail, errno_code(std::errc::not_a_directory)},
        {"a file below, to make",
         [](const fs::path& anchor, const fs::path&) {
             fs::remove_all(anchor / "chronology");
             write_test_file(anchor / "chronology", "x");
         },
         "state/World", "chronology/inner", MissingFolders::Create, errno_code(std::errc::file_exists)},
        {"a missing folder, not made", [](auto&, auto&) {}, "state/World", "runtime/seed-backups",
         MissingFolders::Fail, errno_code(std::errc::no_such_file_or_directory)},
        {"a missing folder, made",
         [](auto&, auto&) {},
         "state/World",
         "runtime/seed-backups",
         MissingFolders::Create,
         {}},
        {"a missing anchor, made with its ancestors",
         [](auto&, auto&) {},
         "state/new/World",
         "chronology",
         MissingFolders::Create,
         {}},
        {"a name that climbs", [](auto&, auto&) {}, "state/World", "chronology/../..", MissingFolders::Fail,
         errno_code(std::errc::invalid_argument)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder temp;
        fs::create_directories(temp / "state/World/chronology");
        fs::create_directories(temp / "outside");
        row.arrange(temp / "state/World", temp / "outside");
        const auto outside = folder_snapshot(temp / "outside");

        const auto opened = [&]() -> Result<OpenFolder> {
            TRY(const OpenFolder anchor, OpenFolder::open_anchor(temp / row.anchor, row.missing));
            return anchor.open_below(row.below, row.missing);
        }();
        if (row.error) {
            EXPECT_EQ(error_code_of(opened), row.error);
        } else {
            ASSERT_TRUE(opened.ok()) << render_app_error(opened.error());
            EXPECT_EQ(opened->path(), temp / row.anchor / row.below);
            EXPECT_TRUE(fs::is_directory(temp / row.anchor / row.below));
        }
        EXPECT_EQ(folder_snapshot(temp / "outside"), outside) << "nothing is made through a link";
    }
}

TEST(OpenFolder, ALinkRefusalNamesTheFolderAndMakesEachMissingFolderDurable) {
    TempFolder temp;
    fs::create_directories(temp / "World");
    fs::create_directory_symlink(temp.path(), temp / "World" / "chronology");
    const OpenFolder anchor = open_test_folder(temp / "World");
    const auto refused = anchor.open_below("chronology", MissingFolders::Create);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(render_app_error(refused.error()), "filesystem error: could not open the folder " +
                                                     (temp / "World" / "chronology").string() +
                                                     ": a symbolic link in place of a folder, not followed");

    ScopedFileFaults seen;
    ASSERT_TRUE(anchor.open_below("runtime/seed-backups", MissingFolders::Create).ok());
    // Each folder is looked for by its name in the one above, made when
    // missing, its new entry forced to disk, and then opened.
    const fs::path runtime = temp / "World" / "runtime";
    const std::vector<std::pair<FileCall, fs::path>> expected = {
        {FileCall::Open, runtime},
        {FileCall::MakeFolder, runtime},
        {FileCall::Fsync, temp / "World"},
        {FileCall::Open, runtime},
        {FileCall::Open, runtime / "seed-backups"},
        {FileCall::MakeFolder, runtime / "seed-backups"},
        {FileCall::Fsync, runtime},
        {FileCall::Open, runtime / "seed-backups"},
    };
    EXPECT_EQ(seen_calls(seen), expected);
}

TEST(OpenFolder, AFolderSwappedForALinkAfterItWasOpenedRedirectsNothing) {
    TempFolder temp;
    fs::create_directories(temp / "World" / "chronology");
    fs::create_directories(temp / "outside");
    const OpenFolder anchor = open_test_folder(temp / "World");
    auto chronology = anchor.open_below("chronology", MissingFolders::Fail);
    ASSERT_TRUE(chronology.ok());
    // Swapped behind the open folder's back.
    fs::rename(temp / "World" / "chronology", temp / "World" / "moved");
    fs::create_directory_symlink(temp / "outside", temp / "World" / "chronology");

    auto file = chronology->create_new("snapshot.html");
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->write_all("page").ok());
    ASSERT_TRUE(file->close().ok());
    write_test_file(temp / "World" / "moved" / "old.html", "old");
    ASSERT_TRUE(replace_file(*chronology, "old.html", "replaced.html").ok());
    ASSERT_TRUE(chronology->make_folder("inner").ok());
    EXPECT_TRUE(fs::is_empty(temp / "outside"));
    EXPECT_EQ(read_test_file(temp / "World" / "moved" / "snapshot.html"), "page");
    EXPECT_EQ(read_test_file(temp / "World" / "moved" / "replaced.html"), "old");
    // Opened again, the folder is the link, and refused.
    EXPECT_EQ(error_code_of(anchor.open_below("chronology", MissingFolders::Fail)),
              make_error_code(FileError::LinkInPlaceOfFolder));
}

TEST(WritableFile, CreateNewNeverOpensAnExistingEntry) {
    TempFolder temp;
    write_test_file(temp / "existing", "old");
    fs::create_symlink(temp / "link-target", temp / "dangling-link");
    const OpenFolder folder = open_test_folder(temp.path());

    const auto created = [&](const char* name) -> Result<void> {
        auto file = folder.create_new(name);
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
    // Only one name of this very folder is taken.
    EXPECT_EQ(error_code_of(created("../escaped")), errno_code(std::errc::invalid_argument));
    EXPECT_FALSE(fs::exists(temp.path().parent_path() / "escaped"));
}

TEST(WritableFile, FailuresNameTheShownFileAndTheSeamSeesTheRealOne) {
    TempFolder temp;
    const OpenFolder folder = open_test_folder(temp.path());
    const fs::path shown = temp / "settings.json";
    struct Row {
        FileCall call;
        const char* action;
    };
    const Row rows[] = {
        {FileCall::Open, "could not create "},
        {FileCall::Write, "could not write "},
        {FileCall::Fsync, "could not flush "},
        {FileCall::Close, "could not close "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(file_call_name(row.call));
        fs::remove(temp / ".hidden.tmp");
        ScopedFileFaults faults({{row.call, 1, ENOSPC, false, ".hidden.tmp"}});
        const auto written = [&]() -> Result<void> {
            TRY(WritableFile file, folder.create_new(".hidden.tmp", shown));
            TRY_VOID(file.write_all("bytes"));
            TRY_VOID(file.sync());
            return file.close();
        }();
        ASSERT_FALSE(written.ok());
        const std::string text = render_app_error(written.error());
        EXPECT_EQ(text.find(".hidden.tmp"), std::string::npos) << text;
        EXPECT_NE(text.find(row.action + shown.string()), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with(": No space left on device")) << text;
        EXPECT_EQ(faults.fired(), 1u);
    }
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
    const OpenFolder folder = open_test_folder(temp.path());

    const auto append = [&](const char* name) -> Result<void> {
        auto file = folder.open_for_append(name);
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
        const OpenFolder folder = open_test_folder(temp.path());

        const auto renamed = row.replace ? replace_file(folder, "from", "to")
                                         : rename_without_replacing(folder, "from", folder, "to");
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

TEST(Renames, FsyncEveryFolderWhoseEntriesChangedAfterTheRename) {
    TempFolder temp;
    write_test_file(temp / "a" / "from", "x");
    fs::create_directory(temp / "b");
    const OpenFolder a = open_test_folder(temp / "a");
    const OpenFolder b = open_test_folder(temp / "b");
    {
        ScopedFileFaults seen;
        ASSERT_TRUE(rename_without_replacing(a, "from", b, "to").ok());
        // Both folders' entries changed, so both are fsynced.
        const std::vector<std::pair<FileCall, fs::path>> expected = {
            {FileCall::Rename, temp / "b" / "to"},
            {FileCall::Fsync, temp / "b"},
            {FileCall::Fsync, temp / "a"},
        };
        EXPECT_EQ(seen_calls(seen), expected);
    }
    ScopedFileFaults seen;
    ASSERT_TRUE(replace_file(b, "to", "again").ok());
    const std::vector<std::pair<FileCall, fs::path>> expected = {
        {FileCall::Rename, temp / "b" / "again"},
        {FileCall::Fsync, temp / "b"},
    };
    EXPECT_EQ(seen_calls(seen), expected);
}

TEST(PublishHardLink, PublishesOnlyANewName) {
    TempFolder temp;
    write_test_file(temp / "record.tmp", "new record");
    write_test_file(temp / "taken", "first writer");
    const OpenFolder folder = open_test_folder(temp.path());

    ASSERT_TRUE(publish_hard_link(folder, "record.tmp", "record").ok());
    EXPECT_EQ(read_test_file(temp / "record"), "new record");
    EXPECT_EQ(read_test_file(temp / "record.tmp"), "new record");

    EXPECT_EQ(error_code_of(publish_hard_link(folder, "record.tmp", "taken")),
              errno_code(std::errc::file_exists));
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

    const OpenFolder folder = open_test_folder(temp.path());
    EXPECT_EQ(error_code_of(folder.make_folder("folder")), errno_code(std::errc::file_exists));
    ASSERT_TRUE(folder.make_folder("one").ok());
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
    EXPECT_EQ(std::set<std::string>(names->begin(), names->end()),
              (std::set<std::string>{"a", "b\xFF", "c"}));
    const auto through_link = list_folder(temp / "link", Links::Follow);
    ASSERT_TRUE(through_link.ok());
    EXPECT_EQ(through_link->size(), 3u);
    EXPECT_FALSE(list_folder(temp / "link", Links::DoNotFollow).ok());
    EXPECT_EQ(error_code_of(list_folder(temp / "folder" / "a", Links::Follow)),
              errno_code(std::errc::not_a_directory));
}

TEST(RemoveTree, RemovesEverythingBelowWithoutFollowingLinks) {
    TempFolder temp;
    write_test_file(temp / "outside" / "kept", "kept");
    write_test_file(temp / "tree" / "a" / "b" / "file", "x");
    fs::create_symlink(temp / "outside", temp / "tree" / "a" / "link-to-outside");
    make_test_fifo(temp / "tree" / "fifo");
    const OpenFolder folder = open_test_folder(temp.path());

    ASSERT_TRUE(folder.remove_tree("tree").ok());
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "tree")));
    EXPECT_EQ(read_test_file(temp / "outside" / "kept"), "kept");
    EXPECT_TRUE(is_not_found(folder.remove_tree("tree").error()));

    // A link given as the tree is removed itself.
    fs::create_symlink(temp / "outside", temp / "link");
    ASSERT_TRUE(folder.remove_tree("link").ok());
    EXPECT_EQ(read_test_file(temp / "outside" / "kept"), "kept");

    // A folder swapped for a link while the tree is removed is refused, not
    // emptied through the link.
    write_test_file(temp / "tree" / "a" / "file", "x");
    write_test_file(temp / "tree" / "b" / "file", "x");
    const auto swap = [&] {
        fs::rename(temp / "tree" / "b", temp / "moved");
        fs::create_directory_symlink(temp / "outside", temp / "tree" / "b");
    };
    ScopedFileFaults faults({{FileCall::Open, 1, 0, false, "/tree/b", swap}});
    EXPECT_EQ(error_code_of(folder.remove_tree("tree")), make_error_code(FileError::LinkInPlaceOfFolder));
    EXPECT_EQ(read_test_file(temp / "outside" / "kept"), "kept");
}

TEST(RemoveFile, RemovesFilesAndLinksButNotFolders) {
    TempFolder temp;
    write_test_file(temp / "file", "x");
    fs::create_symlink(temp / "file", temp / "link");
    fs::create_directory(temp / "empty");
    const OpenFolder folder = open_test_folder(temp.path());

    ASSERT_TRUE(folder.remove_file("link").ok());
    EXPECT_TRUE(fs::exists(temp / "file"));
    ASSERT_TRUE(folder.remove_file("file").ok());
    EXPECT_TRUE(is_not_found(folder.remove_file("file").error()));
    EXPECT_FALSE(folder.remove_file("empty").ok());
    ASSERT_TRUE(folder.remove_folder("empty").ok());
    EXPECT_FALSE(fs::exists(temp / "empty"));
}

// Whether a fresh open of the lock file can take its lock now.
bool lock_is_free(const fs::path& path) {
    auto again = FileLock::try_lock(open_test_folder(path.parent_path()), path.filename().string());
    EXPECT_TRUE(again.ok()) << render_app_error(again.error());
    return again.ok() && again->has_value();
}

Result<std::optional<FileLock>> lock_at(const fs::path& path) {
    return FileLock::try_lock(open_test_folder(path.parent_path()), path.filename().string());
}

TEST(FileLock, IsHeldUntilItsObjectOrItsProcessEnds) {
    TempFolder temp;
    const fs::path path = temp / "state.lock";
    {
        SCOPED_TRACE("created empty and private when missing; a second open is refused until the first ends");
        auto held = lock_at(path);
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
        auto held = lock_at(path);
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
        EXPECT_EQ(error_code_of(lock_at(temp / row.name)), row.error);
    }
    EXPECT_FALSE(fs::exists(temp / "link-target")) << "nothing is created through a link";

    const fs::path path = temp / "state.lock";
    {
        ScopedFileFaults faults({{FileCall::Lock, 1, ENOLCK}});
        const auto locked = lock_at(path);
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
