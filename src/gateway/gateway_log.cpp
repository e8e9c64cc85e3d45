#include "gateway/gateway_log.hpp"

#include <nlohmann/json.hpp>

namespace vantrel {

void log_gateway_response(const nlohmann::json& detail) {
    // The one place the client writes this event. The diagnostics log is not
    // in the program yet, so the event is dropped here, as every event is
    // before the log has been opened; this becomes the log call when it is.
    (void)detail;
}

}  // namespace vantrel
