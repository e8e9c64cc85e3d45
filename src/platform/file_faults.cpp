#include "platform/file_faults.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace vantrel {
namespace {

struct Plan {
    std::vector<FileFault> faults;
    std::vector<std::uint64_t> matched;  // matching calls seen, per fault
    std::array<std::uint64_t, FILE_CALL_KINDS> calls{};
    std::vector<FileCallRecord> log;
    std::uint64_t fired = 0;
};

// The armed flag lets a disarmed seam answer without taking the lock. The
// mutex guards the plan; it is a leaf lock (nothing else is taken under it),
// so callers may hold any lock of their own while they touch files.
std::atomic<bool> armed{false};
std::mutex plan_mutex;
std::optional<Plan> plan;

std::size_t index_of(FileCall call) { return static_cast<std::size_t>(call); }

}  // namespace

std::string_view file_call_name(FileCall call) {
    switch (call) {
        case FileCall::Open:
            return "open";
        case FileCall::Read:
            return "read";
        case FileCall::Write:
            return "write";
        case FileCall::Fsync:
            return "fsync";
        case FileCall::Close:
            return "close";
        case FileCall::Rename:
            return "rename";
        case FileCall::Link:
            return "link";
        case FileCall::Remove:
            return "remove";
        case FileCall::MakeFolder:
            return "mkdir";
        case FileCall::Stat:
            return "stat";
        case FileCall::List:
            return "list";
        case FileCall::Canonicalize:
            return "canonicalize";
        case FileCall::ReadLink:
            return "readlink";
        case FileCall::Lock:
            return "flock";
    }
    return "unknown";
}

ScopedFileFaults::ScopedFileFaults(std::vector<FileFault> faults) {
    std::lock_guard lock(plan_mutex);
    if (plan) {
        std::fputs("ScopedFileFaults: the file fault seam is already armed\n", stderr);
        std::abort();
    }
    plan.emplace();
    plan->matched.assign(faults.size(), 0);
    plan->faults = std::move(faults);
    armed.store(true, std::memory_order_release);
}

ScopedFileFaults::~ScopedFileFaults() {
    std::lock_guard lock(plan_mutex);
    armed.store(false, std::memory_order_release);
    plan.reset();
}

std::uint64_t ScopedFileFaults::calls(FileCall call) const {
    std::lock_guard lock(plan_mutex);
    return plan->calls[index_of(call)];
}

std::vector<FileCallRecord> ScopedFileFaults::log() const {
    std::lock_guard lock(plan_mutex);
    return plan->log;
}

std::uint64_t ScopedFileFaults::fired() const {
    std::lock_guard lock(plan_mutex);
    return plan->fired;
}

int file_call_fault(FileCall call, std::string_view path) {
    if (!armed.load(std::memory_order_acquire)) return 0;
    std::lock_guard lock(plan_mutex);
    if (!plan) return 0;
    ++plan->calls[index_of(call)];
    plan->log.push_back({call, std::string(path)});
    int error = 0;
    bool fired = false;
    for (std::size_t i = 0; i < plan->faults.size(); ++i) {
        const FileFault& fault = plan->faults[i];
        if (fault.call != call || path.find(fault.path_contains) == std::string_view::npos) continue;
        const std::uint64_t seen = ++plan->matched[i];
        if (seen != fault.nth && !(fault.repeat && seen > fault.nth)) continue;
        fired = true;
        if (fault.before) fault.before();
        if (error == 0) error = fault.error;
    }
    if (fired) ++plan->fired;
    return error;
}

}  // namespace vantrel
