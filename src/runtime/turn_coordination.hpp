#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/app_error.hpp"
#include "base/result.hpp"
#include "platform/cancel_signal.hpp"
#include "runtime/engine_runtime.hpp"
#include "state/settings.hpp"

// One turn at a time, stoppable at any moment, and never writing its page
// once stopped. Four mechanisms of the runtime provide it: the turn permit
// (one holder), the epoch (every advance invalidates the turn in progress),
// the working turn's cancel signal, and the persistence gate (the mutex over
// that signal, held while a turn's page is committed, so a cancel and a
// commit never interleave: the cancel either stops the turn before its commit
// or waits until the commit has ended).
namespace vantrel {

inline constexpr std::string_view ALREADY_WORKING = "Vantrel Engine is already working";
inline constexpr std::string_view TURN_CANCELLED = "The turn was cancelled before it could finish";
inline constexpr std::string_view TURN_ENDED_BEFORE_GATE =
    "The turn ended before it could enter the persistence gate";
inline constexpr std::string_view STOP_TIMED_OUT =
    "Vantrel Engine could not stop the working turn in time; try again";
inline constexpr std::string_view LOCAL_STATE_NOT_PRESERVED =
    "Vantrel Engine could not preserve its local state: ";

// What a turn carries: the epoch when it began and its copy of the cancel signal.
struct TurnTicket {
    std::uint64_t epoch = 0;
    CancelSignal cancel_signal;
};

// What the turn's commit needs: the program, the page the turn started from,
// the accepted page and the settings that remember the turn.
struct TurnCommit {
    std::string program;
    std::string base_page;
    std::string accepted_page;
    PersistedSettings settings;
};

// Takes the permit without waiting, else the Message ALREADY_WORKING.
Result<TurnPermit> take_turn_permit(EngineRuntime& runtime);

// Adds one to the epoch, logs "turn.epoch" {epoch, reason} and returns the new epoch.
std::uint64_t advance_turn_epoch(EngineRuntime& runtime, std::string_view reason);

// Under the persistence gate: stores a fresh cancel signal for the turn of
// this permit (replacing the signal of a turn that has ended) and reads the
// epoch. When the epoch moved since the permit was taken, a cancel came
// between the two and found no signal of this turn: the new signal is
// created already fired, so the turn ends as cancelled instead of running on
// past the cancel. The holder must not have advanced the epoch itself.
TurnTicket begin_turn(EngineRuntime& runtime, const TurnPermit& permit);

// The Message TURN_CANCELLED when the ticket's signal has fired or the epoch
// has moved since the turn began. Takes no lock.
Result<void> check_turn_not_cancelled(const EngineRuntime& runtime, const TurnTicket& ticket);

// The cancel_turn command, on the main thread: under the persistence gate
// (so it waits for a commit in progress, never longer), advances the epoch
// ("cancel"), fires the stored signal if there is one (it stays stored) and
// logs "turn.cancel.requested" {pending_turn: whether one was stored}.
void cancel_turn(EngineRuntime& runtime);

// The turn's commit, under the persistence gate. In order: a fired signal or
// a moved epoch refuses with TURN_CANCELLED (the stored signal left alone);
// no stored signal refuses with TURN_ENDED_BEFORE_GATE; else the base page
// must still be current and the page is committed with its settings (source
// "inference"), or everything rolled back, and the stored signal is removed
// whatever the result. A commit that has begun always runs to its end.
Result<void> commit_through_persistence_gate(EngineRuntime& runtime, const TurnTicket& ticket,
                                             const TurnCommit& commit);

// For bootstrap and reset: the permit at once when it is free; otherwise logs
// "turn.navigation.cancelling" {action}, cancels the working turn and waits
// for the permit up to the stop limit (20 s), else the Message
// STOP_TIMED_OUT (the cancel stays in effect). Holds no mutex while waiting.
Result<TurnPermit> stop_working_turn(EngineRuntime& runtime, std::string_view action);

// A failed local write becomes a local-state wall: a LocalState error is kept
// as it is, any other becomes the LocalState error
// LOCAL_STATE_NOT_PRESERVED + its display text; the wall of that text is
// raised, connected cleared, and that error returned for the caller to answer.
AppError record_state_failure(EngineRuntime& runtime, AppError error);

// The opening of the commands that refuse while the permit is taken
// (connecting, disconnecting, choosing a model): resources_ready, then the
// permit without waiting, then resources_ready once more. A bootstrap that
// held the permit may have failed in between and left the resources
// unvalidated; the second check keeps the command off them.
Result<TurnPermit> take_permit_over_ready_resources(EngineRuntime& runtime);

// The opening of reset: resources_ready, stop_working_turn, then
// resources_ready once more for the same reason (the wait may be up to the
// stop limit, long enough for a bootstrap to fail).
Result<TurnPermit> stop_turn_over_ready_resources(EngineRuntime& runtime, std::string_view action);

}  // namespace vantrel
