#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_config.hpp"
#include "platform/json.hpp"
#include "seed/seed.hpp"

// The seed manifest is compared and copied by bytes and read by nobody, so
// these tests are what keeps its members, their order and its layout right.
namespace vantrel {
namespace {

using nlohmann::ordered_json;

ordered_json manifest() {
    // Duplicate keys would be kept silently by the ordered reader; the checked reader refuses them.
    const auto checked = parse_json(SEED_MANIFEST_JSON);
    EXPECT_TRUE(checked.ok()) << checked.error().text();
    return ordered_json::parse(SEED_MANIFEST_JSON);
}

std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& member : object.items()) keys.push_back(member.key());
    return keys;
}

TEST(SeedManifest, IsTwoSpaceIndentedJsonEndingInOneLineFeed) {
    // Written back the same way, the document must come out byte for byte.
    EXPECT_EQ(manifest().dump(2) + "\n", SEED_MANIFEST_JSON);
}

TEST(SeedManifest, HoldsItsMembersInOrder) {
    const ordered_json document = manifest();
    const std::vector<std::string> top = {"schema",  "product",     "version",     "build",
                                          "channel", "publisher",   "institution", "source_snapshot",
                                          "engine",  "persistence", "connection"};
    EXPECT_EQ(keys_of(document), top);
    const struct {
        const char* member;
        std::vector<std::string> keys;
    } nested[] = {
        {"engine", {"folder", "name", "context", "index", "state_marker", "input", "output"}},
        {"persistence", {"policy", "reset", "history"}},
        {"connection", {"service", "policy", "credential_storage"}},
    };
    for (const auto& object : nested) {
        SCOPED_TRACE(object.member);
        ASSERT_TRUE(document.at(object.member).is_object());
        EXPECT_EQ(keys_of(document.at(object.member)), object.keys);
    }
}

TEST(SeedManifest, StatesTheReleaseAndTheEngine) {
    const ordered_json document = manifest();
    const struct {
        const char* pointer;
        ordered_json value;
    } rows[] = {
        {"/schema", "ai.rizovozorez.vantrel-engine-seed/v2"},
        {"/product", "Vantrel Engine"},
        {"/version", VANTREL_PROJECT_VERSION},
        {"/build", 74},
        {"/channel", "stable"},
        {"/engine/folder", "VantrelEngine"},
        {"/engine/name", "Vantrel Engine"},
        {"/engine/context", "VantrelEngine/context.txt"},
        {"/engine/index", "VantrelEngine/index.html"},
        {"/engine/state_marker", 2},
        {"/engine/input",
         "One opening world description, then an open-ended instruction or the literal advance command on "
         "each "
         "running turn."},
        {"/engine/output",
         "One complete static Vantrel Engine page per accepted ignition, instruction, or advance."},
        {"/persistence/policy",
         "Keep exactly one current world in application data and resume it across launches."},
        {"/persistence/reset", "Explicit Reset atomically restores the bundled opening page."},
        {"/persistence/history",
         "No world library, named saves, import, export, or retained turn chronology."},
        {"/connection/service", "Vercel AI Gateway"},
        {"/connection/policy", "A live accepted Gateway validation is required before the engine runs."},
        {"/connection/credential_storage", "Operating-system credential vault"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pointer);
        EXPECT_EQ(document.at(ordered_json::json_pointer(row.pointer)), row.value);
    }
    // A number, not a text that reads as one.
    EXPECT_TRUE(document.at("build").is_number_unsigned());
    // The build the manifest states is the compiled application's own.
    auto config = parse_json(APP_CONFIG_JSON);
    ASSERT_TRUE(config.ok());
    const nlohmann::json* version = find_json_pointer(*config, "/version");
    const nlohmann::json* reader_build = find_json_pointer(*config, READER_BUILD_POINTER);
    ASSERT_NE(version, nullptr);
    ASSERT_NE(reader_build, nullptr);
    EXPECT_EQ(document.at("version").get<std::string>(), version->get<std::string>());
    EXPECT_EQ(std::to_string(document.at("build").get<std::uint64_t>()), reader_build->get<std::string>());
    for (const char* member : {"publisher", "institution", "source_snapshot"}) {
        SCOPED_TRACE(member);
        ASSERT_TRUE(document.at(member).is_string());
        EXPECT_FALSE(document.at(member).get<std::string>().empty());
    }
    const std::string snapshot = document.at("source_snapshot").get<std::string>();
    for (const char* fact : {"Vantrel Engine", VANTREL_PROJECT_VERSION, "build 74", "build 73", "2026-08-15"})
        EXPECT_NE(snapshot.find(fact), std::string::npos) << fact;
}

// The manifest names the seed's own paths.
TEST(SeedManifest, NamesTheCompiledSeedPaths) {
    const ordered_json document = manifest();
    EXPECT_EQ(document.at("/engine/folder"_json_pointer), SEED_PROGRAM_FOLDER);
    EXPECT_EQ(document.at("/engine/context"_json_pointer), SEED_CONTEXT_PATH);
    EXPECT_EQ(document.at("/engine/index"_json_pointer), SEED_INDEX_PATH);
}

}  // namespace
}  // namespace vantrel
