#include "platform/file_faults.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::read_test_file;
using testing::TempFolder;
using testing::write_test_file;

// The temporary folder, opened before a test arms the seam.
OpenFolder open_folder(const TempFolder& temp) {
    auto opened = OpenFolder::open_anchor(temp.path(), MissingFolders::Fail);
    if (!opened.ok()) std::abort();
    return std::move(opened).value();
}

Result<void> write_new(const OpenFolder& folder, std::string_view name, std::string_view bytes) {
    TRY(WritableFile file, folder.create_new(name));
    TRY_VOID(file.write_all(bytes));
    TRY_VOID(file.sync());
    return file.close();
}

TEST(FileFaults, TheNthCallOfAKindFailsWithTheChosenErrorOnTheRealDisk) {
    TempFolder temp;
    const OpenFolder folder = open_folder(temp);
    ScopedFileFaults faults({{FileCall::MakeFolder, 2, ENOSPC}});
    ASSERT_TRUE(folder.make_folder("first").ok());
    const auto second = folder.make_folder("second");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().io_error()->code, std::errc::no_space_on_device);
    EXPECT_EQ(render_app_error(second.error()), "filesystem error: could not create the folder " +
                                                    (temp / "second").string() + ": No space left on device");
    EXPECT_TRUE(folder.make_folder("third").ok());

    EXPECT_TRUE(fs::is_directory(temp / "first"));
    EXPECT_FALSE(fs::exists(temp / "second"));
    EXPECT_TRUE(fs::is_directory(temp / "third"));
    EXPECT_EQ(faults.calls(FileCall::MakeFolder), 3u);
    EXPECT_EQ(faults.fired(), 1u);
}

TEST(FileFaults, PlansSelectByPathRepeatAndCombine) {
    struct Row {
        const char* name;
        std::vector<FileFault> faults;
        bool alpha_written, beta_written, gamma_written;
    };
    const Row rows[] = {
        {"no fault", {}, true, true, true},
        {"first write", {{FileCall::Write, 1, EIO}}, false, true, true},
        {"first write to beta", {{FileCall::Write, 1, EIO, false, "beta"}}, true, false, true},
        {"second write and later", {{FileCall::Write, 2, EIO, true}}, true, false, false},
        {"two single faults", {{FileCall::Open, 1, EACCES}, {FileCall::Fsync, 2, EIO}}, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder temp;
        const OpenFolder folder = open_folder(temp);
        ScopedFileFaults faults(row.faults);
        EXPECT_EQ(write_new(folder, "alpha", "a").ok(), row.alpha_written);
        EXPECT_EQ(write_new(folder, "beta", "b").ok(), row.beta_written);
        EXPECT_EQ(write_new(folder, "gamma", "c").ok(), row.gamma_written);
        EXPECT_EQ(faults.calls(FileCall::Open), 3u);
    }
}

TEST(FileFaults, AnActionRunsJustBeforeTheChosenCallWhichThenFailsOrIsMade) {
    struct Row {
        const char* name;
        int error;
        bool beta_written;
    };
    const Row rows[] = {{"call made", 0, true}, {"call failed", ENOSPC, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder temp;
        const OpenFolder folder = open_folder(temp);
        // The action sees the disk as it is just before the second create.
        std::vector<bool> alpha_seen, beta_seen;
        const auto look = [&] {
            alpha_seen.push_back(fs::exists(temp / "alpha"));
            beta_seen.push_back(fs::exists(temp / "beta"));
        };
        ScopedFileFaults faults({{FileCall::Open, 2, row.error, false, {}, look}});
        EXPECT_TRUE(write_new(folder, "alpha", "a").ok());
        EXPECT_EQ(write_new(folder, "beta", "b").ok(), row.beta_written);
        EXPECT_TRUE(write_new(folder, "gamma", "c").ok());
        EXPECT_EQ(alpha_seen, std::vector<bool>{true});
        EXPECT_EQ(beta_seen, std::vector<bool>{false});
        EXPECT_EQ(fs::exists(temp / "beta"), row.beta_written);
        EXPECT_EQ(faults.fired(), 1u);
    }
}

TEST(FileFaults, AnInterruptedWriteIsRetriedAndAWriteOfNothingIsAnError) {
    TempFolder temp;
    const OpenFolder folder = open_folder(temp);
    {
        ScopedFileFaults faults({{FileCall::Write, 1, EINTR}});
        ASSERT_TRUE(write_new(folder, "interrupted", "bytes").ok());
        EXPECT_EQ(faults.calls(FileCall::Write), 2u);
    }
    EXPECT_EQ(read_test_file(temp / "interrupted"), "bytes");

    ScopedFileFaults faults({{FileCall::Write, 1, FAULT_NO_BYTES}});
    const auto written = write_new(folder, "nothing", "bytes");
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(is_file_error(written.error(), FileError::WriteZero));
    EXPECT_EQ(
        render_app_error(written.error()),
        "filesystem error: could not write " + (temp / "nothing").string() + ": the write accepted no bytes");
}

TEST(FileFaults, AFailedCloseIsReportedAndTheFileStillClosed) {
    TempFolder temp;
    const OpenFolder folder = open_folder(temp);
    ScopedFileFaults faults({{FileCall::Close, 1, EIO}});
    const auto written = write_new(folder, "file", "bytes");
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(is_file_error(written.error(), std::errc::io_error));
    EXPECT_EQ(read_test_file(temp / "file"), "bytes");
}

TEST(FileFaults, DisarmedAtTheEndOfItsScope) {
    TempFolder temp;
    write_test_file(temp / "file", "x");
    {
        ScopedFileFaults faults({{FileCall::Stat, 1, EIO, true}});
        EXPECT_FALSE(file_status(temp / "file", Links::Follow).ok());
    }
    EXPECT_TRUE(file_status(temp / "file", Links::Follow).ok());
}

TEST(FileFaults, CountsAndFailsCallsFromManyThreadsExactlyOnce) {
    TempFolder temp;
    write_test_file(temp / "file", "x");
    constexpr int THREADS = 4;
    constexpr int CALLS = 200;
    std::atomic<int> failures{0};
    ScopedFileFaults faults({{FileCall::Stat, 500, EIO}});
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < CALLS; ++i)
                if (!file_status(temp / "file", Links::Follow).ok()) ++failures;
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(faults.calls(FileCall::Stat), static_cast<std::uint64_t>(THREADS * CALLS));
    EXPECT_EQ(faults.log().size(), static_cast<std::size_t>(THREADS * CALLS));
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(faults.fired(), 1u);
}

}  // namespace
}  // namespace vantrel
