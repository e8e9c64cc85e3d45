#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "lib/web_process_recovery.hpp"

// When the shell page is loaded again after its web process ended, and when
// the ends come too close together for that.
namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Clock = ReloadGuard::Clock;

TEST(ReloadGuard, ReloadsUnlessTheProcessEndsAgainWithinThirtySecondsOfAReload) {
    // One step: an end of the web process (or a reload the user asked for)
    // this long after the start, and whether the page is loaded again.
    struct Step {
        Clock::duration at;
        bool user_reload;
        bool reloads;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } rows[] = {
        {"the first end, however early", {{1s, false, true}}},
        {"a second end 29.999 s after the reload", {{0s, false, true}, {29999ms, false, false}}},
        {"a second end 30 s after the reload", {{0s, false, true}, {30s, false, true}}},
        {"ends a minute apart, again and again",
         {{0s, false, true}, {60s, false, true}, {120s, false, true}, {180s, false, true}}},
        {"a refused reload is no reload: the next end counts from the last one",
         {{0s, false, true}, {10s, false, false}, {35s, false, true}}},
        {"a reload the user asked for starts the thirty seconds again",
         {{0s, false, true},
          {10s, false, false},
          {20s, true, true},
          {45s, false, false},
          {50s, false, true}}},
    };
    const Clock::time_point start = Clock::now();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ReloadGuard guard;
        for (const Step& step : row.steps) {
            if (step.user_reload) {
                guard.count_reload(start + step.at);
                continue;
            }
            EXPECT_EQ(guard.allow_reload(start + step.at), step.reloads)
                << std::chrono::duration_cast<std::chrono::milliseconds>(step.at).count() << " ms";
        }
    }
}

}  // namespace
}  // namespace vantrel
