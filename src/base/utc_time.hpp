#pragma once

#include <chrono>
#include <string>

namespace vantrel {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The two RFC 3339 UTC forms in use: "+00:00" (diagnostics log, interaction
// timestamps) and "Z" (hard walls).
enum class UtcSuffix { NumericOffset, Z };

// Formats as YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff] and the suffix: a zero
// fraction is omitted, otherwise the shortest of 3, 6 or 9 digits that is exact.
std::string format_rfc3339_utc(UtcTime time, UtcSuffix suffix);

UtcTime utc_now();

}  // namespace vantrel
