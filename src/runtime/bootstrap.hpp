#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "runtime/engine_runtime.hpp"
#include "runtime/runtime_snapshot.hpp"

// The shell's first command, and its retry after a failure: brings the
// runtime from local state merely opened to ready for turns.
namespace vantrel {

inline constexpr std::string_view PACKAGED_RESOURCES_MISSING =
    "Vantrel Engine is unavailable because its packaged resources are missing";
inline constexpr std::string_view PACKAGED_RESOURCES_NOT_MERGED =
    "Vantrel Engine is unavailable because its packaged resources could not be validated and merged safely: ";

// Holds the turn permit from its first step to its answer, on every path
// (stop_working_turn "bootstrap": a working turn is cancelled and waited
// for). Then, in order, each failure ending the command:
//  1. the epoch advances ("bootstrap-boundary") and resources_ready is cleared;
//  2. the first of list_seed_roots(resource_folder) that is a folder is
//     merged into the world folder (none: the LocalState error
//     PACKAGED_RESOURCES_MISSING; a failed merge: the LocalState error
//     PACKAGED_RESOURCES_NOT_MERGED + its display text); "seed.merged"
//     {written_files} is logged only when files were written;
//  3. leftover snapshots are purged, the contract loaded, the stored page
//     made the contract's page (when they differ, the stored page backed up
//     under runtime/seed-backups and then a commit "reconcile-engine-view",
//     else the settings saved), the engine context built and stored
//     with the settings, and the compatibility record rewritten for this
//     build; a failure here goes through record_state_failure (a local_state
//     wall);
//  4. resources_ready is set;
//  5. the connection is settled with the stored key (a failed read: the
//     keychain wall; no key: the missing-credential wall; else the
//     connection check decides), never ending the command;
//  6. the answer is the snapshot, built before the permit is returned.
// resource_folder is the program's resource folder
// (program_resource_folder()), empty when it could not be named.
Result<RuntimeSnapshot> bootstrap(EngineRuntime& runtime, const std::filesystem::path& resource_folder);

}  // namespace vantrel
