#include "gateway/gateway_client.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "gateway/model_catalog.hpp"
#include "gateway_fixture.hpp"
#include "state/diagnostics_log.hpp"
#include "support/child_process.hpp"
#include "support/gateway_double.hpp"
#include "support/state_records.hpp"
#include "support/temp_folder.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::describe;
using testing::GatewayDouble;
using testing::in;
using testing::ScriptedAnswer;
using testing::SOON;

const GatewayError REJECTED_KEY{"Vercel AI Gateway rejected this key", GatewayErrorKind::Authentication};
const GatewayError TOO_LARGE{"The Gateway response exceeded Vantrel Engine's 16 MB limit",
                             GatewayErrorKind::InvalidResponse};
const GatewayError INVALID_JSON{"Vercel AI Gateway returned invalid JSON", GatewayErrorKind::InvalidResponse};
const GatewayError UNREACHABLE{"Vantrel Engine could not reach Vercel AI Gateway", GatewayErrorKind::Network};
const GatewayError REDIRECTED{"Vercel AI Gateway redirected unexpectedly", GatewayErrorKind::Network};
const GatewayError TOO_SLOW{"The Gateway did not respond in time", GatewayErrorKind::Provider};

const char* const KEY = "vck_test_0123456789abcdef";

ChatRequest check_request() {
    return ChatRequest{
        "openai/gpt-5.6-terra",
        {{"system", "You are the Vantrel Engine connection check."},
         {"user", "Reply with exactly VANTREL_READY.\n\"Ünïcödé\" \\ \t"}},
        4096,
    };
}

class PostChatCompletion : public testing::GatewayClientFixture {
protected:
    GatewayOutcome<nlohmann::json> post(std::string_view key = KEY, Deadline deadline = in(SOON)) {
        return post_chat_completion(client(), key, chat_request_body(check_request()), never, deadline);
    }
};

TEST_F(PostChatCompletion, SendsTheRequestByteForByteAndReturnsTheParsedAnswer) {
    const std::string answer =
        R"({"choices":[{"finish_reason":"stop","message":{"content":"VANTREL_READY"}}]})";
    server().enqueue(ScriptedAnswer::json(200, answer));
    auto outcome = post();
    ASSERT_TRUE(outcome.ok()) << describe(outcome);
    EXPECT_EQ(outcome.error(), nullptr);
    EXPECT_EQ(outcome.abandonment(), nullptr);

    const auto requests = server().requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string body =
        R"({"max_tokens":4096,"messages":[{"content":"You are the Vantrel Engine connection check.","role":"system"},)"
        R"({"content":"Reply with exactly VANTREL_READY.\n\"Ünïcödé\" \\ \t","role":"user"}],)"
        R"("model":"openai/gpt-5.6-terra","stream":false,"temperature":0.0})";
    EXPECT_EQ(requests[0].head,
              "POST /v1/chat/completions HTTP/1.1\r\n"
              "Host: 127.0.0.1:" +
                  std::to_string(server().port()) +
                  "\r\n"
                  "Authorization: Bearer vck_test_0123456789abcdef\r\n"
                  "Content-Type: application/json\r\n"
                  "Content-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(std::move(outcome).value().dump(), answer);
}

TEST_F(PostChatCompletion, StatusesBecomeTheirKinds) {
    struct Row {
        std::uint16_t status;
        const char* expected;
    };
    const Row rows[] = {
        {200, "ok"},
        {201, "ok"},  // any 2xx
        {400, "Model: The selected model is unavailable or rejected this request"},
        {401, "Authentication: Vercel AI Gateway rejected this key"},
        {402, "Credits: The Gateway account needs credits or billing attention"},
        {403, "Authentication: Vercel AI Gateway rejected this key"},
        {404, "Model: The selected model is unavailable or rejected this request"},
        {405, "Provider: Vercel AI Gateway could not complete the request"},
        {418, "Provider: Vercel AI Gateway could not complete the request"},
        {422, "Model: The selected model is unavailable or rejected this request"},
        {429, "RateLimit: The Gateway rate, quota, or budget limit was reached"},
        {500, "Provider: Vercel AI Gateway or the selected provider is unavailable"},
        {599, "Provider: Vercel AI Gateway or the selected provider is unavailable"},
        {600, "Provider: Vercel AI Gateway could not complete the request"},
        {301, "Network: Vercel AI Gateway redirected unexpectedly"},
        {302, "Network: Vercel AI Gateway redirected unexpectedly"},
        {307, "Network: Vercel AI Gateway redirected unexpectedly"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        ScriptedAnswer answer =
            ScriptedAnswer::json(row.status, R"({"error":{"message":"text never shown"}})");
        answer.headers.emplace_back("Location", "https://elsewhere.example/v1/chat/completions");
        server().enqueue(answer);
        EXPECT_EQ(describe(post()), row.expected);
    }
    // Redirects are not followed: one request per row reached the double.
    EXPECT_EQ(server().requests().size(), std::size(rows));
}

TEST_F(PostChatCompletion, RedirectBodyIsNotRead) {
    ScriptedAnswer redirect = ScriptedAnswer::redirect("https://elsewhere.example/");
    redirect.announced_length = GATEWAY_BODY_LIMIT + 1;  // would be refused as too large if it were read
    server().enqueue(redirect);
    EXPECT_EQ(describe(post()), describe(REDIRECTED));
}

TEST_F(PostChatCompletion, BodyLimitAnnouncedAndChunked) {
    // A JSON string of exactly the limit, and one byte more.
    const std::string exact = "\"" + std::string(GATEWAY_BODY_LIMIT - 2, 'a') + "\"";
    const std::string over = "\"" + std::string(GATEWAY_BODY_LIMIT - 1, 'a') + "\"";
    struct Row {
        const char* name;
        std::uint16_t status;
        ScriptedAnswer::Framing framing;
        const std::string* body;
        std::optional<std::uint64_t> announced;
        std::string expected;
    };
    const std::string empty;
    const Row rows[] = {
        // Read in full and then classified by its status (which spares parsing 16 MiB once more).
        {"announced, exactly the limit",
         503,
         ScriptedAnswer::Framing::ContentLength,
         &exact,
         {},
         "Provider: Vercel AI Gateway or the selected provider is unavailable"},
        {"announced one byte over, nothing sent", 200, ScriptedAnswer::Framing::ContentLength, &empty,
         GATEWAY_BODY_LIMIT + 1, describe(TOO_LARGE)},
        {"chunked, exactly the limit", 200, ScriptedAnswer::Framing::Chunked, &exact, {}, "ok"},
        {"chunked, one byte over", 200, ScriptedAnswer::Framing::Chunked, &over, {}, describe(TOO_LARGE)},
        // The body is read before an error status is classified.
        {"error status with an oversized body",
         401,
         ScriptedAnswer::Framing::Chunked,
         &over,
         {},
         describe(TOO_LARGE)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedAnswer answer;
        answer.status = row.status;
        answer.framing = row.framing;
        answer.body = *row.body;
        answer.announced_length = row.announced;
        server().enqueue(std::move(answer));
        // 16 MiB through a sanitizer on a busy machine can take longer than SOON;
        // the deadline is not what these rows test.
        EXPECT_EQ(describe(post(KEY, in(std::chrono::seconds(60)))), row.expected);
    }
}

TEST_F(PostChatCompletion, SuccessfulAnswerMustBeJson) {
    struct Row {
        const char* name;
        const char* body;
        std::string expected;
    };
    const Row rows[] = {
        {"object", R"({"choices":[]})", "ok"},
        {"any JSON value", "[1, 2]", "ok"},
        {"not JSON", "<html>Service</html>", describe(INVALID_JSON)},
        {"empty", "", describe(INVALID_JSON)},
        {"truncated", R"({"choices":[)", describe(INVALID_JSON)},
        {"a key twice", R"({"choices":[],"choices":{}})", describe(INVALID_JSON)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server().enqueue(ScriptedAnswer::json(200, row.body));
        EXPECT_EQ(describe(post()), row.expected);
    }
}

TEST_F(PostChatCompletion, KeyThatWouldBreakTheHeaderIsRefusedBeforeSending) {
    const std::string_view keys[] = {
        "vck_test_0123456789\r\nX-Injected: yes",
        "vck_test_0123456789\nabc",
        "vck_test_0123456789\rabc",
        std::string_view("vck_test_0123456789\0abc", 23),
    };
    for (const std::string_view key : keys) {
        SCOPED_TRACE(::testing::PrintToString(std::string(key)));
        EXPECT_EQ(describe(post(key)), describe(REJECTED_KEY));
    }
    EXPECT_EQ(server().connections_accepted(), 0u);
}

TEST_F(PostChatCompletion, SilenceEndsAtTheCallersDeadline) {
    ScriptedAnswer silent;
    silent.silent = true;
    server().enqueue(silent);
    EXPECT_EQ(describe(post(KEY, in(300ms))), "deadline passed");
    EXPECT_TRUE(server().wait_for_closed_connections(1, SOON));
}

TEST_F(PostChatCompletion, CancelFromAnotherThread) {
    ScriptedAnswer silent;
    silent.silent = true;
    server().enqueue(silent);
    const CancelSignal cancel;
    std::thread canceller([&, cancel] {
        server().wait_for_requests(1, SOON);
        cancel.fire();
    });
    const auto outcome =
        post_chat_completion(client(), KEY, chat_request_body(check_request()), cancel, NO_DEADLINE);
    canceller.join();
    EXPECT_EQ(describe(outcome), "cancelled");
    EXPECT_TRUE(server().wait_for_closed_connections(1, SOON));
}

TEST(PostChatCompletionTransport, FailuresWithoutAnAnswer) {
    const auto authority = testing::make_test_certificate_authority();
    const auto tls_server = GatewayDouble::start_tls(authority);
    tls_server->set_fallback(ScriptedAnswer::json(200, "{}"));
    const testing::OfferedAuthority offered(authority);
    const auto plain_server = GatewayDouble::start();
    ScriptedAnswer closes;
    closes.close_without_answer = true;
    plain_server->set_fallback(closes);
    const std::string refused_origin = GatewayDouble::start()->origin();  // stopped at once

    struct Row {
        const char* name;
        std::string origin;
        GatewayError expected;
    };
    const Row rows[] = {
        {"refused connection", refused_origin, UNREACHABLE},
        {"server of an untrusted authority", tls_server->origin(), UNREACHABLE},
        {"connection closed without an answer", plain_server->origin(), UNREACHABLE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::ScopedEnvironment environment;
        environment.without_proxies();
        environment.set("VANTREL_ENGINE_TEST_GATEWAY_ORIGIN", row.origin);
        auto client = build_gateway_client();
        ASSERT_TRUE(client.ok());
        const CancelSignal never;
        EXPECT_EQ(describe(post_chat_completion(*client, KEY, chat_request_body(check_request()), never,
                                                testing::in(testing::SOON))),
                  describe(row.expected));
    }
    EXPECT_EQ(tls_server->requests().size(), 0u);  // the key never went out
}

// Every answer the gateway gives a post is logged with its status, a redirect
// included; a post that got no answer and the catalogue fetch log nothing.
// The log's path is set once per process, hence the child process.
TEST(PostChatCompletionLog, OneLinePerAnswerAndNothingElse) {
    testing::run_in_child_process([] {
        testing::TempFolder temp;
        const auto state_dir = temp / "state-v2";
        const StateGate gate = testing::write_test_gate(state_dir, testing::stamped_state_record());
        open_diagnostics_log(state_dir / "settings.json", gate);

        const auto server = GatewayDouble::start();
        ScriptedAnswer redirect = ScriptedAnswer::redirect("https://elsewhere.example/v1/chat/completions");
        redirect.headers.push_back({"x-request-id", "req-302"});
        server->enqueue("/v1/chat/completions", redirect);
        ScriptedAnswer answer = ScriptedAnswer::json(200, "{}");
        answer.headers.push_back({"x-vercel-id", "fra1::abc"});
        server->enqueue("/v1/chat/completions", answer);
        server->enqueue("/v1/models", ScriptedAnswer::json(200, R"({"data":[]})"));
        const std::string refused_origin = GatewayDouble::start()->origin();  // stopped at once

        const CancelSignal never;
        const auto body = chat_request_body(check_request());
        {
            testing::ScopedEnvironment environment;
            environment.without_proxies();
            environment.set("VANTREL_ENGINE_TEST_GATEWAY_ORIGIN", server->origin());
            auto client = build_gateway_client();
            ASSERT_TRUE(client.ok());
            EXPECT_EQ(describe(post_chat_completion(*client, KEY, body, never, in(SOON))),
                      describe(REDIRECTED));
            EXPECT_EQ(describe(post_chat_completion(*client, KEY, body, never, in(SOON))), "ok");
            EXPECT_TRUE(fetch_model_catalog(*client, never, in(SOON)).has_value());
        }
        {
            testing::ScopedEnvironment environment;
            environment.without_proxies();
            environment.set("VANTREL_ENGINE_TEST_GATEWAY_ORIGIN", refused_origin);
            auto client = build_gateway_client();
            ASSERT_TRUE(client.ok());
            EXPECT_EQ(describe(post_chat_completion(*client, KEY, body, never, in(SOON))),
                      describe(UNREACHABLE));
        }

        const std::string log = testing::read_test_file(state_dir / "vantrel-diagnostics.log");
        std::vector<nlohmann::json> lines;
        for (std::size_t start = 0; start < log.size();) {
            const std::size_t end = log.find('\n', start);
            ASSERT_NE(end, std::string::npos);
            lines.push_back(nlohmann::json::parse(log.substr(start, end - start)));
            start = end + 1;
        }
        ASSERT_EQ(lines.size(), 2u) << log;
        const std::pair<int, nlohmann::json> expected[] = {{302, "req-302"}, {200, "fra1::abc"}};
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].at("event"), "gateway.response");
            EXPECT_EQ(lines[i].at("status"), expected[i].first);
            EXPECT_EQ(lines[i].at("request_id"), expected[i].second);
        }
        EXPECT_EQ(log.find(KEY), std::string::npos);
    });
}

TEST(ClassifyExchangeFailure, EveryClientFailure) {
    struct Row {
        const char* name;
        HttpFailure failure;
        std::error_code os_error;
        std::string expected;
    };
    const Row rows[] = {
        {"connect failure", HttpFailure::ConnectFailed, {}, describe(UNREACHABLE)},
        {"connect failure timed out by the system", HttpFailure::ConnectFailed,
         std::make_error_code(std::errc::timed_out), describe(TOO_SLOW)},
        {"client's own limit", HttpFailure::TimedOut, {}, describe(TOO_SLOW)},
        {"TLS", HttpFailure::TlsFailed, {}, describe(UNREACHABLE)},
        {"too large", HttpFailure::TooLarge, {}, describe(TOO_LARGE)},
        {"broken stream", HttpFailure::Other, std::make_error_code(std::errc::connection_reset),
         describe(UNREACHABLE)},
        {"cancelled", HttpFailure::Cancelled, {}, "cancelled"},
        {"deadline", HttpFailure::DeadlinePassed, {}, "deadline passed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HttpExchange exchange;
        exchange.failure = row.failure;
        exchange.os_error = row.os_error;
        const GatewayFailure failure = classify_exchange_failure(exchange);
        if (const auto* error = std::get_if<GatewayError>(&failure))
            EXPECT_EQ(describe(*error), row.expected);
        else
            EXPECT_EQ(
                std::get<Abandonment>(failure) == Abandonment::Cancelled ? "cancelled" : "deadline passed",
                row.expected);
    }
}

TEST(GatewayResponseDetail, RequestIdRules) {
    struct Row {
        const char* name;
        std::vector<HttpHeader> headers;
        nlohmann::json request_id;
    };
    const Row rows[] = {
        {"none", {{"Content-Type", "application/json"}}, nullptr},
        {"vercel id", {{"X-Vercel-Id", "cdg1::iad1::abc-123"}}, "cdg1::iad1::abc-123"},
        {"both: the vercel id wins", {{"x-request-id", "req-1"}, {"x-vercel-id", "vid-1"}}, "vid-1"},
        {"request id alone", {{"X-Request-Id", "req-2"}}, "req-2"},
        {"first value of a repeated header", {{"x-vercel-id", "first"}, {"x-vercel-id", "second"}}, "first"},
        {"tab and space are kept", {{"x-vercel-id", "a\tb c~"}}, "a\tb c~"},
        {"empty value", {{"x-vercel-id", ""}}, ""},
        {"byte 0x80: null, the request id is not consulted",
         {{"x-vercel-id", "abc\x80"}, {"x-request-id", "req-3"}},
         nullptr},
        {"control byte", {{"x-request-id", std::string("a\x01", 2)}}, nullptr},
        {"DEL", {{"x-request-id", "a\x7f"}}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const nlohmann::json detail = gateway_response_detail(HttpAnswerHead{302, row.headers});
        EXPECT_EQ(detail, (nlohmann::json{{"status", 302}, {"request_id", row.request_id}}));
    }
}

TEST(ChatRequestBody, KeysSortedAndTemperatureWrittenAsADecimal) {
    const ChatRequest request{"openai/gpt-5.5", {{"user", "x"}}, 24576};
    EXPECT_EQ(chat_request_body(request).dump(),
              R"({"max_tokens":24576,"messages":[{"content":"x","role":"user"}],"model":"openai/gpt-5.5",)"
              R"("stream":false,"temperature":0.0})");
}

// The body a request sends is the library's compact dump of the request,
// byte for byte, whatever its texts hold.
TEST(ChatRequestBody, WrittenTextIsTheLibrarysDump) {
    std::string every_ascii_byte;
    for (int byte = 0; byte < 0x80; ++byte) every_ascii_byte += static_cast<char>(byte);
    // A byte to escape (and DEL, which is not) at every offset within eight bytes.
    std::string escapes_at_every_offset;
    for (std::size_t offset = 0; offset < 24; ++offset)
        escapes_at_every_offset += std::string(offset, 'a') + "\"\\\x1F\x7F\n"[offset % 5];
    struct Row {
        const char* name;
        std::string model;
        std::vector<ChatMessage> messages;
    };
    const Row rows[] = {
        {"no messages", "openai/gpt-5.5", {}},
        {"plain text", "openai/gpt-5.6-terra", {{"system", "You are the engine."}, {"user", "advance"}}},
        {"empty texts", "openai/gpt-5.5", {{"", ""}}},
        {"every ASCII byte", "openai/gpt-5.5", {{"user", every_ascii_byte}}},
        {"escapes at every offset", "openai/gpt-5.5", {{"user", escapes_at_every_offset}}},
        {"escapes at both ends", "openai/gpt-5.5", {{"user", "\"\\\n<p>x</p>\t\x01"}}},
        {"UTF-8 of every length",
         "openai/gpt-5.5",
         {{"user", "\xC2\xA7 \xE2\x95\x94\xE2\x95\x90 \xCE\x94 \xF0\x9F\x8C\x8A"}}},
        {"U+2028 and U+2029",
         "openai/gpt-5.5",
         {{"user",
           "a\xE2\x80\xA8"
           "b\xE2\x80\xA9"}}},
        {"a lone continuation byte",
         "openai/gpt-5.5",
         {{"user",
           "a\x80"
           "b"}}},
        {"a cut sequence at the end", "openai/gpt-5.5", {{"user", "ab\xE2\x95"}}},
        {"an encoded surrogate",
         "openai/gpt-5.5",
         {{"user",
           "\xED\xA0\x80"
           "x"}}},
        {"an overlong form",
         "openai/gpt-5.5",
         {{"user",
           "\xC0\xAF"
           "\"\n"}}},
        {"a role not UTF-8",
         "openai/gpt-5.5",
         {{"us\xFF"
           "er",
           "x"}}},
        {"a model needing escapes", "a\"b\\c\x01/d", {{"user", "x"}}},
        {"a model not UTF-8", "openai/\xFF", {{"user", "x"}}},
        {"a large page",
         "openai/gpt-5.5",
         {{"system", std::string(70'000, 'c') + "\n\xE2\x95\x90"},
          {"user", std::string(120'000, '<') + "\"x\""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ChatRequest request{row.model, row.messages, 24576};
        EXPECT_EQ(write_chat_request_body(request),
                  chat_request_body(request).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
}

TEST(ReadChatResponse, FindsTheFourMembers) {
    const nlohmann::json answer = nlohmann::json::parse(
        R"({"choices":[{"finish_reason":"length","message":{"content":[{"text":"a"}],"tool_calls":[]}}],"id":"x"})");
    const ChatResponse response = read_chat_response(answer);
    ASSERT_NE(response.message, nullptr);
    EXPECT_TRUE(response.message->is_object());
    ASSERT_NE(response.tool_calls, nullptr);
    EXPECT_EQ(*response.tool_calls, nlohmann::json::array());
    ASSERT_NE(response.finish_reason, nullptr);
    EXPECT_EQ(*response.finish_reason, "length");
    ASSERT_NE(response.content, nullptr);
    EXPECT_TRUE(response.content->is_array());

    for (const char* lacking :
         {R"({})", R"({"choices":[]})", R"({"choices":[{"message":"text"}]})", R"([])"}) {
        SCOPED_TRACE(lacking);
        const nlohmann::json partial = nlohmann::json::parse(lacking);
        const ChatResponse empty = read_chat_response(partial);
        EXPECT_EQ(empty.tool_calls, nullptr);
        EXPECT_EQ(empty.finish_reason, nullptr);
        EXPECT_EQ(empty.content, nullptr);
    }
}

TEST(BuildGatewayClient, EndpointsAndTimeLimits) {
    testing::ScopedEnvironment environment;
    environment.set("VANTREL_ENGINE_TEST_GATEWAY_ORIGIN", "http://127.0.0.1:9");
    const auto client = build_gateway_client();
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(client->chat_url, "http://127.0.0.1:9/v1/chat/completions");
    EXPECT_EQ(client->models_url, "http://127.0.0.1:9/v1/models");
    EXPECT_EQ(client->connection_check_timeout, 25s);
    EXPECT_EQ(client->turn_timeout, 240s);
    ASSERT_NE(client->http, nullptr);

    environment.unset("VANTREL_ENGINE_TEST_GATEWAY_ORIGIN");
    EXPECT_EQ(build_gateway_client()->chat_url, "https://ai-gateway.vercel.sh/v1/chat/completions");
}

}  // namespace
}  // namespace vantrel
