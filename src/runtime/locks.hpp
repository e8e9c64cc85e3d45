#pragma once

#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/cancel_signal.hpp"

// The two lock shapes of the engine runtime: a value reachable only through a
// guard that holds its mutex, and a semaphore with one permit.
namespace vantrel {

// A value behind a plain mutex. The only way to the value is a Guard, which
// holds the mutex for as long as it lives, so no access can forget the lock:
//
//     runtime.state.lock()->connected = false;   // locked for this statement
//     { auto state = runtime.state.lock(); ... }  // locked for this block
template <typename T>
class Locked {
public:
    explicit Locked(T value) : value_(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    class Guard {
    public:
        T* operator->() const { return value_; }
        T& operator*() const { return *value_; }

    private:
        friend class Locked;
        Guard(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}

        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    [[nodiscard]] Guard lock() { return Guard(mutex_, value_); }

private:
    std::mutex mutex_;
    T value_;
};

// A counting semaphore with one permit, taken at once or by a deadline. Its
// own mutex is held only inside these calls and never while waiting for
// anything but the permit.
class OnePermitSemaphore {
public:
    OnePermitSemaphore() = default;
    OnePermitSemaphore(const OnePermitSemaphore&) = delete;
    OnePermitSemaphore& operator=(const OnePermitSemaphore&) = delete;

    // Takes the permit when it is free; never waits.
    bool try_acquire() {
        std::lock_guard lock(mutex_);
        if (taken_) return false;
        taken_ = true;
        return true;
    }

    // Waits for the permit until the deadline (monotonic clock); false when it passed.
    bool try_acquire_until(Deadline deadline) {
        std::unique_lock lock(mutex_);
        if (!released_.wait_until(lock, deadline, [&] { return !taken_; })) return false;
        taken_ = true;
        return true;
    }

    void release() {
        {
            std::lock_guard lock(mutex_);
            taken_ = false;
        }
        released_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool taken_ = false;
};

}  // namespace vantrel
