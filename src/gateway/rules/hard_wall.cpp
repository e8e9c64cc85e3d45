#include "gateway/rules/hard_wall.hpp"

#include <utility>

namespace vantrel {

HardWall build_gateway_wall(GatewayError error, UtcTime now) {
    return {std::string(gateway_error_kind_name(error.kind)), std::move(error.message), now};
}

HardWall build_local_state_wall(std::string message, UtcTime now) {
    return {"local_state", std::move(message), now};
}

HardWall build_keychain_read_wall(const AppError& error, UtcTime now) {
    std::string message = "Vantrel Engine could not read the stored Gateway key from the system keychain (";
    format_app_error_ref(error, message);
    message += "). Approve keychain access for Vantrel Engine, or paste the key again.";
    return {std::string(gateway_error_kind_name(GatewayErrorKind::Authentication)), std::move(message), now};
}

HardWall build_missing_credential_wall(UtcTime now) {
    return {"missing_credential", "Connect a working Vercel AI Gateway key to continue", now};
}

}  // namespace vantrel
