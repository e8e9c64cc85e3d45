#include "gateway_double.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "openssl_handles.hpp"

namespace vantrel::testing {
namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "gateway double: %s\n", what);
    std::abort();
}

const char* reason_phrase(std::uint16_t status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 307:
            return "Temporary Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 422:
            return "Unprocessable Content";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

std::string hex(std::size_t value) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%zx", value);
    return digits;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string path_of(std::string_view target) {
    // Absolute form (a request sent to a proxy): drop the scheme and authority.
    if (const std::size_t scheme = target.find("://"); scheme != std::string_view::npos) {
        const std::size_t slash = target.find('/', scheme + 3);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    return std::string(target.substr(0, target.find('?')));
}

// One accepted connection, plain or TLS.
class Stream {
public:
    Stream(int fd, SSL_CTX* tls) : fd_(fd) {
        if (tls == nullptr) return;
        ssl_.reset(SSL_new(tls));
        if (!ssl_ || SSL_set_fd(ssl_.get(), fd) != 1 || SSL_accept(ssl_.get()) != 1) broken_ = true;
        ERR_clear_error();
    }

    bool broken() const { return broken_; }

    // Bytes read (> 0), or 0 at the end of the stream or on an error.
    std::size_t read(char* buffer, std::size_t size) {
        if (broken_) return 0;
        if (ssl_) {
            const int got =
                SSL_read(ssl_.get(), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
            ERR_clear_error();
            return got > 0 ? static_cast<std::size_t>(got) : 0;
        }
        const ssize_t got = ::recv(fd_, buffer, size, 0);
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

    bool write(std::string_view bytes) {
        while (!bytes.empty() && !broken_) {
            if (ssl_) {
                const int sent = SSL_write(ssl_.get(), bytes.data(),
                                           static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
                ERR_clear_error();
                if (sent <= 0) return false;
                bytes.remove_prefix(static_cast<std::size_t>(sent));
            } else {
                const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (sent <= 0) return false;
                bytes.remove_prefix(static_cast<std::size_t>(sent));
            }
        }
        return !broken_;
    }

    // Reads and drops everything until the client closes the connection.
    void drain() {
        char buffer[4096];
        while (read(buffer, sizeof buffer) > 0) {
        }
    }

private:
    int fd_;
    Ssl ssl_;
    bool broken_ = false;
};

constexpr std::size_t MAX_HEAD_BYTES = 64 * 1024;

// Reads one request (head and a Content-Length body) from the stream, keeping
// any bytes of the next request in pending.
std::optional<RecordedRequest> read_request(Stream& stream, std::string& pending) {
    std::size_t head_end;
    char buffer[16 * 1024];
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
        if (pending.size() > MAX_HEAD_BYTES) return std::nullopt;
        const std::size_t got = stream.read(buffer, sizeof buffer);
        if (got == 0) return std::nullopt;
        pending.append(buffer, got);
    }
    RecordedRequest request;
    request.head = pending.substr(0, head_end + 4);
    pending.erase(0, head_end + 4);

    std::string_view lines(request.head);
    const std::size_t first_end = lines.find("\r\n");
    const std::string_view request_line = lines.substr(0, first_end);
    const std::size_t space = request_line.find(' ');
    const std::size_t second = request_line.find(' ', space + 1);
    if (space == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
    request.method = std::string(request_line.substr(0, space));
    request.target = std::string(request_line.substr(space + 1, second - space - 1));
    request.path = path_of(request.target);
    lines.remove_prefix(first_end + 2);
    std::uint64_t content_length = 0;
    while (!lines.empty()) {
        const std::size_t end = lines.find("\r\n");
        const std::string_view line = lines.substr(0, end);
        lines.remove_prefix(end + 2);
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        if (equals_ignoring_case(line.substr(0, colon), "content-length"))
            content_length = std::strtoull(std::string(value).c_str(), nullptr, 10);
    }
    while (pending.size() < content_length) {
        const std::size_t got = stream.read(buffer, sizeof buffer);
        if (got == 0) return std::nullopt;
        pending.append(buffer, got);
    }
    request.body = pending.substr(0, content_length);
    pending.erase(0, content_length);
    return request;
}

}  // namespace

ScriptedAnswer ScriptedAnswer::json(std::uint16_t status, std::string body) {
    ScriptedAnswer answer;
    answer.status = status;
    answer.headers = {{"Content-Type", "application/json"}};
    answer.body = std::move(body);
    return answer;
}

ScriptedAnswer ScriptedAnswer::redirect(std::string location) {
    ScriptedAnswer answer;
    answer.status = 302;
    answer.headers = {{"Location", std::move(location)}};
    answer.body = "redirected";
    return answer;
}

struct GatewayDouble::Server {
    int listener = -1;
    int wake = -1;  // an eventfd that ends the accepting thread
    std::uint16_t port = 0;
    SslContext tls;
    std::thread acceptor;

    // Guards everything below.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    bool control_paths = false;
    std::deque<ScriptedAnswer> any_path;
    std::map<std::string, std::deque<ScriptedAnswer>> by_path;
    ScriptedAnswer fallback = ScriptedAnswer::json(404, R"({"error":"no scripted answer"})");
    std::vector<RecordedRequest> recorded;
    std::vector<int> open_sockets;
    std::vector<std::thread> connections;
    std::size_t accepted = 0;
    std::size_t closed = 0;

    ~Server() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            // Unblocks every connection thread in its read, accept or handshake.
            for (int fd : open_sockets) ::shutdown(fd, SHUT_RDWR);
        }
        changed.notify_all();
        const std::uint64_t one = 1;
        if (::write(wake, &one, sizeof one) < 0) fail("cannot wake the accepting thread");
        if (acceptor.joinable()) acceptor.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex);
            threads.swap(connections);
        }
        for (std::thread& thread : threads) thread.join();
        ::close(listener);
        ::close(wake);
    }

    void listen() {
        // A client that leaves mid-answer must not end the test process.
        std::signal(SIGPIPE, SIG_IGN);
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0) fail("no socket");
        const int yes = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("cannot bind");
        if (::listen(listener, 64) != 0) fail("cannot listen");
        socklen_t length = sizeof address;
        if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("no port");
        port = ntohs(address.sin_port);
        wake = ::eventfd(0, EFD_CLOEXEC);
        if (wake < 0) fail("no eventfd");
        acceptor = std::thread([this] { accept_loop(); });
    }

    void accept_loop() {
        for (;;) {
            pollfd watched[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) continue;
            if (watched[1].revents != 0) return;
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Heads and bodies go out in separate writes; without this every
            // answer would wait for the client's delayed acknowledgement.
            const int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            std::lock_guard lock(mutex);
            if (stopping) {
                ::close(fd);
                return;
            }
            const std::uint64_t number = ++accepted;
            open_sockets.push_back(fd);
            connections.emplace_back([this, fd, number] { serve_connection(fd, number); });
        }
    }

    void serve_connection(int fd, std::uint64_t number) {
        {
            Stream stream(fd, tls.get());
            std::string pending;
            while (!stream.broken()) {
                auto request = read_request(stream, pending);
                if (!request) break;
                request->connection = number;
                if (control_paths_enabled() && request->path.starts_with("/_double/")) {
                    if (!stream.write(control(*request))) break;
                    continue;
                }
                const ScriptedAnswer answer = take_answer(std::move(*request));
                if (!serve(stream, answer)) break;
            }
        }
        std::lock_guard lock(mutex);
        std::erase(open_sockets, fd);
        ::close(fd);
        ++closed;
        changed.notify_all();
    }

    bool control_paths_enabled() const {
        std::lock_guard lock(mutex);
        return control_paths;
    }

    ScriptedAnswer take_answer(RecordedRequest request) {
        std::lock_guard lock(mutex);
        ScriptedAnswer answer = fallback;
        if (auto queue = by_path.find(request.path); queue != by_path.end() && !queue->second.empty()) {
            answer = std::move(queue->second.front());
            queue->second.pop_front();
        } else if (!any_path.empty()) {
            answer = std::move(any_path.front());
            any_path.pop_front();
        }
        recorded.push_back(std::move(request));
        changed.notify_all();
        return answer;
    }

    // Waits out a delay unless the double stops first.
    bool pause(std::chrono::milliseconds delay) {
        std::unique_lock lock(mutex);
        return !changed.wait_for(lock, delay, [&] { return stopping; });
    }

    // Answers one request; false when the connection is to end.
    bool serve(Stream& stream, const ScriptedAnswer& answer) {
        if (answer.close_without_answer) return false;
        if (answer.silent) {
            stream.drain();
            return false;
        }
        if (answer.delay.count() > 0 && !pause(answer.delay)) return false;
        std::string head =
            "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_phrase(answer.status) + "\r\n";
        for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
        const std::uint64_t announced = answer.announced_length.value_or(answer.body.size());
        switch (answer.framing) {
            case ScriptedAnswer::Framing::ContentLength:
                head += "Content-Length: " + std::to_string(announced) + "\r\n";
                break;
            case ScriptedAnswer::Framing::Chunked:
                head += "Transfer-Encoding: chunked\r\n";
                break;
            case ScriptedAnswer::Framing::UntilClose:
                head += "Connection: close\r\n";
                break;
        }
        head += "\r\n";
        if (!stream.write(head)) return false;
        if (answer.framing == ScriptedAnswer::Framing::Chunked) {
            const std::size_t step = std::max<std::size_t>(answer.chunk_size, 1);
            for (std::size_t offset = 0; offset < answer.body.size(); offset += step) {
                const std::string_view chunk = std::string_view(answer.body).substr(offset, step);
                if (!stream.write(hex(chunk.size()) + "\r\n") || !stream.write(chunk) ||
                    !stream.write("\r\n"))
                    return false;
            }
            std::string end = "0\r\n";
            for (const auto& [name, value] : answer.trailers) end += name + ": " + value + "\r\n";
            if (!stream.write(end + "\r\n")) return false;
        } else if (!stream.write(answer.body)) {
            return false;
        }
        if (answer.framing == ScriptedAnswer::Framing::ContentLength && announced > answer.body.size()) {
            if (!answer.close_after) stream.drain();
            return false;
        }
        return answer.framing != ScriptedAnswer::Framing::UntilClose && !answer.close_after;
    }

    // The control paths of the standalone program; never recorded.
    std::string control(const RecordedRequest& request) {
        const auto reply = [](std::uint16_t status, const std::string& body) {
            return "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                   "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\n\r\n" + body;
        };
        if (request.method == "GET" && request.path == "/_double/requests") {
            std::lock_guard lock(mutex);
            return reply(200, recorded_requests_json(recorded).dump(
                                  -1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
        if (request.method == "POST" && request.path == "/_double/reset") {
            std::lock_guard lock(mutex);
            recorded.clear();
            any_path.clear();
            by_path.clear();
            return reply(200, "{}");
        }
        if (request.method == "POST" && request.path == "/_double/answers") {
            const nlohmann::json document = nlohmann::json::parse(request.body, nullptr, false);
            auto parsed = parse_scripted_answers(document);
            if (auto* error = std::get_if<std::string>(&parsed))
                return reply(400, nlohmann::json{{"error", *error}}.dump());
            std::lock_guard lock(mutex);
            for (PathAnswer& entry : std::get<std::vector<PathAnswer>>(parsed)) {
                if (entry.path)
                    by_path[*entry.path].push_back(std::move(entry.answer));
                else
                    any_path.push_back(std::move(entry.answer));
            }
            return reply(200, "{}");
        }
        return reply(404, R"({"error":"unknown control path"})");
    }
};

std::unique_ptr<GatewayDouble> GatewayDouble::start() {
    auto server = std::make_unique<Server>();
    server->listen();
    return std::unique_ptr<GatewayDouble>(new GatewayDouble(std::move(server)));
}

std::unique_ptr<GatewayDouble> GatewayDouble::start_tls(const TestCertificateAuthority& authority) {
    auto server = std::make_unique<Server>();
    server->tls.reset(SSL_CTX_new(TLS_server_method()));
    if (!server->tls) fail("no TLS context");
    Bio certificate(BIO_new_mem_buf(authority.server_certificate_pem.data(),
                                    static_cast<int>(authority.server_certificate_pem.size())));
    Bio key(
        BIO_new_mem_buf(authority.server_key_pem.data(), static_cast<int>(authority.server_key_pem.size())));
    const Certificate x509(PEM_read_bio_X509(certificate.get(), nullptr, nullptr, nullptr));
    const Key pkey(PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr));
    const bool loaded = x509 && pkey && SSL_CTX_use_certificate(server->tls.get(), x509.get()) == 1 &&
                        SSL_CTX_use_PrivateKey(server->tls.get(), pkey.get()) == 1;
    if (!loaded) fail("cannot load the test server certificate");
    server->listen();
    return std::unique_ptr<GatewayDouble>(new GatewayDouble(std::move(server)));
}

GatewayDouble::GatewayDouble(std::unique_ptr<Server> server) : server_(std::move(server)) {}
GatewayDouble::~GatewayDouble() = default;

std::uint16_t GatewayDouble::port() const { return server_->port; }

std::string GatewayDouble::origin() const {
    return std::string(server_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(server_->port);
}

void GatewayDouble::enqueue(ScriptedAnswer answer) {
    std::lock_guard lock(server_->mutex);
    server_->any_path.push_back(std::move(answer));
}

void GatewayDouble::enqueue(std::string path, ScriptedAnswer answer) {
    std::lock_guard lock(server_->mutex);
    server_->by_path[std::move(path)].push_back(std::move(answer));
}

void GatewayDouble::set_fallback(ScriptedAnswer answer) {
    std::lock_guard lock(server_->mutex);
    server_->fallback = std::move(answer);
}

void GatewayDouble::enable_control_paths() {
    std::lock_guard lock(server_->mutex);
    server_->control_paths = true;
}

std::vector<RecordedRequest> GatewayDouble::requests() const {
    std::lock_guard lock(server_->mutex);
    return server_->recorded;
}

std::size_t GatewayDouble::connections_accepted() const {
    std::lock_guard lock(server_->mutex);
    return server_->accepted;
}

std::size_t GatewayDouble::connections_closed() const {
    std::lock_guard lock(server_->mutex);
    return server_->closed;
}

bool GatewayDouble::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(server_->mutex);
    return server_->changed.wait_for(lock, timeout, [&] { return server_->recorded.size() >= count; });
}

bool GatewayDouble::wait_for_closed_connections(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(server_->mutex);
    return server_->changed.wait_for(lock, timeout, [&] { return server_->closed >= count; });
}

namespace {

std::variant<std::vector<PathAnswer>, std::string> read_scripted_answers(const nlohmann::json& document) {
    if (!document.is_array()) return std::string("the answers must be a JSON array");
    const auto read_pairs = [](const nlohmann::json& value, HeaderPairs& out) {
        if (!value.is_array()) return false;
        for (const auto& pair : value) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                return false;
            out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
        return true;
    };
    std::vector<PathAnswer> answers;
    for (const auto& entry : document) {
        if (!entry.is_object() || !entry.contains("status") || !entry["status"].is_number_unsigned())
            return std::string("every answer must be an object with a numeric status");
        PathAnswer parsed;
        ScriptedAnswer& answer = parsed.answer;
        answer.status = entry["status"].get<std::uint16_t>();
        if (entry.contains("path") && entry["path"].is_string())
            parsed.path = entry["path"].get<std::string>();
        if (entry.contains("headers") && !read_pairs(entry["headers"], answer.headers))
            return std::string("\"headers\" must be an array of [name, value] pairs");
        if (entry.contains("trailers") && !read_pairs(entry["trailers"], answer.trailers))
            return std::string("\"trailers\" must be an array of [name, value] pairs");
        if (entry.contains("body")) {
            if (!entry["body"].is_string()) return std::string("\"body\" must be a string");
            answer.body = entry["body"].get<std::string>();
        }
        if (entry.contains("framing")) {
            const std::string framing =
                entry["framing"].is_string() ? entry["framing"].get<std::string>() : "";
            if (framing == "length")
                answer.framing = ScriptedAnswer::Framing::ContentLength;
            else if (framing == "chunked")
                answer.framing = ScriptedAnswer::Framing::Chunked;
            else if (framing == "close")
                answer.framing = ScriptedAnswer::Framing::UntilClose;
            else
                return std::string("\"framing\" must be \"length\", \"chunked\" or \"close\"");
        }
        if (entry.contains("announced_length") && entry["announced_length"].is_number_unsigned())
            answer.announced_length = entry["announced_length"].get<std::uint64_t>();
        if (entry.contains("chunk_size") && entry["chunk_size"].is_number_unsigned())
            answer.chunk_size = entry["chunk_size"].get<std::size_t>();
        if (entry.contains("delay_ms") && entry["delay_ms"].is_number_unsigned())
            answer.delay = std::chrono::milliseconds(entry["delay_ms"].get<std::uint64_t>());
        answer.silent = entry.value("silent", false);
        answer.close_without_answer = entry.value("close_without_answer", false);
        answer.close_after = entry.value("close_after", false);
        answers.push_back(std::move(parsed));
    }
    return answers;
}

}  // namespace

std::variant<std::vector<PathAnswer>, std::string> parse_scripted_answers(const nlohmann::json& document) {
    try {
        return read_scripted_answers(document);
    } catch (const nlohmann::json::exception& error) {
        // A member of the wrong type, such as a text where a flag belongs.
        return std::string(error.what());
    }
}

nlohmann::json recorded_requests_json(const std::vector<RecordedRequest>& requests) {
    nlohmann::json out = nlohmann::json::array();
    for (const RecordedRequest& request : requests) {
        nlohmann::json headers = nlohmann::json::array();
        for (const auto& [name, value] : request.headers) headers.push_back({name, value});
        out.push_back({{"method", request.method},
                       {"target", request.target},
                       {"headers", std::move(headers)},
                       {"body", request.body}});
    }
    return out;
}

}  // namespace vantrel::testing
