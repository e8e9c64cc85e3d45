#pragma once

#include "base/result.hpp"
#include "runtime/engine_runtime.hpp"
#include "runtime/runtime_snapshot.hpp"

namespace vantrel {

// The shell's Reset: the built-in title page becomes the stored page again,
// through a commit like a turn's (source "engine-reset"), with the remembered
// interaction ids emptied and the model kept. In order, each failure ending
// the command: resources_ready (checked again once the permit is held); the
// permit (stop_working_turn "reset_engine": a working turn is cancelled and
// waited for); the epoch advance ("engine-reset"); the contract load (no
// wall); the commit with its settings (rolled back on failure, which raises
// the local_state wall); a fresh engine context stored with the settings.
// The connection state and any wall stay as they were. The answer is the
// snapshot, built before the permit is returned.
Result<RuntimeSnapshot> reset_engine(EngineRuntime& runtime);

}  // namespace vantrel
