#include "base/utc_time.hpp"

#include <cstdio>
#include <cstdlib>

namespace vantrel {

std::string format_rfc3339_utc(UtcTime time, UtcSuffix suffix) {
    using namespace std::chrono;
    // floor, not duration_cast: times before 1970 must round towards the past.
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    const long long nanos = clock.subseconds().count();

    char buffer[64];
    const int year = static_cast<int>(date.year());
    int length =
        std::snprintf(buffer, sizeof buffer, "%s%04d-%02u-%02uT%02d:%02d:%02lld", year < 0 ? "-" : "",
                      std::abs(year), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                      static_cast<long long>(clock.seconds().count()));
    std::string out(buffer, static_cast<std::size_t>(length));
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0)
            length = std::snprintf(buffer, sizeof buffer, ".%03lld", nanos / 1'000'000);
        else if (nanos % 1'000 == 0)
            length = std::snprintf(buffer, sizeof buffer, ".%06lld", nanos / 1'000);
        else
            length = std::snprintf(buffer, sizeof buffer, ".%09lld", nanos);
        out.append(buffer, static_cast<std::size_t>(length));
    }
    out += suffix == UtcSuffix::Z ? "Z" : "+00:00";
    return out;
}

UtcTime utc_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace vantrel
