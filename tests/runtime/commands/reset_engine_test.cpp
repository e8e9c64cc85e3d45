#include "runtime/reset_engine.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "gateway/engine_context.hpp"
#include "platform/file_faults.hpp"
#include "runtime/commands/command_runtime.hpp"
#include "runtime/turn_coordination.hpp"
#include "world_page/title_page.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CommandRuntime;
using testing::error_text;
using testing::world_page;
using testing::write_test_file;

// settings.json holding a chosen model and two applied interactions.
constexpr std::string_view SETTINGS_WITH_HISTORY =
    "{\n  \"schema_version\": 2,\n  \"model\": \"openai/gpt-5.5\",\n  \"recent_interactions\": [\n    "
    "\"id-1\",\n"
    "    \"id-2\"\n  ]\n}";
constexpr std::string_view SETTINGS_AFTER_RESET =
    "{\n  \"schema_version\": 2,\n  \"model\": \"openai/gpt-5.5\",\n  \"recent_interactions\": []\n}";

// A runtime whose settings remember two interactions under a chosen model.
struct ResetRuntime : CommandRuntime {
    ResetRuntime() {
        write_test_file(files.state_dir / "settings.json", SETTINGS_WITH_HISTORY);
        auto state = (**this).state.lock();
        state->settings.model = testing::OTHER_MODEL;
        state->settings.recent_interactions = {"id-1", "id-2"};
    }
};

TEST(ResetEngine, PutsTheTitlePageBackForgetsTheInteractionsAndKeepsTheConnection) {
    SKIP_WITHOUT_PRIVATE_KEYRING();
    testing::forget_key();
    struct Row {
        const char* name;
        std::string_view page;
        bool connected;
        std::optional<HardWall> wall;
    };
    const Row rows[] = {
        {"a world on display, connected", world_page(), true, std::nullopt},
        {"the title page already on display, behind the missing-credential wall", TITLE_PAGE_HTML, false,
         build_missing_credential_wall()},
        {"a world behind a model wall", world_page(), false,
         build_gateway_wall({"The selected model is unavailable", GatewayErrorKind::Model})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetRuntime runtime;
        write_test_file(runtime.files.world / "index.html", row.page);
        write_test_file(runtime.files.world / "VantrelEngine/index.html", row.page);
        runtime.set_connection(row.connected, row.wall);
        const std::string connection = runtime.connection();

        const auto answer = reset_engine(*runtime);
        ASSERT_TRUE(answer.ok()) << error_text(answer);
        EXPECT_EQ(answer->index_html, TITLE_PAGE_HTML);
        EXPECT_EQ(answer->model, testing::OTHER_MODEL);
        EXPECT_EQ(runtime.files.index(), TITLE_PAGE_HTML);
        EXPECT_EQ(runtime.files.program_view(), TITLE_PAGE_HTML);
        EXPECT_EQ(runtime.files.settings(), SETTINGS_AFTER_RESET);
        EXPECT_TRUE(fs::is_empty(runtime.files.world / "chronology"));
        EXPECT_EQ(runtime->epoch.load(), 1u);
        EXPECT_EQ(runtime.connection(), connection);
        auto state = runtime->state.lock();
        EXPECT_TRUE(state->settings.recent_interactions.empty());
        ASSERT_TRUE(state->context.has_value());
        EXPECT_EQ(
            state->context->messages,
            build_engine_context("VantrelEngine", testing::TEST_CONTRACT, testing::OTHER_MODEL).messages);
    }
}

// Each failure ends the command at once; what it leaves behind. "{state}" in
// an expected text stands for the state folder.
TEST(ResetEngine, AFailureChangesOnlyWhatItsStepReached) {
    SKIP_WITHOUT_PRIVATE_KEYRING();
    testing::forget_key();
    const std::string missing_wall(testing::MISSING_CREDENTIAL_WALL);
    struct Row {
        const char* name;
        std::function<void(const ResetRuntime&)> arrange;
        std::vector<FileFault> faults;
        std::string error;
        std::uint64_t epoch;
        std::string connection;
    };
    const Row rows[] = {
        {"resources not validated",
         [](const ResetRuntime& r) { set_resources_ready(*r, false); },
         {},
         std::string(RESOURCES_NOT_READY),
         0,
         missing_wall},
        {"the contract's context missing",
         [](const ResetRuntime& r) { fs::remove(r.files.world / "VantrelEngine/context.txt"); },
         {},
         "Vantrel Engine is missing context.txt",
         1,
         missing_wall},
        // Refused at its first write, the commit has nothing to roll back: the
        // answer names the refusal once.
        {"the commit refused by the compatibility gate",
         [](const ResetRuntime& r) { r.files.refuse_writes(); },
         {},
         testing::refused_write_text(),
         1,
         "wall local_state: " + testing::refused_write_text()},
        {"settings.json that cannot be replaced after the pages were",
         [](const ResetRuntime&) {},
         {{FileCall::Rename, 1, EIO, false, "settings.json"}},
         "Vantrel Engine could not preserve its local state: filesystem error: could not replace "
         "{state}/settings.json: Input/output error",
         1,
         "wall local_state: Vantrel Engine could not preserve its local state: filesystem error: could not "
         "replace {state}/settings.json: Input/output error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetRuntime runtime;
        runtime.set_connection(false, build_missing_credential_wall());
        row.arrange(runtime);
        const auto disk = runtime.files.disk();

        std::string answered;
        {
            const ScopedFileFaults faults(row.faults);
            answered = error_text(reset_engine(*runtime));
        }
        EXPECT_EQ(testing::with_state_placeholder(answered, runtime.files.state_dir), row.error);
        EXPECT_EQ(runtime.files.disk(), disk);
        EXPECT_EQ(runtime->epoch.load(), row.epoch);
        EXPECT_EQ(testing::with_state_placeholder(runtime.connection(), runtime.files.state_dir),
                  row.connection);
        EXPECT_EQ(runtime.models(), "openai/gpt-5.5, context none");
        EXPECT_EQ(runtime->state.lock()->settings.recent_interactions.size(), 2u);
        EXPECT_TRUE(take_turn_permit(*runtime).ok());
    }
}

// Before any bootstrap a reset refuses at once and leaves a working turn alone.
TEST(ResetEngine, WithResourcesUnvalidatedLeavesAWorkingTurnAlone) {
    SKIP_WITHOUT_PRIVATE_KEYRING();
    ResetRuntime runtime;
    set_resources_ready(*runtime, false);
    auto permit = take_turn_permit(*runtime);
    ASSERT_TRUE(permit.ok());
    const TurnTicket ticket = begin_turn(*runtime, *permit);
    EXPECT_EQ(error_text(reset_engine(*runtime)), RESOURCES_NOT_READY);
    EXPECT_TRUE(check_turn_not_cancelled(*runtime, ticket).ok());
}

TEST(ResetEngine, CancelsAWorkingTurnAndWaitsForIt) {
    SKIP_WITHOUT_PRIVATE_KEYRING();
    ResetRuntime runtime;
    testing::WaitingTurn turn(runtime);
    const auto answer = reset_engine(*runtime);
    EXPECT_EQ(turn.answer(), "gateway error: The turn was cancelled");
    ASSERT_TRUE(answer.ok()) << error_text(answer);
    EXPECT_EQ(answer->index_html, TITLE_PAGE_HTML);
}

}  // namespace
}  // namespace vantrel
