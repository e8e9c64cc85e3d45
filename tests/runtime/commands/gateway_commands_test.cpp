#include "runtime/gateway_commands.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "gateway/engine_context.hpp"
#include "platform/file_faults.hpp"
#include "runtime/commands/command_runtime.hpp"
#include "runtime/model_commands.hpp"
#include "runtime/turn_coordination.hpp"
#include "world_page/text.hpp"

namespace vantrel {
namespace {

using testing::check_passes;
using testing::CommandRuntime;
using testing::error_text;
using testing::key_refused;
using testing::ScriptedAnswer;
using testing::stored_key;
using testing::write_test_file;

constexpr std::string_view INVALID_KEY = "Enter a valid Vercel AI Gateway key";
constexpr std::string_view NOT_OFFERED = "That model is not available in Vantrel Engine";
constexpr std::string_view BAD_MODEL_ID = "Choose a valid Vercel provider/model identifier";
const std::string REFUSED_KEY = "Vercel AI Gateway rejected this key";
const std::string AUTHENTICATION_WALL = "wall authentication: " + REFUSED_KEY;

// The model settings.json names.
std::string model_on_disk(const CommandRuntime& runtime) {
    const std::string settings = runtime.files.settings();
    const std::string marker = "\"model\": \"";
    const auto start = settings.find(marker);
    if (start == std::string::npos) return "none";
    const auto end = settings.find('"', start + marker.size());
    return settings.substr(start + marker.size(), end - start - marker.size());
}

// An ASCII key of the given length: the store holds at most 1,280 UTF-16
// code units, the key validator allows 4,096 bytes.
std::string long_key(std::size_t bytes) { return "vck_" + std::string(bytes - 4, 'k'); }

// Where the engine stands before the command.
enum class Before {
    NoKey,      // nothing stored, the missing-credential wall
    Connected,  // WORKING_KEY stored, connected without a wall
    ModelWall,  // WORKING_KEY stored, a model wall
};

void arrange(const CommandRuntime& runtime, Before before) {
    if (before == Before::NoKey) {
        testing::forget_key();
        runtime.set_connection(false, build_missing_credential_wall());
        return;
    }
    testing::store_key(testing::WORKING_KEY);
    if (before == Before::Connected)
        runtime.set_connection(true, std::nullopt);
    else
        runtime.set_connection(
            false, build_gateway_wall({"The selected model is unavailable", GatewayErrorKind::Model}));
}

std::string wall_of(Before before) {
    switch (before) {
        case Before::NoKey:
            return std::string(testing::MISSING_CREDENTIAL_WALL);
        case Before::Connected:
            return "connected";
        case Before::ModelWall:
            return "wall model: The selected model is unavailable";
    }
    return {};
}

// connect_gateway over the engine's states and the gateway's answers.
// "{state}" in an expected error or connection stands for the state folder.
TEST(ConnectGateway, StoresAKeyOnlyAfterAPassedCheck) {
    SKIP_WITHOUT_PRIVATE_KEYRING();
    const std::string working(testing::WORKING_KEY);
    const std::string other(testing::OTHER_KEY);
    const std::string not_preserved(LOCAL_STATE_NOT_PRESERVED);
    const std::string over_limit =
        "credential storage error: Attribute 'password encoded as UTF-16' is longer than platform limit of "
        "2560 chars";
    struct Row {
        const char* name;
        Before before;
        std::string key;
        std::optional<std::string> model;
        std::optional<ScriptedAnswer> answer;
        std::vector<FileFault> faults;
        // Empty when the answer is a snapshot.
        std::string error;
        std::string connection;
        std::string stored;
        std::string model_after;
        std::string context_after;
    };
    const Row rows[] = {
        {"a first key with a model in blanks",
         Before::NoKey,
         other,
         " openai/gpt-5.5\t",
         check_passes(),
         {},
         "",
         "connected",
         other,
         "openai/gpt-5.5",
         "openai/gpt-5.5"},
        {"a key in blanks, stored trimmed, for the selected model",
         Before::ModelWall,
         "  " + other + "\n",
         std::nullopt,
         check_passes(),
         {},
         "",
         "connected",
         other,
         "openai/gpt-5.6-terra",
         "openai/gpt-5.6-terra"},
        {"a wrong key while a stored key works: still connected",
         Before::Connected,
         other,
         std::nullopt,
         key_refused(),
         {},
         "gateway error: " + REFUSED_KEY,
         "connected",
         working,
         "openai/gpt-5.6-terra",
         "none"},
        {"a wrong key behind the missing-credential wall: its wall",
         Before::NoKey,
         other,
         std::nullopt,
         key_refused(),
         {},
         "",
         AUTHENTICATION_WALL,
         "none",
         "openai/gpt-5.6-terra",
         "none"},
        {"a wrong key behind another wall: its wall",
         Before::ModelWall,
         other,
         std::nullopt,
         key_refused(),
         {},
         "",
         AUTHENTICATION_WALL,
         working,
         "openai/gpt-5.6-terra",
         "none"},
        {"a key of 15 bytes: refused before any request",
         Before::NoKey,
         long_key(15),
         std::nullopt,
         std::nullopt,
         {},
         std::string(INVALID_KEY),
         wall_of(Before::NoKey),
         "none",
         "openai/gpt-5.6-terra",
         "none"},
        {"a model not offered: refused before the key is looked at",
         Before::Connected,
         long_key(15),
         "openai/gpt-4o",
         std::nullopt,
         {},
         std::string(NOT_OFFERED),
         "connected",
         working,
         "openai/gpt-5.6-terra",
         "none"},
        {"a malformed model",
         Before::Connected,
         other,
         "gpt-5.5",
         std::nullopt,
         {},
         std::string(BAD_MODEL_ID),
         "connected",
         working,
         "openai/gpt-5.6-terra",
         "none"},
        {"a key over the store's limit: the previous key put back",
         Before::Connected,
         long_key(1281),
         "openai/gpt-5.5",
         check_passes(),
         {},
         not_preserved + over_limit,
         "wall local_state: " + not_preserved + over_limit,
         working,
         "openai/gpt-5.6-terra",
         "none"},
        {"settings that cannot be saved: the new key removed again",
         Before::NoKey,
         other,
         "openai/gpt-5.5",
         check_passes(),
         {{FileCall::Rename, 1, EIO, false, "settings.json"}},
         not_preserved + "filesystem error: could not replace {state}/settings.json: Input/output error",
         "wall local_state: " + not_preserved +
             "filesystem error: could not replace {state}/settings.json: Input/output error",
         "none",
         "openai/gpt-5.6-terra",
         "none"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CommandRuntime runtime;
        arrange(runtime, row.before);
        if (row.answer) runtime.answer_check(*row.answer);

        std::optional<Result<RuntimeSnapshot>> answer;
        {
            const ScopedFileFaults faults(row.faults);
            answer = connect_gateway(*runtime, SecretText(row.key), row.model);
        }
        EXPECT_EQ(testing::with_state_placeholder(error_text(*answer), runtime.files.state_dir), row.error);
        if (row.error.empty()) {
            EXPECT_EQ(answer->value().connected, row.connection == "connected");
        }
        EXPECT_EQ(testing::with_state_placeholder(runtime.connection(), runtime.files.state_dir),
                  row.connection);
        EXPECT_EQ(stored_key(), row.stored);
        EXPECT_EQ(model_on_disk(runtime), row.model_after);
        EXPECT_EQ(runtime.models(), row.model_after + ", context " + row.context_after);
        // The permit was returned.
        EXPECT_TRUE(take_turn_permit(*runtime).ok());
        const auto requests = runtime.gateway().requests();
        ASSERT_EQ(requests.size(), row.answer ? 1u : 0u);
        if (row.answer) {
            // The check used the trimmed key and the chosen model.
            EXPECT_NE(
                requests[0].head.find("Bearer " + std::string(trim_unicode_whitespace(row.key)) + "\r\n"),
                std::string::npos);
            EXPECT_NE(requests[0].body.find("\"model\":\"" +
                                            std::string(trim_unicode_whitespace(
                                                row.model.value_or(std::string(testing::SELECTED)))) +
                                            "\""),
                      std::string::npos);
        }
    }
}

// retry_gateway and disconnect_gateway over the engine's states.
TEST(RetryAndDisconnectGateway, SettleTheConnectionWithTheStoredKey) {
    SKIP_WITHOUT_PRIVATE_KEYRING();
    const std::string working(testing::WORKING_KEY);
    struct Row {
        const char* name;
        std::function<Result<RuntimeSnapshot>(EngineRuntime&)> command;
        Before before;
        std::optional<ScriptedAnswer> answer;
        std::string connection;
        std::string stored;
        std::string context_after;
    };
    const Row rows[] = {
        {"retry without a key: the missing-credential wall, no request", retry_gateway, Before::NoKey,
         std::nullopt, wall_of(Before::NoKey), "none", "none"},
        {"retry refused by the gateway: its wall", retry_gateway, Before::Connected, key_refused(),
         AUTHENTICATION_WALL, working, "none"},
        {"retry passing: connected, the context made", retry_gateway, Before::ModelWall, check_passes(),
         "connected", working, "openai/gpt-5.6-terra"},
        {"disconnect: the key deleted, the missing-credential wall", disconnect_gateway, Before::Connected,
         std::nullopt, wall_of(Before::NoKey), "none", "none"},
        {"disconnect without a key: the same", disconnect_gateway, Before::NoKey, std::nullopt,
         wall_of(Before::NoKey), "none", "none"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CommandRuntime runtime;
        arrange(runtime, row.before);
        if (row.answer) runtime.answer_check(*row.answer);
        const auto answer = row.command(*runtime);
        ASSERT_TRUE(answer.ok()) << error_text(answer);
        EXPECT_EQ(answer->connected, row.connection == "connected");
        EXPECT_EQ(answer->has_credential, row.stored != "none");
        EXPECT_EQ(runtime.connection(), row.connection);
        EXPECT_EQ(stored_key(), row.stored);
        EXPECT_EQ(runtime.models(), "openai/gpt-5.6-terra, context " + row.context_after);
        EXPECT_EQ(runtime.requests(), row.answer ? 1u : 0u);
    }
}

TEST(DisconnectGateway, RefusedByTheCompatibilityGateKeepsTheKey) {
    SKIP_WITHOUT_PRIVATE_KEYRING();
    CommandRuntime runtime;
    arrange(runtime, Before::Connected);
    runtime.files.refuse_writes();
    EXPECT_EQ(error_text(disconnect_gateway(*runtime)), testing::refused_write_text());
    EXPECT_EQ(stored_key(), testing::WORKING_KEY);
    EXPECT_EQ(runtime.connection(), "connected");
}

// Every command that refuses while the permit is taken, or while the
// resources are not validated, changes nothing and sends nothing.
TEST(ConnectionAndModelCommands, RefuseWhileBusyOrBeforeBootstrapAndChangeNothing) {
    SKIP_WITHOUT_PRIVATE_KEYRING();
    const SecretText key(testing::OTHER_KEY);
    const std::pair<const char*, std::function<Result<RuntimeSnapshot>(EngineRuntime&)>> commands[] = {
        {"connect_gateway", [&](EngineRuntime& r) { return connect_gateway(r, key, std::nullopt); }},
        {"retry_gateway", retry_gateway},
        {"disconnect_gateway", disconnect_gateway},
        {"set_model", [](EngineRuntime& r) { return set_model(r, "openai/gpt-5.5"); }},
    };
    for (const auto& [name, command] : commands) {
        for (const bool busy : {true, false}) {
            SCOPED_TRACE(std::string(name) + (busy ? " while busy" : " before bootstrap"));
            CommandRuntime runtime;
            arrange(runtime, Before::Connected);
            runtime.gateway().set_fallback(check_passes());
            const auto disk = runtime.files.disk();
            std::optional<Result<TurnPermit>> holder;
            if (busy)
                holder.emplace(take_turn_permit(*runtime));
            else
                set_resources_ready(*runtime, false);
            EXPECT_EQ(error_text(command(*runtime)), busy ? ALREADY_WORKING : RESOURCES_NOT_READY);
            EXPECT_EQ(runtime.files.disk(), disk);
            EXPECT_EQ(runtime.connection(), "connected");
            EXPECT_EQ(stored_key(), testing::WORKING_KEY);
            EXPECT_EQ(runtime->epoch.load(), 0u);
            EXPECT_EQ(runtime.requests(), 0u);
        }
    }
}

}  // namespace
}  // namespace vantrel
