#include "runtime/reset_engine.hpp"

#include <utility>

#include "runtime/commits.hpp"
#include "runtime/turn_coordination.hpp"
#include "world_files/engine_contract.hpp"
#include "world_page/title_page.hpp"

namespace vantrel {

Result<RuntimeSnapshot> reset_engine(EngineRuntime& runtime) {
    TRY(const TurnPermit permit, stop_turn_over_ready_resources(runtime, "reset_engine"));
    advance_turn_epoch(runtime, "engine-reset");
    TRY(const EngineContract contract, load_engine_contract(runtime.world_folder, ENGINE_PROGRAM_NAME));
    PersistedSettings settings = runtime.state.lock()->settings;
    settings.recent_interactions.clear();
    auto committed =
        commit_page_with_settings(runtime, ENGINE_PROGRAM_NAME, TITLE_PAGE_HTML, "engine-reset", settings);
    if (!committed.ok()) return record_state_failure(runtime, std::move(committed).error());
    EngineContext context = build_engine_context(contract.program, contract.context, settings.model);
    {
        auto state = runtime.state.lock();
        state->settings = std::move(settings);
        state->context = std::move(context);
    }
    return build_runtime_snapshot(runtime);
}

}  // namespace vantrel
