#pragma once

#include <nlohmann/json_fwd.hpp>

namespace vantrel {

// Writes the "gateway.response" diagnostics event with its detail.
void log_gateway_response(const nlohmann::json& detail);

}  // namespace vantrel
