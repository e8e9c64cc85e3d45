#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/gateway_fixture.hpp"
#include "gateway/gateway_key.hpp"
#include "platform/crypto.hpp"
#include "runtime/engine_runtime.hpp"
#include "runtime/test_runtime.hpp"
#include "runtime/trusted_interaction.hpp"
#include "runtime/turn_coordination.hpp"
#include "runtime/turn_driver.hpp"
#include "seed/seed.hpp"
#include "support/gateway_double.hpp"
#include "support/scoped_environment.hpp"
#include "world_files/engine_contract.hpp"

// The runtime of the command tests: the state folder of TestRuntime, a real
// gateway client pointed at a loopback double, and the private credential
// store of tests/keyring/with_private_keyring.sh (the tests skip anywhere
// else, so none ever reaches the user's own store).
namespace vantrel::testing {

inline constexpr std::string_view SELECTED = "openai/gpt-5.6-terra";
inline constexpr std::string_view OTHER_MODEL = "openai/gpt-5.5";
// Keys the store takes; the double decides whether the gateway does.
inline constexpr std::string_view WORKING_KEY = "vck_working_key_0123456789";
inline constexpr std::string_view OTHER_KEY = "vck_another_key_9876543210";

// connection() of the wall start-up raises.
inline constexpr std::string_view MISSING_CREDENTIAL_WALL =
    "wall missing_credential: Connect a working Vercel AI Gateway key to continue";

inline constexpr std::string_view CHAT_PATH = "/v1/chat/completions";
inline constexpr std::string_view MODELS_PATH = "/v1/models";

// The connection check passing, and the gateway refusing the key.
inline ScriptedAnswer check_passes() { return reply("\"VANTREL_READY\""); }
inline ScriptedAnswer key_refused() {
    return ScriptedAnswer::json(401, R"({"error":{"message":"bad key"}})");
}

// "keyring", "bus-only" or "no-bus" under tests/keyring/with_private_keyring.sh;
// empty anywhere else, where no test may touch a store.
inline std::string_view private_store_mode() {
    const char* mode = std::getenv("VANTREL_TEST_SECRET_STORE");
    return mode != nullptr ? mode : "";
}

// The text with the state folder's path shown as "{state}", for expectations
// that name a file of the state folder.
inline std::string with_state_placeholder(std::string text, const std::filesystem::path& state_dir) {
    const std::string path = state_dir.string();
    for (std::size_t at; (at = text.find(path)) != std::string::npos;)
        text.replace(at, path.size(), "{state}");
    return text;
}

// The stored key, "none", or the read's error text.
inline std::string stored_key() {
    const auto read = read_gateway_key();
    if (!read.ok()) return render_app_error(read.error());
    return read.value() ? std::string(read.value()->view()) : std::string("none");
}

// Skips the test outside the private keyring.
#define SKIP_WITHOUT_PRIVATE_KEYRING()                         \
    if (::vantrel::testing::private_store_mode() != "keyring") \
    GTEST_SKIP()                                               \
        << "needs the private keyring of tests/keyring/with_private_keyring.sh (run it through ctest)"

// The real gateway client, pointed at the double through the environment.
inline GatewayClient client_of(ScopedEnvironment& environment, const GatewayDouble& gateway) {
    environment.without_proxies();
    environment.set("VANTREL_ENGINE_TEST_GATEWAY_ORIGIN", gateway.origin());
    auto client = build_gateway_client();
    if (!client.ok()) {
        ADD_FAILURE() << "cannot build the gateway client: " << render_app_error(client.error());
        std::abort();
    }
    return std::move(client).value();
}

// One runtime with its own state folder and gateway double. The credential
// store is the one private store of the test process: a test arranges the
// key it needs.
class CommandRuntime {
public:
    EngineRuntime& operator*() const { return *files.runtime; }
    EngineRuntime* operator->() const { return files.runtime.get(); }
    GatewayDouble& gateway() const { return *gateway_; }

    // Gateway requests made so far.
    std::size_t requests() const { return gateway_->requests().size(); }
    void answer_check(ScriptedAnswer answer) const {
        gateway_->enqueue(std::string(CHAT_PATH), std::move(answer));
    }

    // The connection state as one comparable text: "connected",
    // "disconnected", or "wall {kind}: {message}" (and " (connected)" should
    // the two ever show together).
    std::string connection() const {
        auto state = files.runtime->state.lock();
        if (!state->hard_wall) return state->connected ? "connected" : "disconnected";
        return "wall " + state->hard_wall->kind + ": " + state->hard_wall->message +
               (state->connected ? " (connected)" : "");
    }
    void set_connection(bool connected, std::optional<HardWall> wall) const {
        auto state = files.runtime->state.lock();
        state->connected = connected;
        state->hard_wall = std::move(wall);
    }

    // The settings' model and the model of the cached context ("none"), as one text.
    std::string models() const {
        auto state = files.runtime->state.lock();
        return state->settings.model + ", context " + (state->context ? state->context->model : "none");
    }

private:
    ScopedEnvironment environment_;
    std::unique_ptr<GatewayDouble> gateway_ = GatewayDouble::start();

public:
    TestRuntime files{client_of(environment_, *gateway_)};
};

inline void store_key(std::string_view key) { ASSERT_TRUE(save_gateway_key(key).ok()); }
inline void forget_key() { ASSERT_TRUE(delete_gateway_key().ok()); }

// An advance on the page with a fresh interaction id.
inline nlohmann::json advance_on(std::string_view page) {
    auto id = new_uuid_v4();
    if (!id.ok()) std::abort();
    return {{"kind", "advance"},
            {"page_kind", "world"},
            {"interaction_id", std::move(id).value()},
            {"base_revision", hash_page_revision(page)}};
}

// A turn of the turn driver on a thread of its own, an advance on the world
// page, held at its request (the gateway never answers it) until something
// cancels it. The key is stored and the engine connected for it.
class WaitingTurn {
public:
    explicit WaitingTurn(const CommandRuntime& runtime) {
        store_key(WORKING_KEY);
        runtime.set_connection(true, std::nullopt);
        ScriptedAnswer silent;
        silent.silent = true;
        runtime.answer_check(silent);
        const std::size_t before = runtime.requests();
        turn_ = std::async(std::launch::async,
                           [&runtime] { return run_interaction_turn(*runtime, advance_on(world_page())); });
        EXPECT_TRUE(runtime.gateway().wait_for_requests(before + 1, std::chrono::seconds(20)));
    }

    // The turn's answer once it has ended: its error text, or "" for a snapshot.
    std::string answer() { return error_text(turn_.get()); }

private:
    std::future<Result<RuntimeSnapshot>> turn_;
};

// The packaged seed, as the build installs it, below a resource folder.
inline void install_packaged_seed(const std::filesystem::path& resource_folder) {
    for (const CompiledSeedFile& file : compiled_seed_tree())
        write_test_file(resource_folder / "resources/seed" / file.path, file.bytes);
}

inline std::string compiled_seed_context() { return std::string(SEED_CONTEXT_TEXT); }

}  // namespace vantrel::testing
