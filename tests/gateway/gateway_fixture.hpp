#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "gateway/gateway_client.hpp"
#include "support/gateway_double.hpp"
#include "support/scoped_environment.hpp"

namespace vantrel::testing {

// Far shorter than any silence the double keeps, far longer than any answer takes.
inline constexpr std::chrono::seconds SOON{5};

inline Deadline in(std::chrono::milliseconds delay) { return std::chrono::steady_clock::now() + delay; }

// "Kind: sentence" of a gateway error, for tables of expected outcomes.
inline std::string describe(const GatewayError& error) {
    std::string kind;
    write_gateway_error_kind(error.kind, kind);
    return kind + ": " + error.message;
}

// "ok", "cancelled", "deadline passed" or the error's "Kind: sentence".
template <typename T>
std::string describe(const GatewayOutcome<T>& outcome) {
    if (outcome.ok()) return "ok";
    if (const Abandonment* abandonment = outcome.abandonment())
        return *abandonment == Abandonment::Cancelled ? "cancelled" : "deadline passed";
    return describe(*outcome.error());
}

// The chat answer of a model: one choice with the message (JSON text) and the
// finish reason (JSON text, or empty for none).
inline ScriptedAnswer answer(std::string_view message, std::string_view finish_reason = R"("stop")") {
    std::string body = R"({"id":"gen-1","choices":[{"index":0,"message":)" + std::string(message);
    if (!finish_reason.empty()) body += R"(,"finish_reason":)" + std::string(finish_reason);
    return ScriptedAnswer::json(200, body + "}]}");
}

// An answer whose message content is the given JSON text.
inline ScriptedAnswer reply(std::string_view content) {
    return answer(R"({"role":"assistant","content":)" + std::string(content) + "}");
}

// The real gateway client, built as at start-up, pointed at a fresh loopback double.
class GatewayClientFixture : public ::testing::Test {
protected:
    void SetUp() override {
        environment_.without_proxies();
        environment_.set("VANTREL_ENGINE_TEST_GATEWAY_ORIGIN", server_->origin());
        auto built = build_gateway_client();
        ASSERT_TRUE(built.ok()) << render_app_error(built.error());
        client_ = std::move(built).value();
    }

    GatewayDouble& server() { return *server_; }
    const GatewayClient& client() const { return *client_; }

    const CancelSignal never;

private:
    ScopedEnvironment environment_;
    std::unique_ptr<GatewayDouble> server_ = GatewayDouble::start();
    std::optional<GatewayClient> client_;
};

}  // namespace vantrel::testing
