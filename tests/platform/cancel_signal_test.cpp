#include "platform/cancel_signal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

TEST(CancelSignal, FiringFromAnotherThreadWakesWaitersAndWakeUps) {
    const CancelSignal signal;
    const CancelSignal copy = signal;  // the side that cancels keeps its own copy
    std::atomic<int> woken = 0;
    const auto subscription = signal.on_fire([&] { ++woken; });
    EXPECT_FALSE(signal.is_fired());
    std::thread canceller([copy] {
        std::this_thread::sleep_for(20ms);
        copy.fire();
        copy.fire();  // a second fire changes nothing
    });
    EXPECT_TRUE(signal.wait_until(NO_DEADLINE));
    canceller.join();
    EXPECT_TRUE(signal.is_fired());
    EXPECT_EQ(woken.load(), 1);
}

TEST(CancelSignal, WakeUpRunsAtOnceWhenAlreadyFiredAndNeverAfterItsSubscriptionEnds) {
    const CancelSignal fired;
    fired.fire();
    int late = 0;
    const auto at_once = fired.on_fire([&] { ++late; });
    EXPECT_EQ(late, 1);

    const CancelSignal signal;
    int dropped = 0;
    int kept = 0;
    {
        const auto gone = signal.on_fire([&] { ++dropped; });
    }
    const auto stays = signal.on_fire([&] { ++kept; });
    signal.fire();
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(kept, 1);
}

TEST(CancelSignal, WaitEndsAtTheDeadlineWhenNobodyFires) {
    const CancelSignal signal;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(signal.wait_until(start + 30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_FALSE(CancelSignal().is_fired());  // each new signal is a flag of its own
}

}  // namespace
}  // namespace vantrel
