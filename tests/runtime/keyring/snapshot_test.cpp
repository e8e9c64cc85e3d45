#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "keyring_runtime.hpp"
#include "platform/json.hpp"
#include "runtime/runtime_snapshot.hpp"
#include "runtime/trusted_interaction.hpp"
#include "world_page/display_page.hpp"
#include "world_page/frame_bridge.hpp"
#include "world_page/title_page.hpp"

// The snapshot as the shell receives it, built from a runtime over real files
// and a private credential store.
namespace vantrel {
namespace {

using testing::error_text;
using testing::KeyringRuntime;
using testing::write_test_file;

UtcTime whole_second_wall_time() {
    using namespace std::chrono;
    return sys_days{year{2026} / January / 2} + hours{3} + minutes{4} + seconds{5};
}

using RuntimeSnapshotBuild = KeyringRuntime;

TEST_F(RuntimeSnapshotBuild, RuntimeStateWritesTheStoredPageTheWallAndTheRevisionOfTheStoredPage) {
    // The title page: a stored page the display check accepts. Its text is
    // quoted here by the JSON library, a writer of its own.
    write_test_file(runtime.world / "index.html", TITLE_PAGE_HTML);
    const HardWall wall = build_missing_credential_wall(whole_second_wall_time());
    runtime->state.lock()->hard_wall = wall;

    const auto json = runtime_state(*runtime);
    ASSERT_TRUE(json.ok()) << error_text(json);
    const auto display = assemble_display_page(TITLE_PAGE_HTML, FRAME_BRIDGE_SCRIPT);
    ASSERT_TRUE(display.ok());
    EXPECT_EQ(
        *json,
        R"({"model":"openai/gpt-5.6-terra","connected":false,"has_credential":false,)"
        R"("connection_error":"Connect a working Vercel AI Gateway key to continue",)"
        R"("hard_wall":{"kind":"missing_credential","message":"Connect a working Vercel AI Gateway key to continue",)"
        R"("occurred_at":"2026-01-02T03:04:05Z"},)"
        R"("revision":")" +
            hash_page_revision(TITLE_PAGE_HTML) +
            R"(",)"
            R"("index_html":)" +
            json_quoted(TITLE_PAGE_HTML) +
            ","
            R"("rendered_index_html":)" +
            json_quoted(*display) + "}");
}

TEST_F(RuntimeSnapshotBuild, CarriesTheStateTheStoreAndBothPages) {
    store_test_key();
    {
        auto state = runtime->state.lock();
        state->connected = true;
        state->settings.model = "openai/gpt-5.6-luna";
    }
    const auto snapshot = build_runtime_snapshot(*runtime);
    ASSERT_TRUE(snapshot.ok()) << error_text(snapshot);
    EXPECT_EQ(snapshot->model, "openai/gpt-5.6-luna");
    EXPECT_TRUE(snapshot->connected);
    EXPECT_TRUE(snapshot->has_credential);
    EXPECT_FALSE(snapshot->connection_error.has_value());
    EXPECT_FALSE(snapshot->hard_wall.has_value());
    EXPECT_EQ(snapshot->index_html, testing::world_page());
    EXPECT_EQ(snapshot->revision, hash_page_revision(testing::world_page()));
    EXPECT_NE(snapshot->revision, hash_page_revision(snapshot->rendered_index_html));
    EXPECT_EQ(snapshot->rendered_index_html,
              assemble_display_page(testing::world_page(), FRAME_BRIDGE_SCRIPT).value());
}

TEST_F(RuntimeSnapshotBuild, RefusesUntilTheResourcesAreReadyAndPassesOnPageErrors) {
    set_resources_ready(*runtime, false);
    EXPECT_EQ(error_text(runtime_state(*runtime)),
              "Vantrel Engine is unavailable because packaged resources have not completed validation");

    set_resources_ready(*runtime, true);
    write_test_file(runtime.world / "index.html", "<p>no doctype</p>");
    EXPECT_EQ(error_text(runtime_state(*runtime)), "Model output must begin with <!doctype html>");
    std::filesystem::remove(runtime.world / "index.html");
    EXPECT_EQ(error_text(runtime_state(*runtime)), error_text(read_world_index(runtime->world_folder)));
}

// Every thread reaches the store through one kept connection: reads on
// several threads at once, while another thread stores the key again and
// takes snapshots, each answer the key, never an error or another text.
TEST_F(RuntimeSnapshotBuild, ThreadsShareTheStoreConnection) {
    store_test_key();
    std::atomic<bool> done = false;
    std::atomic<int> reads = 0;
    std::atomic<int> wrong = 0;
    std::array<std::thread, 4> readers;
    for (std::thread& reader : readers) {
        reader = std::thread([&] {
            while (!done) {
                const auto key = read_gateway_key();
                if (!key.ok() || !*key || key->value().view() != testing::TEST_GATEWAY_KEY) ++wrong;
                ++reads;
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        store_test_key();
        const auto snapshot = build_runtime_snapshot(*runtime);
        EXPECT_TRUE(snapshot.ok() && snapshot->has_credential);
    }
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(reads, 0);
}

// Runs only where the store cannot be reached (with a bus but no provider, or
// with no bus at all).
TEST(UnreachableSecretService, TheSnapshotReadsAFailingStoreAsNoKeyAndKeepsTheWall) {
    const std::string mode = testing::secret_store_mode();
    if (mode != "bus-only" && mode != "no-bus")
        GTEST_SKIP() << "runs only under tests/keyring/with_private_keyring.sh --bus-only or --no-bus";
    testing::TestRuntime runtime;
    const HardWall wall =
        build_gateway_wall({"The Gateway rate limit was reached", GatewayErrorKind::RateLimit});
    runtime->state.lock()->hard_wall = wall;

    const auto snapshot = build_runtime_snapshot(*runtime);
    ASSERT_TRUE(snapshot.ok()) << error_text(snapshot);
    EXPECT_FALSE(snapshot->has_credential);
    EXPECT_EQ(snapshot->hard_wall, wall);
    EXPECT_EQ(snapshot->connection_error, wall.message);
}

}  // namespace
}  // namespace vantrel
