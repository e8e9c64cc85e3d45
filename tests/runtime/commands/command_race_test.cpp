#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "runtime/bootstrap.hpp"
#include "runtime/commands/command_runtime.hpp"
#include "runtime/gateway_commands.hpp"
#include "runtime/model_commands.hpp"
#include "runtime/reset_engine.hpp"
#include "runtime/test_seams.hpp"
#include "runtime/turn_coordination.hpp"
#include "runtime/turn_driver.hpp"
#include "support/chat_answers.hpp"
#include "world_page/title_page.hpp"

// Every command of the runtime at once, from many threads: nothing deadlocks,
// a cancelled turn never commits, and whoever holds the permit finds the disk
// and the state agreeing with each other.
namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::check_passes;
using testing::CommandRuntime;
using testing::error_text;
using testing::ScriptedAnswer;

void race_pause(std::minstd_rand& random, std::chrono::microseconds most) {
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (most.count() + 1)));
}

// What the holder of the permit must find: both pages equal (the world page,
// its successor or the title page), no snapshot left over, and settings.json
// naming the model and interactions the state holds.
void expect_settled(const CommandRuntime& runtime) {
    const std::string index = runtime.files.index();
    EXPECT_EQ(runtime.files.program_view(), index);
    EXPECT_TRUE(index == testing::world_page() || index == testing::successor_page() ||
                index == TITLE_PAGE_HTML);
    EXPECT_TRUE(fs::is_empty(runtime.files.world / "chronology"));
    const PersistedSettings settings = runtime->state.lock()->settings;
    const std::string file = runtime.files.settings();
    EXPECT_NE(file.find("\"model\": \"" + settings.model + "\""), std::string::npos) << file;
    for (const std::string& id : settings.recent_interactions)
        EXPECT_NE(file.find('"' + id + '"'), std::string::npos) << file;
}

TEST(CommandRace, EveryCommandAtOnceKeepsTheRuntimeConsistent) {
    SKIP_WITHOUT_PRIVATE_KEYRING();
    const testing::Watchdog watchdog(120s);
    const ScopedTimeLimits limits(50ms, 240s);
    CommandRuntime runtime;
    testing::install_packaged_seed(runtime.files.temp / "program");
    runtime.gateway().set_fallback(check_passes());
    runtime.gateway().enqueue(std::string(testing::MODELS_PATH), ScriptedAnswer::json(200, R"({"data":[]})"));
    testing::forget_key();
    ASSERT_TRUE(bootstrap(*runtime, runtime.files.temp / "program").ok());
    const ScopedPause at_request(PausePoint::TurnRequest);
    const ScopedPause at_gate(PausePoint::PersistenceGate);

    std::atomic<bool> done = false;
    std::mutex outcomes_mutex;
    std::map<std::string, int> successes;
    std::set<std::string> refusals;
    const auto record = [&](const std::string& command, const std::string& error) {
        std::lock_guard lock(outcomes_mutex);
        if (error.empty())
            ++successes[command];
        else
            refusals.insert(command + ": " + error);
    };
    // The refusals the race may bring; anything else is a fault.
    const std::set<std::string> expected_errors = {
        std::string(ALREADY_WORKING), std::string(RESOURCES_NOT_READY), std::string(STOP_TIMED_OUT),
        std::string(TURN_CANCELLED),
        // A check that took the page offered to a turn.
        "gateway error: The selected model did not complete Vantrel Engine's connection check"};

    // Synthetic turns: the permit, the turn's begin, the request (held at its
    // pause point), then the commit of the other page through the gate.
    const auto run_turns = [&](unsigned seed) {
        std::minstd_rand random(seed);
        for (int attempt = 0; !done; ++attempt, race_pause(random, 500us)) {
            auto permit = take_turn_permit(*runtime);
            if (!permit.ok()) continue;
            if (!resources_are_ready(*runtime)) continue;
            expect_settled(runtime);
            const TurnTicket ticket = begin_turn(*runtime, *permit);
            reach_pause_point(PausePoint::TurnRequest);
            const std::string base = runtime.files.index();
            PersistedSettings settings = runtime->state.lock()->settings;
            const std::string id = "turn-" + std::to_string(seed) + "-" + std::to_string(attempt);
            settings.recent_interactions = {id};
            const TurnCommit commit{
                "VantrelEngine", base,
                base == testing::world_page() ? testing::successor_page() : testing::world_page(), settings};
            const auto committed = commit_through_persistence_gate(*runtime, ticket, commit);
            if (committed.ok()) {
                EXPECT_FALSE(ticket.cancel_signal.is_fired()) << id << " committed with its signal fired";
                runtime->state.lock()->settings = settings;
            }
            record("turn", error_text(committed));
            expect_settled(runtime);
        }
    };

    // One command, repeated with random pauses; its answer is checked for
    // the one rule every snapshot keeps.
    // Bootstrap and reset wait for the permit, so they come less often: the
    // commands that refuse at once when it is taken get their turns too.
    const auto repeat = [&](std::string name, unsigned seed, std::function<Result<RuntimeSnapshot>()> command,
                            std::chrono::microseconds pause = 3000us) {
        return std::thread([&, name, seed, command, pause] {
            std::minstd_rand random(seed);
            while (!done) {
                race_pause(random, pause);
                const auto answer = command();
                if (answer.ok()) {
                    EXPECT_FALSE(answer->connected && answer->hard_wall.has_value()) << name;
                }
                record(name, error_text(answer));
            }
        });
    };

    const SecretText working(testing::WORKING_KEY);
    const SecretText other(testing::OTHER_KEY);
    std::vector<std::thread> threads;
    threads.emplace_back(run_turns, 1);
    threads.emplace_back(run_turns, 2);
    for (const ScopedPause* pause : {&at_request, &at_gate}) {
        threads.emplace_back([&, pause, seed = threads.size()] {
            std::minstd_rand random(static_cast<unsigned>(seed));
            while (!done) {
                if (!pause->wait_until_reached(testing::deadline_in(2ms))) continue;
                race_pause(random, 500us);
                pause->let_one_pass();
            }
        });
    }
    const fs::path program = runtime.files.temp / "program";
    threads.push_back(repeat(
        "bootstrap", 11, [&] { return bootstrap(*runtime, program); }, 30ms));
    threads.push_back(repeat(
        "reset_engine", 12, [&] { return reset_engine(*runtime); }, 20ms));
    threads.push_back(repeat("connect_gateway", 13, [&, turn = 0]() mutable {
        ++turn;
        return connect_gateway(
            *runtime, turn % 2 == 0 ? working : other,
            turn % 3 == 0 ? std::optional<std::string>("openai/gpt-5.6-luna") : std::nullopt);
    }));
    threads.push_back(repeat("retry_gateway", 14, [&] { return retry_gateway(*runtime); }));
    threads.push_back(repeat("disconnect_gateway", 15, [&] { return disconnect_gateway(*runtime); }));
    threads.push_back(repeat("set_model", 16, [&, turn = 0]() mutable {
        return set_model(*runtime, OFFERED_MODELS[++turn % OFFERED_MODELS.size()].id);
    }));
    threads.push_back(repeat("runtime_state", 17, [&] { return build_runtime_snapshot(*runtime); }));
    // Turns of the turn driver: an advance on the page on display. When the
    // engine is connected on the world page, a successor page is offered to
    // whoever asks the gateway next (only once the previous offer was taken:
    // a check that takes it fails, and its wall stops turns until a
    // connection command clears it). Any refusal is theirs to give; the rule
    // of the snapshot holds.
    threads.emplace_back([&] {
        std::minstd_rand random(19);
        std::size_t offered = 0;
        const auto chat_requests = [&] {
            const auto requests = runtime.gateway().requests();
            return static_cast<std::size_t>(std::ranges::count_if(
                requests,
                [](const testing::RecordedRequest& request) { return request.path == testing::CHAT_PATH; }));
        };
        while (!done) {
            race_pause(random, 1000us);
            const std::string page = runtime.files.index();
            const bool ready = runtime.connection() == "connected" && page == testing::world_page();
            if (ready && chat_requests() >= offered) {
                runtime.gateway().enqueue(std::string(testing::CHAT_PATH),
                                          testing::chat_answer_with_content(testing::successor_page()));
                offered = chat_requests() + 1;
            }
            const auto answer = run_interaction_turn(*runtime, testing::advance_on(page));
            if (answer.ok()) {
                EXPECT_EQ(answer->index_html, testing::successor_page());
                EXPECT_FALSE(answer->connected && answer->hard_wall.has_value());
            }
        }
    });
    threads.emplace_back([&] {
        std::minstd_rand random(18);
        while (!done) {
            race_pause(random, 3000us);
            cancel_turn(*runtime);
        }
    });
    threads.emplace_back([&] {
        while (!done) EXPECT_EQ(list_models(*runtime).size(), OFFERED_MODELS.size());
    });

    // Enough of every outcome, or the time a loaded machine may need.
    const std::vector<std::string> commands = {
        "turn",          "bootstrap",          "reset_engine", "connect_gateway",
        "retry_gateway", "disconnect_gateway", "set_model",    "runtime_state"};
    const auto enough_of_each = [&] {
        std::lock_guard lock(outcomes_mutex);
        for (const std::string& command : commands)
            if (successes[command] < 1) return false;
        return true;
    };
    const Deadline enough = testing::deadline_in(20s);
    while (!enough_of_each() && std::chrono::steady_clock::now() < enough) std::this_thread::sleep_for(5ms);
    done = true;
    at_request.release();
    at_gate.release();
    for (std::thread& thread : threads) thread.join();

    for (const std::string& refusal : refusals) {
        const std::string error = refusal.substr(refusal.find(": ") + 2);
        EXPECT_TRUE(expected_errors.contains(error)) << refusal;
    }
    for (const std::string& command : commands) EXPECT_GT(successes[command], 0) << command;
    auto permit = take_turn_permit(*runtime);
    ASSERT_TRUE(permit.ok());
    expect_settled(runtime);
}

}  // namespace
}  // namespace vantrel
