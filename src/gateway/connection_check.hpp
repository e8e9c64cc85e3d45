#pragma once

#include <string_view>

#include "gateway/gateway_client.hpp"

namespace vantrel {

// The exchange that shows a key and a model work: the model is asked to
// reply with one fixed token.
inline constexpr std::string_view CONNECTION_CHECK_TOKEN = "VANTREL_READY";
inline constexpr std::uint32_t CONNECTION_CHECK_MAX_TOKENS = 4096;

// The value of a check that passed.
struct ConnectionReady {};

// One chat request with the two check messages; the reply text, fence
// stripped, must be the token exactly. Gateway failures are returned
// unchanged; the cancel signal and the deadline abandon the check.
GatewayOutcome<ConnectionReady> run_connection_check(const GatewayClient& client, std::string_view key,
                                                     std::string_view model, const CancelSignal& cancel,
                                                     Deadline deadline);

// run_connection_check under the client's connection_check_timeout: a check
// still running then is dropped and reported as Provider "Vantrel Engine's
// connection check did not respond in time". Only the cancel signal can
// still abandon it.
GatewayOutcome<ConnectionReady> check_connection_with_deadline(const GatewayClient& client,
                                                               std::string_view key, std::string_view model,
                                                               const CancelSignal& cancel);

}  // namespace vantrel
