#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/gateway_client.hpp"
#include "gateway/gateway_key.hpp"
#include "platform/crypto.hpp"
#include "runtime/connection_state.hpp"
#include "runtime/test_runtime.hpp"
#include "runtime/trusted_interaction.hpp"
#include "state/diagnostics_log.hpp"
#include "support/chat_answers.hpp"
#include "support/gateway_double.hpp"
#include "support/scoped_environment.hpp"

// Runtimes whose steps read the stored gateway key, over a private keyring;
// and runtimes whose turns reach a loopback gateway double.
namespace vantrel::testing {

// "keyring", "bus-only" or "no-bus" under tests/keyring/with_private_keyring.sh;
// empty anywhere else, where no test may touch a store.
inline std::string secret_store_mode() {
    const char* mode = std::getenv("VANTREL_TEST_SECRET_STORE");
    return mode == nullptr ? std::string() : std::string(mode);
}

inline constexpr std::string_view TEST_GATEWAY_KEY = "vck_runtime_test_key_7Lm2Xp9R";

inline void skip_without_private_keyring() {
    if (secret_store_mode() != "keyring")
        GTEST_SKIP()
            << "needs the private keyring of tests/keyring/with_private_keyring.sh (run it through ctest)";
}

// A test runtime over a private keyring holding no key yet.
class KeyringRuntime : public ::testing::Test {
protected:
    void SetUp() override { skip_without_private_keyring(); }

    static void store_test_key() { ASSERT_TRUE(save_gateway_key(TEST_GATEWAY_KEY).ok()); }

    TestRuntime runtime;
};

// The diagnostics log of this test process. It is fixed once per process, so
// it lives in a folder of its own for as long as the process; each test finds
// its own lines by the fresh interaction ids it used.
inline std::filesystem::path process_log_path() {
    struct ProcessLog {
        TempFolder folder{memory_folder()};
        std::filesystem::path settings = folder / "state-v2" / "settings.json";
        ProcessLog() {
            open_diagnostics_log(settings, write_test_gate(folder / "state-v2", stamped_state_record()));
        }
    };
    static const ProcessLog log;
    return log.settings.parent_path() / DIAGNOSTICS_LOG_NAME;
}

// The log's lines that mention the text, each parsed.
inline std::vector<nlohmann::json> log_lines_with(std::string_view text) {
    std::vector<nlohmann::json> lines;
    const std::string log = bytes_or_empty(process_log_path());
    for (std::size_t start = 0; start < log.size();) {
        const std::size_t end = log.find('\n', start);
        const std::string_view line = std::string_view(log).substr(start, end - start);
        if (line.find(text) != std::string_view::npos) lines.push_back(nlohmann::json::parse(line));
        start = end == std::string::npos ? log.size() : end + 1;
    }
    return lines;
}

inline std::string fresh_interaction_id() {
    auto id = new_uuid_v4();
    if (!id.ok()) std::abort();
    return std::move(id).value();
}

// An advance on the test runtime's world page, with a fresh id.
inline nlohmann::json advance_interaction(std::string id = fresh_interaction_id()) {
    return {{"kind", "advance"},
            {"page_kind", "world"},
            {"interaction_id", std::move(id)},
            {"base_revision", hash_page_revision(world_page())}};
}

// A test runtime whose gateway client is the real one, pointed at a fresh
// loopback double; the key is stored and the gateway connected, as after a
// successful bootstrap.
class TurnRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        skip_without_private_keyring();
        if (IsSkipped()) return;
        process_log_path();
        environment_.without_proxies();
        environment_.set("VANTREL_ENGINE_TEST_GATEWAY_ORIGIN", gateway->origin());
        auto client = build_gateway_client();
        ASSERT_TRUE(client.ok()) << render_app_error(client.error());
        test_.emplace(std::move(client).value());
        ASSERT_TRUE(save_gateway_key(TEST_GATEWAY_KEY).ok());
        set_connection_state(engine(), true, std::nullopt);
    }

    EngineRuntime& engine() { return **test_; }
    TestRuntime& files() { return *test_; }

    std::unique_ptr<GatewayDouble> gateway = GatewayDouble::start();

private:
    ScopedEnvironment environment_;
    std::optional<TestRuntime> test_;
};

}  // namespace vantrel::testing
