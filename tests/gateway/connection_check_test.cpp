#include "gateway/connection_check.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "gateway_fixture.hpp"
#include "logged_gateway.hpp"
#include "support/child_process.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::answer;
using testing::describe;
using testing::reply;
using testing::ScriptedAnswer;
using testing::SOON;

const char* const CHECK_KEY = "vck_check_3Rt8Yp1MzQ6wK2dF";
const char* const CHECK_MODEL = "openai/gpt-5.6-luna";

const std::string NOT_COMPLETED =
    "InvalidResponse: The selected model did not complete Vantrel Engine's connection check";
const std::string NO_USABLE_RESPONSE = "InvalidResponse: The selected model returned no usable response";
const std::string NO_TIMELY_RESPONSE = "Provider: Vantrel Engine's connection check did not respond in time";

// Every reply the check can meet, each checked with the diagnostics log open,
// then the log and every outcome searched for the key.
TEST(ConnectionCheck, RepliesAndFailures) {
    testing::run_in_child_process([] {
        testing::LoggedGateway gateway;
        struct Row {
            const char* name;
            ScriptedAnswer answer;
            std::string expected;
        };
        const Row rows[] = {
            {"the token", reply(R"("VANTREL_READY")"), "ok"},
            {"the token inside white space", reply(R"("  \n VANTREL_READY\n\t")"), "ok"},
            {"the token inside a fence", reply(R"("```\nVANTREL_READY\n```")"), "ok"},
            {"the token in two parts",
             reply(R"([{"type":"text","text":"VANTREL_"},{"type":"text","text":"READY"}])"), "ok"},
            // Only the reply text decides.
            {"tool calls and an early finish reason are not looked at",
             answer(R"({"content":"VANTREL_READY","tool_calls":[{"id":"call_1"}]})", R"("length")"), "ok"},
            {"the token with a full stop", reply(R"("VANTREL_READY.")"), NOT_COMPLETED},
            {"the token in lower case", reply(R"("vantrel_ready")"), NOT_COMPLETED},
            {"an empty string", reply(R"("")"), NOT_COMPLETED},
            {"no content member", answer(R"({"role":"assistant"})"), NO_USABLE_RESPONSE},
            {"content parts without text", reply(R"([{"type":"text"}])"), NO_USABLE_RESPONSE},
            {"no choices", ScriptedAnswer::json(200, R"({"choices":[]})"), NO_USABLE_RESPONSE},
            {"a rejected key", ScriptedAnswer::json(401, R"({"error":"invalid key"})"),
             "Authentication: Vercel AI Gateway rejected this key"},
            {"a refused model", ScriptedAnswer::json(404, R"({"error":"no such model"})"),
             "Model: The selected model is unavailable or rejected this request"},
        };
        const std::string body =
            R"({"max_tokens":4096,"messages":[{"content":"You are the Vantrel Engine connection check.","role":"system"},)"
            R"({"content":"Reply with exactly VANTREL_READY.","role":"user"}],)"
            R"("model":"openai/gpt-5.6-luna","stream":false,"temperature":0.0})";
        const CancelSignal never;
        std::vector<std::string> outcomes;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            gateway.server().enqueue(row.answer);
            outcomes.push_back(
                describe(check_connection_with_deadline(gateway.client(), CHECK_KEY, CHECK_MODEL, never)));
            EXPECT_EQ(outcomes.back(), row.expected);
        }
        // One request per check, never retried, each the same bytes.
        const auto requests = gateway.server().requests();
        ASSERT_EQ(requests.size(), std::size(rows));
        for (const auto& request : requests) {
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.path, "/v1/chat/completions");
            EXPECT_EQ(request.body, body);
            EXPECT_NE(request.head.find("\r\nAuthorization: Bearer " + std::string(CHECK_KEY) + "\r\n"),
                      std::string::npos);
        }
        const auto lines = gateway.new_log_lines();
        EXPECT_EQ(lines.size(), std::size(rows));  // one "gateway.response" per answer
        for (const auto& line : lines) EXPECT_EQ(line.at("event"), "gateway.response");

        const std::string log = gateway.log();
        EXPECT_EQ(log.find(CHECK_KEY), std::string::npos);
        for (const std::string& outcome : outcomes)
            EXPECT_EQ(outcome.find(CHECK_KEY), std::string::npos) << outcome;
    });
}

class ConnectionCheckWithoutAnswer : public testing::GatewayClientFixture {
protected:
    void SetUp() override {
        GatewayClientFixture::SetUp();
        ScriptedAnswer silent;
        silent.silent = true;
        server().set_fallback(silent);
    }
};

TEST_F(ConnectionCheckWithoutAnswer, SilenceUntilTheCheckDeadline) {
    // The same client with the check's limit shortened from 25 seconds.
    GatewayClient quick = client();
    quick.connection_check_timeout = 1s;
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = check_connection_with_deadline(quick, CHECK_KEY, CHECK_MODEL, never);
    EXPECT_EQ(describe(outcome), NO_TIMELY_RESPONSE);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_TRUE(server().wait_for_closed_connections(1, SOON));  // the request was abandoned
}

TEST_F(ConnectionCheckWithoutAnswer, CancelAbandonsTheCheck) {
    const CancelSignal cancel;
    std::thread canceller([&, cancel] {
        server().wait_for_requests(1, SOON);
        cancel.fire();
    });
    const auto outcome = check_connection_with_deadline(client(), CHECK_KEY, CHECK_MODEL, cancel);
    canceller.join();
    EXPECT_EQ(describe(outcome), "cancelled");
    EXPECT_TRUE(server().wait_for_closed_connections(1, SOON));
}

}  // namespace
}  // namespace vantrel
