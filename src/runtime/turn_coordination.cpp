#include "runtime/turn_coordination.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "gateway/rules/hard_wall.hpp"
#include "runtime/commits.hpp"
#include "runtime/connection_state.hpp"
#include "runtime/test_seams.hpp"
#include "state/diagnostics_log.hpp"

namespace vantrel {

namespace {

AppError turn_cancelled() { return new_message_error(TURN_CANCELLED); }

bool is_turn_cancelled(const EngineRuntime& runtime, const TurnTicket& ticket) {
    return ticket.cancel_signal.is_fired() || runtime.epoch.load() != ticket.epoch;
}

// The permit stop_working_turn has just acquired, with the epoch as it is
// now: its holder (bootstrap, reset) begins no turn.
TurnPermit adopt_stopped_permit(EngineRuntime& runtime) {
    return TurnPermit(runtime.turn_permit, runtime.epoch.load());
}

// The file work of the turn's commit, run under the persistence gate.
Result<void> commit_turn_page(EngineRuntime& runtime, const TurnCommit& commit) {
    reach_pause_point(PausePoint::PersistenceGate);
    TRY_VOID(check_base_page_current(runtime, commit.program, commit.base_page));
    return commit_page_with_settings(runtime, commit.program, commit.accepted_page, "inference",
                                     commit.settings);
}

// The permit, then resources_ready again: see take_permit_over_ready_resources.
Result<TurnPermit> confirm_resources_ready(const EngineRuntime& runtime, Result<TurnPermit> permit) {
    if (!permit.ok()) return permit;
    // A failure drops the permit here, releasing it.
    TRY_VOID(check_resources_ready(runtime));
    return permit;
}

}  // namespace

Result<TurnPermit> take_turn_permit(EngineRuntime& runtime) {
    // Read first: a cancel landing between the acquisition and a later read
    // would be counted into the permit's epoch and lost to its turn.
    const std::uint64_t epoch = runtime.epoch.load();
    if (!runtime.turn_permit.try_acquire()) return new_message_error(ALREADY_WORKING);
    return TurnPermit(runtime.turn_permit, epoch);
}

std::uint64_t advance_turn_epoch(EngineRuntime& runtime, std::string_view reason) {
    const std::uint64_t epoch = runtime.epoch.fetch_add(1) + 1;
    log_diagnostic_event("turn.epoch", nlohmann::json{{"epoch", epoch}, {"reason", reason}});
    return epoch;
}

TurnTicket begin_turn(EngineRuntime& runtime, const TurnPermit& permit) {
    const CancelSignal signal;
    auto pending = runtime.pending_turn.lock();
    // Replaces the signal of an earlier turn, which has ended: only the
    // permit's holder begins a turn.
    *pending = signal;
    const std::uint64_t epoch = runtime.epoch.load();
    if (epoch != permit.epoch_when_taken()) signal.fire();
    return TurnTicket{epoch, signal};
}

Result<void> check_turn_not_cancelled(const EngineRuntime& runtime, const TurnTicket& ticket) {
    if (is_turn_cancelled(runtime, ticket)) return turn_cancelled();
    return success();
}

void cancel_turn(EngineRuntime& runtime) {
    auto pending = runtime.pending_turn.lock();
    advance_turn_epoch(runtime, "cancel");
    const bool stored = pending->has_value();
    // A turn that has already dropped its copy simply never sees it.
    if (stored) (*pending)->fire();
    log_diagnostic_event("turn.cancel.requested", nlohmann::json{{"pending_turn", stored}});
}

Result<void> commit_through_persistence_gate(EngineRuntime& runtime, const TurnTicket& ticket,
                                             const TurnCommit& commit) {
    auto pending = runtime.pending_turn.lock();
    if (is_turn_cancelled(runtime, ticket)) return turn_cancelled();
    if (!pending->has_value()) return new_message_error(TURN_ENDED_BEFORE_GATE);
    auto committed = commit_turn_page(runtime, commit);
    pending->reset();
    return committed;
}

Result<TurnPermit> stop_working_turn(EngineRuntime& runtime, std::string_view action) {
    if (runtime.turn_permit.try_acquire()) return adopt_stopped_permit(runtime);
    log_diagnostic_event("turn.navigation.cancelling", nlohmann::json{{"action", action}});
    cancel_turn(runtime);
    const Deadline deadline = std::chrono::steady_clock::now() + stop_working_turn_limit();
    if (!runtime.turn_permit.try_acquire_until(deadline)) return new_message_error(STOP_TIMED_OUT);
    return adopt_stopped_permit(runtime);
}

AppError record_state_failure(EngineRuntime& runtime, AppError error) {
    if (!error.is(AppError::Kind::LocalState)) {
        std::string text(LOCAL_STATE_NOT_PRESERVED);
        format_app_error(error, text);
        error = AppError::local_state(std::move(text));
    }
    set_connection_state(runtime, false, build_local_state_wall(error.text()));
    return error;
}

Result<TurnPermit> take_permit_over_ready_resources(EngineRuntime& runtime) {
    TRY_VOID(check_resources_ready(runtime));
    return confirm_resources_ready(runtime, take_turn_permit(runtime));
}

Result<TurnPermit> stop_turn_over_ready_resources(EngineRuntime& runtime, std::string_view action) {
    TRY_VOID(check_resources_ready(runtime));
    return confirm_resources_ready(runtime, stop_working_turn(runtime, action));
}

}  // namespace vantrel
