#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/file_faults.hpp"

// Failing each call of a routine in turn: run the routine once under a
// ScopedFileFaults to record its calls, then run it again once per recorded
// call with that call failed:
//
//     std::vector<FileCallRecord> calls;
//     { ScopedFileFaults probe; ASSERT_TRUE(routine().ok()); calls = probe.log(); }
//     for (const SingleFault& each : each_call_failing(calls)) {
//         SCOPED_TRACE(each.trace);
//         prepare();
//         ScopedFileFaults faults({each.fault});
//         ... routine() fails; compare the disk with what it was ...
//     }
namespace vantrel::testing {

struct SingleFault {
    std::size_t index;    // the failed call's position in the recorded run
    FileCallRecord call;  // the failed call
    FileFault fault;      // the plan that fails exactly that call
    std::string trace;    // "rename #1 on /path", for SCOPED_TRACE
};

inline std::vector<SingleFault> each_call_failing(const std::vector<FileCallRecord>& calls, int error = EIO) {
    std::vector<SingleFault> faults;
    for (std::size_t index = 0; index < calls.size(); ++index) {
        const FileCall kind = calls[index].call;
        const auto nth = static_cast<std::uint64_t>(
            std::count_if(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                          [&](const FileCallRecord& call) { return call.call == kind; }));
        std::string trace = std::string(file_call_name(kind)) + " #" + std::to_string(nth) + " on " + calls[index].path;
        faults.push_back({index, calls[index], FileFault{kind, nth, error}, std::move(trace)});
    }
    return faults;
}

}  // namespace vantrel::testing
