#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/utc_time.hpp"
#include "state/state_gate.hpp"

// The diagnostics log: vantrel-diagnostics.log beside settings.json, one
// compact JSON object per line and one line per event. Logging never fails
// and never throws: every failure, the compatibility gate's refusal included,
// drops the event (or the step) and returns normally. No event may carry the
// gateway key or the text of a page.
namespace vantrel {

inline constexpr std::string_view DIAGNOSTICS_LOG_NAME = "vantrel-diagnostics.log";
// The one rotated copy beside the log; each rotation replaces it.
inline constexpr std::string_view ROTATED_DIAGNOSTICS_LOG_NAME = "vantrel-diagnostics.log.1";
// A log larger than this is moved to the rotated copy before the next append.
inline constexpr std::uint64_t DIAGNOSTICS_LOG_ROTATION_BYTES = 4'194'304;

// One event, as one line of the log.
struct DiagnosticEvent {
    std::string event;
    // An object's members become the line's members; any other value is the
    // line's member "detail".
    nlohmann::json detail;
    UtcTime at;
};

// The line of the event with its final line feed: one compact JSON object of
// the detail's members, "event" and "at" (RFC 3339 UTC with "+00:00"), which
// replace detail members of their names. Members are in ascending byte order
// of their keys at every depth; text that is not UTF-8 is written with U+FFFD.
std::string format_diagnostic_event(const DiagnosticEvent& event);

// Fixes the log beside settings_path and the gate that guards its writes.
// Only the first call in a process counts; later ones change nothing. Events
// logged before it are dropped.
void open_diagnostics_log(const std::filesystem::path& settings_path, const StateGate& gate) noexcept;

// Appends the event's line, stamped with the current time, to the log.
void log_diagnostic_event(std::string_view event, const nlohmann::json& detail) noexcept;
// The same with the event's own time, for a caller that already holds one.
void log_diagnostic_event(const DiagnosticEvent& event) noexcept;

}  // namespace vantrel
