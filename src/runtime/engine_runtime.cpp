#include "runtime/engine_runtime.hpp"

#include <utility>

#include "state/diagnostics_log.hpp"
#include "state/legacy_migration.hpp"
#include "state/state_lock.hpp"
#include "state/state_roots.hpp"
#include "world_files/stale_temporaries.hpp"
#include "world_page/title_page.hpp"

namespace vantrel {

EngineRuntime::EngineRuntime(WorldFolder world_folder_, GatewayClient gateway_,
                             std::filesystem::path settings_path_, StateGate state_gate_,
                             EngineState initial_state)
    : world_folder(std::move(world_folder_)),
      gateway(std::move(gateway_)),
      settings_path(std::move(settings_path_)),
      state_gate(std::move(state_gate_)),
      state(std::move(initial_state)),
      pending_turn(std::nullopt) {}

Result<std::unique_ptr<EngineRuntime>> initialize_runtime() {
    TRY(const StateRoots roots, resolve_state_roots());
    // Before the first write: a second process over this state root stops
    // here, having written nothing.
    TRY(FileLock state_lock, lock_state_root(roots));
    TRY_VOID(migrate_legacy_state(roots));
    TRY(StateGate gate, open_state_gate(roots.settings, roots.world));
    TRY_VOID(ensure_state_metadata(gate));
    // From here on every subsystem's events reach the log.
    open_diagnostics_log(roots.settings, gate);
    TRY(WorldFolder world_folder, open_world_folder(roots.world, gate));
    // Under the lock no write of another process is in progress, so every
    // temporary file of ours is a leftover.
    TRY_VOID(remove_stale_temporaries(roots.state_dir, world_folder));
    TRY_VOID(reconcile_world_index(world_folder, TITLE_PAGE_HTML));
    TRY(PersistedSettings settings, load_settings(roots.settings, gate));
    TRY(GatewayClient gateway, build_gateway_client());
    EngineState initial{std::move(settings), build_missing_credential_wall(), std::nullopt, false};
    auto runtime = std::make_unique<EngineRuntime>(std::move(world_folder), std::move(gateway),
                                                   roots.settings, std::move(gate), std::move(initial));
    runtime->state_lock = std::move(state_lock);
    return runtime;
}

bool InferenceWatch::enter() {
    std::lock_guard lock(mutex_);
    if (closing_) return false;
    in_flight_ = true;
    return true;
}

void InferenceWatch::leave() {
    {
        std::lock_guard lock(mutex_);
        in_flight_ = false;
    }
    left_.notify_all();
}

void InferenceWatch::close() {
    std::lock_guard lock(mutex_);
    closing_ = true;
}

bool InferenceWatch::wait_until_idle(Deadline deadline) {
    std::unique_lock lock(mutex_);
    return left_.wait_until(lock, deadline, [&] { return !in_flight_; });
}

bool resources_are_ready(const EngineRuntime& runtime) {
    return runtime.resources_ready.load(std::memory_order_acquire);
}

void set_resources_ready(EngineRuntime& runtime, bool ready) {
    runtime.resources_ready.store(ready, std::memory_order_release);
}

Result<void> check_resources_ready(const EngineRuntime& runtime) {
    if (!resources_are_ready(runtime)) return AppError::local_state(std::string(RESOURCES_NOT_READY));
    return success();
}

}  // namespace vantrel
