// Document building and selector queries: throughput on generated world pages,
// peak heap use of the 4 MiB page, and pathological pages.

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "heap_counter.hpp"
#include "html/document.hpp"
#include "html/selector.hpp"
#include "page_generator.hpp"
#include "world_page/acceptance.hpp"
#include "world_page/world_root.hpp"

namespace {

using vantrel::html::Document;
using vantrel::html::SelectorList;

constexpr std::size_t FOUR_MIB = 4 * 1024 * 1024;

const std::string& world_page(std::size_t bytes) {
    static const std::string large = vantrel::generate_world_page(FOUR_MIB);
    static const std::string small = vantrel::generate_world_page(120 * 1024);
    return bytes == FOUR_MIB ? large : small;
}

void BM_BuildWorldPage(benchmark::State& state) {
    const std::string& page = world_page(static_cast<std::size_t>(state.range(0)));
    std::size_t peak_above_start = 0;
    for (auto _ : state) {
        const vantrel::heap_counter::PeakMeasure measure;
        Document document = Document::parse(page);
        benchmark::DoNotOptimize(document.node_count());
        peak_above_start = measure.peak_above_start();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.counters["page_bytes"] = static_cast<double>(page.size());
    state.counters["peak_heap_bytes"] = static_cast<double>(peak_above_start);
    state.counters["peak_per_page_byte"] =
        static_cast<double>(peak_above_start) / static_cast<double>(page.size());
}
BENCHMARK(BM_BuildWorldPage)->Arg(FOUR_MIB)->Arg(120 * 1024)->Unit(benchmark::kMillisecond);

void BM_SelectorQuery(benchmark::State& state, const char* selector) {
    const Document document = Document::parse(world_page(FOUR_MIB));
    const auto compiled = SelectorList::compile(selector);
    if (!compiled.ok()) {
        state.SkipWithError("selector did not compile");
        return;
    }
    std::size_t matches = 0;
    for (auto _ : state) {
        const auto found = compiled->select_all(document);
        matches = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["matches"] = static_cast<double>(matches);
    state.counters["elements_per_second"] = benchmark::Counter(static_cast<double>(document.node_count()),
                                                               benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(BM_SelectorQuery, scene_span_data_x, ".scene span[data-x]")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SelectorQuery, data_vantrel_state, "[data-vantrel-state]")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SelectorQuery, scene_div_data_x_span, ".scene div[data-x] span")
    ->Unit(benchmark::kMillisecond);

// The queries a page check runs on one world page, compiled as the check does
// (once) and run as it runs them (in one walk), against one document build of
// the same page, interleaved so that both see the same machine load.
// "ratio" is the queries' time over the build's.
std::vector<std::string_view> page_check_queries() {
    std::vector<std::string_view> queries = {"style", "[style]"};
    queries.insert(queries.end(), vantrel::WORLD_ROOT_QUERIES.begin(), vantrel::WORLD_ROOT_QUERIES.end());
    queries.push_back(vantrel::SCENE_PANEL_SELECTOR);
    return queries;
}

std::size_t run_page_check_queries(const Document& document) {
    static const std::vector<std::string_view> queries = page_check_queries();
    static const auto compiled = SelectorList::compile_each(queries);
    static const auto any_element = SelectorList::compile("*");
    if (!compiled.ok() || !any_element.ok()) return 0;
    std::size_t matches = 0;
    const auto found = compiled->select_each(document);
    for (std::size_t i = 0; i < found.size(); ++i) {
        matches += found[i].size();
        // The narration and the ledgers are checked for elements inside them.
        if (found[i].size() == 1 && (queries[i] == ".narration" || queries[i] == "[data-vantrel-state]" ||
                                     queries[i] == "[data-vantrel-charter]"))
            matches += any_element->select_all(document, found[i].front()).size();
    }
    return matches;
}

void BM_PageCheckQueriesOverBuild(benchmark::State& state) {
    const std::string& page = world_page(static_cast<std::size_t>(state.range(0)));
    const Document document = Document::parse(page);
    double build_seconds = 0.0;
    double query_seconds = 0.0;
    std::size_t matches = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            Document built = Document::parse(page);
            benchmark::DoNotOptimize(built.node_count());
        }
        const auto built = std::chrono::steady_clock::now();
        matches = run_page_check_queries(document);
        const auto queried = std::chrono::steady_clock::now();
        build_seconds += std::chrono::duration<double>(built - start).count();
        query_seconds += std::chrono::duration<double>(queried - built).count();
        state.SetIterationTime(std::chrono::duration<double>(queried - built).count());
    }
    state.counters["matches"] = static_cast<double>(matches);
    state.counters["build_ms"] = 1000.0 * build_seconds / static_cast<double>(state.iterations());
    state.counters["ratio"] = query_seconds / build_seconds;
}
BENCHMARK(BM_PageCheckQueriesOverBuild)
    ->Arg(FOUR_MIB)
    ->Arg(120 * 1024)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 4 MiB of one pattern: a tag repeated without end tags, random bytes, or
// invalid UTF-8. Each must stay well under a second.
std::string pathological_page(const std::string& kind) {
    std::string page;
    page.reserve(FOUR_MIB + 64);
    if (kind == "random") {
        std::mt19937 random(7);
        page.resize(FOUR_MIB);
        for (char& c : page) c = static_cast<char>(random());
        return page;
    }
    const std::string unit =
        kind == "invalid_utf8" ? "<p \xC3>\xFF\xFE\xED\xA0\x80\xF4\x90\x80\x80<\xE2\x82" : "<" + kind + ">";
    while (page.size() < FOUR_MIB) page += unit;
    return page;
}

void BM_PathologicalPage(benchmark::State& state, const char* kind) {
    const std::string page = pathological_page(kind);
    for (auto _ : state) {
        Document document = Document::parse(page);
        benchmark::DoNotOptimize(document.node_count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK_CAPTURE(BM_PathologicalPage, div, "div")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PathologicalPage, span, "span")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PathologicalPage, b, "b")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PathologicalPage, p, "p")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PathologicalPage, li, "li")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PathologicalPage, table, "table")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PathologicalPage, a, "a")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PathologicalPage, option, "option")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PathologicalPage, random_bytes, "random")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PathologicalPage, invalid_utf8, "invalid_utf8")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
