#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "keyring_runtime.hpp"
#include "runtime/commits.hpp"
#include "runtime/runtime_snapshot.hpp"
#include "runtime/test_seams.hpp"
#include "runtime/turn_coordination.hpp"
#include "runtime/turn_driver.hpp"

// Whole turns against the loopback gateway racing cancels, resets that stop
// the working turn, and snapshots read beside them: a turn that a finished
// cancel should have stopped never commits, the world on disk is always one
// whole page in both of its files, and only committed turns are remembered.
namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::CancelLedger;
using testing::deadline_in;
using testing::error_text;
using testing::fresh_interaction_id;
using testing::sleep_up_to;
using testing::successor_page;
using testing::Watchdog;
using testing::world_page;

using RealTurnRace = testing::TurnRuntime;

// What a turn racing cancels and resets may answer besides its snapshot.
bool is_expected_refusal(const std::string& text) {
    static const std::set<std::string> refusals = {
        // A reset holds the permit.
        std::string(ALREADY_WORKING),
        "gateway error: The turn was cancelled",
        std::string(TURN_CANCELLED),
        std::string(LOCAL_STATE_NOT_PRESERVED) + std::string(TURN_CANCELLED),
        // A reset between the turn's look at the page and its own read.
        "The index changed before this interaction was applied",
    };
    return refusals.contains(text);
}

TEST_F(RealTurnRace, CancelsAndResetsNeverLetACancelledTurnCommit) {
    const Watchdog watchdog(120s);
    const ScopedTimeLimits limits(5ms, 240s);
    auto answer = testing::chat_answer_with_content(successor_page());
    answer.delay = 1ms;
    gateway->set_fallback(answer);
    const std::string committed = successor_page().substr(0, successor_page().find_last_not_of('\n') + 1);

    // One turn alone first: the disturbances come at intervals of a few
    // turns' length, so a slow build (a sanitizer) races as a fast one does.
    const auto lone_start = std::chrono::steady_clock::now();
    const auto lone = run_interaction_turn(engine(), testing::advance_interaction());
    ASSERT_TRUE(lone.ok()) << error_text(lone);
    const auto turn_length =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - lone_start);
    ASSERT_TRUE(commit_page_with_settings(engine(), "VantrelEngine", world_page(), "engine-reset",
                                          engine().state.lock()->settings)
                    .ok());

    const ScopedPause at_request(PausePoint::TurnRequest);
    const ScopedPause at_gate(PausePoint::PersistenceGate);
    CancelLedger cancels;
    std::atomic<bool> done = false;
    std::atomic<int> commits = 0;
    std::atomic<int> refusals = 0;
    std::atomic<int> resets = 0;
    // Only the one turn thread's turn can be at either point at a time: the
    // first cancel number handed out after it began, and whether such a
    // cancel had finished when it reached the gate.
    std::atomic<std::uint64_t> first_later_cancel = std::numeric_limits<std::uint64_t>::max();
    std::atomic<bool> cancelled_before_gate = false;
    std::set<std::string> committed_ids;
    std::set<std::string> failed_ids;

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        std::minstd_rand random(1);
        while (!done) {
            sleep_up_to(random, 200us);
            const std::string page = files().index();
            if (page != world_page()) continue;  // a reset brings the world back
            first_later_cancel = std::numeric_limits<std::uint64_t>::max();
            cancelled_before_gate = false;
            const std::string id = fresh_interaction_id();
            const auto turn = run_interaction_turn(engine(), {{"kind", "advance"},
                                                              {"page_kind", "world"},
                                                              {"interaction_id", id},
                                                              {"base_revision", hash_page_revision(page)}});
            if (turn.ok()) {
                EXPECT_FALSE(cancelled_before_gate) << id << " committed after a finished cancel";
                EXPECT_EQ(turn->index_html, committed);
                committed_ids.insert(id);
                ++commits;
                continue;
            }
            EXPECT_TRUE(is_expected_refusal(error_text(turn))) << error_text(turn);
            failed_ids.insert(id);
            ++refusals;
            // What a retry of the connection would do after a refused commit.
            set_connection_state(engine(), true, std::nullopt);
        }
    });
    threads.emplace_back([&] {
        std::minstd_rand random(2);
        while (!done) {
            if (!at_request.wait_until_reached(deadline_in(2ms))) continue;
            first_later_cancel = cancels.next_number();
            sleep_up_to(random, 300us);
            at_request.let_one_pass();
        }
    });
    threads.emplace_back([&] {
        std::minstd_rand random(3);
        while (!done) {
            if (!at_gate.wait_until_reached(deadline_in(2ms))) continue;
            cancelled_before_gate = cancels.finished_since(first_later_cancel);
            sleep_up_to(random, 300us);
            at_gate.let_one_pass();
        }
    });
    threads.emplace_back([&] {
        std::minstd_rand random(4);
        while (!done) {
            sleep_up_to(random, 3 * turn_length);
            cancels.cancel([&] { cancel_turn(engine()); });
        }
    });
    // Resets: stop the working turn, then put the world page back with the
    // settings as they stand. Holding the permit, the disk must be whole.
    threads.emplace_back([&] {
        std::minstd_rand random(5);
        while (!done) {
            sleep_up_to(random, 4 * turn_length);
            cancels.cancel([&] {
                const auto permit = stop_working_turn(engine(), "reset_engine");
                if (!permit.ok()) return;
                const std::string index = files().index();
                EXPECT_EQ(files().program_view(), index);
                EXPECT_TRUE(index == world_page() || index == committed) << "a torn world page";
                if (index == world_page()) return;
                const PersistedSettings settings = engine().state.lock()->settings;
                const auto reset = commit_page_with_settings(engine(), "VantrelEngine", world_page(),
                                                             "engine-reset", settings);
                EXPECT_TRUE(reset.ok()) << error_text(reset);
                ++resets;
            });
        }
    });
    // Snapshots beside the turns: always one whole page with its revision.
    threads.emplace_back([&] {
        while (!done) {
            const auto snapshot = build_runtime_snapshot(engine());
            ASSERT_TRUE(snapshot.ok()) << error_text(snapshot);
            EXPECT_EQ(snapshot->revision, hash_page_revision(snapshot->index_html));
            EXPECT_TRUE(snapshot->index_html == world_page() || snapshot->index_html == committed);
            std::this_thread::sleep_for(1ms);
        }
    });

    // Enough of every outcome, or the time a loaded machine may need.
    testing::finish_race([&] { return commits >= 5 && refusals >= 5 && resets >= 3; }, done,
                         {&at_request, &at_gate}, threads);

    EXPECT_GT(commits.load(), 0);
    EXPECT_GT(refusals.load(), 0);
    // Only committed turns are remembered, in memory and on disk.
    const auto settings = engine().state.lock()->settings;
    const std::string file = files().settings();
    for (const std::string& id : committed_ids) {
        EXPECT_NE(std::find(settings.recent_interactions.begin(), settings.recent_interactions.end(), id),
                  settings.recent_interactions.end());
    }
    for (const std::string& id : failed_ids) {
        EXPECT_EQ(std::find(settings.recent_interactions.begin(), settings.recent_interactions.end(), id),
                  settings.recent_interactions.end());
        EXPECT_EQ(file.find(id), std::string::npos);
    }
}

}  // namespace
}  // namespace vantrel
