#include "gateway/rules/gateway_error.hpp"

#include <array>

namespace vantrel {
namespace {

struct KindNames {
    std::string_view display;
    std::string_view snake_case;
};

// Indexed by the variant number: the one place a kind becomes text.
constexpr std::array<KindNames, 9> KIND_NAMES{{
    {"Authentication", "authentication"},
    {"Credits", "credits"},
    {"RateLimit", "rate_limit"},
    {"Provider", "provider"},
    {"Network", "network"},
    {"Model", "model"},
    {"TurnTimeout", "turn_timeout"},
    {"Cancelled", "cancelled"},
    {"InvalidResponse", "invalid_response"},
}};
static_assert(KIND_NAMES.size() == static_cast<std::size_t>(GatewayErrorKind::InvalidResponse) + 1);

const KindNames& names_of(GatewayErrorKind kind) { return KIND_NAMES[static_cast<std::size_t>(kind)]; }

bool is_timeout(const TransportFailure& failure) {
    return failure.kind == TransportFailureKind::Timeout || failure.os_error == std::errc::timed_out;
}

}  // namespace

void write_gateway_error_kind(GatewayErrorKind kind, std::string& out) { out += names_of(kind).display; }

std::string_view gateway_error_kind_name(GatewayErrorKind kind) { return names_of(kind).snake_case; }

AppError gateway_app_error(GatewayError error) { return AppError::gateway(std::move(error.message)); }

GatewayError classify_gateway_status(std::uint16_t status) {
    if (status == 400 || status == 404 || status == 422)
        return {"The selected model is unavailable or rejected this request", GatewayErrorKind::Model};
    if (status == 401 || status == 403)
        return {"Vercel AI Gateway rejected this key", GatewayErrorKind::Authentication};
    if (status == 402)
        return {"The Gateway account needs credits or billing attention", GatewayErrorKind::Credits};
    if (status == 429)
        return {"The Gateway rate, quota, or budget limit was reached", GatewayErrorKind::RateLimit};
    if (status >= 500 && status <= 599)
        return {"Vercel AI Gateway or the selected provider is unavailable", GatewayErrorKind::Provider};
    return {"Vercel AI Gateway could not complete the request", GatewayErrorKind::Provider};
}

GatewayError classify_transport_error(const TransportFailure& failure) {
    if (is_timeout(failure)) return {"The Gateway did not respond in time", GatewayErrorKind::Provider};
    // The gateway did answer in these two cases, so "could not reach" would be
    // untrue; they carry the sentences the client gives a 3xx answer and an
    // oversized body.
    if (failure.kind == TransportFailureKind::Redirect)
        return {"Vercel AI Gateway redirected unexpectedly", GatewayErrorKind::Network};
    if (failure.kind == TransportFailureKind::TooLarge)
        return {"The Gateway response exceeded Vantrel Engine's 16 MB limit",
                GatewayErrorKind::InvalidResponse};
    return {"Vantrel Engine could not reach Vercel AI Gateway", GatewayErrorKind::Network};
}

}  // namespace vantrel
