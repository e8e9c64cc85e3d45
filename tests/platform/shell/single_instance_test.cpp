#include "platform/shell/single_instance.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {
namespace {

constexpr std::string_view IDENTIFIER = "ai.rizovozorez.vantrel-engine";

// A temporary folder and the two variables the lock's folder is chosen by,
// restored afterwards.
class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/vantrel-single-instance.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        scratch_ = name;
        for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
            const char* value = std::getenv(variable);
            saved_.emplace_back(variable, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }

    void TearDown() override {
        for (const auto& [variable, value] : saved_) {
            if (value)
                setenv(variable.c_str(), value->c_str(), 1);
            else
                unsetenv(variable.c_str());
        }
        std::filesystem::permissions(scratch_, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(scratch_);
    }

    std::filesystem::path scratch_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SingleInstanceTest, RuntimeFolderComesFromTheEnvironmentOrIsMadePrivate) {
    setenv("XDG_RUNTIME_DIR", scratch_.c_str(), 1);
    auto folder = single_instance_folder();
    ASSERT_TRUE(folder.ok()) << render_app_error(folder.error());
    EXPECT_EQ(*folder, scratch_);

    // Without a runtime folder: a private folder of this user in TMPDIR.
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", scratch_.c_str(), 1);
    folder = single_instance_folder();
    ASSERT_TRUE(folder.ok()) << render_app_error(folder.error());
    EXPECT_EQ(*folder, scratch_ / ("vantrel-engine-" + std::to_string(geteuid())));
    struct stat status {};
    ASSERT_EQ(lstat(folder->c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // Found again as it is.
    EXPECT_TRUE(single_instance_folder().ok());
}

TEST_F(SingleInstanceTest, SharedFolderThatIsNotPrivateIsRefused) {
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", scratch_.c_str(), 1);
    const std::filesystem::path expected = scratch_ / ("vantrel-engine-" + std::to_string(geteuid()));
    const std::filesystem::path elsewhere = scratch_ / "elsewhere";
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
    setenv("XDG_RUNTIME_DIR", scratch_.c_str(), 1);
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

TEST_F(SingleInstanceTest, LockIsFreeAgainOnceTheFirstCopyHasEnded) {
    setenv("XDG_RUNTIME_DIR", scratch_.c_str(), 1);
    {
        auto first = SingleInstance::claim(IDENTIFIER, {});
        ASSERT_TRUE(first.ok() && first->has_value());
    }
    // Its socket file is still there; the next copy takes over regardless.
    EXPECT_TRUE(std::filesystem::exists(scratch_ / (std::string(IDENTIFIER) + ".socket")));
    auto next = SingleInstance::claim(IDENTIFIER, {});
    ASSERT_TRUE(next.ok()) << render_app_error(next.error());
    EXPECT_TRUE(next->has_value());
}

}  // namespace
}  // namespace vantrel
