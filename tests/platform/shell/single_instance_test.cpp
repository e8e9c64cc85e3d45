#include "platform/shell/single_instance.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "support/scoped_environment.hpp"
#include "support/temp_folder.hpp"

namespace vantrel {
namespace {

constexpr std::string_view IDENTIFIER = "ai.rizovozorez.vantrel-engine";

// A temporary folder, and the two variables the lock's folder is chosen by
// set for the test alone.
class SingleInstanceTest : public ::testing::Test {
protected:
    testing::TempFolder scratch_;
    testing::ScopedEnvironment environment_;
};

TEST_F(SingleInstanceTest, RuntimeFolderComesFromTheEnvironmentOrIsMadePrivate) {
    environment_.set("XDG_RUNTIME_DIR", scratch_.path().string());
    auto folder = single_instance_folder();
    ASSERT_TRUE(folder.ok()) << render_app_error(folder.error());
    EXPECT_EQ(*folder, scratch_.path());

    // Without a runtime folder: a private folder of this user in TMPDIR.
    environment_.unset("XDG_RUNTIME_DIR");
    environment_.set("TMPDIR", scratch_.path().string());
    folder = single_instance_folder();
    ASSERT_TRUE(folder.ok()) << render_app_error(folder.error());
    EXPECT_EQ(*folder, scratch_.path() / ("vantrel-engine-" + std::to_string(geteuid())));
    struct stat status {};
    ASSERT_EQ(lstat(folder->c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // Found again as it is.
    EXPECT_TRUE(single_instance_folder().ok());
}

TEST_F(SingleInstanceTest, SharedFolderThatIsNotPrivateIsRefused) {
    environment_.unset("XDG_RUNTIME_DIR");
    environment_.set("TMPDIR", scratch_.path().string());
    const std::filesystem::path expected = scratch_.path() / ("vantrel-engine-" + std::to_string(geteuid()));
    const std::filesystem::path elsewhere = scratch_.path() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    struct Row {
        const char* name;
        void (*prepare)(const std::filesystem::path& folder, const std::filesystem::path& elsewhere);
    };
    const Row rows[] = {
        {"open to others",
         [](const auto& folder, const auto&) {
             std::filesystem::create_directory(folder);
             chmod(folder.c_str(), 0755);
         }},
        {"a link to another folder",
         [](const auto& folder, const auto& target) {
             std::filesystem::create_directory_symlink(target, folder);
         }},
        {"a file", [](const auto& folder, const auto&) { std::fclose(std::fopen(folder.c_str(), "w")); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(expected);
        row.prepare(expected, elsewhere);
        const auto folder = single_instance_folder();
        ASSERT_FALSE(folder.ok());
        EXPECT_EQ(render_app_error(folder.error()), "Vantrel Engine's single-instance folder " +
                                                        expected.string() +
                                                        " must be a private folder of this user");
    }
}

TEST_F(SingleInstanceTest, LaterLaunchHandsItsCommandLineToTheFirst) {
    environment_.set("XDG_RUNTIME_DIR", scratch_.path().string());
    const LaunchRequest first_launch{{"--first"}, "/"};
    auto first = SingleInstance::claim(IDENTIFIER, first_launch);
    ASSERT_TRUE(first.ok()) << render_app_error(first.error());
    ASSERT_TRUE(first->has_value());

    std::vector<LaunchRequest> received;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    (*first)->listen([&](LaunchRequest request) {
        received.push_back(std::move(request));
        if (received.size() == 2) g_main_loop_quit(loop);
    });
    // Arguments may hold anything but NUL: blanks, line feeds, nothing at all.
    const LaunchRequest launches[] = {
        {{"--open", "a file.txt", "line\nfeed", ""}, "/home/someone/My Worlds"},
        {{}, ""},
    };
    std::vector<Result<std::optional<SingleInstance>>> outcomes;
    std::thread later([&] {
        for (const LaunchRequest& launch : launches)
            outcomes.push_back(SingleInstance::claim(IDENTIFIER, launch));
    });
    g_main_loop_run(loop);
    later.join();
    g_main_loop_unref(loop);

    ASSERT_EQ(outcomes.size(), 2u);
    for (const auto& outcome : outcomes) {
        ASSERT_TRUE(outcome.ok()) << render_app_error(outcome.error());
        EXPECT_FALSE(outcome->has_value());
    }
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], launches[0]);
    EXPECT_EQ(received[1], launches[1]);
}

TEST_F(SingleInstanceTest, ALaunchMetByACopyThatEndsBeforeReadingItTakesOverInstead) {
    // The first copy holds the lock and its socket but reads nothing (as a
    // copy that is ending), then ends: the later launch, waiting in its
    // socket's queue, must not count its request as handed over.
    environment_.set("XDG_RUNTIME_DIR", scratch_.path().string());
    auto first = SingleInstance::claim(IDENTIFIER, {});
    ASSERT_TRUE(first.ok() && first->has_value());
    std::optional<SingleInstance> ending = std::move(**first);
    std::thread ends([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ending.reset();
    });
    auto later = SingleInstance::claim(IDENTIFIER, {{"--later"}, "/"});
    ends.join();
    ASSERT_TRUE(later.ok()) << render_app_error(later.error());
    EXPECT_TRUE(later->has_value());
}

TEST_F(SingleInstanceTest, LockIsFreeAgainOnceTheFirstCopyHasEnded) {
    environment_.set("XDG_RUNTIME_DIR", scratch_.path().string());
    {
        auto first = SingleInstance::claim(IDENTIFIER, {});
        ASSERT_TRUE(first.ok() && first->has_value());
    }
    // Its socket file is still there; the next copy takes over regardless.
    EXPECT_TRUE(std::filesystem::exists(scratch_.path() / (std::string(IDENTIFIER) + ".socket")));
    auto next = SingleInstance::claim(IDENTIFIER, {});
    ASSERT_TRUE(next.ok()) << render_app_error(next.error());
    EXPECT_TRUE(next->has_value());
}

}  // namespace
}  // namespace vantrel
