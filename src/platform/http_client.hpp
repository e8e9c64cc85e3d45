#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.hpp"
#include "platform/cancel_signal.hpp"

namespace vantrel {

struct HttpHeader {
    std::string name;
    std::string value;
    // A header holding a secret: sent only to the server (never to a proxy) and
    // wiped from the client's memory once the exchange ends.
    bool sensitive = false;
};

// The first value of the named header (names compare without regard to ASCII case).
const std::string* find_header(const std::vector<HttpHeader>& headers, std::string_view name);

struct HttpRequest {
    enum class Method { Get, Post };

    Method method = Method::Get;
    std::string url;
    // Sent in this order after the Host line; the client adds only Host and,
    // for a POST, Content-Length.
    std::vector<HttpHeader> headers;
    std::string body;  // POST only
    // The largest body accepted; an answer announcing more is refused before
    // its body is read, and reading stops as soon as the body grows past it.
    std::uint64_t body_limit = 0;
};

// Why an exchange did not complete. The client's own failures come first; the
// last two are the caller's: it fired the cancel signal or its deadline passed.
enum class HttpFailure {
    ConnectFailed,  // no connection: name resolution, refused, unreachable, proxy
    TimedOut,       // the client's connect or whole-request limit
    TlsFailed,      // handshake or certificate verification
    TooLarge,       // the body is over the request's body limit
    Other,          // anything else: a reset connection, a malformed answer, a broken body
    Cancelled,
    DeadlinePassed,
};

// The status line and headers of the final answer (interim 1xx answers and
// trailers are skipped).
struct HttpAnswerHead {
    std::uint16_t status = 0;
    std::vector<HttpHeader> headers;
};

struct HttpExchange {
    // Present as soon as the answer's headers arrived, also when the body then failed.
    std::optional<HttpAnswerHead> head;
    // Present when the exchange did not complete.
    std::optional<HttpFailure> failure;
    // The operating-system error beneath a failure of the client's own, when there is one.
    std::error_code os_error;
    // The complete body when there is no failure. A 3xx answer's body is never
    // read: redirects are not followed, so it is of no use.
    std::string body;
};

// The proxy the client uses, read once by the program itself so that the
// HTTP library reads no environment variable of its own.
struct ProxySettings {
    std::string proxy;     // empty: no proxy
    std::string no_proxy;  // hosts that bypass the proxy, comma-separated
};

// HTTPS_PROXY, else ALL_PROXY (each in upper case first, then lower case) and
// NO_PROXY (likewise); an empty variable counts as unset. lookup returns the
// variable's value or null.
ProxySettings read_proxy_settings(const std::function<const char*(const char*)>& lookup);
ProxySettings read_proxy_environment();

struct HttpClientOptions {
    std::chrono::milliseconds connect_limit{20'000};   // TCP and TLS handshake
    std::chrono::milliseconds request_limit{300'000};  // from the start until the body is read
    ProxySettings proxy;
    // The only certificate authorities trusted, as PEM; the system's folders are never read.
    std::string_view trusted_roots;
};

// The platform's HTTPS client: HTTP/1.1, redirects never followed, no default
// headers and no user agent. One client keeps one connection cache for its
// whole life and serves any number of threads at once; each call blocks its
// caller until the exchange ends, is cancelled or outlives its deadline.
class HttpClient {
public:
    // Fails with the HTTP library's own description when it cannot be set up.
    static Result<std::unique_ptr<HttpClient>> create(HttpClientOptions options);

    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // When the cancel signal fires or the deadline passes first, the call returns
    // within milliseconds (whatever the server does) and the exchange's
    // connection is closed rather than kept for reuse.
    HttpExchange perform(const HttpRequest& request, const CancelSignal& cancel, Deadline deadline);

    struct Engine;

private:
    explicit HttpClient(std::unique_ptr<Engine> engine);

    std::unique_ptr<Engine> engine_;
};

}  // namespace vantrel
