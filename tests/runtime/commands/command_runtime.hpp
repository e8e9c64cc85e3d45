#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "files/engine_contract.hpp"
#include "gateway/gateway_fixture.hpp"
#include "gateway/gateway_key.hpp"
#include "runtime/engine_runtime.hpp"
#include "runtime/test_runtime.hpp"
#include "runtime/turn_coordination.hpp"
#include "seed/seed.hpp"
#include "support/gateway_double.hpp"
#include "support/scoped_environment.hpp"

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

// One runtime with its own state folder and gateway double. The credential
// store is the one private store of the test process: a test arranges the
// key it needs.
class CommandRuntime {
public:
    CommandRuntime() {
        environment_.without_proxies();
        environment_.set("VANTREL_ENGINE_TEST_GATEWAY_ORIGIN", gateway_->origin());
        auto client = build_gateway_client();
        auto folder = open_world_folder(files.world, files.gate);
        if (!client.ok() || !folder.ok()) {
            ADD_FAILURE() << "cannot build the runtime";
            std::abort();
        }
        files.runtime =
            std::make_unique<EngineRuntime>(std::move(folder).value(), std::move(client).value(),
                                            files.state_dir / "settings.json", files.gate, EngineState{});
        set_resources_ready(*files.runtime, true);
    }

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
    TestRuntime files;
};

inline void store_key(std::string_view key) { ASSERT_TRUE(save_gateway_key(key).ok()); }
inline void forget_key() { ASSERT_TRUE(delete_gateway_key().ok()); }

// A turn on a thread of its own that holds the permit and waits for its
// cancel signal, as a turn waits for the gateway's answer.
class WaitingTurn {
public:
    explicit WaitingTurn(EngineRuntime& runtime) : runtime_(runtime), thread_([this] { run(); }) {
        std::unique_lock lock(mutex_);
        began_changed_.wait(lock, [&] { return began_; });
    }
    ~WaitingTurn() {
        if (thread_.joinable()) thread_.join();
    }
    WaitingTurn(const WaitingTurn&) = delete;
    WaitingTurn& operator=(const WaitingTurn&) = delete;

    // Waits for the turn to end; whether it ended cancelled.
    bool ended_cancelled() {
        thread_.join();
        return ticket_ && !check_turn_not_cancelled(runtime_, *ticket_).ok();
    }

private:
    void run() {
        auto permit = take_turn_permit(runtime_);
        if (permit.ok()) ticket_ = begin_turn(runtime_, *permit);
        {
            std::lock_guard lock(mutex_);
            began_ = true;
        }
        began_changed_.notify_all();
        if (ticket_) ticket_->cancel_signal.wait_until(deadline_in(std::chrono::seconds(20)));
    }

    EngineRuntime& runtime_;
    std::optional<TurnTicket> ticket_;
    std::mutex mutex_;
    std::condition_variable began_changed_;
    bool began_ = false;
    std::thread thread_;
};

// The packaged seed, as the build installs it, below a resource folder.
inline void install_packaged_seed(const std::filesystem::path& resource_folder) {
    for (const CompiledSeedFile& file : compiled_seed_tree())
        write_test_file(resource_folder / "resources/seed" / file.path, file.bytes);
}

inline std::string compiled_seed_context() { return std::string(SEED_CONTEXT_TEXT); }

}  // namespace vantrel::testing
