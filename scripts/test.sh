#!/usr/bin/env bash
# Sets up, builds and runs every test of Vantrel Engine: the suite in a Release
# build (with the end-to-end tests of the desktop shell), under AddressSanitizer
# and UndefinedBehaviorSanitizer, the threaded suites under ThreadSanitizer, and
# the fuzz targets for a fixed number of runs. Ends with one line "N passed,
# N failed, N skipped" summing every test run, and fails when anything failed.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

bash "$root/scripts/setup.sh" || { echo "0 passed, 1 failed, 0 skipped"; exit 1; }

total_passed=0
total_failed=0
total_skipped=0

# run_suite NAME BUILD_DIR [cmake options...]: configure, build, ctest, and add the counts.
run_suite() {
    local name="$1" dir="$2"
    shift 2
    echo "== $name: configure and build ($dir)"
    mkdir -p "$dir"
    if ! cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir/configure.log" 2>&1; then
        cat "$dir/configure.log"
        echo "== $name: configuration failed"
        total_failed=$((total_failed + 1))
        return
    fi
    if ! cmake --build "$dir" -- -j "$jobs"; then
        echo "== $name: build failed"
        total_failed=$((total_failed + 1))
        return
    fi
    echo "== $name: tests"
    local log="$dir/ctest.log"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" 2>&1 | tee "$log"
    local summary
    summary="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)"
    if [ -z "$summary" ]; then
        if grep -q 'No tests were found' "$log"; then
            echo "== $name: no tests"
            return
        fi
        echo "== $name: ctest did not finish"
        total_failed=$((total_failed + 1))
        return
    fi
    local failed out_of skipped
    failed="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")"
    out_of="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$summary")"
    # ctest counts a skipped test among those that did not fail.
    skipped="$(grep -cE 'Test +#[0-9]+: .*\*\*\*Skipped' "$log")"
    total_passed=$((total_passed + out_of - failed - skipped))
    total_failed=$((total_failed + failed))
    total_skipped=$((total_skipped + skipped))
}

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

# The suite runs in a Release build (-O3, as a packager builds, where the
# optimiser's own warnings show) with the test seams, which let the tests and
# the end-to-end runs point the gateway client at their loopback double; a
# test compiles the gateway origin again without them, as shipped. Then the
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, the suites of
# code that runs threads under ThreadSanitizer, and the fuzz targets. The
# sanitizer builds keep line tables only, no full debug information: they are
# compiled once and run once, so compile time is most of their cost.
light="-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
run_suite "plain" "$root/build" -DCMAKE_BUILD_TYPE=Release -DVANTREL_TEST_SEAMS=ON
run_suite "sanitizers" "$root/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$light" -DVANTREL_SANITIZE=ON -DVANTREL_TEST_SEAMS=ON
run_suite "threads" "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$light" -DVANTREL_TSAN=ON -DVANTREL_TEST_SEAMS=ON
CC=clang CXX=clang++ run_suite "fuzz" "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_FUZZ=ON

echo "$total_passed passed, $total_failed failed, $total_skipped skipped"
[ "$total_failed" -eq 0 ]
