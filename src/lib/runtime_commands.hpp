#pragma once

#include <memory>

#include "base/result.hpp"
#include "lib/command_dispatch.hpp"
#include "runtime/engine_runtime.hpp"

namespace vantrel {

// The command bodies of the shell page over the engine runtime: each runs the
// runtime's command and answers its result as JSON (a snapshot through
// serialize_runtime_snapshot, keeping its member order).
std::unique_ptr<CommandHandlers> runtime_command_handlers(std::unique_ptr<EngineRuntime> runtime);

// Start-up of the program: initialize_runtime, its handlers or its first
// failure unchanged. In a build with the test seams, VANTREL_ENGINE_TEST_TURN_LIMIT_MS
// (whole milliseconds) shortens the turn's time limit for the whole run, so
// the end-to-end tests can see a turn run out of time.
Result<std::unique_ptr<CommandHandlers>> start_engine_runtime();

}  // namespace vantrel
