#include "runtime/model_commands.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "gateway/gateway_key.hpp"
#include "gateway/model_catalog.hpp"
#include "runtime/gateway_commands.hpp"
#include "runtime/turn_coordination.hpp"
#include "world_files/engine_contract.hpp"

namespace vantrel {

Result<RuntimeSnapshot> set_model(EngineRuntime& runtime, std::string_view model) {
    TRY(const TurnPermit permit, take_permit_over_ready_resources(runtime));
    TRY_VOID(validate_model_id(model));
    TRY_VOID(ensure_model_available(model));
    advance_turn_epoch(runtime, "model-change");
    PersistedSettings settings = runtime.state.lock()->settings;
    TRY(const std::optional<SecretText> key, read_gateway_key());
    if (key) {
        if (auto failure = check_gateway_connection(runtime.gateway, key->view(), model))
            return gateway_app_error(std::move(*failure));
    }
    TRY(const EngineContract contract, load_engine_contract(runtime.world_folder, ENGINE_PROGRAM_NAME));
    settings.model = std::string(model);
    auto saved = save_settings(runtime.settings_path, runtime.state_gate, settings);
    if (!saved.ok()) return record_state_failure(runtime, std::move(saved).error());
    EngineContext context = build_engine_context(contract.program, contract.context, settings.model);
    {
        auto state = runtime.state.lock();
        state->settings = std::move(settings);
        state->context = std::move(context);
        // The model just passed the check with the stored key: whatever wall
        // stood, the gateway works now.
        if (key) {
            state->connected = true;
            state->hard_wall.reset();
        }
    }
    return build_runtime_snapshot(runtime);
}

std::vector<ModelDescriptor> list_models(const EngineRuntime& runtime) {
    return list_models_until(runtime.gateway, std::chrono::steady_clock::now() + MODEL_LIST_LIMIT);
}

std::vector<ModelDescriptor> list_models_until(const GatewayClient& gateway, Deadline deadline) {
    const CancelSignal never;
    const auto catalog = fetch_model_catalog(gateway, never, deadline);
    return merge_builtin_models(OFFERED_MODELS, catalog_descriptors(catalog));
}

std::string serialize_model_list(const std::vector<ModelDescriptor>& models) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ModelDescriptor& model : models) list.push_back(serialize_model_descriptor(model));
    return list.dump();
}

}  // namespace vantrel
