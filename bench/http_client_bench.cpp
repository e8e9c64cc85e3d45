// The HTTPS client against the loopback gateway double.
//
// BM_HttpClientRoundTrip minus BM_RawSocketRoundTrip is the client's own
// overhead per request (target: under 1 ms): both send the same small request
// on one kept-alive connection to the same double, the second with a bare
// socket and no HTTP library at all. BM_PostChatCompletionRoundTrip is the
// same exchange through the gateway client, JSON written and parsed.
// BM_CancelToReturn is the time from firing the cancel signal to the return of
// a request whose server stays silent (target: under 100 ms).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "gateway/gateway_client.hpp"
#include "platform/http_client.hpp"
#include "platform/root_certificates.hpp"
#include "support/gateway_double.hpp"

namespace vantrel {
namespace {

using testing::GatewayDouble;
using testing::ScriptedAnswer;

constexpr const char* SMALL_BODY =
    R"({"choices":[{"message":{"content":"VANTREL_READY"},"finish_reason":"stop"}]})";

std::unique_ptr<HttpClient> make_client() {
    HttpClientOptions options;
    options.trusted_roots = PUBLIC_ROOT_CERTIFICATES;
    auto client = HttpClient::create(options);
    if (!client) std::abort();
    return std::move(client).value();
}

HttpRequest small_request(const GatewayDouble& server) {
    HttpRequest request;
    request.method = HttpRequest::Method::Post;
    request.url = server.origin() + "/v1/chat/completions";
    request.headers = {{"Authorization", "Bearer bench-key-0123456789", true},
                       {"Content-Type", "application/json"}};
    request.body =
        R"({"max_tokens":4096,"messages":[{"content":"Reply.","role":"user"}],"model":"m","stream":false})";
    request.body_limit = 16 * 1024 * 1024;
    return request;
}

void BM_HttpClientRoundTrip(benchmark::State& state) {
    const auto server = GatewayDouble::start();
    server->set_fallback(ScriptedAnswer::json(200, SMALL_BODY));
    const auto client = make_client();
    const HttpRequest request = small_request(*server);
    const CancelSignal never;
    for (auto _ : state) {
        HttpExchange exchange = client->perform(request, never, NO_DEADLINE);
        if (exchange.failure) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(exchange);
    }
    state.counters["connections"] = static_cast<double>(server->connections_accepted());
}
BENCHMARK(BM_HttpClientRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_PostChatCompletionRoundTrip(benchmark::State& state) {
    const auto server = GatewayDouble::start();
    server->set_fallback(ScriptedAnswer::json(200, SMALL_BODY));
    // Built by hand on the double's origin, so the benchmark never needs the test seams.
    const GatewayClient client{server->origin() + "/v1/chat/completions", server->origin() + "/v1/models",
                               std::chrono::seconds(25), std::chrono::seconds(240),
                               std::shared_ptr<HttpClient>(make_client())};
    const nlohmann::json body = chat_request_body(
        ChatRequest{"openai/gpt-5.6-terra", {{"user", "Reply with exactly VANTREL_READY."}}, 4096});
    const CancelSignal never;
    for (auto _ : state) {
        auto outcome = post_chat_completion(client, "bench-key-0123456789", body, never, NO_DEADLINE);
        if (!outcome.ok()) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_PostChatCompletionRoundTrip)->Unit(benchmark::kMicrosecond);

// The same exchange written and read by hand on one socket.
void BM_RawSocketRoundTrip(benchmark::State& state) {
    const auto server = GatewayDouble::start();
    server->set_fallback(ScriptedAnswer::json(200, SMALL_BODY));
    const HttpRequest request = small_request(*server);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server->port());
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    const std::string wire =
        "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
        "\r\nAuthorization: Bearer bench-key-0123456789\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(request.body.size()) + "\r\n\r\n" + request.body;
    const std::string expected_tail = SMALL_BODY;
    std::string received;
    char buffer[4096];
    for (auto _ : state) {
        if (::send(fd, wire.data(), wire.size(), 0) != static_cast<ssize_t>(wire.size())) std::abort();
        received.clear();
        while (received.size() < expected_tail.size() || !received.ends_with(expected_tail)) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) std::abort();
            received.append(buffer, static_cast<std::size_t>(got));
        }
        benchmark::DoNotOptimize(received);
    }
    ::close(fd);
}
BENCHMARK(BM_RawSocketRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_CancelToReturn(benchmark::State& state) {
    const auto server = GatewayDouble::start();
    ScriptedAnswer silent;
    silent.silent = true;
    server->set_fallback(silent);
    const auto client = make_client();
    const HttpRequest request = small_request(*server);
    std::size_t sent = 0;
    for (auto _ : state) {
        const CancelSignal cancel;
        std::chrono::steady_clock::time_point fired;
        std::thread canceller([&, cancel] {
            server->wait_for_requests(sent + 1, std::chrono::seconds(5));
            fired = std::chrono::steady_clock::now();
            cancel.fire();
        });
        const HttpExchange exchange = client->perform(request, cancel, NO_DEADLINE);
        const auto returned = std::chrono::steady_clock::now();
        canceller.join();
        ++sent;
        if (exchange.failure != HttpFailure::Cancelled) state.SkipWithError("not cancelled");
        state.SetIterationTime(std::chrono::duration<double>(returned - fired).count());
    }
}
BENCHMARK(BM_CancelToReturn)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
