#pragma once

#include <string>

#include "base/app_error.hpp"
#include "base/utc_time.hpp"
#include "gateway/rules/gateway_error.hpp"

namespace vantrel {

// The condition that stops turns until it is replaced or cleared. A plain value:
// it never changes after it is built.
struct HardWall {
    // A gateway error kind's snake_case name, "missing_credential" or "local_state".
    std::string kind;
    // The sentence shown on the connection wall.
    std::string message;
    // When the wall was built; written in RFC 3339 UTC ending in "Z".
    UtcTime occurred_at;

    friend bool operator==(const HardWall&, const HardWall&) = default;
};

// The builders stamp the wall with `now`; only tests pass a clock reading of their own.

// A wall of the error's kind carrying its sentence unchanged.
HardWall build_gateway_wall(GatewayError error, UtcTime now = utc_now());
// Local state could not be preserved.
HardWall build_local_state_wall(std::string message, UtcTime now = utc_now());
// Reading the stored key failed: an authentication wall quoting the error's display text.
HardWall build_keychain_read_wall(const AppError& error, UtcTime now = utc_now());
// No gateway key is stored.
HardWall build_missing_credential_wall(UtcTime now = utc_now());

}  // namespace vantrel
