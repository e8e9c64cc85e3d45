#pragma once

#include <string_view>

#include "base/result.hpp"
#include "platform/files.hpp"
#include "state/state_roots.hpp"

// One process per state root. The per-user lock of the shell
// (platform/shell/single_instance.hpp) lives in the runtime folder, so two
// copies with different runtime folders would both reach one state root and
// overwrite each other's files. The state root's own lock file keeps them
// apart: the process that holds it is the only one that writes there.
//
// The lock file lies in the state root beside state_dir, not inside it: the
// legacy migration works in the root before state_dir exists (its staging
// folders) and must find state_dir absent to publish it, so a lock inside
// state_dir could not guard it.
namespace vantrel {

// The lock file in the state root. It holds nothing; only its lock matters,
// and it stays when the process ends.
inline constexpr std::string_view STATE_LOCK_NAME = "state-v2.lock";

// The refusal of a start whose state root another process holds. That
// process is not reachable through this launch's runtime folder, or the
// launch would have been handed to it.
inline constexpr std::string_view STATE_ROOT_IN_USE =
    "Vantrel Engine is already running with this state folder and could not be reached";

// Start-up, right after the state roots are resolved and before anything is
// written: takes the state root's lock, to be held for the life of the
// process. A link in place of the root is refused read-only; a missing root
// is created, as a first start does anyway. A lock that another process holds
// is the LocalState error STATE_ROOT_IN_USE, with nothing written: the lock
// file is then the other process's, already there.
Result<FileLock> lock_state_root(const StateRoots& roots);

}  // namespace vantrel
