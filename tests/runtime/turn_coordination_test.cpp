#include "runtime/turn_coordination.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "runtime/test_runtime.hpp"
#include "runtime/test_seams.hpp"
#include "state/diagnostics_log.hpp"
#include "support/child_process.hpp"
#include "support/logged_events.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::deadline_in;
using testing::error_text;
using testing::logged_events;
using testing::run_in_child_process;
using testing::settings_remembering;
using testing::successor_page;
using testing::TestRuntime;
using testing::world_page;

TurnCommit commit_of_successor(std::string_view base_page = world_page()) {
    return TurnCommit{"VantrelEngine", std::string(base_page), successor_page(),
                      settings_remembering("turn-1")};
}

// Waits (bounded) until the epoch has moved past from: a sign that another
// thread's cancel has landed.
bool epoch_moves_past(const EngineRuntime& runtime, std::uint64_t from) {
    const Deadline deadline = deadline_in(10s);
    while (runtime.epoch.load() == from) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(TurnPermit, IsHeldByOneHolderAtATime) {
    TestRuntime runtime;
    {
        auto first = take_turn_permit(*runtime);
        ASSERT_TRUE(first.ok());
        EXPECT_EQ(error_text(take_turn_permit(*runtime)), ALREADY_WORKING);
    }
    // Released when the holder's permit ends.
    EXPECT_TRUE(take_turn_permit(*runtime).ok());
}

TEST(BeginTurn, ACancelBetweenThePermitAndTheBeginCancelsTheTurn) {
    TestRuntime runtime;
    {
        auto permit = take_turn_permit(*runtime);
        ASSERT_TRUE(permit.ok());
        const TurnTicket ticket = begin_turn(*runtime, *permit);
        EXPECT_FALSE(ticket.cancel_signal.is_fired());
        EXPECT_TRUE(check_turn_not_cancelled(*runtime, ticket).ok());
    }
    const auto before = runtime.disk();
    auto permit = take_turn_permit(*runtime);
    ASSERT_TRUE(permit.ok());
    cancel_turn(*runtime);  // finds only the signal of the turn that ended
    const TurnTicket ticket = begin_turn(*runtime, *permit);
    EXPECT_TRUE(ticket.cancel_signal.is_fired());
    EXPECT_EQ(error_text(check_turn_not_cancelled(*runtime, ticket)), TURN_CANCELLED);
    EXPECT_EQ(error_text(commit_through_persistence_gate(*runtime, ticket, commit_of_successor())),
              TURN_CANCELLED);
    EXPECT_EQ(runtime.disk(), before);
}

// The case the early cancel used to lose: a reset right after a submit. The
// turn has the permit but has not begun when the reset cancels; it must end
// as cancelled, so the reset gets the permit at once instead of timing out.
TEST(StopWorkingTurn, StopsATurnThatHadThePermitButHadNotBegun) {
    TestRuntime runtime;
    std::atomic<bool> turn_saw_cancel = false;
    auto permit = take_turn_permit(*runtime);
    ASSERT_TRUE(permit.ok());
    const std::uint64_t epoch = runtime->epoch.load();
    std::thread turn([&, held = std::move(permit).value()] {
        if (!epoch_moves_past(*runtime, epoch)) return;
        const TurnTicket ticket = begin_turn(*runtime, held);
        turn_saw_cancel = !check_turn_not_cancelled(*runtime, ticket).ok();
    });
    const auto stopped = stop_working_turn(*runtime, "reset_engine");
    turn.join();
    EXPECT_TRUE(stopped.ok()) << error_text(stopped);
    EXPECT_TRUE(turn_saw_cancel);
}

TEST(StopWorkingTurn, TakesAFreePermitWaitsForACancelledTurnAndGivesUpAtItsLimit) {
    {
        SCOPED_TRACE("a free permit: taken at once, nothing cancelled");
        TestRuntime runtime;
        EXPECT_TRUE(stop_working_turn(*runtime, "bootstrap").ok());
        EXPECT_EQ(runtime->epoch.load(), 0u);
    }
    {
        SCOPED_TRACE("a working turn ends on the cancel and hands the permit over");
        TestRuntime runtime;
        auto permit = take_turn_permit(*runtime);
        ASSERT_TRUE(permit.ok());
        const TurnTicket ticket = begin_turn(*runtime, *permit);
        std::thread turn(
            [&, held = std::move(permit).value()] { ticket.cancel_signal.wait_until(deadline_in(10s)); });
        const auto stopped = stop_working_turn(*runtime, "bootstrap");
        turn.join();
        EXPECT_TRUE(stopped.ok()) << error_text(stopped);
        EXPECT_EQ(runtime->epoch.load(), 1u);
    }
    {
        SCOPED_TRACE("a holder a cancel does not stop (a connection check) outlasts the limit");
        const ScopedTimeLimits limits(200ms, 240s);
        TestRuntime runtime;
        auto permit = take_turn_permit(*runtime);
        ASSERT_TRUE(permit.ok());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(error_text(stop_working_turn(*runtime, "bootstrap")), STOP_TIMED_OUT);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
        // The cancel stays in effect.
        EXPECT_EQ(runtime->epoch.load(), 1u);
    }
}

TEST(PersistenceGate, RefusesACancelledOrOvertakenTurnAndLeavesTheDiskAsItWas) {
    struct Row {
        const char* name;
        void (*overtake)(EngineRuntime&);
    };
    const Row rows[] = {
        {"a cancel", [](EngineRuntime& runtime) { cancel_turn(runtime); }},
        {"an epoch advanced by another command",
         [](EngineRuntime& runtime) { advance_turn_epoch(runtime, "model-change"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestRuntime runtime;
        const auto before = runtime.disk();
        auto permit = take_turn_permit(*runtime);
        ASSERT_TRUE(permit.ok());
        const TurnTicket ticket = begin_turn(*runtime, *permit);
        row.overtake(*runtime);
        EXPECT_EQ(error_text(commit_through_persistence_gate(*runtime, ticket, commit_of_successor())),
                  TURN_CANCELLED);
        EXPECT_EQ(runtime.disk(), before);
        // The refusal leaves the turn's signal stored, for a later cancel to find.
        EXPECT_TRUE(runtime->pending_turn.lock()->has_value());
    }
}

TEST(PersistenceGate, RemovesTheSignalWhateverTheCommitGivesSoASecondEntryIsRefused) {
    TestRuntime runtime;
    auto permit = take_turn_permit(*runtime);
    ASSERT_TRUE(permit.ok());
    const TurnTicket ticket = begin_turn(*runtime, *permit);
    const auto before = runtime.disk();
    // The page on disk is not the base this turn claims.
    EXPECT_EQ(
        error_text(commit_through_persistence_gate(*runtime, ticket, commit_of_successor(successor_page()))),
        "The current world changed before this turn finished; retry from the latest page");
    EXPECT_FALSE(runtime->pending_turn.lock()->has_value());
    EXPECT_EQ(error_text(commit_through_persistence_gate(*runtime, ticket, commit_of_successor())),
              TURN_ENDED_BEFORE_GATE);
    EXPECT_EQ(runtime.disk(), before);
}

TEST(RecordStateFailure, RaisesTheLocalStateWallWithTheWrappedText) {
    struct Row {
        const char* name;
        AppError error;
        std::string expected;
    };
    const Row rows[] = {
        {"a file error is wrapped", AppError::filesystem(std::make_error_code(std::errc::io_error)),
         "Vantrel Engine could not preserve its local state: filesystem error: " +
             IoError::from_code(std::make_error_code(std::errc::io_error)).text},
        {"a message is wrapped", new_message_error(TURN_CANCELLED),
         "Vantrel Engine could not preserve its local state: The turn was cancelled before it could finish"},
        {"a local-state error stays as it is", AppError::local_state("index rollback also failed"),
         "index rollback also failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestRuntime runtime;
        {
            auto state = runtime->state.lock();
            state->connected = true;
        }
        const AppError recorded = record_state_failure(*runtime, row.error);
        EXPECT_TRUE(recorded.is(AppError::Kind::LocalState));
        EXPECT_EQ(render_app_error(recorded), row.expected);
        auto state = runtime->state.lock();
        EXPECT_FALSE(state->connected);
        ASSERT_TRUE(state->hard_wall.has_value());
        EXPECT_EQ(state->hard_wall->kind, "local_state");
        EXPECT_EQ(state->hard_wall->message, row.expected);
    }
}

// A bootstrap that held the permit and failed must keep out the commands
// that checked the resources before it cleared them.
TEST(ReadyResources, AreCheckedAgainOnceThePermitIsHeld) {
    {
        SCOPED_TRACE("not ready: refused before the permit is touched");
        TestRuntime runtime;
        set_resources_ready(*runtime, false);
        EXPECT_EQ(error_text(take_permit_over_ready_resources(*runtime)), RESOURCES_NOT_READY);
        EXPECT_EQ(error_text(stop_turn_over_ready_resources(*runtime, "reset_engine")), RESOURCES_NOT_READY);
        EXPECT_EQ(runtime->epoch.load(), 0u);
        EXPECT_TRUE(take_turn_permit(*runtime).ok());
    }
    {
        SCOPED_TRACE("ready: the permit");
        TestRuntime runtime;
        EXPECT_TRUE(take_permit_over_ready_resources(*runtime).ok());
        EXPECT_TRUE(stop_turn_over_ready_resources(*runtime, "reset_engine").ok());
    }
    {
        SCOPED_TRACE("a bootstrap fails while the reset waits");
        TestRuntime runtime;
        auto permit = take_turn_permit(*runtime);
        ASSERT_TRUE(permit.ok());
        std::thread bootstrap([&, held = std::move(permit).value()] {
            // The reset has checked the resources and cancelled; now this bootstrap fails.
            if (epoch_moves_past(*runtime, 0)) set_resources_ready(*runtime, false);
        });
        EXPECT_EQ(error_text(stop_turn_over_ready_resources(*runtime, "reset_engine")), RESOURCES_NOT_READY);
        bootstrap.join();
        // The refused command let the permit go.
        EXPECT_TRUE(take_turn_permit(*runtime).ok());
    }
}

TEST(TurnEvents, EpochCancelAndStopAreLogged) {
    run_in_child_process([] {
        TestRuntime runtime;
        open_diagnostics_log(runtime.state_dir / "settings.json", runtime.gate);
        const ScopedTimeLimits limits(50ms, 240s);

        cancel_turn(*runtime);  // no turn ever begun
        {
            auto permit = take_turn_permit(*runtime);
            ASSERT_TRUE(permit.ok());
            (void)begin_turn(*runtime, *permit);  // a turn that ends before its gate
        }
        cancel_turn(*runtime);
        {
            auto permit = take_turn_permit(*runtime);
            ASSERT_TRUE(permit.ok());
            EXPECT_EQ(error_text(stop_working_turn(*runtime, "bootstrap")), STOP_TIMED_OUT);
        }
        EXPECT_EQ(advance_turn_epoch(*runtime, "engine-reset"), 4u);

        using nlohmann::json;
        const std::vector<json> expected = {
            {{"event", "turn.epoch"}, {"epoch", 1}, {"reason", "cancel"}},
            {{"event", "turn.cancel.requested"}, {"pending_turn", false}},
            {{"event", "turn.epoch"}, {"epoch", 2}, {"reason", "cancel"}},
            {{"event", "turn.cancel.requested"}, {"pending_turn", true}},
            {{"event", "turn.navigation.cancelling"}, {"action", "bootstrap"}},
            {{"event", "turn.epoch"}, {"epoch", 3}, {"reason", "cancel"}},
            {{"event", "turn.cancel.requested"}, {"pending_turn", true}},
            {{"event", "turn.epoch"}, {"epoch", 4}, {"reason", "engine-reset"}},
        };
        EXPECT_EQ(logged_events(runtime.state_dir / "vantrel-diagnostics.log"), expected);
    });
}

}  // namespace
}  // namespace vantrel
