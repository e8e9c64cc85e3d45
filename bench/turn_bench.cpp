// One whole turn of the interaction turn driver against the loopback gateway
// double, which answers a valid successor page at once: the checks of the
// interaction, the request, both page checks (inside the request and again
// before the commit), the commit with its snapshots and fsyncs, and the
// snapshot that answers the turn.
//
// BM_TurnOnDisk runs the state folder under the build folder, so every fsync
// is paid; BM_TurnInMemory runs it in a memory folder (/dev/shm), where an
// fsync costs next to nothing: its median is the program's own work in a turn
// (target: under 50 ms at 120 KB), the loopback exchange included. Beside each
// turn in memory it measures what a turn cannot do without: the turn check of
// the same pair read afresh and one read of the stored key. Its counters are
// medians of this thread's CPU time (ms; neither the double's thread nor
// GLib's D-Bus thread is counted, on either side), and turn_over_check is the
// turn's over the two together (target: at most 2).
//
// The key is read from the credential store, so run it with a private one:
//
//     bash tests/keyring/with_private_keyring.sh build/bench/bench_turn --benchmark_filter=InMemory
//
// Each benchmark runs its turns by itself (40; 15 at 4 MiB), and
// --benchmark_repetitions=N runs them N times. (Debian 12's Google Benchmark,
// 1.7.1, takes only seconds in --benchmark_min_time and refuses a count such
// as "30x".)
//
// It needs a build with VANTREL_TEST_SEAMS, whose gateway client can be
// pointed at the double.
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "gateway/gateway_client.hpp"
#include "gateway/gateway_key.hpp"
#include "platform/crypto.hpp"
#include "program_start.hpp"
#include "runtime/connection_state.hpp"
#include "runtime/engine_runtime.hpp"
#include "runtime/trusted_interaction.hpp"
#include "runtime/turn_driver.hpp"
#include "seed/seed.hpp"
#include "state/state_gate.hpp"
#include "support/chat_answers.hpp"
#include "support/gateway_double.hpp"
#include "support/scoped_environment.hpp"
#include "valid_world_page.hpp"
#include "world_files/engine_contract.hpp"
#include "world_files/world_folder.hpp"
#include "world_page/acceptance.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::GatewayDouble;

constexpr std::size_t PAGE_SIZE = 120 * 1024;
constexpr std::size_t LARGEST_PAGE_SIZE = 4 * 1024 * 1024;

bool fail(benchmark::State& state, const std::string& what) {
    state.SkipWithError(what.c_str());
    return false;
}

template <typename T>
bool check(benchmark::State& state, const Result<T>& result, const char* what) {
    if (result.ok()) return true;
    return fail(state, std::string(what) + ": " + render_app_error(result.error()));
}

double median_ms(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    return samples.size() % 2 == 1 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

// A runtime as a bootstrap leaves it, over a state folder below base: the
// current page in both world files, the seed's world contract, connected.
Result<std::unique_ptr<EngineRuntime>> open_bench_runtime(const fs::path& base, const std::string& page) {
    const fs::path state_dir = base / "state-v2";
    fs::remove_all(base);
    fs::create_directories(state_dir);
    TRY(const std::uint64_t reader_build, compiled_reader_build());
    const StateGate gate{state_dir / "state-metadata.json", reader_build};
    TRY_VOID(ensure_state_metadata(gate));
    TRY_VOID(record_state_compatibility(gate));
    TRY(WorldFolder folder, open_world_folder(state_dir / "World", gate));
    const fs::path program = folder.root / ENGINE_PROGRAM_NAME;
    TRY_VOID(write_world_file(folder, folder.index, page));
    TRY_VOID(write_world_file(folder, program / "index.html", page));
    TRY_VOID(write_world_file(folder, program / "context.txt", SEED_CONTEXT_TEXT));
    TRY(GatewayClient gateway, build_gateway_client());
    auto runtime = std::make_unique<EngineRuntime>(std::move(folder), std::move(gateway),
                                                   state_dir / "settings.json", gate, EngineState{});
    set_resources_ready(*runtime, true);
    set_connection_state(*runtime, true, std::nullopt);
    return runtime;
}

// This thread's CPU time: the turn runs on the calling thread, the double on
// one of its own.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

template <typename Work>
double cpu_ms_of(Work&& work) {
    const double start = thread_cpu_ms();
    work();
    return thread_cpu_ms() - start;
}

// The page of the turn after page, as a model writes it: TURN up by one,
// every axis kept with a delta of +0.00, ENTROPY moved by a hundredth (so the
// state changes), everything else as it was but the final line break, which
// the turn request trims from the model's text. Empty when page has no ledger
// of that form.
std::string next_turn_page(const std::string& page) {
    static constexpr std::string_view TURN_FIELD = "| TURN: ";
    static constexpr std::string_view ENTROPY_FIELD = "| ENTROPY: 0.";
    static constexpr std::string_view DELTA_FIELD = "(\xCE\x94 ";  // "(Δ "
    std::string next = page;
    const std::size_t ledger = next.find("data-vantrel-state>");
    if (ledger == std::string::npos) return {};
    const std::size_t turn = next.find(TURN_FIELD, ledger);
    const std::size_t entropy = next.find(ENTROPY_FIELD, ledger);
    if (turn == std::string::npos || entropy == std::string::npos) return {};
    // Hundredths from 10 to 98, up and down by one in turn.
    const std::size_t hundredths = entropy + ENTROPY_FIELD.size();
    const int old_entropy = std::stoi(next.substr(hundredths, 2));
    const int new_entropy = old_entropy % 2 == 0 ? old_entropy + 1 : old_entropy - 1;
    next.replace(hundredths, 2, std::to_string(new_entropy));
    for (std::size_t delta = next.find(DELTA_FIELD, ledger); delta != std::string::npos;
         delta = next.find(DELTA_FIELD, delta + 1))
        next.replace(delta + DELTA_FIELD.size(), 5, "+0.00");
    const std::size_t number = turn + TURN_FIELD.size();
    const std::size_t digits = next.find(' ', number) - number;
    next.replace(number, digits, std::to_string(std::stoull(next.substr(number, digits)) + 1));
    if (next.ends_with('\n')) next.pop_back();
    return next;
}

// The pages, a runtime over a state folder below base, and the double, for a
// run of turns. The turns follow one another as in the program: each starts
// from the page the turn before committed, and its model writes the next
// turn's page, one the process has not seen.
struct TurnBench {
    std::string current;
    std::unique_ptr<GatewayDouble> server = GatewayDouble::start();
    testing::ScopedEnvironment environment;
    std::unique_ptr<EngineRuntime> runtime;

    explicit TurnBench(std::size_t page_size)
        : current(bench_pages::valid_world_pages(page_size).successor) {}

    bool open(benchmark::State& state, const fs::path& base) {
        if (next_turn_page(current).empty()) return fail(state, "the page has no ledger to advance");
        environment.without_proxies();
        environment.set("VANTREL_ENGINE_TEST_GATEWAY_ORIGIN", server->origin());
        if (gateway_origin() != server->origin())
            return fail(state,
                        "needs a build with VANTREL_TEST_SEAMS, whose gateway client can reach the double");
        if (!check(state, save_gateway_key("vck_bench_key_7Lm2Xp9Rt4Wv8N"),
                   "storing the key (run it with a private keyring)"))
            return false;
        auto opened = open_bench_runtime(base, current);
        if (!check(state, opened, "runtime")) return false;
        runtime = std::move(opened).value();
        return true;
    }

    // One turn from the current page; its CPU time (this thread's, the turn
    // alone, not the setting up), or nullopt (the benchmark skipped) on a
    // failure.
    std::optional<double> turn(benchmark::State& state, bool timed) {
        if (timed) state.PauseTiming();
        std::string next = next_turn_page(current);
        server->enqueue(testing::chat_answer_with_content(next));
        auto id = new_uuid_v4();
        if (!id.ok()) {
            fail(state, "making an interaction id");
            return std::nullopt;
        }
        const nlohmann::json interaction = {{"kind", "advance"},
                                            {"page_kind", "world"},
                                            {"interaction_id", *id},
                                            {"base_revision", hash_page_revision(current)}};
        if (timed) state.ResumeTiming();
        const double cpu_start = thread_cpu_ms();
        const auto snapshot = run_interaction_turn(*runtime, interaction);
        const double cpu = thread_cpu_ms() - cpu_start;
        if (!check(state, snapshot, "turn")) return std::nullopt;
        if (snapshot->index_html != next) {
            fail(state, "the turn committed another page than the model's");
            return std::nullopt;
        }
        current = std::move(next);
        return cpu;
    }
};

void run_turns(benchmark::State& state, const fs::path& base) {
    TurnBench bench(PAGE_SIZE);
    if (!bench.open(state, base)) return;
    std::vector<double> turns;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!bench.turn(state, true)) break;
        turns.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    if (!turns.empty()) state.counters["turn_median_ms"] = median_ms(turns);
    fs::remove_all(base);
    (void)delete_gateway_key();
}

// Each round, untimed: the turn check of byte-different copies of the pair
// the timed turn will judge (its current page and its model's page), which
// the checks' memory does not hold, then one read of the stored key; then a
// turn that brings the checks' memory back to where a turn leaves it. Timed:
// the next turn, the program's steady state: its current page is the page the
// turn before committed, and its model's page is new.
void run_turns_beside_check(benchmark::State& state, const fs::path& base) {
    TurnBench bench(static_cast<std::size_t>(state.range(0)));
    if (!bench.open(state, base)) return;
    std::vector<double> turn_wall, turn_cpu, check_cpu, key_cpu;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string timed_current = next_turn_page(bench.current);
        // With the line break the turns' pages lose: other bytes, the same reading.
        const std::string fresh_current = timed_current + '\n';
        const std::string fresh_successor = next_turn_page(timed_current) + '\n';
        bool failed = false;
        check_cpu.push_back(
            cpu_ms_of([&] { failed |= !validate_turn_page(fresh_current, fresh_successor).ok(); }));
        key_cpu.push_back(cpu_ms_of([&] { failed |= !read_gateway_key().ok(); }));
        if (failed) {
            fail(state, "the fresh turn check or the key read failed");
            break;
        }
        if (!bench.turn(state, false)) break;
        state.ResumeTiming();

        const auto start = Clock::now();
        const auto cpu = bench.turn(state, true);
        if (!cpu) break;
        turn_cpu.push_back(*cpu);
        turn_wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    if (!turn_cpu.empty()) {
        state.counters["turn_median_ms"] = median_ms(turn_wall);
        state.counters["turn_cpu_ms"] = median_ms(turn_cpu);
        state.counters["check_cpu_ms"] = median_ms(check_cpu);
        state.counters["key_read_cpu_ms"] = median_ms(key_cpu);
        state.counters["turn_over_check"] = median_ms(turn_cpu) / (median_ms(check_cpu) + median_ms(key_cpu));
    }
    fs::remove_all(base);
    (void)delete_gateway_key();
}

void BM_TurnOnDisk(benchmark::State& state) { run_turns(state, fs::current_path() / "bench-turn"); }
void BM_TurnInMemory(benchmark::State& state) {
    run_turns_beside_check(state, fs::path("/dev/shm") / ("vantrel-bench-turn-" + std::to_string(getpid())));
}
BENCHMARK(BM_TurnOnDisk)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_TurnInMemory)->Arg(PAGE_SIZE)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_TurnInMemory)->Arg(LARGEST_PAGE_SIZE)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
}  // namespace vantrel

VANTREL_BENCHMARK_MAIN()
