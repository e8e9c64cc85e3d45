#include "runtime/model_commands.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/file_faults.hpp"
#include "runtime/commands/command_runtime.hpp"
#include "runtime/turn_coordination.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::check_passes;
using testing::CommandRuntime;
using testing::error_text;
using testing::ScriptedAnswer;

const std::string MISSING_WALL(testing::MISSING_CREDENTIAL_WALL);
const std::string MODEL_WALL = "wall model: The selected model is unavailable";

// What set_model leaves: the engine's state and the disk, as one text.
std::string model_state(const CommandRuntime& runtime) {
    const std::string settings = runtime.files.settings();
    const bool on_disk =
        settings.find("\"model\": \"" + runtime->state.lock()->settings.model + "\"") != std::string::npos;
    return runtime.models() + (on_disk ? "" : " (not on disk)") + ", " + runtime.connection() + ", epoch " +
           std::to_string(runtime->epoch.load());
}

TEST(SetModel, ChecksTheModelWithTheStoredKeyBeforeSavingIt) {
    SKIP_WITHOUT_PRIVATE_KEYRING();
    const std::string not_preserved(LOCAL_STATE_NOT_PRESERVED);
    struct Row {
        const char* name;
        bool key_stored;
        std::string wall_before;  // "connected", or MISSING_WALL / MODEL_WALL
        std::string model;
        std::optional<ScriptedAnswer> answer;
        std::function<void(const CommandRuntime&)> arrange;
        std::vector<FileFault> faults;
        std::string error;
        std::string state_after;
    };
    const Row rows[] = {
        {"a model not offered: refused before the epoch moves",
         true,
         "connected",
         "openai/gpt-4o",
         std::nullopt,
         {},
         {},
         "That model is not available in Vantrel Engine",
         "openai/gpt-5.6-terra, context none, connected, epoch 0"},
        {"a leading blank: refused, not trimmed",
         true,
         "connected",
         " openai/gpt-5.5",
         std::nullopt,
         {},
         {},
         "Choose a valid Vercel provider/model identifier",
         "openai/gpt-5.6-terra, context none, connected, epoch 0"},
        {"no key: saved behind the wall, no request",
         false,
         MISSING_WALL,
         "openai/gpt-5.5",
         std::nullopt,
         {},
         {},
         "",
         "openai/gpt-5.5, context openai/gpt-5.5, " + MISSING_WALL + ", epoch 1"},
        {"a model wall cleared by a model the gateway accepts",
         true,
         MODEL_WALL,
         "openai/gpt-5.6-luna",
         check_passes(),
         {},
         {},
         "",
         "openai/gpt-5.6-luna, context openai/gpt-5.6-luna, connected, epoch 1"},
        {"the selected model again: checked and saved",
         true,
         "connected",
         "openai/gpt-5.6-terra",
         check_passes(),
         {},
         {},
         "",
         "openai/gpt-5.6-terra, context openai/gpt-5.6-terra, connected, epoch 1"},
        {"a model the gateway refuses: an error, nothing changed",
         true,
         "connected",
         "openai/gpt-5.5",
         ScriptedAnswer::json(404, "{}"),
         {},
         {},
         "gateway error: The selected model is unavailable or rejected this request",
         "openai/gpt-5.6-terra, context none, connected, epoch 1"},
        {"the contract missing",
         false,
         MISSING_WALL,
         "openai/gpt-5.5",
         std::nullopt,
         [](const CommandRuntime& r) { fs::remove(r.files.world / "VantrelEngine/context.txt"); },
         {},
         "Vantrel Engine is missing context.txt",
         "openai/gpt-5.6-terra, context none, " + MISSING_WALL + ", epoch 1"},
        {"settings that cannot be saved: the local-state wall",
         true,
         "connected",
         "openai/gpt-5.5",
         check_passes(),
         {},
         {{FileCall::Rename, 1, EIO, false, "settings.json"}},
         not_preserved + "filesystem error: could not replace {state}/settings.json: Input/output error",
         "openai/gpt-5.6-terra, context none, wall local_state: " + not_preserved +
             "filesystem error: could not replace {state}/settings.json: Input/output error, epoch 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CommandRuntime runtime;
        if (row.key_stored)
            testing::store_key(testing::WORKING_KEY);
        else
            testing::forget_key();
        if (row.wall_before == "connected")
            runtime.set_connection(true, std::nullopt);
        else if (row.wall_before == MODEL_WALL)
            runtime.set_connection(
                false, build_gateway_wall({"The selected model is unavailable", GatewayErrorKind::Model}));
        else
            runtime.set_connection(false, build_missing_credential_wall());
        if (row.arrange) row.arrange(runtime);
        if (row.answer) runtime.answer_check(*row.answer);

        std::optional<Result<RuntimeSnapshot>> answer;
        {
            const ScopedFileFaults faults(row.faults);
            answer = set_model(*runtime, row.model);
        }
        EXPECT_EQ(testing::with_state_placeholder(error_text(*answer), runtime.files.state_dir), row.error);
        EXPECT_EQ(testing::with_state_placeholder(model_state(runtime), runtime.files.state_dir),
                  row.state_after);
        // The permit was returned.
        EXPECT_TRUE(take_turn_permit(*runtime).ok());
        const auto requests = runtime.gateway().requests();
        ASSERT_EQ(requests.size(), row.answer ? 1u : 0u);
        if (row.answer) {
            EXPECT_NE(requests[0].body.find("\"model\":\"" + row.model + "\""), std::string::npos);
        }
    }
}

// The list the shell shows: the four offered models in their order, the
// catalogue adding only context windows.
TEST(ListModels, GivesTheOfferedModelsTheCatalogueContextWindows) {
    CommandRuntime runtime;
    runtime.gateway().enqueue(std::string(testing::MODELS_PATH), ScriptedAnswer::json(200, R"({"data":[
        {"id":"openai/gpt-5.6-sol","type":"language","name":"Sol"},
        {"id":"openai/gpt-5.6-sol","type":"language","context_window":999},
        {"id":"openai/gpt-5.6-terra","type":"language","context_window":272000},
        {"id":"openai/gpt-5.6-luna","type":"embedding","context_window":8000},
        {"id":"openai/gpt-5.5","type":"language","name":"Five","context_window":400000},
        {"id":"other/model","type":"language","context_window":1}
    ]})"));
    EXPECT_EQ(
        serialize_model_list(list_models(*runtime)),
        R"json([{"id":"openai/gpt-5.6-sol","name":"GPT-5.6 Sol (imaginative)","context_window":null},)json"
        R"json({"id":"openai/gpt-5.6-terra","name":"GPT-5.6 Terra (balanced)","context_window":272000},)json"
        R"json({"id":"openai/gpt-5.6-luna","name":"GPT-5.6 Luna (affordable)","context_window":null},)json"
        R"json({"id":"openai/gpt-5.5","name":"GPT-5.5 (frontier)","context_window":400000}])json");
}

// Whatever goes wrong with the catalogue, the answer is the four models
// without context windows; a slow catalogue is given up at the deadline.
TEST(ListModels, AnyCatalogueFailureGivesNoContextWindows) {
    const std::string windows =
        R"({"data":[{"id":"openai/gpt-5.5","type":"language","context_window":400000}]})";
    ScriptedAnswer slow = ScriptedAnswer::json(200, windows);
    slow.delay = 3s;
    ScriptedAnswer silent;
    silent.silent = true;
    const std::pair<const char*, ScriptedAnswer> rows[] = {
        {"answering after the deadline", slow},
        {"never answering", silent},
        {"a refused status", ScriptedAnswer::json(500, windows)},
        {"not JSON", ScriptedAnswer::json(200, "{\"data\":[")},
        {"data not an array", ScriptedAnswer::json(200, R"({"data":{"id":"openai/gpt-5.5"}})")},
    };
    std::vector<ModelDescriptor> without_windows;
    for (const OfferedModel& model : OFFERED_MODELS)
        without_windows.push_back({std::string(model.id), std::string(model.name), std::nullopt});
    for (const auto& [name, answer] : rows) {
        SCOPED_TRACE(name);
        CommandRuntime runtime;
        runtime.gateway().enqueue(std::string(testing::MODELS_PATH), answer);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(list_models_until(runtime->gateway, started + 200ms), without_windows);
        // Given up long before the slow answer would have come.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    }
}

}  // namespace
}  // namespace vantrel
