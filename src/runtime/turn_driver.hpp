#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "gateway/gateway_client.hpp"
#include "runtime/engine_runtime.hpp"
#include "runtime/runtime_snapshot.hpp"

// One turn of the simulation, the body of the interact command: from the
// shell's record of what the user did to a committed replacement page and a
// fresh snapshot. A turn that was cancelled, overtaken by another change of
// the world, or whose page is not acceptable never reaches the disk.
//
// Locks: the turn permit for the whole turn, released last on every path;
// the state lock only for short copies in and out; the persistence gate only
// around the commit (commit_through_persistence_gate). Never two mutexes at
// once, and neither while waiting for the gateway.
namespace vantrel {

inline constexpr std::string_view GATEWAY_NOT_RESTORED =
    "Vantrel Engine's Gateway connection must be restored before continuing";
inline constexpr std::string_view INTERACTION_ALREADY_APPLIED = "This interaction was already applied";
inline constexpr std::string_view GATEWAY_NOT_CONNECTED = "Vercel AI Gateway is not connected";
inline constexpr std::string_view TURN_CANCELLED_BY_USER = "The turn was cancelled";
inline constexpr std::string_view TURN_OUT_OF_TIME =
    "The Engine turn did not complete within Vantrel Engine's time limit";

// The turn, in order:
//   1. the permit without waiting (ALREADY_WORKING);
//   2. resources_ready (the LocalState refusal RESOURCES_NOT_READY);
//   3. connected and no wall (the wall's message, else GATEWAY_NOT_RESTORED);
//   4-7. the stored page read, its revision, the interaction checked against
//      both (validate_trusted_interaction), and its id not among the recent
//      interactions (INTERACTION_ALREADY_APPLIED);
//   8. the turn begins: from here a cancel reaches it;
//   9-12. the engine context for the selected model, its messages, the stored
//      key (a failed read raises the key-read wall, no key the
//      missing-credential wall with GATEWAY_NOT_CONNECTED), the model;
//   13. the world on disk must still be the page checked in 4;
//   14-16. "turn.inference.start", the turn request raced against the cancel
//      signal under the turn's deadline, "turn.inference.finish" for every
//      outcome; once the program's close has begun (end_turn_for_close) no
//      request starts, and the turn ends with TURN_CANCELLED, logging neither;
//   17. a gateway failure ends the turn as a Gateway error: authentication,
//      credits, rate_limit, provider, network and model raise their wall and
//      clear connected; turn_timeout, cancelled and invalid_response clear
//      any wall and set connected;
//   18-21. not cancelled, the world still the base page, the page and the
//      transition checked once more;
//   22-23. the settings remembering the id committed with the page through
//      the persistence gate; any failure there raises the local_state wall;
//   24. the new settings and a context of the turn's messages enter the state;
//   25. the snapshot. Its failure is the answer, but the turn stays committed.
Result<RuntimeSnapshot> run_interaction_turn(EngineRuntime& runtime, nlohmann::json interaction);

// How long the program's close waits for a cancelled request to log its
// finish: a cancel ends a request at once, so this bounds only a machine
// under load, and keeps the close quick whatever happens.
inline constexpr std::chrono::milliseconds CLOSE_TURN_LIMIT{2000};

// The close of the program, on the main thread, before the process ends
// without running destructors: from now on no turn starts its request; the
// working turn is cancelled (cancel_turn, which waits for a commit in
// progress); and a request in flight gets up to `limit` to end and log its
// "turn.inference.finish" (outcome cancelled). Worker threads run on; the
// process ends under them.
void end_turn_for_close(EngineRuntime& runtime, std::chrono::milliseconds limit = CLOSE_TURN_LIMIT);

// The sum of the byte lengths of each message written as compact JSON.
std::uint64_t sum_message_text_bytes(std::span<const ChatMessage> messages);

}  // namespace vantrel
