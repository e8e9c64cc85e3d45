// The turn check beside the fastest packaged HTML parser, on valid world page
// pairs of a realistic and of the largest allowed size. Each round measures, in
// turn, myhtml parsing the candidate into one tree reused across rounds, our
// document build of the candidate, validate_generated_page of the candidate and
// validate_turn_page of the pair; the rounds alternate so that all four see the
// same machine load, and the counters are the medians over the rounds (ms).
// The iteration time is the turn check's.
//
// A turn's current page is, as a rule, the page the turn before accepted, and
// the check keeps what it read of that: BM_TurnCheckBesideMyhtml checks the
// same pair round after round. The first turn after a start reads its current
// page afresh: BM_TurnCheckOfUnknownCurrentBesideMyhtml checks the candidate
// against one of three byte-different copies of the current page in turn,
// which the check has not kept.
#include <myhtml/api.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "html/document.hpp"
#include "program_start.hpp"
#include "valid_world_page.hpp"
#include "world_page/acceptance.hpp"

namespace {

using vantrel::bench_pages::WorldPagePair;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t REALISTIC_PAGE = 120 * 1024;
constexpr std::int64_t LARGEST_PAGE = 4'194'304;

const WorldPagePair& pages(std::int64_t size) {
    return vantrel::bench_pages::valid_world_pages(static_cast<std::size_t>(size));
}

struct MyhtmlDeleter {
    void operator()(myhtml_t* parser) const { myhtml_destroy(parser); }
    void operator()(myhtml_tree_t* tree) const { myhtml_tree_destroy(tree); }
};

double median_ms(std::vector<double> seconds) {
    std::sort(seconds.begin(), seconds.end());
    const std::size_t middle = seconds.size() / 2;
    const double median =
        seconds.size() % 2 ? seconds[middle] : (seconds[middle - 1] + seconds[middle]) / 2.0;
    return median * 1000.0;
}

template <typename Work>
double seconds_of(Work&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void turn_check_beside_myhtml(benchmark::State& state, bool known_current) {
    const auto& pair = pages(state.range(0));
    const std::string& candidate = pair.successor;
    const auto unknown_currents = vantrel::bench_pages::unremembered_copies(pair.current);
    // The turn check reads its candidate afresh every time; the page check alone would not.
    const auto unknown_candidates = vantrel::bench_pages::unremembered_copies(candidate);

    const std::unique_ptr<myhtml_t, MyhtmlDeleter> parser(myhtml_create());
    const std::unique_ptr<myhtml_tree_t, MyhtmlDeleter> tree(myhtml_tree_create());
    if (!parser || !tree ||
        myhtml_init(parser.get(), MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK ||
        myhtml_tree_init(tree.get(), parser.get()) != MyHTML_STATUS_OK) {
        state.SkipWithError("myhtml could not be set up");
        return;
    }

    std::vector<double> myhtml_parse_times, document_build, generated_check, turn_check;
    bool failed = false;
    for (auto _ : state) {
        myhtml_parse_times.push_back(seconds_of([&] {
            failed |= myhtml_parse(tree.get(), MyENCODING_UTF_8, candidate.data(), candidate.size()) !=
                      MyHTML_STATUS_OK;
        }));
        document_build.push_back(seconds_of([&] {
            const auto document = vantrel::html::Document::parse(candidate);
            benchmark::DoNotOptimize(document.node_count());
        }));
        const std::string& fresh_candidate = unknown_candidates[generated_check.size() % 3];
        generated_check.push_back(
            seconds_of([&] { failed |= !vantrel::validate_generated_page(fresh_candidate).ok(); }));
        const std::string& current = known_current ? pair.current : unknown_currents[turn_check.size() % 3];
        turn_check.push_back(
            seconds_of([&] { failed |= !vantrel::validate_turn_page(current, candidate).ok(); }));
        state.SetIterationTime(turn_check.back());
        if (failed) {
            state.SkipWithError("a page of the pair was refused or myhtml failed");
            return;
        }
    }
    state.counters["myhtml_parse_ms"] = median_ms(myhtml_parse_times);
    state.counters["document_build_ms"] = median_ms(document_build);
    state.counters["generated_check_ms"] = median_ms(generated_check);
    state.counters["turn_check_ms"] = median_ms(turn_check);
    state.counters["turn_over_myhtml"] = median_ms(turn_check) / median_ms(myhtml_parse_times);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * candidate.size()));
}

void BM_TurnCheckBesideMyhtml(benchmark::State& state) { turn_check_beside_myhtml(state, true); }
void BM_TurnCheckOfUnknownCurrentBesideMyhtml(benchmark::State& state) {
    turn_check_beside_myhtml(state, false);
}

BENCHMARK(BM_TurnCheckBesideMyhtml)
    ->Arg(REALISTIC_PAGE)
    ->Iterations(301)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurnCheckBesideMyhtml)
    ->Arg(LARGEST_PAGE)
    ->Iterations(31)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurnCheckOfUnknownCurrentBesideMyhtml)
    ->Arg(REALISTIC_PAGE)
    ->Iterations(301)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurnCheckOfUnknownCurrentBesideMyhtml)
    ->Arg(LARGEST_PAGE)
    ->Iterations(31)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

VANTREL_BENCHMARK_MAIN()
