#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "runtime/test_runtime.hpp"
#include "runtime/test_seams.hpp"
#include "runtime/turn_coordination.hpp"

// Turns racing cancels: the persistence gate must let a cancel either stop a
// turn before its commit or wait for the commit to end, never interleave.
namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::deadline_in;
using testing::error_text;
using testing::read_test_file;
using testing::settings_remembering;
using testing::successor_page;
using testing::TestRuntime;
using testing::world_page;

TEST(PersistenceGate, ACancelDuringTheCommitWaitsForItAndAdvancesTheEpochAfterwards) {
    TestRuntime runtime;
    const ScopedPause at_gate(PausePoint::PersistenceGate);
    auto permit = take_turn_permit(*runtime);
    ASSERT_TRUE(permit.ok());
    const TurnTicket ticket = begin_turn(*runtime, *permit);

    std::optional<Result<void>> committed;
    std::thread turn([&] {
        committed = commit_through_persistence_gate(
            *runtime, ticket, TurnCommit{"VantrelEngine", world_page(), successor_page(), settings_remembering("t-1")});
    });
    ASSERT_TRUE(at_gate.wait_until_reached(deadline_in(10s)));
    std::atomic<bool> cancel_returned = false;
    std::thread cancel([&] {
        cancel_turn(*runtime);
        cancel_returned = true;
    });
    // However long the commit takes, the cancel waits for it.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(cancel_returned);
    EXPECT_EQ(runtime->epoch.load(), 0u);
    at_gate.let_one_pass();
    turn.join();
    cancel.join();

    ASSERT_TRUE(committed.has_value());
    EXPECT_TRUE(committed->ok()) << error_text(*committed);
    EXPECT_EQ(runtime.index(), successor_page());
    EXPECT_EQ(runtime.program_view(), successor_page());
    EXPECT_EQ(runtime->epoch.load(), 1u);
    // The gate had removed the turn's signal before the cancel could reach it.
    EXPECT_FALSE(ticket.cancel_signal.is_fired());
}

// Ends the process when the run outlives its limit: a deadlock would
// otherwise hang the suite instead of failing it.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!finished_changed_.wait_for(lock, limit, [&] { return finished_; })) {
                  std::fputs("the turn race did not finish in time: a deadlock\n", stderr);
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        finished_changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_changed_;
    bool finished_ = false;
    std::thread thread_;
};

// Numbers every cancel from outside. A cancel whose number was handed out
// after a turn took its permit, and which had finished before the turn
// reached its gate, must stop that turn.
class CancelLedger {
public:
    template <typename Cancel>
    void cancel(Cancel&& cancel_somehow) {
        const std::uint64_t number = next_.fetch_add(1);
        cancel_somehow();
        std::uint64_t newest = newest_finished_.load();
        while (newest < number && !newest_finished_.compare_exchange_weak(newest, number)) {
        }
    }
    // The first number a cancel starting from now on can get.
    std::uint64_t next_number() const { return next_.load(); }
    bool finished_since(std::uint64_t first_number) const { return newest_finished_.load() >= first_number; }

private:
    std::atomic<std::uint64_t> next_{1};
    std::atomic<std::uint64_t> newest_finished_{0};
};

void sleep_up_to(std::minstd_rand& random, std::chrono::microseconds most) {
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (most.count() + 1)));
}

// Synthetic turns (take the permit, begin, wait at the request, commit
// through the gate) race cancels and stops from other threads, with both
// pause points holding each turn for a random moment. Every holder of the
// permit compares the disk with the page the program last committed.
TEST(TurnRace, CancelsAndStopsNeverLetACancelledTurnCommit) {
    const Watchdog watchdog(120s);
    const ScopedTimeLimits limits(5ms, 240s);
    TestRuntime runtime;
    const ScopedPause at_request(PausePoint::TurnRequest);
    const ScopedPause at_gate(PausePoint::PersistenceGate);
    CancelLedger cancels;
    std::atomic<bool> done = false;
    std::atomic<int> commits = 0;
    std::atomic<int> refusals = 0;
    std::atomic<int> stops = 0;
    // What the program last committed; read and written only under the permit.
    std::string committed_page = world_page();
    std::string committed_id;

    // Called with the permit held, when no commit can run.
    const auto expect_disk_as_committed = [&] {
        const std::string index = runtime.index();
        EXPECT_EQ(index, committed_page);
        EXPECT_EQ(runtime.program_view(), index);
        if (!committed_id.empty()) {
            EXPECT_NE(runtime.settings().find('"' + committed_id + '"'), std::string::npos);
        }
    };

    const auto run_turns = [&](unsigned seed) {
        std::minstd_rand random(seed);
        for (int attempt = 0; !done; ++attempt, sleep_up_to(random, 300us)) {
            auto permit = take_turn_permit(*runtime);
            if (!permit.ok()) continue;
            const std::uint64_t first_later_cancel = cancels.next_number();
            sleep_up_to(random, 100us);
            const TurnTicket ticket = begin_turn(*runtime, *permit);
            reach_pause_point(PausePoint::TurnRequest);
            const std::string base = runtime.index();
            if (!check_turn_not_cancelled(*runtime, ticket).ok()) {
                ++refusals;
                expect_disk_as_committed();
                continue;
            }
            const bool cancelled_before_gate = cancels.finished_since(first_later_cancel);
            const std::string id = "turn-" + std::to_string(seed) + "-" + std::to_string(attempt);
            const TurnCommit commit{"VantrelEngine", base, base == world_page() ? successor_page() : world_page(),
                                    settings_remembering(id)};
            const auto committed = commit_through_persistence_gate(*runtime, ticket, commit);
            if (committed.ok()) {
                EXPECT_FALSE(cancelled_before_gate) << id << " committed after a finished cancel";
                EXPECT_FALSE(ticket.cancel_signal.is_fired()) << id << " committed with its signal fired";
                committed_page = commit.accepted_page;
                committed_id = id;
                ++commits;
            } else {
                EXPECT_EQ(error_text(committed), TURN_CANCELLED);
                ++refusals;
            }
            expect_disk_as_committed();
        }
    };

    std::vector<std::thread> threads;
    threads.emplace_back(run_turns, 1);
    threads.emplace_back(run_turns, 2);
    for (const ScopedPause* pause : {&at_request, &at_gate}) {
        threads.emplace_back([&, pause, seed = threads.size()] {
            std::minstd_rand random(static_cast<unsigned>(seed));
            while (!done) {
                if (!pause->wait_until_reached(deadline_in(2ms))) continue;
                sleep_up_to(random, 300us);
                pause->let_one_pass();
            }
        });
    }
    threads.emplace_back([&] {
        std::minstd_rand random(5);
        while (!done) {
            sleep_up_to(random, 3000us);
            cancels.cancel([&] { cancel_turn(*runtime); });
        }
    });
    threads.emplace_back([&] {
        std::minstd_rand random(6);
        while (!done) {
            sleep_up_to(random, 2000us);
            cancels.cancel([&] {
                const auto permit = stop_working_turn(*runtime, "reset_engine");
                if (!permit.ok()) return;
                ++stops;
                expect_disk_as_committed();
            });
        }
    });

    // Enough of every outcome, or the time a loaded machine may need.
    const Deadline enough = deadline_in(30s);
    while (!(commits >= 20 && refusals >= 20 && stops >= 5) && std::chrono::steady_clock::now() < enough)
        std::this_thread::sleep_for(5ms);
    done = true;
    at_request.release();
    at_gate.release();
    for (std::thread& thread : threads) thread.join();

    EXPECT_GT(commits.load(), 0);
    EXPECT_GT(refusals.load(), 0);
    auto permit = take_turn_permit(*runtime);
    ASSERT_TRUE(permit.ok());
    expect_disk_as_committed();
}

}  // namespace
}  // namespace vantrel
