// The page checks of a turn on valid world pages of a realistic and of the
// largest allowed size, with one plain document build of the same page as the
// yardstick. Peak memory is the process's resident high-water mark so far: run
// one size alone (--benchmark_filter=/4194304) to read it for that size.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "html/document.hpp"
#include "program_start.hpp"
#include "valid_world_page.hpp"
#include "world_page/acceptance.hpp"
#include "world_page/transition.hpp"

namespace {

using vantrel::bench_pages::WorldPagePair;

constexpr std::int64_t REALISTIC_PAGE = 120 * 1024;
constexpr std::int64_t LARGEST_PAGE = 4'194'304;

const WorldPagePair& pages(std::int64_t size) {
    return vantrel::bench_pages::valid_world_pages(static_cast<std::size_t>(size));
}

void report(benchmark::State& state, std::size_t page_bytes) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page_bytes));
}

void BM_DocumentBuild(benchmark::State& state) {
    const auto& page = pages(state.range(0)).successor;
    for (auto _ : state) {
        auto document = vantrel::html::Document::parse(page);
        benchmark::DoNotOptimize(document.node_count());
    }
    report(state, page.size());
}

void BM_ValidateGeneratedPage(benchmark::State& state) {
    const auto& page = pages(state.range(0)).successor;
    const auto copies = vantrel::bench_pages::unremembered_copies(page);
    std::size_t round = 0;
    for (auto _ : state) {
        auto accepted = vantrel::validate_generated_page(copies[round++ % 3]);
        if (!accepted.ok()) {
            state.SkipWithError(accepted.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(accepted->size());
    }
    report(state, page.size());
}

void BM_ValidateWorldTransition(benchmark::State& state) {
    const auto& pair = pages(state.range(0));
    for (auto _ : state) {
        auto transition = vantrel::validate_world_transition(pair.current, pair.successor);
        if (!transition.ok()) {
            state.SkipWithError(transition.error().text().c_str());
            return;
        }
    }
    report(state, pair.successor.size());
}

// What a turn runs on a reply: the page check, then the transition from the
// current page to the page the check returned.
void BM_TurnValidation(benchmark::State& state) {
    const auto& pair = pages(state.range(0));
    for (auto _ : state) {
        auto accepted = vantrel::validate_turn_page(pair.current, pair.successor);
        if (!accepted.ok()) {
            state.SkipWithError(accepted.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(accepted->size());
    }
    report(state, pair.successor.size());
}

// The page check and one document build of the same page, interleaved in every
// iteration so that both see the same machine load; the counter "ratio" is the
// page check's time over the build's.
void BM_GeneratedPageOverDocumentBuild(benchmark::State& state) {
    const auto& page = pages(state.range(0)).successor;
    const auto copies = vantrel::bench_pages::unremembered_copies(page);
    std::size_t round = 0;
    double build_seconds = 0.0;
    double check_seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            auto document = vantrel::html::Document::parse(page);
            benchmark::DoNotOptimize(document.node_count());
        }
        const auto built = std::chrono::steady_clock::now();
        auto accepted = vantrel::validate_generated_page(copies[round++ % 3]);
        const auto checked = std::chrono::steady_clock::now();
        if (!accepted.ok()) {
            state.SkipWithError(accepted.error().text().c_str());
            return;
        }
        build_seconds += std::chrono::duration<double>(built - start).count();
        check_seconds += std::chrono::duration<double>(checked - built).count();
        state.SetIterationTime(std::chrono::duration<double>(checked - built).count());
    }
    state.counters["build_ms"] = 1000.0 * build_seconds / static_cast<double>(state.iterations());
    state.counters["ratio"] = check_seconds / build_seconds;
    report(state, page.size());
}

BENCHMARK(BM_DocumentBuild)->Arg(REALISTIC_PAGE)->Arg(LARGEST_PAGE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateGeneratedPage)->Arg(REALISTIC_PAGE)->Arg(LARGEST_PAGE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateWorldTransition)->Arg(REALISTIC_PAGE)->Arg(LARGEST_PAGE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurnValidation)->Arg(REALISTIC_PAGE)->Arg(LARGEST_PAGE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneratedPageOverDocumentBuild)
    ->Arg(REALISTIC_PAGE)
    ->Arg(LARGEST_PAGE)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

VANTREL_BENCHMARK_MAIN()
