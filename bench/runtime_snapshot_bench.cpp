// serialize_runtime_snapshot of a 4 MiB world: the snapshot carries the page
// twice (as stored and as displayed), so its JSON is about 8 MiB. The counter
// output_bytes is the size of the answer.
//
//     bench_runtime_snapshot
#include <benchmark/benchmark.h>

#include <string>

#include "runtime/runtime_snapshot.hpp"
#include "runtime/trusted_interaction.hpp"
#include "valid_world_page.hpp"
#include "world_page/display_page.hpp"
#include "world_page/frame_bridge.hpp"

namespace vantrel {
namespace {

constexpr std::size_t WORLD_SIZE = 4 * 1024 * 1024;

void BM_SerializeRuntimeSnapshot(benchmark::State& state) {
    const std::string page = bench_pages::make_valid_world_pages(WORLD_SIZE).current;
    auto display = assemble_display_page(page, FRAME_BRIDGE_SCRIPT);
    if (!display.ok()) {
        state.SkipWithError(render_app_error(display.error()).c_str());
        return;
    }
    RuntimeSnapshot snapshot;
    snapshot.model = "openai/gpt-5.6-terra";
    snapshot.connected = true;
    snapshot.has_credential = true;
    snapshot.revision = hash_page_revision(page);
    snapshot.index_html = page;
    snapshot.rendered_index_html = std::move(display).value();

    std::size_t output_bytes = 0;
    for (auto _ : state) {
        // The serializer consumes its snapshot; the copy is not measured.
        state.PauseTiming();
        RuntimeSnapshot copy = snapshot;
        state.ResumeTiming();
        auto json = serialize_runtime_snapshot(std::move(copy));
        if (!json.ok()) {
            state.SkipWithError(render_app_error(json.error()).c_str());
            break;
        }
        output_bytes = json->size();
        benchmark::DoNotOptimize(json->data());
    }
    state.counters["output_bytes"] = static_cast<double>(output_bytes);
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations()) *
        static_cast<std::int64_t>(snapshot.index_html.size() + snapshot.rendered_index_html.size()));
}
BENCHMARK(BM_SerializeRuntimeSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
