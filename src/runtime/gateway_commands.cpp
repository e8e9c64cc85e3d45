#include "runtime/gateway_commands.hpp"

#include <utility>

#include "gateway/connection_check.hpp"
#include "gateway/gateway_key.hpp"
#include "gateway/rules/hard_wall.hpp"
#include "gateway/rules/models.hpp"
#include "runtime/connection_state.hpp"
#include "runtime/turn_coordination.hpp"
#include "state/state_gate.hpp"
#include "world_files/engine_contract.hpp"
#include "world_page/text.hpp"

namespace vantrel {

namespace {

// The previous key as restore_previous_credential takes it.
std::optional<std::string_view> view_of(const std::optional<SecretText>& key) {
    if (!key) return std::nullopt;
    return key->view();
}

}  // namespace

std::optional<GatewayError> check_gateway_connection(const GatewayClient& gateway, std::string_view key,
                                                     std::string_view model) {
    const CancelSignal never;
    auto outcome = check_connection_with_deadline(gateway, key, model, never);
    if (outcome.ok()) return std::nullopt;
    if (const GatewayError* error = outcome.error()) return *error;
    // The check's own deadline is already a gateway error and its signal never
    // fires; should it be abandoned all the same, it did not reach the gateway.
    return classify_transport_error(TransportFailure{TransportFailureKind::Cancelled});
}

Result<RuntimeSnapshot> connect_gateway(EngineRuntime& runtime, const SecretText& key,
                                        const std::optional<std::string>& model) {
    TRY(const TurnPermit permit, take_permit_over_ready_resources(runtime));
    PersistedSettings settings = runtime.state.lock()->settings;
    const std::string chosen(trim_unicode_whitespace(model ? *model : settings.model));
    TRY_VOID(validate_model_id(chosen));
    TRY_VOID(ensure_model_available(chosen));
    TRY_VOID(validate_gateway_key(key.view()));
    TRY(const std::optional<SecretText> previous, read_gateway_key());
    bool was_working = false;
    {
        auto state = runtime.state.lock();
        was_working = previous.has_value() && state->connected && !state->hard_wall;
    }

    if (auto failure =
            check_gateway_connection(runtime.gateway, trim_unicode_whitespace(key.view()), chosen)) {
        // A mistyped replacement must not cost a working connection.
        if (was_working) {
            set_connection_state(runtime, true, std::nullopt);
            return gateway_app_error(std::move(*failure));
        }
        set_connection_state(runtime, false, build_gateway_wall(std::move(*failure)));
        return build_runtime_snapshot(runtime);
    }

    TRY(const EngineContract contract, load_engine_contract(runtime.world_folder, ENGINE_PROGRAM_NAME));
    EngineContext context = build_engine_context(contract.program, contract.context, chosen);
    settings.model = chosen;
    TRY_VOID(ensure_state_writable(runtime.state_gate));
    auto stored = save_gateway_key(key.view());
    if (!stored.ok())
        return restore_previous_credential(runtime, std::move(stored).error(), view_of(previous));
    auto saved = save_settings(runtime.settings_path, runtime.state_gate, settings);
    if (!saved.ok()) return restore_previous_credential(runtime, std::move(saved).error(), view_of(previous));
    {
        auto state = runtime.state.lock();
        state->settings = std::move(settings);
        state->connected = true;
        state->hard_wall.reset();
        state->context = std::move(context);
    }
    return build_runtime_snapshot(runtime);
}

Result<RuntimeSnapshot> retry_gateway(EngineRuntime& runtime) {
    TRY(const TurnPermit permit, take_permit_over_ready_resources(runtime));
    TRY(const std::optional<SecretText> key, read_gateway_key());
    if (!key) {
        set_connection_state(runtime, false, build_missing_credential_wall());
        return build_runtime_snapshot(runtime);
    }
    const std::string model = runtime.state.lock()->settings.model;
    if (auto failure = check_gateway_connection(runtime.gateway, key->view(), model)) {
        set_connection_state(runtime, false, build_gateway_wall(std::move(*failure)));
        return build_runtime_snapshot(runtime);
    }
    set_connection_state(runtime, true, std::nullopt);
    TRY_VOID(ensure_engine_context(runtime, ENGINE_PROGRAM_NAME));
    return build_runtime_snapshot(runtime);
}

Result<RuntimeSnapshot> disconnect_gateway(EngineRuntime& runtime) {
    TRY(const TurnPermit permit, take_permit_over_ready_resources(runtime));
    TRY_VOID(ensure_state_writable(runtime.state_gate));
    TRY_VOID(delete_gateway_key());
    set_connection_state(runtime, false, build_missing_credential_wall());
    return build_runtime_snapshot(runtime);
}

}  // namespace vantrel
