// One whole turn of the interaction turn driver against the loopback gateway
// double, which answers a valid 120 KB successor page at once: the checks of
// the interaction, the request, both page checks (inside the request and
// again before the commit), the commit with its snapshots and fsyncs, and the
// snapshot that answers the turn.
//
// BM_TurnOnDisk runs the state folder under the build folder, so every fsync
// is paid; BM_TurnInMemory runs it in a memory folder (/dev/shm), where an
// fsync costs next to nothing: its median is the program's own work in a turn
// (target: under 50 ms), the loopback exchange included.
//
// The key is read from the credential store, so run it with a private one:
//
//     bash tests/keyring/with_private_keyring.sh build/bench/bench_turn --benchmark_filter=InMemory
//
// Each benchmark runs its 40 turns by itself; --benchmark_repetitions=N runs
// them N times. (Debian 12's Google Benchmark, 1.7.1, takes only seconds in
// --benchmark_min_time and refuses a count such as "30x".)
//
// It needs a build with VANTREL_TEST_SEAMS, whose gateway client can be
// pointed at the double.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "files/engine_contract.hpp"
#include "files/world_folder.hpp"
#include "gateway/gateway_client.hpp"
#include "gateway/gateway_key.hpp"
#include "platform/crypto.hpp"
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

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::GatewayDouble;

constexpr std::size_t PAGE_SIZE = 120 * 1024;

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

void run_turns(benchmark::State& state, const fs::path& base) {
    const auto pages = bench_pages::make_valid_world_pages(PAGE_SIZE);
    const auto server = GatewayDouble::start();
    testing::ScopedEnvironment environment;
    environment.without_proxies();
    environment.set("VANTREL_ENGINE_TEST_GATEWAY_ORIGIN", server->origin());
    if (gateway_origin() != server->origin()) {
        fail(state, "needs a build with VANTREL_TEST_SEAMS, whose gateway client can reach the double");
        return;
    }
    if (!check(state, save_gateway_key("vck_bench_key_7Lm2Xp9Rt4Wv8N"),
               "storing the key (run it with a private keyring)"))
        return;
    auto opened = open_bench_runtime(base, pages.current);
    if (!check(state, opened, "runtime")) return;
    EngineRuntime& runtime = **opened;
    const std::string revision = hash_page_revision(pages.current);

    std::vector<double> turns;
    for (auto _ : state) {
        state.PauseTiming();
        // Back to the current page, as the turn found it last time.
        const bool reset =
            write_world_file(runtime.world_folder, runtime.world_folder.index, pages.current).ok() &&
            write_world_file(runtime.world_folder,
                             runtime.world_folder.root / ENGINE_PROGRAM_NAME / "index.html", pages.current)
                .ok();
        server->enqueue(testing::chat_answer_with_content(pages.successor));
        auto id = new_uuid_v4();
        if (!reset || !id.ok()) {
            fail(state, "resetting the world");
            break;
        }
        const nlohmann::json interaction = {{"kind", "advance"},
                                            {"page_kind", "world"},
                                            {"interaction_id", *id},
                                            {"base_revision", revision}};
        state.ResumeTiming();

        const auto start = Clock::now();
        const auto snapshot = run_interaction_turn(runtime, interaction);
        turns.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!check(state, snapshot, "turn")) break;
        benchmark::DoNotOptimize(snapshot->index_html.data());
    }
    if (!turns.empty()) state.counters["turn_median_ms"] = median_ms(turns);
    fs::remove_all(base);
    (void)delete_gateway_key();
}

void BM_TurnOnDisk(benchmark::State& state) { run_turns(state, fs::current_path() / "bench-turn"); }
void BM_TurnInMemory(benchmark::State& state) {
    run_turns(state, fs::path("/dev/shm") / ("vantrel-bench-turn-" + std::to_string(getpid())));
}
BENCHMARK(BM_TurnOnDisk)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_TurnInMemory)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
