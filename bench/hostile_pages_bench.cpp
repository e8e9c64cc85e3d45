// The whole turn check (validate_turn_page, from a valid current page) on
// candidate pages of the largest allowed size, one per hostile class: time,
// peak heap above the start of the check, and the verdict as the label.
// peak_rss_MiB is the process's high-water mark so far; run one class alone
// (--benchmark_filter=<class>$) to read it for that class.
#include <sys/resource.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "heap_counter.hpp"
#include "hostile_pages.hpp"
#include "platform/process_memory.hpp"
#include "valid_world_page.hpp"
#include "world_page/acceptance.hpp"

namespace {

constexpr std::size_t LARGEST_PAGE = 4'194'304;

const vantrel::bench_pages::WorldPagePair& base_pages() {
    static const auto pages = vantrel::bench_pages::make_valid_world_pages(8 * 1024);
    return pages;
}

void BM_TurnCheckOfHostilePage(benchmark::State& state, const vantrel::hostile_pages::PageClass& page_class) {
    const std::string candidate =
        vantrel::hostile_pages::filled_page(base_pages().successor, page_class, LARGEST_PAGE);
    std::size_t peak_heap = 0;
    std::string verdict;
    for (auto _ : state) {
        const vantrel::heap_counter::PeakMeasure measure;
        const auto result = vantrel::validate_turn_page(base_pages().current, candidate);
        peak_heap = measure.peak_above_start();
        verdict = result.ok() ? "accepted" : result.error().text();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.SetLabel(verdict);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * candidate.size()));
    state.counters["peak_heap_MiB"] = static_cast<double>(peak_heap) / (1024.0 * 1024.0);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    vantrel::keep_freed_memory_for_reuse();  // as the program does at start
    for (const auto& page_class : vantrel::hostile_pages::classes())
        benchmark::RegisterBenchmark(("BM_TurnCheckOfHostilePage/" + std::string(page_class.name)).c_str(),
                                     BM_TurnCheckOfHostilePage, page_class)
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
