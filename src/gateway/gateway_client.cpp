#include "gateway/gateway_client.hpp"

#include <openssl/crypto.h>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "platform/json.hpp"
#include "platform/root_certificates.hpp"
#include "state/diagnostics_log.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }
bool is_redirect(std::uint16_t status) { return status >= 300 && status <= 399; }

// Bytes that would end the header line or the string early.
bool has_line_break_or_nul(std::string_view key) {
    return key.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool is_visible_ascii_or_tab(std::string_view value) {
    for (const char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

TransportFailureKind transport_kind(HttpFailure failure) {
    switch (failure) {
        case HttpFailure::ConnectFailed:
            return TransportFailureKind::ConnectFailure;
        case HttpFailure::TimedOut:
            return TransportFailureKind::Timeout;
        case HttpFailure::TlsFailed:
            return TransportFailureKind::TlsFailure;
        case HttpFailure::TooLarge:
            return TransportFailureKind::TooLarge;
        case HttpFailure::Cancelled:
        case HttpFailure::DeadlinePassed:
            return TransportFailureKind::Cancelled;
        case HttpFailure::Other:
            break;
    }
    return TransportFailureKind::Other;
}

}  // namespace

Result<GatewayClient> build_gateway_client() {
    HttpClientOptions options;
    options.connect_limit = 20s;
    options.request_limit = 300s;
    options.proxy = read_proxy_environment();
    options.trusted_roots = PUBLIC_ROOT_CERTIFICATES;
    auto http = HttpClient::create(std::move(options));
    if (!http) return AppError::gateway(http.error().text());
    const std::string origin = gateway_origin();
    return GatewayClient{
        origin + "/v1/chat/completions",
        origin + "/v1/models",
        25s,
        240s,
        std::shared_ptr<HttpClient>(std::move(http).value()),
    };
}

nlohmann::json chat_request_body(const ChatRequest& request) {
    nlohmann::json messages = nlohmann::json::array();
    for (const ChatMessage& message : request.messages)
        messages.push_back({{"content", message.content}, {"role", message.role}});
    // nlohmann::json keeps object keys sorted, which is the order the body is written in.
    return {
        {"max_tokens", request.max_tokens},
        {"messages", std::move(messages)},
        {"model", request.model},
        {"stream", false},
        {"temperature", 0.0},
    };
}

namespace {

// Text that is not UTF-8 (which no caller sends) is left to the library, which
// alone knows where its replacements go.
void append_chat_text(std::string& out, std::string_view text) {
    if (is_valid_utf8(text))
        append_json_string(out, text);
    else
        out += json_quoted(text);
}

}  // namespace

std::string write_chat_request_body(const ChatRequest& request) {
    // The library writes the members around the messages; the messages, some
    // hundreds of kilobytes in a turn, are written here, byte for byte as the
    // library would, without copying them into a JSON value first. "max_tokens",
    // a number, is the only member before them.
    const nlohmann::json frame = chat_request_body(ChatRequest{request.model, {}, request.max_tokens});
    const std::string framed = frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    static constexpr std::string_view NO_MESSAGES = "\"messages\":[]";
    const std::size_t inside = framed.find(NO_MESSAGES) + NO_MESSAGES.size() - 1;

    // Room for the texts and a tenth more for their escapes.
    std::size_t size = framed.size();
    for (const ChatMessage& message : request.messages)
        size += (message.content.size() + message.role.size()) * 11 / 10 + 32;
    std::string body;
    body.reserve(size);
    body.append(framed, 0, inside);
    for (std::size_t i = 0; i < request.messages.size(); ++i) {
        if (i > 0) body += ',';
        body += "{\"content\":";
        append_chat_text(body, request.messages[i].content);
        body += ",\"role\":";
        append_chat_text(body, request.messages[i].role);
        body += '}';
    }
    body.append(framed, inside);
    return body;
}

ChatResponse read_chat_response(const nlohmann::json& answer) {
    ChatResponse response{};
    response.message = find_json_pointer(answer, "/choices/0/message");
    if (response.message != nullptr && response.message->is_object())
        response.tool_calls = find_json_pointer(*response.message, "/tool_calls");
    response.finish_reason = find_json_pointer(answer, "/choices/0/finish_reason");
    response.content = find_json_pointer(answer, "/choices/0/message/content");
    return response;
}

GatewayFailure classify_exchange_failure(const HttpExchange& exchange) {
    // An exchange that ended without an answer and without a failure of its
    // own (which the client never reports) counts as a broken one.
    const HttpFailure failure = exchange.failure.value_or(HttpFailure::Other);
    switch (failure) {
        case HttpFailure::Cancelled:
            return Abandonment::Cancelled;
        case HttpFailure::DeadlinePassed:
            return Abandonment::DeadlinePassed;
        default:
            return classify_transport_error(TransportFailure{transport_kind(failure), exchange.os_error});
    }
}

GatewayOutcome<std::string> read_limited_body(HttpExchange& exchange) {
    if (exchange.failure) return classify_exchange_failure(exchange);
    return std::move(exchange.body);
}

nlohmann::json gateway_response_detail(const HttpAnswerHead& head) {
    // "x-request-id" is consulted only when "x-vercel-id" is absent, not when it is unfit.
    const std::string* request_id = find_header(head.headers, "x-vercel-id");
    if (request_id == nullptr) request_id = find_header(head.headers, "x-request-id");
    nlohmann::json detail = {{"status", head.status}, {"request_id", nullptr}};
    if (request_id != nullptr && is_visible_ascii_or_tab(*request_id)) detail["request_id"] = *request_id;
    return detail;
}

namespace {

GatewayOutcome<nlohmann::json> post_chat_body(const GatewayClient& client, std::string_view key,
                                              std::string body, const CancelSignal& cancel,
                                              Deadline deadline) {
    // The credential store can be written by any program of the session, so a
    // key that would end the header line is refused as a rejected key (the
    // sentence of status 401) before any header is built.
    if (has_line_break_or_nul(key)) return classify_gateway_status(401);

    HttpRequest request;
    request.method = HttpRequest::Method::Post;
    request.url = client.chat_url;
    request.headers = {
        {"Authorization", "Bearer " + std::string(key), true},
        {"Content-Type", "application/json"},
    };
    request.body = std::move(body);
    request.body_limit = GATEWAY_BODY_LIMIT;
    HttpExchange exchange = client.http->perform(request, cancel, deadline);
    OPENSSL_cleanse(request.headers.front().value.data(), request.headers.front().value.size());

    // No answer: nothing is logged.
    if (!exchange.head) return classify_exchange_failure(exchange);
    const std::uint16_t status = exchange.head->status;
    log_diagnostic_event("gateway.response", gateway_response_detail(*exchange.head));
    // Never followed, so the key never reaches another address; the body is not read.
    if (is_redirect(status))
        return classify_transport_error(TransportFailure{TransportFailureKind::Redirect});
    // Read before an error status is classified, so an oversized body is refused as such.
    auto answer_body = read_limited_body(exchange);
    if (!answer_body.ok()) return std::move(answer_body).failure();
    if (!is_success(status)) return classify_gateway_status(status);
    auto parsed = parse_json(answer_body.value());
    if (!parsed)
        return GatewayError{"Vercel AI Gateway returned invalid JSON", GatewayErrorKind::InvalidResponse};
    return std::move(parsed).value();
}

}  // namespace

GatewayOutcome<nlohmann::json> post_chat_completion(const GatewayClient& client, std::string_view key,
                                                    const nlohmann::json& body, const CancelSignal& cancel,
                                                    Deadline deadline) {
    // Compact; a byte that is not UTF-8 (which no caller sends) becomes U+FFFD
    // rather than an exception.
    return post_chat_body(client, key, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                          cancel, deadline);
}

GatewayOutcome<nlohmann::json> post_chat_request(const GatewayClient& client, std::string_view key,
                                                 const ChatRequest& request, const CancelSignal& cancel,
                                                 Deadline deadline) {
    return post_chat_body(client, key, write_chat_request_body(request), cancel, deadline);
}

}  // namespace vantrel
