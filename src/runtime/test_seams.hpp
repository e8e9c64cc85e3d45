#pragma once

#include <chrono>
#include <cstddef>

#include "gateway/gateway_client.hpp"
#include "platform/cancel_signal.hpp"

// The runtime's time limits, and the seams through which a test build holds
// a runtime step or shortens a limit. A build without VANTREL_TEST_SEAMS has
// the limits as constants and pause points that do nothing.
namespace vantrel {

// How long bootstrap and reset wait for a working turn to give up the permit.
inline constexpr std::chrono::milliseconds STOP_WORKING_TURN_LIMIT = std::chrono::seconds(20);

// The places where a test can hold the thread that reaches them.
enum class PausePoint {
    // Inside the persistence gate, before the turn's commit touches the disk.
    PersistenceGate,
    // Where a turn waits for the gateway's answer.
    TurnRequest,
};

// STOP_WORKING_TURN_LIMIT, or what a test set.
std::chrono::milliseconds stop_working_turn_limit();
// The gateway client's turn_timeout, or what a test set.
std::chrono::milliseconds turn_time_limit(const GatewayClient& gateway);

#ifdef VANTREL_TEST_SEAMS
void reach_pause_point(PausePoint point);

// Holds every thread that reaches the point, in arrival order, until the
// test lets it pass. Only one per point at a time; the destructor lets every
// held thread go and waits until none is left inside.
class ScopedPause {
public:
    explicit ScopedPause(PausePoint point);
    ~ScopedPause();
    ScopedPause(const ScopedPause&) = delete;
    ScopedPause& operator=(const ScopedPause&) = delete;

    // Waits until a thread is held at the point (true) or the deadline passes.
    bool wait_until_reached(Deadline deadline) const;
    // Lets the longest-held thread (or the next to arrive) pass.
    void let_one_pass() const;
    // Lets every thread pass, now and later.
    void release() const;

private:
    PausePoint point_;
};

// Shortens the limits for its lifetime.
class ScopedTimeLimits {
public:
    ScopedTimeLimits(std::chrono::milliseconds stop_working_turn, std::chrono::milliseconds turn);
    ~ScopedTimeLimits();
    ScopedTimeLimits(const ScopedTimeLimits&) = delete;
    ScopedTimeLimits& operator=(const ScopedTimeLimits&) = delete;
};
#else
inline void reach_pause_point(PausePoint) {}
#endif

}  // namespace vantrel
