#include "runtime/connection_state.hpp"

#include <string>
#include <utility>

#include "gateway/gateway_key.hpp"
#include "runtime/turn_coordination.hpp"
#include "world_files/engine_contract.hpp"

namespace vantrel {

void set_connection_state(EngineRuntime& runtime, bool connected, std::optional<HardWall> wall) {
    auto state = runtime.state.lock();
    state->connected = connected;
    state->hard_wall = std::move(wall);
}

Result<void> ensure_engine_context(EngineRuntime& runtime, std::string_view program) {
    if (program != ENGINE_PROGRAM_NAME) return new_message_error(NO_SECONDARY_PROGRAM);
    TRY(const EngineContract contract, load_engine_contract(runtime.world_folder, program));
    std::string model;
    {
        auto state = runtime.state.lock();
        if (state->context && state->context->model == state->settings.model) return success();
        model = state->settings.model;
    }
    EngineContext context = build_engine_context(contract.program, contract.context, model);
    runtime.state.lock()->context = std::move(context);
    return success();
}

AppError restore_previous_credential(EngineRuntime& runtime, AppError error,
                                     std::optional<std::string_view> previous) {
    const auto restored = set_gateway_key(runtime.state_gate, previous);
    if (restored.ok()) return record_state_failure(runtime, std::move(error));
    std::string text;
    format_app_error(error, text);
    text += "; previous credential restoration also failed: ";
    format_app_error(restored.error(), text);
    return record_state_failure(runtime, AppError::local_state(std::move(text)));
}

}  // namespace vantrel
