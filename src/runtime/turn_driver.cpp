#include "runtime/turn_driver.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "gateway/gateway_key.hpp"
#include "gateway/rules/hard_wall.hpp"
#include "gateway/turn_request.hpp"
#include "platform/json.hpp"
#include "runtime/commits.hpp"
#include "runtime/connection_state.hpp"
#include "runtime/test_seams.hpp"
#include "runtime/trusted_interaction.hpp"
#include "runtime/turn_coordination.hpp"
#include "state/diagnostics_log.hpp"
#include "world_files/engine_contract.hpp"
#include "world_files/world_folder.hpp"
#include "world_page/acceptance.hpp"

namespace vantrel {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Step 3: the wall's message, or the sentence for a connection that is down
// without one.
Result<void> check_gateway_usable(EngineRuntime& runtime) {
    const auto state = runtime.state.lock();
    if (state->hard_wall) return new_message_error(state->hard_wall->message);
    if (!state->connected) return new_message_error(GATEWAY_NOT_RESTORED);
    return success();
}

// Step 7: a recent interaction may not be applied twice.
Result<void> check_not_applied(EngineRuntime& runtime, const std::string& turn_id) {
    const auto state = runtime.state.lock();
    const auto& recent = state->settings.recent_interactions;
    if (std::find(recent.begin(), recent.end(), turn_id) != recent.end())
        return new_message_error(INTERACTION_ALREADY_APPLIED);
    return success();
}

// Step 11: the stored key; without a usable one the turn cannot be sent, and
// the wall says why.
Result<SecretText> read_turn_key(EngineRuntime& runtime) {
    auto key = read_gateway_key();
    if (!key.ok()) {
        set_connection_state(runtime, false, build_keychain_read_wall(key.error()));
        return std::move(key).error();
    }
    if (!key->has_value()) {
        set_connection_state(runtime, false, build_missing_credential_wall());
        return new_message_error(GATEWAY_NOT_CONNECTED);
    }
    return std::move(**key);
}

// The outcome word of "turn.inference.finish": "ok", or the kind's variant
// name in lower case without separators ("ratelimit").
std::string outcome_name(const GatewayOutcome<TurnOutput>& outcome) {
    if (outcome.ok()) return "ok";
    std::string name;
    write_gateway_error_kind(outcome.error()->kind, name);
    return ascii_lower(name);
}

// Step 15: the request raced against the cancel signal under the deadline. A
// request given up on is the cancel's outcome when the signal is set, else
// the deadline's: the deadline counts only while the race is undecided.
GatewayOutcome<TurnOutput> request_turn(const GatewayClient& gateway, std::string_view key,
                                        std::string_view model, std::span<const ChatMessage> messages,
                                        std::string_view base_page, const CancelSignal& cancel_signal,
                                        const nlohmann::json& canonical) {
    const Deadline deadline = SteadyClock::now() + turn_time_limit(gateway);
    reach_pause_point(PausePoint::TurnRequest);
    auto outcome =
        request_turn_page(gateway, key, model, messages, base_page, canonical, cancel_signal, deadline);
    if (outcome.abandonment() == nullptr) return outcome;
    if (cancel_signal.is_fired() || *outcome.abandonment() == Abandonment::Cancelled)
        return GatewayError{std::string(TURN_CANCELLED_BY_USER), GatewayErrorKind::Cancelled};
    return GatewayError{std::string(TURN_OUT_OF_TIME), GatewayErrorKind::TurnTimeout};
}

// Marks the request in flight from before its start line until after its
// finish, on every path.
class InferenceInFlight {
public:
    explicit InferenceInFlight(InferenceWatch& watch) : watch_(watch) {}
    InferenceInFlight(const InferenceInFlight&) = delete;
    InferenceInFlight& operator=(const InferenceInFlight&) = delete;
    ~InferenceInFlight() { watch_.leave(); }

private:
    InferenceWatch& watch_;
};

// Step 17: a failed request leaves the connection as its kind says.
AppError end_with_gateway_error(EngineRuntime& runtime, const GatewayError& error) {
    switch (error.kind) {
        case GatewayErrorKind::Authentication:
        case GatewayErrorKind::Credits:
        case GatewayErrorKind::RateLimit:
        case GatewayErrorKind::Provider:
        case GatewayErrorKind::Network:
        case GatewayErrorKind::Model:
            set_connection_state(runtime, false, build_gateway_wall(error));
            break;
        case GatewayErrorKind::TurnTimeout:
        case GatewayErrorKind::Cancelled:
        case GatewayErrorKind::InvalidResponse:
            set_connection_state(runtime, true, std::nullopt);
            break;
    }
    return gateway_app_error(error);
}

// The length of UTF-8 text written as a compact JSON string: in quotes, each
// byte as the writer writes it. Counted, not written: the context messages
// alone are some 80 KB a turn.
std::uint64_t json_string_bytes(std::string_view text) {
    const JsonStringEscapes& escapes = json_string_escapes();
    std::uint64_t bytes = 2 + text.size();
    for (std::size_t at = find_json_string_stop(text, 0, false); at < text.size();
         at = find_json_string_stop(text, at + 1, false))
        bytes += escapes[static_cast<unsigned char>(text[at])].size() - 1;
    return bytes;
}

}  // namespace

Result<RuntimeSnapshot> run_interaction_turn(EngineRuntime& runtime, nlohmann::json interaction) {
    TRY(const TurnPermit permit, take_turn_permit(runtime));
    TRY_VOID(check_resources_ready(runtime));
    TRY_VOID(check_gateway_usable(runtime));
    TRY(const std::string base_page, read_world_index(runtime.world_folder));
    const std::string revision = hash_page_revision(base_page);
    TRY(const CanonicalInteraction canonical, validate_trusted_interaction(interaction, base_page, revision));
    const std::string& turn_id = canonical.interaction_id();
    TRY_VOID(check_not_applied(runtime, turn_id));

    const TurnTicket ticket = begin_turn(runtime, permit);
    TRY_VOID(ensure_engine_context(runtime, ENGINE_PROGRAM_NAME));
    std::vector<ChatMessage> messages;
    {
        const auto state = runtime.state.lock();
        // ensure_engine_context has just built it when there was none.
        if (state->context) messages = state->context->messages;
    }
    TRY(const SecretText key, read_turn_key(runtime));
    const std::string model = runtime.state.lock()->settings.model;
    TRY_VOID(check_base_page_current(runtime, ENGINE_PROGRAM_NAME, base_page));

    // A closing program starts no request: the process would end between its
    // start line and its finish.
    if (!runtime.inference.enter()) return new_message_error(TURN_CANCELLED);
    auto outcome = [&] {
        const InferenceInFlight in_flight(runtime.inference);
        const SteadyClock::time_point started = SteadyClock::now();
        log_diagnostic_event("turn.inference.start",
                             {{"turn_id", turn_id},
                              {"mode", "engine"},
                              {"model", model},
                              {"context_messages", messages.size()},
                              {"context_bytes", sum_message_text_bytes(messages)},
                              {"deadline_seconds", runtime.gateway.turn_timeout.count()}});
        auto requested = request_turn(runtime.gateway, key.view(), model, messages, base_page,
                                      ticket.cancel_signal, canonical.record);
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started);
        log_diagnostic_event("turn.inference.finish", {{"turn_id", turn_id},
                                                       {"outcome", outcome_name(requested)},
                                                       {"elapsed_ms", elapsed.count()},
                                                       {"tool_calls", 0}});
        return requested;
    }();
    if (!outcome.ok()) return end_with_gateway_error(runtime, *outcome.error());
    TurnOutput output = std::move(outcome).value();

    TRY_VOID(check_turn_not_cancelled(runtime, ticket));
    TRY_VOID(check_base_page_current(runtime, ENGINE_PROGRAM_NAME, base_page));
    // The page check, then the transition from the base page: the verdicts of
    // validate_generated_page and validate_world_transition in turn.
    TRY(std::string accepted_page, validate_turn_page(base_page, output.page));
    PersistedSettings new_settings = runtime.state.lock()->settings;
    remember_interaction_id(new_settings, turn_id);
    TurnCommit commit{std::string(ENGINE_PROGRAM_NAME), base_page, std::move(accepted_page),
                      std::move(new_settings)};
    if (auto committed = commit_through_persistence_gate(runtime, ticket, commit); !committed.ok())
        return record_state_failure(runtime, std::move(committed).error());
    {
        auto state = runtime.state.lock();
        state->settings = std::move(commit.settings);
        state->context = EngineContext{model, std::move(output.messages)};
    }
    return build_runtime_snapshot(runtime);
}

void end_turn_for_close(EngineRuntime& runtime, std::chrono::milliseconds limit) {
    // Closed first: a turn that begins after the cancel below, and so is not
    // reached by it, cannot start a request either.
    runtime.inference.close();
    cancel_turn(runtime);
    runtime.inference.wait_until_idle(SteadyClock::now() + limit);
}

std::uint64_t sum_message_text_bytes(std::span<const ChatMessage> messages) {
    std::uint64_t bytes = 0;
    for (const ChatMessage& message : messages) {
        if (is_valid_utf8(message.content) && is_valid_utf8(message.role)) {
            // {"content":…,"role":…}
            bytes += 20 + json_string_bytes(message.content) + json_string_bytes(message.role);
            continue;
        }
        // Ill-formed bytes are written as U+FFFD; only the writer knows how many.
        const nlohmann::json written = {{"content", message.content}, {"role", message.role}};
        bytes += written.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
    }
    return bytes;
}

}  // namespace vantrel
