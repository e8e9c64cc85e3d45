#pragma once

// A stand-in for the AI gateway: a real HTTP/1.1 server on 127.0.0.1, run by
// the test process on threads of its own, that answers each request as the
// test scripted it and records every request byte for byte.
//
// Scripting: enqueue() answers; each request takes the next answer queued for
// its path, else the next answer queued for any path, else the fallback
// (404 with a small JSON body unless set_fallback() says otherwise). Answers
// can be delayed, silent, cut short, chunked, announce a length they do not
// send, or close the connection.
//
// The standalone program gateway-double (gateway_double_main.cpp) serves the
// same double to tests that drive the real application; it is scripted through
// the control paths under /_double/ (see parse_scripted_answers).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "scoped_environment.hpp"

namespace vantrel::testing {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct ScriptedAnswer {
    enum class Framing {
        ContentLength,  // "Content-Length" (announced_length, else the body's size)
        Chunked,        // "Transfer-Encoding: chunked", chunk_size bytes a chunk, then trailers
        UntilClose,     // no length: the body ends when the connection closes
    };

    std::uint16_t status = 200;
    HeaderPairs headers;  // written in this order, before the framing header
    std::string body;
    Framing framing = Framing::ContentLength;
    // A length to announce in place of the body's size; when it is larger the
    // double sends the body and then holds the connection until the client
    // leaves (or, with close_after, closes it at once).
    std::optional<std::uint64_t> announced_length;
    std::size_t chunk_size = 64 * 1024;
    HeaderPairs trailers;                // chunked only
    std::chrono::milliseconds delay{0};  // before the status line
    bool silent = false;                 // never answer; hold the connection until the client leaves
    bool close_without_answer = false;   // close the connection as soon as the request is read
    bool close_after = false;            // close the connection after answering

    static ScriptedAnswer json(std::uint16_t status, std::string body);
    static ScriptedAnswer redirect(std::string location);
};

struct RecordedRequest {
    std::string method;
    std::string target;   // as on the request line (absolute form when it came through as a proxy)
    std::string path;     // the target's path, without query
    HeaderPairs headers;  // as received, in order
    std::string head;     // the bytes from the request line to the blank line, inclusive
    std::string body;
    std::uint64_t connection = 0;  // 1 for the first connection accepted, and so on
};

// A certificate authority made for one test run, and a server certificate it
// signed for 127.0.0.1 and localhost. Nothing here is ever written to the repository.
struct TestCertificateAuthority {
    std::string authority_pem;
    std::string server_certificate_pem;
    std::string server_key_pem;
    // The name under which an OpenSSL certificate folder holds the authority
    // ("<subject hash>.0").
    std::string folder_entry_name;
};
TestCertificateAuthority make_test_certificate_authority();

// Offers the authority every way OpenSSL looks for trusted roots of its own:
// a file named by SSL_CERT_FILE and a hashed folder named by SSL_CERT_DIR,
// both in a fresh temporary folder. Undone (variables and files) on destruction.
class OfferedAuthority {
public:
    explicit OfferedAuthority(const TestCertificateAuthority& authority);
    ~OfferedAuthority();
    OfferedAuthority(const OfferedAuthority&) = delete;
    OfferedAuthority& operator=(const OfferedAuthority&) = delete;

private:
    std::string folder_;
    std::unique_ptr<ScopedEnvironment> environment_;
};

class GatewayDouble {
public:
    // Listens on 127.0.0.1 at a free port; aborts the test process when it cannot.
    static std::unique_ptr<GatewayDouble> start();
    // The same, speaking TLS with a server certificate of the authority.
    static std::unique_ptr<GatewayDouble> start_tls(const TestCertificateAuthority& authority);
    ~GatewayDouble();  // stops the server and closes every connection
    GatewayDouble(const GatewayDouble&) = delete;
    GatewayDouble& operator=(const GatewayDouble&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string origin() const;

    void enqueue(ScriptedAnswer answer);                    // for the next request on any path
    void enqueue(std::string path, ScriptedAnswer answer);  // for the next request on this path
    void set_fallback(ScriptedAnswer answer);
    // Serves the control paths under /_double/ (the standalone program does).
    void enable_control_paths();

    std::vector<RecordedRequest> requests() const;
    std::size_t connections_accepted() const;
    std::size_t connections_closed() const;
    // Wait at most timeout for the count to be reached; true when it was.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    bool wait_for_closed_connections(std::size_t count, std::chrono::milliseconds timeout) const;

    struct Server;

private:
    explicit GatewayDouble(std::unique_ptr<Server> server);
    std::unique_ptr<Server> server_;
};

// The control paths' JSON form of answers: an array of objects with the
// members "path" (optional; any path when absent), "status", "headers" and
// "trailers" (arrays of [name, value]), "body", "framing" ("length",
// "chunked" or "close"), "announced_length", "chunk_size", "delay_ms",
// "silent", "close_without_answer" and "close_after"; all but "status" optional.
// A malformed document gives an error text.
struct PathAnswer {
    std::optional<std::string> path;
    ScriptedAnswer answer;
};
std::variant<std::vector<PathAnswer>, std::string> parse_scripted_answers(const nlohmann::json& document);
// The recorded requests as the control path GET /_double/requests returns them:
// an array of {"method", "target", "headers": [[name, value]...], "body"}.
nlohmann::json recorded_requests_json(const std::vector<RecordedRequest>& requests);

}  // namespace vantrel::testing
