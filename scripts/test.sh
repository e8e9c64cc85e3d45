#!/usr/bin/env bash
# Sets up, builds and runs every test of Vantrel Engine: the format check, the
# suite in a Release build (with the end-to-end tests of the desktop shell),
# under AddressSanitizer and UndefinedBehaviorSanitizer, the threaded suites
# under ThreadSanitizer, and the fuzz targets for a fixed number of runs. Ends
# with one line "N passed, N failed, N skipped" summing every test run, and
# fails when anything failed.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

bash "$root/scripts/setup.sh" || { echo "0 passed, 1 failed, 0 skipped"; exit 1; }

total_passed=0
total_failed=0
total_skipped=0

# run_suite PRESET BUILD_DIR: configure, build and ctest by the preset of that
# name in CMakePresets.json (whose build folder is BUILD_DIR), and add the counts.
run_suite() {
    local name="$1" dir="$2"
    echo "== $name: configure and build ($dir)"
    mkdir -p "$dir"
    if ! cmake --preset "$name" >"$dir/configure.log" 2>&1; then
        cat "$dir/configure.log"
        echo "== $name: configuration failed"
        total_failed=$((total_failed + 1))
        return
    fi
    if ! cmake --build --preset "$name" -j "$jobs"; then
        echo "== $name: build failed"
        total_failed=$((total_failed + 1))
        return
    fi
    echo "== $name: tests"
    local log="$dir/ctest.log"
    ctest --preset "$name" -j "$jobs" 2>&1 | tee "$log"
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

# The suites, each by its preset (CMakePresets.json says what each sets): the
# suite in a Release build (-O3, as a packager builds, where the optimiser's
# own warnings show) with the test seams, which let the tests and the
# end-to-end runs point the gateway client at their loopback double (a test
# compiles the gateway origin again without them, as shipped); the suite under
# AddressSanitizer and UndefinedBehaviorSanitizer; the suites of code that runs
# threads under ThreadSanitizer; and the fuzz targets, built with clang. The
# sanitizer builds keep line tables only, no full debug information: they are
# compiled once and run once, so compile time is most of their cost. The test
# presets set the sanitizers' options; options of your own in ASAN_OPTIONS,
# UBSAN_OPTIONS or TSAN_OPTIONS come after them, and so win.
cd "$root" || { echo "0 passed, 1 failed, 0 skipped"; exit 1; }

# One format, kept: every C++ file as the repository's .clang-format makes it.
# The check counts as one test.
echo "== format"
if bash "$root/scripts/check_format.sh"; then
    total_passed=$((total_passed + 1))
else
    total_failed=$((total_failed + 1))
fi

run_suite plain "$root/build"
run_suite asan "$root/build-asan"
run_suite tsan "$root/build-tsan"
run_suite fuzz "$root/build-fuzz"

echo "$total_passed passed, $total_failed failed, $total_skipped skipped"
[ "$total_failed" -eq 0 ]
