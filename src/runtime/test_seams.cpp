#include "runtime/test_seams.hpp"

#ifdef VANTREL_TEST_SEAMS
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#endif

namespace vantrel {

#ifndef VANTREL_TEST_SEAMS

std::chrono::milliseconds stop_working_turn_limit() { return STOP_WORKING_TURN_LIMIT; }

std::chrono::milliseconds turn_time_limit(const GatewayClient& gateway) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(gateway.turn_timeout);
}

#else

namespace {

// One pause point's plan: threads are numbered as they arrive and pass when
// the number of passes granted exceeds their own, or once released.
struct PauseState {
    bool armed = false;
    bool released = false;
    std::uint64_t arrivals = 0;
    std::uint64_t passes = 0;
    std::uint64_t inside = 0;
};

// Guards every pause point's plan. Held by a runtime thread only at a pause
// point, where the thread holds nothing else but what the point's caller
// holds; never taken by the code a pause point holds up.
struct PausePoints {
    std::mutex mutex;
    std::condition_variable changed;
    std::array<PauseState, 2> points;
};

PausePoints& pause_points() {
    static PausePoints points;
    return points;
}

PauseState& pause_state(PausePoints& points, PausePoint point) {
    return points.points[static_cast<std::size_t>(point)];
}

// Zero: no override.
std::atomic<std::int64_t> stop_limit_override_ms{0};
std::atomic<std::int64_t> turn_limit_override_ms{0};

}  // namespace

std::chrono::milliseconds stop_working_turn_limit() {
    const std::int64_t shortened = stop_limit_override_ms.load();
    return shortened > 0 ? std::chrono::milliseconds(shortened) : STOP_WORKING_TURN_LIMIT;
}

std::chrono::milliseconds turn_time_limit(const GatewayClient& gateway) {
    const std::int64_t shortened = turn_limit_override_ms.load();
    if (shortened > 0) return std::chrono::milliseconds(shortened);
    return std::chrono::duration_cast<std::chrono::milliseconds>(gateway.turn_timeout);
}

void reach_pause_point(PausePoint point) {
    PausePoints& points = pause_points();
    std::unique_lock lock(points.mutex);
    PauseState& state = pause_state(points, point);
    if (!state.armed || state.released) return;
    const std::uint64_t number = state.arrivals++;
    ++state.inside;
    points.changed.notify_all();
    points.changed.wait(lock, [&] { return state.released || state.passes > number; });
    --state.inside;
    points.changed.notify_all();
}

ScopedPause::ScopedPause(PausePoint point) : point_(point) {
    PausePoints& points = pause_points();
    std::lock_guard lock(points.mutex);
    PauseState& state = pause_state(points, point);
    if (state.armed) {
        std::fputs("a pause point was held twice at once\n", stderr);
        std::abort();
    }
    state = PauseState{};
    state.armed = true;
}

ScopedPause::~ScopedPause() {
    PausePoints& points = pause_points();
    std::unique_lock lock(points.mutex);
    PauseState& state = pause_state(points, point_);
    state.released = true;
    points.changed.notify_all();
    points.changed.wait(lock, [&] { return state.inside == 0; });
    state = PauseState{};
}

bool ScopedPause::wait_until_reached(Deadline deadline) const {
    PausePoints& points = pause_points();
    std::unique_lock lock(points.mutex);
    const PauseState& state = pause_state(points, point_);
    return points.changed.wait_until(lock, deadline, [&] { return state.arrivals > state.passes; });
}

void ScopedPause::let_one_pass() const {
    PausePoints& points = pause_points();
    {
        std::lock_guard lock(points.mutex);
        ++pause_state(points, point_).passes;
    }
    points.changed.notify_all();
}

void ScopedPause::release() const {
    PausePoints& points = pause_points();
    {
        std::lock_guard lock(points.mutex);
        pause_state(points, point_).released = true;
    }
    points.changed.notify_all();
}

ScopedTimeLimits::ScopedTimeLimits(std::chrono::milliseconds stop_working_turn,
                                   std::chrono::milliseconds turn) {
    stop_limit_override_ms.store(stop_working_turn.count());
    turn_limit_override_ms.store(turn.count());
}

ScopedTimeLimits::~ScopedTimeLimits() {
    stop_limit_override_ms.store(0);
    turn_limit_override_ms.store(0);
}

#endif

}  // namespace vantrel
