#pragma once

#include <optional>
#include <string_view>

#include "base/app_error.hpp"
#include "base/result.hpp"
#include "gateway/rules/hard_wall.hpp"
#include "runtime/engine_runtime.hpp"

// The connection state (connected and the hard wall), the engine context
// cached for the selected model, and putting the stored gateway key back
// after a failed key change. Each touches EngineState in short sections under
// the state lock and never holds it across file, store or network work.
namespace vantrel {

inline constexpr std::string_view NO_SECONDARY_PROGRAM = "Vantrel Engine has no secondary program";

// Sets connected and replaces the hard wall (none clears it) in one locked
// section, so nobody sees one changed without the other.
void set_connection_state(EngineRuntime& runtime, bool connected, std::optional<HardWall> wall);

// Makes the cached context belong to the selected model. program must be
// "VantrelEngine", else NO_SECONDARY_PROGRAM before the disk is touched. The
// contract is loaded on every call, so a missing or damaged contract fails
// even when the cached context is kept; a new context is built outside the
// lock. A failure leaves the cached context as it was. The caller holds the
// turn permit, so two builds never race.
Result<void> ensure_engine_context(EngineRuntime& runtime, std::string_view program);

// After a key change that was tested but could not be stored: stores the
// previous key again, or removes the entry when there was none, behind the
// compatibility gate. The error (joined with the restoration's own failure,
// if any, by "; previous credential restoration also failed: ") then goes
// through record_state_failure, whose error is returned: always a
// "local_state" wall with connected false.
AppError restore_previous_credential(EngineRuntime& runtime, AppError error,
                                     std::optional<std::string_view> previous);

}  // namespace vantrel
