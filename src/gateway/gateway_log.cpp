#include "gateway/gateway_log.hpp"

#include <nlohmann/json.hpp>

namespace vantrel {

void log_gateway_response(const nlohmann::json& detail) {
    (void)detail;
}

}  // namespace vantrel
