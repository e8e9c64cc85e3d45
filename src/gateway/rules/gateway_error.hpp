#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "base/app_error.hpp"

namespace vantrel {

// Every way talking to the gateway can fail, in this fixed order; the order is
// the index into the table of kind names.
enum class GatewayErrorKind {
    Authentication,
    Credits,
    RateLimit,
    Provider,
    Network,
    Model,
    TurnTimeout,
    Cancelled,
    InvalidResponse,
};

// One gateway failure: the complete sentence the user sees, and its kind. No
// status number, header, body or library text ever goes into the sentence.
struct GatewayError {
    std::string message;
    GatewayErrorKind kind;

    friend bool operator==(const GatewayError&, const GatewayError&) = default;
};

// Appends the kind's display name ("RateLimit", "TurnTimeout"), as the turn's
// outcome is logged in lower case.
void write_gateway_error_kind(GatewayErrorKind kind, std::string& out);

// The kind's snake_case name ("rate_limit"), which is a hard wall's kind.
std::string_view gateway_error_kind_name(GatewayErrorKind kind);

// A command that ends with a gateway failure reports it as AppError Gateway
// carrying the sentence.
AppError gateway_app_error(GatewayError error);

// The failure of an answer whose status is neither 2xx nor 3xx.
GatewayError classify_gateway_status(std::uint16_t status);

// What went wrong below HTTP, as the HTTP client describes it: the client maps
// its library's codes onto these, so the sentences stay in one place.
enum class TransportFailureKind {
    ConnectFailure,  // name resolution, refused or reset connection
    Timeout,         // the connect limit or the whole-request limit ran out
    TlsFailure,
    Redirect,   // the transfer stopped at a redirect, which is never followed
    TooLarge,   // the body would pass the response size limit
    Cancelled,  // the transfer was abandoned; its canceller reports the outcome
    Other,      // anything else, a broken body stream included
};

struct TransportFailure {
    TransportFailureKind kind;
    // The operating-system error beneath the failure, when there is one.
    std::error_code os_error = {};
};

// A time-out of the client or of the operating system is the gateway being too
// slow (Provider); every other failure to get an answer is the network.
GatewayError classify_transport_error(const TransportFailure& failure);

}  // namespace vantrel
