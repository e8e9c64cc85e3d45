#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

// Running a scenario in a fresh process, for code with process-wide state
// that is set once (the diagnostics log's path and gate): a test that sets it
// would otherwise decide what every later test in the same process sees.
//
// The scenario runs as a death test in the "threadsafe" style, which starts
// this test binary again for this one test, so nothing set by earlier tests
// is there. The child runs the test body from its beginning, skipping the
// statements of other children, so keep all the work inside the scenario:
//
//     TEST(DiagnosticsLog, Something) {
//         testing::run_in_child_process([] { TempFolder temp; ... EXPECT_...; });
//     }
//
// The child's failed expectations make it exit with 1 and are shown in the
// parent's failure message.
namespace vantrel::testing {

inline void run_in_child_process(const std::function<void()>& scenario) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            scenario();
            // The child's own results are not printed: hand them to the parent on stderr.
            const ::testing::TestResult* result =
                ::testing::UnitTest::GetInstance()->current_test_info()->result();
            for (int i = 0; i < result->total_part_count(); ++i) {
                const ::testing::TestPartResult& part = result->GetTestPartResult(i);
                if (part.failed())
                    std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                                 part.line_number(), part.message());
            }
            std::fflush(nullptr);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace vantrel::testing
