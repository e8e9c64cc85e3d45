#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "gateway/rules/gateway_error.hpp"
#include "platform/cancel_signal.hpp"
#include "platform/http_client.hpp"

namespace vantrel {

// The gateway's fixed origin. Only a test build can be pointed elsewhere.
inline constexpr std::string_view GATEWAY_ORIGIN = "https://ai-gateway.vercel.sh";
// The largest answer body read from the gateway; a body of exactly this size is accepted.
inline constexpr std::uint64_t GATEWAY_BODY_LIMIT = 16'777'216;

// The origin the client talks to: GATEWAY_ORIGIN, or in a test build the
// origin named by VANTREL_ENGINE_TEST_GATEWAY_ORIGIN when it is set.
std::string gateway_origin();

// All traffic with the gateway: built once at start-up, never changed, read by reference.
struct GatewayClient {
    std::string chat_url;
    std::string models_url;
    std::chrono::seconds connection_check_timeout;
    std::chrono::seconds turn_timeout;
    // Shared by every copy of the client, with its one connection cache.
    std::shared_ptr<HttpClient> http;
};

// Fails with AppError Gateway carrying the HTTP library's own description.
Result<GatewayClient> build_gateway_client();

struct ChatMessage {
    std::string role;  // "system" or "user" in every request sent
    std::string content;

    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

struct ChatRequest {
    std::string model;
    std::vector<ChatMessage> messages;  // oldest first
    std::uint32_t max_tokens = 0;       // 24576 for a turn, 4096 for the connection check
    // Always sent as "temperature": 0.0 and "stream": false.
};

// The request body: an object with its keys in sorted order, messages written
// {"content", "role"}, temperature written 0.0.
nlohmann::json chat_request_body(const ChatRequest& request);

// The compact text of chat_request_body(request), byte for byte as the
// library's dump writes it (ill-formed UTF-8 replaced), with the messages
// written straight from the request.
std::string write_chat_request_body(const ChatRequest& request);

// The members of a chat answer the program reads, each null when the answer
// lacks it; everything else in the answer is ignored.
struct ChatResponse {
    const nlohmann::json* message;        // "/choices/0/message"
    const nlohmann::json* tool_calls;     // `tool_calls` of that message
    const nlohmann::json* finish_reason;  // "/choices/0/finish_reason"
    const nlohmann::json* content;        // "/choices/0/message/content"
};
ChatResponse read_chat_response(const nlohmann::json& answer);

// A request its caller gave up on before it finished; the caller says what
// that means (a cancelled turn, a turn or check out of time, no catalogue).
enum class Abandonment { Cancelled, DeadlinePassed };

using GatewayFailure = std::variant<GatewayError, Abandonment>;

// The outcome of a gateway request: a value, a GatewayError, or abandonment.
template <typename T>
class [[nodiscard]] GatewayOutcome {
public:
    GatewayOutcome(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    GatewayOutcome(GatewayError error) : data_(std::in_place_index<1>, std::move(error)) {}
    GatewayOutcome(Abandonment abandonment) : data_(std::in_place_index<1>, abandonment) {}
    GatewayOutcome(GatewayFailure failure) : data_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return data_.index() == 0; }
    T& value() & { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    // The failure of an outcome that is not ok, to pass on unchanged.
    GatewayFailure&& failure() && { return std::get<1>(std::move(data_)); }
    // The GatewayError, or null when the outcome is a value or abandoned.
    const GatewayError* error() const {
        return ok() ? nullptr : std::get_if<GatewayError>(&std::get<1>(data_));
    }
    // The abandonment, or null when the outcome is a value or a GatewayError.
    const Abandonment* abandonment() const {
        return ok() ? nullptr : std::get_if<Abandonment>(&std::get<1>(data_));
    }

private:
    std::variant<T, GatewayFailure> data_;
};

// Posts one chat-completions request with the key as bearer token and returns
// the parsed answer. Logs "gateway.response" once an answer has arrived. The
// cancel signal and the deadline abandon the request and close its connection.
// A key holding CR, LF or NUL is refused before any header is built.
GatewayOutcome<nlohmann::json> post_chat_completion(const GatewayClient& client, std::string_view key,
                                                    const nlohmann::json& body, const CancelSignal& cancel,
                                                    Deadline deadline);

// The same post with the body write_chat_request_body(request).
GatewayOutcome<nlohmann::json> post_chat_request(const GatewayClient& client, std::string_view key,
                                                 const ChatRequest& request, const CancelSignal& cancel,
                                                 Deadline deadline);

// The complete body of an answer whose headers have arrived. The HTTP client
// read it under GATEWAY_BODY_LIMIT, testing the announced length before
// reading anything and the running total while reading.
GatewayOutcome<std::string> read_limited_body(HttpExchange& exchange);

// The "gateway.response" detail of an answer: `status`, and `request_id` from
// "x-vercel-id", else "x-request-id", written only when every byte is visible
// ASCII or TAB, else null.
nlohmann::json gateway_response_detail(const HttpAnswerHead& head);

// The gateway's view of a failed exchange: abandonment for the caller's own
// cancel signal and deadline, the transport classification for the rest.
GatewayFailure classify_exchange_failure(const HttpExchange& exchange);

}  // namespace vantrel
