#include "platform/shell/url_opener.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "support/scoped_environment.hpp"
#include "support/temp_folder.hpp"
#include "support/test_files.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A desktop of the test's own: the XDG folders point into a temporary
// folder, where a desktop entry that writes the address it is given to a
// file may be the default handler of https addresses.
class UrlOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS"})
            environment_.set(name, (scratch_ / "data").string());
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
            environment_.set(name, (scratch_ / "config").string());
        // No desktop session: GIO neither asks a portal nor announces the launch.
        for (const char* name :
             {"DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP", "DISPLAY", "WAYLAND_DISPLAY"})
            environment_.unset(name);
        fs::create_directories(scratch_ / "data/applications");
        fs::create_directories(scratch_ / "config");
    }

    // The address handler: a script that records its argument.
    void install_recording_browser() const {
        const fs::path script = scratch_ / "record-address";
        testing::write_test_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + recorded().string() +
                                             ".part\" && mv \"" + recorded().string() + ".part\" \"" +
                                             recorded().string() + "\"\n");
        ::chmod(script.c_str(), 0700);
        testing::write_test_file(scratch_ / "data/applications/recording-browser.desktop",
                                 "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" +
                                     script.string() + " %u\nMimeType=x-scheme-handler/https;\n");
        testing::write_test_file(
            scratch_ / "config/mimeapps.list",
            "[Default Applications]\nx-scheme-handler/https=recording-browser.desktop\n");
    }

    fs::path recorded() const { return scratch_ / "opened-address"; }

    // The recorded address once the handler has written it, or empty.
    std::string wait_for_recorded_address() const {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!fs::exists(recorded()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return testing::bytes_or_empty(recorded());
    }

private:
    testing::TempFolder scratch_;
    testing::ScopedEnvironment environment_;
};

TEST_F(UrlOpenerTest, HandsTheAddressToTheDefaultBrowserUnchanged) {
    install_recording_browser();
    const std::string address = "https://vercel.com/ai-gateway?tab=keys&x=%20y";
    const auto opened = open_in_browser(address);
    ASSERT_TRUE(opened.ok()) << render_app_error(opened.error());
    EXPECT_EQ(wait_for_recorded_address(), address);
}

TEST_F(UrlOpenerTest, WithoutAnyBrowserFailsWithASentenceNamingTheAddress) {
    const auto opened = open_in_browser("https://vercel.com/ai-gateway");
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(
        render_app_error(opened.error())
            .starts_with("Vantrel Engine could not open https://vercel.com/ai-gateway in the browser: "))
        << render_app_error(opened.error());
}

}  // namespace
}  // namespace vantrel
