#include "platform/app_config.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json.hpp"

namespace vantrel {
namespace {

nlohmann::json read_app_config() {
    auto parsed = parse_json(APP_CONFIG_JSON);
    EXPECT_TRUE(parsed.ok()) << render_app_error(parsed.error());
    return parsed.ok() ? *parsed : nlohmann::json();
}

// The build system's project version is the one the package and the about
// texts carry; the compiled-in document must say the same.
TEST(AppConfig, VersionAgreesWithTheBuild) {
    const nlohmann::json config = read_app_config();
    const nlohmann::json* version = find_json_pointer(config, "/version");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(*version, VANTREL_PROJECT_VERSION);
}

TEST(AppConfig, NamesThisBuild) {
    const nlohmann::json config = read_app_config();
    struct Row {
        std::string_view pointer;
        nlohmann::json expected;
    };
    const Row rows[] = {
        {"/productName", "Vantrel Engine"},
        {"/version", VANTREL_PROJECT_VERSION},
        {"/identifier", "ai.rizovozorez.vantrel-engine"},
        // Read by the compatibility gate as a decimal text, not a number.
        {READER_BUILD_POINTER, "74"},
        {"/app/windows/0/label", "main"},
        {"/app/windows/0/title", "Vantrel Engine"},
        {"/app/windows/0/width", 1280},
        {"/app/windows/0/height", 800},
        {"/app/windows/0/minWidth", 900},
        {"/app/windows/0/minHeight", 600},
        {"/app/windows/0/resizable", true},
        {"/app/windows/0/fullscreen", false},
        {"/app/windows/0/center", true},
        {"/app/windows/0/backgroundColor", "#f6f2e8"},
        {"/app/windows/0/decorations", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.pointer));
        const nlohmann::json* found = find_json_pointer(config, row.pointer);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*found, row.expected);
    }
    EXPECT_EQ(config["app"]["windows"].size(), 1u);
}

}  // namespace
}  // namespace vantrel
