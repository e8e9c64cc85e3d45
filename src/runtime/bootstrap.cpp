#include "runtime/bootstrap.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "gateway/gateway_key.hpp"
#include "platform/files.hpp"
#include "runtime/commits.hpp"
#include "runtime/connection_state.hpp"
#include "runtime/gateway_commands.hpp"
#include "runtime/turn_coordination.hpp"
#include "state/diagnostics_log.hpp"
#include "state/state_gate.hpp"
#include "world_files/engine_contract.hpp"
#include "world_files/packaged_seed.hpp"
#include "world_files/world_commit.hpp"

namespace vantrel {

namespace {

namespace fs = std::filesystem;

bool is_existing_folder(const fs::path& path) {
    const auto status = file_status(path, Links::Follow);
    return status.ok() && status->kind == FileKind::Folder;
}

// Validates the packaged seed against the compiled one and merges it into
// the world folder.
Result<void> merge_packaged_seed(EngineRuntime& runtime, const fs::path& resource_folder) {
    const std::vector<fs::path> candidates = list_seed_roots(resource_folder);
    const auto seed_folder = std::ranges::find_if(candidates, is_existing_folder);
    if (seed_folder == candidates.end())
        return AppError::local_state(std::string(PACKAGED_RESOURCES_MISSING));
    auto written = merge_seed_resources(runtime.world_folder, *seed_folder);
    if (!written.ok()) {
        std::string text(PACKAGED_RESOURCES_NOT_MERGED);
        format_app_error(written.error(), text);
        return AppError::local_state(std::move(text));
    }
    if (*written > 0) log_diagnostic_event("seed.merged", nlohmann::json{{"written_files", *written}});
    return success();
}

// The world made ready for turns: no leftover snapshots, the stored page equal
// to the contract's page, and the settings and a fresh engine context in
// EngineState. Nothing in EngineState changes unless every step succeeded.
Result<void> reconcile_world(EngineRuntime& runtime) {
    TRY_VOID(purge_chronology(runtime.world_folder));
    TRY(const EngineContract contract, load_engine_contract(runtime.world_folder, ENGINE_PROGRAM_NAME));
    const PersistedSettings settings = runtime.state.lock()->settings;
    TRY(const std::string stored, read_world_index(runtime.world_folder));
    if (stored == contract.page) {
        TRY_VOID(save_settings(runtime.settings_path, runtime.state_gate, settings));
    } else {
        // The commit's own snapshots go when it finishes: the page it replaces
        // stays only in the backups, kept once per content like the seed's.
        TRY_VOID(back_up_seed_file(runtime.world_folder, "index.html", stored));
        TRY_VOID(commit_view_with_settings(runtime, contract.page, "reconcile-engine-view", settings));
    }
    EngineContext context = build_engine_context(contract.program, contract.context, settings.model);
    auto state = runtime.state.lock();
    state->settings = settings;
    state->context = std::move(context);
    return success();
}

Result<void> prepare_local_state(EngineRuntime& runtime) {
    TRY_VOID(reconcile_world(runtime));
    return record_state_compatibility(runtime.state_gate);
}

// Raises the wall the stored key earns, or clears every wall when the
// connection check passes. Never fails: a failure is a wall.
void settle_connection(EngineRuntime& runtime) {
    auto key = read_gateway_key();
    if (!key.ok()) {
        set_connection_state(runtime, false, build_keychain_read_wall(key.error()));
        return;
    }
    const std::string model = runtime.state.lock()->settings.model;
    if (!key->has_value()) {
        set_connection_state(runtime, false, build_missing_credential_wall());
        return;
    }
    auto failure = check_gateway_connection(runtime.gateway, (*key)->view(), model);
    if (failure) {
        set_connection_state(runtime, false, build_gateway_wall(std::move(*failure)));
        return;
    }
    set_connection_state(runtime, true, std::nullopt);
}

}  // namespace

Result<RuntimeSnapshot> bootstrap(EngineRuntime& runtime, const fs::path& resource_folder) {
    TRY(const TurnPermit permit, stop_working_turn(runtime, "bootstrap"));
    advance_turn_epoch(runtime, "bootstrap-boundary");
    set_resources_ready(runtime, false);
    TRY_VOID(merge_packaged_seed(runtime, resource_folder));
    auto prepared = prepare_local_state(runtime);
    if (!prepared.ok()) return record_state_failure(runtime, std::move(prepared).error());
    set_resources_ready(runtime, true);
    settle_connection(runtime);
    return build_runtime_snapshot(runtime);
}

}  // namespace vantrel
