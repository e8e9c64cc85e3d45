// A generated commit of a realistic 200 KB world page, validation and every
// fsync included, against the bare durable writes the commit itself performs:
// the same bytes, written to the same number of files with write, fsync,
// rename and an fsync of the folder, and nothing else. Both run on the disk
// under the build folder (not a memory folder: the fsyncs are the point), one
// after the other inside each iteration, so a busy machine slows both alike;
// the medians of both and their ratio are the counters.
//
// Every commit is of a page this process has not seen yet, as a page from the
// model is; a turn checks its page before committing it, and the second run
// does that check too (outside the measured time), as the turn does.
//
//     bench_world_commit --benchmark_repetitions=3
//
// Each run makes its 60 commits by itself (Debian 12's Google Benchmark,
// 1.7.1, takes only seconds in --benchmark_min_time and refuses a count such
// as "10x").
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/files.hpp"
#include "program_start.hpp"
#include "state/state_gate.hpp"
#include "valid_world_page.hpp"
#include "world_files/engine_contract.hpp"
#include "world_files/world_commit.hpp"
#include "world_files/world_folder.hpp"
#include "world_page/acceptance.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t PAGE_SIZE = 200 * 1024;

bool fail(benchmark::State& state, const std::string& what) {
    state.SkipWithError(what.c_str());
    return false;
}

template <typename T>
bool check(benchmark::State& state, const vantrel::Result<T>& result, const char* what) {
    if (result.ok()) return true;
    return fail(state, std::string(what) + ": " + vantrel::render_app_error(result.error()));
}

// A durable replacement with nothing but the system calls it needs.
bool bare_durable_write(const fs::path& target, const std::string& bytes) {
    std::string name = target.filename().string();
    name += ".tmp";
    const fs::path temporary = target.parent_path() / name;
    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0) return false;
    bool ok = ::write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = ::fsync(file) == 0 && ok;
    ok = ::close(file) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    const int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && folder >= 0 && ::fsync(folder) == 0;
    if (folder >= 0) ::close(folder);
    return ok;
}

// The page with the first cluster's z-index set to variant (below 1000): the
// same size, still valid, different bytes.
std::string page_variant(std::string page, std::size_t variant) {
    constexpr std::string_view FIELD = "z-index: ";
    const std::size_t at = page.find(FIELD) + FIELD.size();
    char digits[4];
    std::snprintf(digits, sizeof digits, "%03zu", variant % 1000);
    page.replace(at, 3, digits);
    return page;
}

double median_ms(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    return samples.size() % 2 == 1 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_CommitAgainstItsDurableWrites(benchmark::State& state) {
    const bool checked_by_turn = state.range(0) != 0;
    const auto pages = vantrel::bench_pages::make_valid_world_pages(PAGE_SIZE);
    const fs::path base = fs::current_path() / "bench-world-commit";
    fs::remove_all(base);
    const fs::path state_dir = base / "state-v2";
    fs::create_directories(state_dir);

    const auto reader_build = vantrel::compiled_reader_build();
    if (!check(state, reader_build, "reader build")) return;
    const vantrel::StateGate gate{state_dir / "state-metadata.json", *reader_build};
    if (!check(state, vantrel::ensure_state_metadata(gate), "state record")) return;
    if (!check(state, vantrel::record_state_compatibility(gate), "state record")) return;
    const auto opened = vantrel::open_world_folder(state_dir / "World", gate);
    if (!check(state, opened, "world folder")) return;
    const vantrel::WorldFolder& folder = *opened;
    const fs::path program_page = folder.root / "VantrelEngine" / "index.html";
    for (const auto& [path, bytes] :
         {std::pair{folder.index, pages.current}, std::pair{program_page, pages.current},
          std::pair{folder.root / "VantrelEngine" / "context.txt", std::string("The world contract.\n")}})
        if (!check(state, vantrel::write_world_file(folder, path, bytes), "world file")) return;

    const fs::path bare = base / "bare";
    fs::create_directories(bare);
    std::vector<double> commits;
    std::vector<double> writes;
    std::size_t turn = 0;
    std::string old_page = pages.current;
    for (auto _ : state) {
        const std::string new_page = page_variant(turn % 2 == 0 ? pages.successor : pages.current, turn);
        ++turn;
        if (checked_by_turn && !check(state, vantrel::validate_generated_page(new_page), "turn check"))
            return;

        auto start = Clock::now();
        auto commit =
            vantrel::commit_generated_page(folder, vantrel::ENGINE_PROGRAM_NAME, new_page, "inference");
        commits.push_back(ms_since(start));
        if (!check(state, commit, "commit")) return;

        // The same four files: the page before and after, index.html and the copy.
        start = Clock::now();
        const bool written = bare_durable_write(bare / "before_index.html", old_page) &&
                             bare_durable_write(bare / "after_index.html", new_page) &&
                             bare_durable_write(bare / "index.html", new_page) &&
                             bare_durable_write(bare / "copy.html", new_page);
        writes.push_back(ms_since(start));
        if (!written) {
            fail(state, "bare durable write failed");
            return;
        }

        state.PauseTiming();
        old_page = new_page;
        const auto finished = vantrel::finish_world_commit(std::move(commit).value());
        fs::remove(bare / "before_index.html");
        fs::remove(bare / "after_index.html");
        state.ResumeTiming();
        if (!check(state, finished, "finish")) return;
    }
    const double commit_ms = median_ms(commits);
    const double writes_ms = median_ms(writes);
    state.counters["commit_median_ms"] = commit_ms;
    state.counters["durable_writes_median_ms"] = writes_ms;
    state.counters["ratio"] = commit_ms / writes_ms;
    fs::remove_all(base);
}
BENCHMARK(BM_CommitAgainstItsDurableWrites)
    ->ArgName("checked_by_turn")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);

}  // namespace

VANTREL_BENCHMARK_MAIN()
