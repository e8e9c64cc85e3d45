#include "gateway/connection_check.hpp"

#include <nlohmann/json.hpp>

#include "gateway/turn_request.hpp"

namespace vantrel {

GatewayOutcome<ConnectionReady> run_connection_check(const GatewayClient& client, std::string_view key,
                                                     std::string_view model, const CancelSignal& cancel,
                                                     Deadline deadline) {
    const ChatRequest request{
        std::string(model),
        {{"system", "You are the Vantrel Engine connection check."},
         {"user", "Reply with exactly VANTREL_READY."}},
        CONNECTION_CHECK_MAX_TOKENS,
    };
    auto answer = post_chat_request(client, key, request, cancel, deadline);
    if (!answer.ok()) return std::move(answer).failure();
    // Only the reply text decides: the message object, tool calls and the
    // finish reason are not looked at.
    const auto reply = extract_message_content(answer.value());
    if (!reply)
        return GatewayError{"The selected model returned no usable response",
                            GatewayErrorKind::InvalidResponse};
    if (strip_code_fence(*reply) != CONNECTION_CHECK_TOKEN)
        return GatewayError{"The selected model did not complete Vantrel Engine's connection check",
                            GatewayErrorKind::InvalidResponse};
    return ConnectionReady{};
}

GatewayOutcome<ConnectionReady> check_connection_with_deadline(const GatewayClient& client,
                                                               std::string_view key, std::string_view model,
                                                               const CancelSignal& cancel) {
    const Deadline deadline = std::chrono::steady_clock::now() + client.connection_check_timeout;
    auto outcome = run_connection_check(client, key, model, cancel, deadline);
    const Abandonment* abandonment = outcome.abandonment();
    if (abandonment != nullptr && *abandonment == Abandonment::DeadlinePassed)
        return GatewayError{"Vantrel Engine's connection check did not respond in time",
                            GatewayErrorKind::Provider};
    return outcome;
}

}  // namespace vantrel
