#include "platform/cancel_signal.hpp"

#include <condition_variable>
#include <map>
#include <mutex>

namespace vantrel {

struct CancelSignal::State {
    // Guards fired and wakes. First in the lock order: the wake-ups run under it
    // and may take the lock of the work they wake, never the other way round.
    std::mutex mutex;
    std::condition_variable changed;
    bool fired = false;
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, std::function<void()>> wakes;
};

CancelSignal::CancelSignal() : state_(std::make_shared<State>()) {}

void CancelSignal::fire() const {
    std::lock_guard lock(state_->mutex);
    if (state_->fired) return;
    state_->fired = true;
    // Under the lock, so a Subscription being destroyed waits for its wake-up to
    // finish and the woken work can be freed safely afterwards.
    for (auto& [id, wake] : state_->wakes) wake();
    state_->changed.notify_all();
}

bool CancelSignal::is_fired() const {
    std::lock_guard lock(state_->mutex);
    return state_->fired;
}

bool CancelSignal::wait_until(Deadline deadline) const {
    std::unique_lock lock(state_->mutex);
    if (deadline == NO_DEADLINE) {
        state_->changed.wait(lock, [&] { return state_->fired; });
        return true;
    }
    return state_->changed.wait_until(lock, deadline, [&] { return state_->fired; });
}

CancelSignal::Subscription CancelSignal::on_fire(std::function<void()> wake) const {
    std::lock_guard lock(state_->mutex);
    if (state_->fired) {
        wake();
        return {};
    }
    const std::uint64_t id = state_->next_id++;
    state_->wakes.emplace(id, std::move(wake));
    return Subscription(state_, id);
}

CancelSignal::Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {}

CancelSignal::Subscription& CancelSignal::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = other.id_;
    }
    return *this;
}

CancelSignal::Subscription::~Subscription() { reset(); }

void CancelSignal::Subscription::reset() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->wakes.erase(id_);
    }
    state_.reset();
}

}  // namespace vantrel
