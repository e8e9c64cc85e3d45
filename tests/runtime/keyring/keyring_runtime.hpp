#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "gateway/gateway_key.hpp"
#include "runtime/test_runtime.hpp"

namespace vantrel::testing {

// "keyring", "bus-only" or "no-bus" under tests/keyring/with_private_keyring.sh;
// empty anywhere else, where no test may touch a store.
inline std::string secret_store_mode() {
    const char* mode = std::getenv("VANTREL_TEST_SECRET_STORE");
    return mode == nullptr ? std::string() : std::string(mode);
}

inline constexpr std::string_view TEST_GATEWAY_KEY = "vck_runtime_test_key_7Lm2Xp9R";

// A test runtime over a private keyring holding no key yet.
class KeyringRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        if (secret_store_mode() != "keyring")
            GTEST_SKIP() << "needs the private keyring of tests/keyring/with_private_keyring.sh (run it through ctest)";
    }

    static void store_test_key() { ASSERT_TRUE(save_gateway_key(TEST_GATEWAY_KEY).ok()); }

    TestRuntime runtime;
};

}  // namespace vantrel::testing
