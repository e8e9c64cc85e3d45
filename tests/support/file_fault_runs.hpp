#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/result.hpp"
#include "platform/file_faults.hpp"

// Failing each call of a routine in turn: run the routine once under a
// ScopedFileFaults to record its calls, then run it again once per recorded
// call with that call failed:
//
//     const auto calls = recorded_calls([&] { return routine(); });
//     for (const SingleFault& each : each_call_failing(calls)) {
//         SCOPED_TRACE(each.trace);
//         prepare();
//         const auto result = run_with_fault(each.fault, [&] { return routine(); });
//         ... result is a failure; compare the disk with what it was ...
//     }
namespace vantrel::testing {

struct SingleFault {
    std::size_t index;    // the failed call's position in the recorded run
    FileCallRecord call;  // the failed call
    FileFault fault;      // the plan that fails exactly that call
    std::string trace;    // "rename #1 on /path", for SCOPED_TRACE
};

// The calls of one run of the routine, which must succeed.
template <typename Routine>
std::vector<FileCallRecord> recorded_calls(Routine&& routine) {
    ScopedFileFaults probe;
    const auto result = routine();
    EXPECT_TRUE(result.ok()) << "the run that records the calls failed: " << render_app_error(result.error());
    return probe.log();
}

// The routine's result with exactly the one fault armed, which must fire.
template <typename Routine>
auto run_with_fault(const FileFault& fault, Routine&& routine) {
    ScopedFileFaults faults({fault});
    auto result = routine();
    EXPECT_EQ(faults.fired(), 1u) << "the call to fail was not made";
    return result;
}

// The position of the first call of the kind in calls, or calls.size() when
// there is none: where a routine's point of no return lies (its rename, its link).
inline std::size_t first_call_of(const std::vector<FileCallRecord>& calls, FileCall kind) {
    return static_cast<std::size_t>(
        std::find_if(calls.begin(), calls.end(),
                     [&](const FileCallRecord& call) { return call.call == kind; }) -
        calls.begin());
}

// The plan that fails calls[index] and, from then on, every later call of
// its kind whose path contains path_contains (any path when empty): a disk
// that keeps failing once it has, as a full or read-only one does, so that a
// rollback that tries the same kind of call again fails too.
inline FileFault keeps_failing(const std::vector<FileCallRecord>& calls, std::size_t index,
                               std::string path_contains = {}, int error = EIO) {
    const FileCall kind = calls[index].call;
    const auto nth = static_cast<std::uint64_t>(
        std::count_if(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                      [&](const FileCallRecord& call) {
                          return call.call == kind && call.path.find(path_contains) != std::string::npos;
                      }));
    return FileFault{kind, nth, error, true, std::move(path_contains)};
}

// The plan that runs action just before the occurrence-th call (from 1) of
// the kind made on a path ending in path_end (a whole path, or its last
// names when part of it differs from run to run) in calls (a recorded run),
// and then lets the call be made: how a test changes the disk between two
// calls of a routine, for example a folder swapped for a link just before it
// is opened. None when calls hold no such call.
inline std::optional<FileFault> action_before_call_on(const std::vector<FileCallRecord>& calls, FileCall kind,
                                                      const std::string& path_end, std::uint64_t occurrence,
                                                      std::function<void()> action) {
    // The seam matches paths by their parts: count the calls it will count.
    std::uint64_t nth = 0;
    std::uint64_t ending = 0;
    for (const FileCallRecord& call : calls) {
        if (call.call != kind || call.path.find(path_end) == std::string::npos) continue;
        ++nth;
        if (call.path.ends_with(path_end) && ++ending == occurrence)
            return FileFault{kind, nth, 0, false, path_end, action};
    }
    return std::nullopt;
}

inline std::vector<SingleFault> each_call_failing(const std::vector<FileCallRecord>& calls, int error = EIO) {
    std::vector<SingleFault> faults;
    for (std::size_t index = 0; index < calls.size(); ++index) {
        const FileCall kind = calls[index].call;
        const auto nth = static_cast<std::uint64_t>(
            std::count_if(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                          [&](const FileCallRecord& call) { return call.call == kind; }));
        std::string trace =
            std::string(file_call_name(kind)) + " #" + std::to_string(nth) + " on " + calls[index].path;
        faults.push_back({index, calls[index], FileFault{kind, nth, error}, std::move(trace)});
    }
    return faults;
}

}  // namespace vantrel::testing
