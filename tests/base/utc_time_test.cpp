#include "base/utc_time.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using namespace std::chrono;

UtcTime at(sys_days day, nanoseconds since_midnight) { return UtcTime(day) + since_midnight; }

TEST(Rfc3339, FormsAndFractions) {
    struct Row {
        const char* name;
        UtcTime time;
        UtcSuffix suffix;
        const char* expected;
    };
    const sys_days day = 2026y / December / 17;
    const Row rows[] = {
        {"epoch", UtcTime{}, UtcSuffix::NumericOffset, "1970-01-01T00:00:00+00:00"},
        {"epoch Z", UtcTime{}, UtcSuffix::Z, "1970-01-01T00:00:00Z"},
        {"whole second", at(day, 4h + 5min + 6s), UtcSuffix::Z, "2026-12-17T04:05:06Z"},
        {"milliseconds", at(day, 4h + 5min + 6s + 120ms), UtcSuffix::Z, "2026-12-17T04:05:06.120Z"},
        {"microseconds", at(day, 4h + 5min + 6s + 123456us), UtcSuffix::NumericOffset,
         "2026-12-17T04:05:06.123456+00:00"},
        {"nanoseconds", at(day, 23h + 59min + 59s + 1ns), UtcSuffix::Z, "2026-12-17T23:59:59.000000001Z"},
        {"one millisecond", at(day, 1ms), UtcSuffix::Z, "2026-12-17T00:00:00.001Z"},
        {"micro of a milli", at(day, 1001us), UtcSuffix::Z, "2026-12-17T00:00:00.001001Z"},
        {"before 1970", UtcTime{} - 1ns, UtcSuffix::Z, "1969-12-31T23:59:59.999999999Z"},
        {"before 1970 whole", UtcTime{} - 86400s - 1s, UtcSuffix::NumericOffset, "1969-12-30T23:59:59+00:00"},
        {"before 1970 millis", UtcTime{} - 500ms, UtcSuffix::Z, "1969-12-31T23:59:59.500Z"},
        {"leap day", at(2024y / February / 29, 12h), UtcSuffix::Z, "2024-02-29T12:00:00Z"},
        {"early 1900", at(1900y / March / 1, 1s + 10ms), UtcSuffix::NumericOffset,
         "1900-03-01T00:00:01.010+00:00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(format_rfc3339_utc(row.time, row.suffix), row.expected);
    }
}

}  // namespace
}  // namespace vantrel
