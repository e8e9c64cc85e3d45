#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "platform/root_certificates.hpp"
#include "support/gateway_double.hpp"
#include "support/scoped_environment.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::GatewayDouble;
using testing::ScopedEnvironment;
using testing::ScriptedAnswer;

// Generous bounds: they only have to be far shorter than the silences the
// double keeps, so that a wrong wait shows as a failure and not a hang.
constexpr auto SOON = 5s;

Deadline in(std::chrono::milliseconds delay) { return std::chrono::steady_clock::now() + delay; }

std::unique_ptr<HttpClient> make_client(HttpClientOptions options = {}) {
    if (options.trusted_roots.empty()) options.trusted_roots = PUBLIC_ROOT_CERTIFICATES;
    auto client = HttpClient::create(std::move(options));
    if (!client) ADD_FAILURE() << render_app_error(client.error());
    return std::move(client).value();
}

HttpRequest get(std::string url, std::uint64_t body_limit = 1 << 20) {
    HttpRequest request;
    request.url = std::move(url);
    request.body_limit = body_limit;
    return request;
}

class HttpClientTest : public ::testing::Test {
protected:
    std::unique_ptr<GatewayDouble> server = GatewayDouble::start();
    std::unique_ptr<HttpClient> client = make_client();
    CancelSignal never;

    HttpExchange perform(const HttpRequest& request, Deadline deadline = NO_DEADLINE) {
        return client->perform(request, never, deadline);
    }
};

TEST_F(HttpClientTest, SendsOnlyHostTheCallersHeadersAndTheLengthByteForByte) {
    server->enqueue(ScriptedAnswer::json(200, "{}"));
    server->enqueue(ScriptedAnswer::json(200, "{}"));
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";

    ASSERT_FALSE(perform(get(server->origin() + "/v1/models")).failure);

    HttpRequest post;
    post.method = HttpRequest::Method::Post;
    post.url = server->origin() + "/v1/chat/completions";
    post.headers = {{"Authorization", "Bearer sk-test-0123456789", true},
                    {"Content-Type", "application/json"}};
    // Large enough that a client would normally ask for "100-continue" and wait.
    post.body = "{\"pad\":\"" + std::string(2 << 20, 'x') + "\"}";
    post.body_limit = 1 << 20;
    ASSERT_FALSE(perform(post).failure);

    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].head, "GET /v1/models HTTP/1.1\r\n" + host + "\r\n");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[1].head, "POST /v1/chat/completions HTTP/1.1\r\n" + host +
                                    "Authorization: Bearer sk-test-0123456789\r\n"
                                    "Content-Type: application/json\r\n"
                                    "Content-Length: " +
                                    std::to_string(post.body.size()) + "\r\n\r\n");
    EXPECT_EQ(requests[1].body, post.body);
}

TEST_F(HttpClientTest, ReadsAnswersInEveryFraming) {
    struct Row {
        const char* name;
        ScriptedAnswer::Framing framing;
        std::size_t chunk_size;
    };
    const Row rows[] = {
        {"announced length", ScriptedAnswer::Framing::ContentLength, 0},
        {"chunked, one chunk", ScriptedAnswer::Framing::Chunked, 1 << 20},
        {"chunked, many small chunks with a trailer", ScriptedAnswer::Framing::Chunked, 7},
        {"until the connection closes", ScriptedAnswer::Framing::UntilClose, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedAnswer answer = ScriptedAnswer::json(201, R"({"choices":[{"message":{"content":"x"}}]})");
        answer.headers.emplace_back("x-vercel-id", "cdg1::abc");
        answer.framing = row.framing;
        answer.chunk_size = row.chunk_size;
        answer.trailers = {{"x-trailer", "late"}};
        server->enqueue(answer);
        const HttpExchange exchange = perform(get(server->origin() + "/v1/models"));
        ASSERT_FALSE(exchange.failure);
        ASSERT_TRUE(exchange.head);
        EXPECT_EQ(exchange.head->status, 201);
        EXPECT_EQ(exchange.body, answer.body);
        ASSERT_NE(find_header(exchange.head->headers, "X-Vercel-Id"), nullptr);
        EXPECT_EQ(*find_header(exchange.head->headers, "X-Vercel-Id"), "cdg1::abc");
        EXPECT_EQ(find_header(exchange.head->headers, "x-trailer"), nullptr);  // trailers are not headers
    }
}

TEST_F(HttpClientTest, BodyLimitIsCheckedOnTheAnnouncedLengthAndWhileReading) {
    constexpr std::size_t LIMIT = 4096;
    struct Row {
        const char* name;
        ScriptedAnswer::Framing framing;
        std::size_t body_size;
        std::optional<std::uint64_t> announced;  // more than is sent: the double then holds the line
        std::optional<HttpFailure> failure;
    };
    const Row rows[] = {
        {"announced, exactly the limit", ScriptedAnswer::Framing::ContentLength, LIMIT, {}, {}},
        {"announced one byte over, refused before reading", ScriptedAnswer::Framing::ContentLength, 0,
         LIMIT + 1, HttpFailure::TooLarge},
        {"chunked, exactly the limit", ScriptedAnswer::Framing::Chunked, LIMIT, {}, {}},
        {"chunked, one byte over", ScriptedAnswer::Framing::Chunked, LIMIT + 1, {}, HttpFailure::TooLarge},
        {"unannounced, one byte over",
         ScriptedAnswer::Framing::UntilClose,
         LIMIT + 1,
         {},
         HttpFailure::TooLarge},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedAnswer answer;
        answer.framing = row.framing;
        answer.body = std::string(row.body_size, 'b');
        answer.announced_length = row.announced;
        answer.chunk_size = 1000;
        server->enqueue(answer);
        const HttpExchange exchange = perform(get(server->origin() + "/v1/models", LIMIT), in(SOON));
        EXPECT_EQ(exchange.failure, row.failure);
        ASSERT_TRUE(exchange.head);
        EXPECT_EQ(exchange.head->status, 200);
        if (!row.failure) {
            EXPECT_EQ(exchange.body.size(), LIMIT);
        }
    }
}

TEST_F(HttpClientTest, RedirectIsHandedBackWithoutReadingItsBody) {
    // The 3xx announces a body it never sends: reading it would hang.
    ScriptedAnswer answer = ScriptedAnswer::redirect("https://elsewhere.example/v1/models");
    answer.announced_length = 1000;
    server->enqueue(answer);
    const HttpExchange exchange = perform(get(server->origin() + "/v1/models"), in(SOON));
    EXPECT_FALSE(exchange.failure);
    ASSERT_TRUE(exchange.head);
    EXPECT_EQ(exchange.head->status, 302);
    EXPECT_EQ(exchange.body, "");
    EXPECT_EQ(server->requests().size(), 1u);  // not followed
}

TEST_F(HttpClientTest, KeepsOneConnectionForSuccessiveRequests) {
    for (int i = 0; i < 3; ++i) {
        server->enqueue(ScriptedAnswer::json(200, "{}"));
        ASSERT_FALSE(perform(get(server->origin() + "/v1/models")).failure);
    }
    EXPECT_EQ(server->connections_accepted(), 1u);
}

TEST_F(HttpClientTest, TransportFailures) {
    const std::string refused_origin = [] {
        auto closed = GatewayDouble::start();
        return closed->origin();
    }();
    struct Row {
        const char* name;
        std::string url;
        std::optional<ScriptedAnswer> answer;
        HttpClientOptions options;
        HttpFailure failure;
        bool head_arrives = false;
        std::error_code os_error = {};
    };
    ScriptedAnswer closes;
    closes.close_without_answer = true;
    ScriptedAnswer silent;
    silent.silent = true;
    ScriptedAnswer cut_short;
    cut_short.body = "{\"partial\":";
    cut_short.announced_length = 100;
    cut_short.close_after = true;
    HttpClientOptions short_request;
    short_request.request_limit = 300ms;
    HttpClientOptions short_connect;
    short_connect.connect_limit = 300ms;
    const Row rows[] = {
        {"refused connection",
         refused_origin + "/v1/models",
         {},
         {},
         HttpFailure::ConnectFailed,
         false,
         std::make_error_code(std::errc::connection_refused)},
        {"body cut short by a closed connection",
         server->origin() + "/v1/models",
         cut_short,
         {},
         HttpFailure::Other,
         true},
        {"closed without an answer", server->origin() + "/v1/models", closes, {}, HttpFailure::Other},
        {"silent past the whole-request limit", server->origin() + "/v1/models", silent, short_request,
         HttpFailure::TimedOut},
        // A plain server never answers the TLS greeting: the handshake counts toward the connect limit.
        {"TLS handshake past the connect limit", "https://127.0.0.1:" + std::to_string(server->port()) + "/",
         silent, short_connect, HttpFailure::TimedOut},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.answer) server->enqueue(*row.answer);
        auto limited = make_client(row.options);
        const HttpExchange exchange = limited->perform(get(row.url), never, in(SOON));
        EXPECT_EQ(exchange.failure, HttpFailure(row.failure));
        EXPECT_EQ(exchange.head.has_value(), row.head_arrives);
        if (row.os_error) {
            EXPECT_EQ(exchange.os_error, row.os_error);
        }
    }
}

TEST_F(HttpClientTest, DeadlineEndsASilentExchangeAndClosesItsConnection) {
    ScriptedAnswer silent;
    silent.silent = true;
    server->enqueue(silent);
    const HttpExchange exchange = perform(get(server->origin() + "/v1/models"), in(200ms));
    EXPECT_EQ(exchange.failure, HttpFailure::DeadlinePassed);
    EXPECT_TRUE(server->wait_for_closed_connections(1, SOON));
}

TEST_F(HttpClientTest, CancelFromAnotherThreadEndsTheExchangeAndClosesItsConnection) {
    struct Row {
        const char* name;
        ScriptedAnswer answer;
        bool head_arrives;
    };
    ScriptedAnswer silent;
    silent.silent = true;
    ScriptedAnswer stalled_body;  // headers, a little of the body, then nothing
    stalled_body.body = "{\"choices\":";
    stalled_body.announced_length = 1000;
    const Row rows[] = {
        {"silent server", silent, false},
        {"stalled body", stalled_body, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t requests_before = server->requests().size();
        const std::size_t closed_before = server->connections_closed();
        server->enqueue(row.answer);
        const CancelSignal cancel;
        std::thread canceller([&, cancel] {
            server->wait_for_requests(requests_before + 1, SOON);
            std::this_thread::sleep_for(50ms);
            cancel.fire();
        });
        const HttpExchange exchange =
            client->perform(get(server->origin() + "/v1/models"), cancel, NO_DEADLINE);
        canceller.join();
        EXPECT_EQ(exchange.failure, HttpFailure::Cancelled);
        EXPECT_EQ(exchange.head.has_value(), row.head_arrives);
        EXPECT_TRUE(server->wait_for_closed_connections(closed_before + 1, SOON));
    }
}

TEST_F(HttpClientTest, AlreadyCancelledSignalSendsNothing) {
    const CancelSignal cancel;
    cancel.fire();
    const HttpExchange exchange = client->perform(get(server->origin() + "/v1/models"), cancel, NO_DEADLINE);
    EXPECT_EQ(exchange.failure, HttpFailure::Cancelled);
    EXPECT_EQ(server->connections_accepted(), 0u);
}

TEST_F(HttpClientTest, ServesSeveralThreadsAtOnce) {
    // A silent exchange in flight does not hold up another one on the same client.
    ScriptedAnswer silent;
    silent.silent = true;
    server->enqueue("/slow", silent);
    server->enqueue("/fast", ScriptedAnswer::json(200, "{\"fast\":true}"));
    const CancelSignal cancel;
    std::optional<HttpExchange> slow;
    std::thread waiting([&] { slow = client->perform(get(server->origin() + "/slow"), cancel, in(SOON)); });
    ASSERT_TRUE(server->wait_for_requests(1, SOON));
    const HttpExchange fast = perform(get(server->origin() + "/fast"), in(SOON));
    cancel.fire();
    waiting.join();
    EXPECT_FALSE(fast.failure);
    EXPECT_EQ(fast.body, "{\"fast\":true}");
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->failure, HttpFailure::Cancelled);
}

TEST(HttpClientTls, TrustsOnlyItsOwnRootsNotTheSystemsVariables) {
    const auto authority = testing::make_test_certificate_authority();
    const auto server = GatewayDouble::start_tls(authority);
    server->set_fallback(ScriptedAnswer::json(200, "{}"));

    const testing::OfferedAuthority offered(authority);

    const CancelSignal never;
    auto builtin = make_client();
    EXPECT_EQ(builtin->perform(get(server->origin() + "/v1/models"), never, in(SOON)).failure,
              HttpFailure::TlsFailed);

    // The same server is fine for a client that does trust the authority.
    HttpClientOptions trusting;
    trusting.trusted_roots = authority.authority_pem;
    const HttpExchange exchange =
        make_client(trusting)->perform(get(server->origin() + "/v1/models"), never, in(SOON));
    EXPECT_FALSE(exchange.failure);
    ASSERT_TRUE(exchange.head);
    EXPECT_EQ(exchange.head->status, 200);
}

TEST(ProxySettings, ReadsTheHttpsThenTheGeneralProxyAndTheExceptions) {
    using Variables = std::map<std::string, std::string>;
    struct Row {
        const char* name;
        Variables variables;
        ProxySettings expected;
    };
    const Row rows[] = {
        {"none", {}, {"", ""}},
        {"https proxy", {{"HTTPS_PROXY", "http://p:1"}}, {"http://p:1", ""}},
        {"lower case",
         {{"https_proxy", "http://p:2"}, {"no_proxy", "a.example"}},
         {"http://p:2", "a.example"}},
        {"upper case wins",
         {{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}},
         {"http://up:1", ""}},
        {"https before all",
         {{"ALL_PROXY", "http://all:1"}, {"https_proxy", "http://s:1"}},
         {"http://s:1", ""}},
        {"all proxy", {{"all_proxy", "socks5://all:1"}, {"NO_PROXY", "*"}}, {"socks5://all:1", "*"}},
        {"empty counts as unset", {{"HTTPS_PROXY", ""}, {"ALL_PROXY", "http://all:2"}}, {"http://all:2", ""}},
        {"plain-http proxy is not read",
         {{"http_proxy", "http://h:1"}, {"HTTP_PROXY", "http://h:2"}},
         {"", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ProxySettings settings = read_proxy_settings([&](const char* name) -> const char* {
            const auto found = row.variables.find(name);
            return found == row.variables.end() ? nullptr : found->second.c_str();
        });
        EXPECT_EQ(settings.proxy, row.expected.proxy);
        EXPECT_EQ(settings.no_proxy, row.expected.no_proxy);
    }
}

TEST(HttpClientProxy, UsesOnlyTheProxyItIsGiven) {
    const auto target = GatewayDouble::start();
    const auto proxy = GatewayDouble::start();
    target->set_fallback(ScriptedAnswer::json(200, "{\"via\":\"direct\"}"));
    proxy->set_fallback(ScriptedAnswer::json(200, "{\"via\":\"proxy\"}"));
    // Variables the HTTP library would read on its own if it were let.
    ScopedEnvironment environment;
    environment.set("http_proxy", proxy->origin());
    environment.set("HTTP_PROXY", proxy->origin());
    environment.set("ALL_PROXY", proxy->origin());
    environment.unset("NO_PROXY");
    environment.unset("no_proxy");
    const std::string url = target->origin() + "/v1/models";
    const CancelSignal never;

    struct Row {
        const char* name;
        ProxySettings settings;
        const char* via;
    };
    const Row rows[] = {
        {"no proxy given: the variables are ignored", {"", ""}, "{\"via\":\"direct\"}"},
        {"proxy given", {proxy->origin(), ""}, "{\"via\":\"proxy\"}"},
        {"proxy given, host excepted", {proxy->origin(), "localhost,127.0.0.1"}, "{\"via\":\"direct\"}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HttpClientOptions options;
        options.proxy = row.settings;
        const HttpExchange exchange = make_client(options)->perform(get(url), never, in(SOON));
        ASSERT_FALSE(exchange.failure);
        EXPECT_EQ(exchange.body, row.via);
    }
    const auto through_proxy = proxy->requests();
    ASSERT_EQ(through_proxy.size(), 1u);
    EXPECT_EQ(through_proxy[0].target, url);  // the absolute form a proxy receives
}

}  // namespace
}  // namespace vantrel
