#include "gateway/rules/gateway_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace vantrel {
namespace {

constexpr const char* MODEL = "The selected model is unavailable or rejected this request";
constexpr const char* REJECTED_KEY = "Vercel AI Gateway rejected this key";
constexpr const char* CREDITS = "The Gateway account needs credits or billing attention";
constexpr const char* RATE_LIMIT = "The Gateway rate, quota, or budget limit was reached";
constexpr const char* UNAVAILABLE = "Vercel AI Gateway or the selected provider is unavailable";
constexpr const char* NOT_COMPLETED = "Vercel AI Gateway could not complete the request";
constexpr const char* TOO_SLOW = "The Gateway did not respond in time";
constexpr const char* UNREACHABLE = "Vantrel Engine could not reach Vercel AI Gateway";

TEST(ClassifyGatewayStatus, StatusesToKindsAndSentences) {
    struct Row {
        std::uint16_t status;
        GatewayErrorKind kind;
        const char* message;
    };
    const Row rows[] = {
        {400, GatewayErrorKind::Model, MODEL},
        {404, GatewayErrorKind::Model, MODEL},
        {422, GatewayErrorKind::Model, MODEL},
        {401, GatewayErrorKind::Authentication, REJECTED_KEY},
        {403, GatewayErrorKind::Authentication, REJECTED_KEY},
        {402, GatewayErrorKind::Credits, CREDITS},
        {429, GatewayErrorKind::RateLimit, RATE_LIMIT},
        {500, GatewayErrorKind::Provider, UNAVAILABLE},
        {503, GatewayErrorKind::Provider, UNAVAILABLE},
        {599, GatewayErrorKind::Provider, UNAVAILABLE},
        // Unlisted statuses, the ones between the listed 4xx included.
        {405, GatewayErrorKind::Provider, NOT_COMPLETED},
        {418, GatewayErrorKind::Provider, NOT_COMPLETED},
        {421, GatewayErrorKind::Provider, NOT_COMPLETED},
        {423, GatewayErrorKind::Provider, NOT_COMPLETED},
        {428, GatewayErrorKind::Provider, NOT_COMPLETED},
        {430, GatewayErrorKind::Provider, NOT_COMPLETED},
        {499, GatewayErrorKind::Provider, NOT_COMPLETED},
        {600, GatewayErrorKind::Provider, NOT_COMPLETED},
        {100, GatewayErrorKind::Provider, NOT_COMPLETED},
        {0, GatewayErrorKind::Provider, NOT_COMPLETED},
        {65535, GatewayErrorKind::Provider, NOT_COMPLETED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        EXPECT_EQ(classify_gateway_status(row.status), (GatewayError{row.message, row.kind}));
    }
}

TEST(ClassifyTransportError, FailuresToKindsAndSentences) {
    using enum TransportFailureKind;
    const std::error_code no_cause;
    const std::error_code os_timed_out(ETIMEDOUT, std::system_category());
    struct Row {
        const char* name;
        TransportFailure failure;
        GatewayErrorKind kind;
        const char* message;
    };
    const Row rows[] = {
        {"connection refused at once",
         {ConnectFailure, std::error_code(ECONNREFUSED, std::system_category())},
         GatewayErrorKind::Network,
         UNREACHABLE},
        {"connect limit ran out", {Timeout, no_cause}, GatewayErrorKind::Provider, TOO_SLOW},
        {"connect abandoned by the system's time-out",
         {ConnectFailure, os_timed_out},
         GatewayErrorKind::Provider,
         TOO_SLOW},
        {"body stream timed out in the system", {Other, os_timed_out}, GatewayErrorKind::Provider, TOO_SLOW},
        {"generic time-out cause",
         {Other, std::make_error_code(std::errc::timed_out)},
         GatewayErrorKind::Provider,
         TOO_SLOW},
        {"connection reset",
         {Other, std::error_code(ECONNRESET, std::system_category())},
         GatewayErrorKind::Network,
         UNREACHABLE},
        {"name resolution", {ConnectFailure, no_cause}, GatewayErrorKind::Network, UNREACHABLE},
        {"TLS failure", {TlsFailure, no_cause}, GatewayErrorKind::Network, UNREACHABLE},
        {"abandoned transfer", {Cancelled, no_cause}, GatewayErrorKind::Network, UNREACHABLE},
        {"anything else", {Other, no_cause}, GatewayErrorKind::Network, UNREACHABLE},
        {"redirect",
         {Redirect, no_cause},
         GatewayErrorKind::Network,
         "Vercel AI Gateway redirected unexpectedly"},
        {"oversized body",
         {TooLarge, no_cause},
         GatewayErrorKind::InvalidResponse,
         "The Gateway response exceeded Vantrel Engine's 16 MB limit"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(classify_transport_error(row.failure), (GatewayError{row.message, row.kind}));
    }
}

TEST(GatewayErrorKind, DisplayAndSnakeCaseNames) {
    struct Row {
        GatewayErrorKind kind;
        const char* display;
        const char* snake_case;
    };
    const Row rows[] = {
        {GatewayErrorKind::Authentication, "Authentication", "authentication"},
        {GatewayErrorKind::Credits, "Credits", "credits"},
        {GatewayErrorKind::RateLimit, "RateLimit", "rate_limit"},
        {GatewayErrorKind::Provider, "Provider", "provider"},
        {GatewayErrorKind::Network, "Network", "network"},
        {GatewayErrorKind::Model, "Model", "model"},
        {GatewayErrorKind::TurnTimeout, "TurnTimeout", "turn_timeout"},
        {GatewayErrorKind::Cancelled, "Cancelled", "cancelled"},
        {GatewayErrorKind::InvalidResponse, "InvalidResponse", "invalid_response"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.display);
        std::string written = "outcome=";
        write_gateway_error_kind(row.kind, written);
        EXPECT_EQ(written, std::string("outcome=") + row.display);
        EXPECT_EQ(gateway_error_kind_name(row.kind), row.snake_case);
    }
}

TEST(GatewayErrorKind, EndsACommandAsTheGatewayVariant) {
    const AppError error = gateway_app_error({"The turn was cancelled", GatewayErrorKind::Cancelled});
    EXPECT_TRUE(error.is(AppError::Kind::Gateway));
    EXPECT_EQ(render_app_error(error), "gateway error: The turn was cancelled");
}

}  // namespace
}  // namespace vantrel
