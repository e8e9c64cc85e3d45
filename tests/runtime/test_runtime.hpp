#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/engine_runtime.hpp"
#include "runtime/test_seams.hpp"
#include "support/state_records.hpp"
#include "support/temp_folder.hpp"
#include "world_page/fixtures.hpp"

// An engine runtime over a state folder in memory, as a bootstrap leaves it:
// the world page, the contract folder with context.txt and the program's copy
// of the page, settings.json, and the packaged resources ready. It is built
// directly, not by start-up; its gateway client is the one given, or one
// without an HTTP client for tests that never reach the network.
namespace vantrel::testing {

// A valid world page and its valid successor.
inline const std::string& world_page() {
    static const std::string page = fixtures::read_fixture("turn_current.html");
    return page;
}
inline const std::string& successor_page() {
    static const std::string page = fixtures::read_fixture("turn_candidate.html");
    return page;
}

inline constexpr std::string_view TEST_CONTRACT = "The tides of Saltmarsh Reach obey the moon.\n";
// settings.json as the runtime writes it: two-space indent, no final line feed.
inline constexpr std::string_view TEST_SETTINGS_FILE =
    "{\n  \"schema_version\": 2,\n  \"model\": \"openai/gpt-5.6-terra\",\n  \"recent_interactions\": []\n}";

struct TestRuntime {
    TempFolder temp{memory_folder()};
    std::filesystem::path state_dir = temp / "state-v2";
    std::filesystem::path world = state_dir / "World";
    StateGate gate = write_test_gate(state_dir, stamped_state_record());
    std::unique_ptr<EngineRuntime> runtime;

    // Without a gateway: the client has no HTTP client and is never used.
    TestRuntime()
        : TestRuntime(GatewayClient{"", "", std::chrono::seconds(25), std::chrono::seconds(240), nullptr}) {}

    explicit TestRuntime(GatewayClient gateway) {
        write_test_file(world / "index.html", world_page());
        write_test_file(world / "VantrelEngine/index.html", world_page());
        write_test_file(world / "VantrelEngine/context.txt", TEST_CONTRACT);
        write_test_file(state_dir / "settings.json", TEST_SETTINGS_FILE);
        auto folder = open_world_folder(world, gate);
        if (!folder.ok()) {
            ADD_FAILURE() << "cannot open the world folder: " << error_text(folder);
            std::abort();
        }
        runtime = std::make_unique<EngineRuntime>(std::move(folder).value(), std::move(gateway),
                                                  state_dir / "settings.json", gate, EngineState{});
        set_resources_ready(*runtime, true);
    }

    EngineRuntime& operator*() const { return *runtime; }
    EngineRuntime* operator->() const { return runtime.get(); }

    std::string index() const { return read_test_file(world / "index.html"); }
    std::string program_view() const { return read_test_file(world / "VantrelEngine/index.html"); }
    std::string settings() const { return bytes_or_empty(state_dir / "settings.json"); }
    // Everything below the state folder, byte for byte.
    std::map<std::string, std::string> disk() const { return folder_snapshot(state_dir); }

    // Makes every later write refuse: a newer build's record.
    void refuse_writes() const { write_test_file(gate.metadata_path, newer_build_state_record()); }
};

// What a write refused by refuse_writes answers.
inline std::string refused_write_text() {
    return read_only_stop_text("the local state requires reader build 75 but this executable is build 74");
}

// The settings that remember one more interaction.
inline PersistedSettings settings_remembering(std::string id) {
    PersistedSettings settings;
    settings.recent_interactions.push_back(std::move(id));
    return settings;
}

// A finite deadline this far from now.
inline Deadline deadline_in(std::chrono::milliseconds wait) {
    return std::chrono::steady_clock::now() + wait;
}

// Ends the process when the run outlives its limit: a deadlock would
// otherwise hang the suite instead of failing it.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!finished_changed_.wait_for(lock, limit, [&] { return finished_; })) {
                  std::fputs("the run did not finish in time: a deadlock\n", stderr);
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

inline void sleep_up_to(std::minstd_rand& random, std::chrono::microseconds most) {
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (most.count() + 1)));
}

#ifdef VANTREL_TEST_SEAMS
// Lets a race run until enough has happened or a loaded machine's time is up,
// then ends it: done is set, the pause points let every thread through, and
// the threads are joined.
inline void finish_race(const std::function<bool()>& enough, std::atomic<bool>& done,
                        std::initializer_list<const ScopedPause*> pauses, std::vector<std::thread>& threads) {
    const Deadline limit = deadline_in(std::chrono::seconds(30));
    while (!enough() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    done = true;
    for (const ScopedPause* pause : pauses) pause->release();
    for (std::thread& thread : threads) thread.join();
}
#endif

}  // namespace vantrel::testing
