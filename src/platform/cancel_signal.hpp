#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace vantrel {

// A point on the monotonic clock by which an operation must have ended.
using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline NO_DEADLINE = Deadline::max();

// A flag that any thread can raise once to ask the operations watching it to
// stop. Copies share one flag: the side that cancels keeps one copy, the work
// that may be cancelled another. A signal nobody fires never fires.
class CancelSignal {
    struct State;

public:
    CancelSignal();

    // Raises the flag and runs every registered wake-up at once; later calls do nothing.
    void fire() const;
    bool is_fired() const;
    // Blocks until the flag is raised (true) or the deadline passes (false).
    bool wait_until(Deadline deadline) const;

    // Keeps a wake-up registered until it is destroyed; once its destructor has
    // returned the wake-up never runs again.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription();

    private:
        friend class CancelSignal;
        Subscription(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
        void reset();

        std::shared_ptr<State> state_;
        std::uint64_t id_ = 0;
    };

    // Registers wake to run when the flag is raised (at once when it already is).
    // wake runs on the firing thread while the signal's lock is held, so it must
    // be short and must not touch this signal; it may take locks that are never
    // held while a Subscription is destroyed.
    [[nodiscard]] Subscription on_fire(std::function<void()> wake) const;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vantrel
