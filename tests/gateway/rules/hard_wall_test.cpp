#include "gateway/rules/hard_wall.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace vantrel {
namespace {

using namespace std::chrono;

const UtcTime MOMENT = UtcTime(sys_days(2026y / March / 4)) + 5h + 6min + 7s + 89ms;

TEST(HardWall, BuildersGiveKindMessageAndTime) {
    struct Row {
        const char* name;
        HardWall wall;
        const char* kind;
        const char* message;
    };
    const Row rows[] = {
        {"gateway: invalid response",
         build_gateway_wall({"Vercel AI Gateway returned invalid JSON", GatewayErrorKind::InvalidResponse},
                            MOMENT),
         "invalid_response", "Vercel AI Gateway returned invalid JSON"},
        {"gateway: rate limit",
         build_gateway_wall(
             {"The Gateway rate, quota, or budget limit was reached", GatewayErrorKind::RateLimit}, MOMENT),
         "rate_limit", "The Gateway rate, quota, or budget limit was reached"},
        {"gateway: turn timeout",
         build_gateway_wall({"The Engine turn did not complete within Vantrel Engine's time limit",
                             GatewayErrorKind::TurnTimeout},
                            MOMENT),
         "turn_timeout", "The Engine turn did not complete within Vantrel Engine's time limit"},
        {"local state",
         build_local_state_wall(
             "Vantrel Engine could not preserve its local state: filesystem error: disk full", MOMENT),
         "local_state", "Vantrel Engine could not preserve its local state: filesystem error: disk full"},
        {"keychain read",
         build_keychain_read_wall(AppError::credential_storage("the keyring is locked"), MOMENT),
         "authentication",
         "Vantrel Engine could not read the stored Gateway key from the system keychain (credential storage "
         "error: the keyring is locked). Approve keychain access for Vantrel Engine, or paste the key "
         "again."},
        {"keychain read of a message error",
         build_keychain_read_wall(new_message_error("no session bus"), MOMENT), "authentication",
         "Vantrel Engine could not read the stored Gateway key from the system keychain (no session bus). "
         "Approve keychain access for Vantrel Engine, or paste the key again."},
        {"missing credential", build_missing_credential_wall(MOMENT), "missing_credential",
         "Connect a working Vercel AI Gateway key to continue"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.wall.kind, row.kind);
        EXPECT_EQ(row.wall.message, row.message);
        EXPECT_EQ(format_rfc3339_utc(row.wall.occurred_at, UtcSuffix::Z), "2026-03-04T05:06:07.089Z");
    }
}

TEST(HardWall, TakesTheTimeItIsBuilt) {
    const HardWall earlier = build_missing_credential_wall(MOMENT);
    const HardWall later = build_missing_credential_wall(MOMENT + 1ms);
    EXPECT_NE(earlier, later);
    EXPECT_EQ(format_rfc3339_utc(later.occurred_at, UtcSuffix::Z), "2026-03-04T05:06:07.090Z");

    // Without a reading of its own a builder reads the system clock.
    const UtcTime before = utc_now();
    const HardWall wall = build_local_state_wall("Vantrel Engine could not preserve its local state");
    const UtcTime after = utc_now();
    EXPECT_LE(before, wall.occurred_at);
    EXPECT_LE(wall.occurred_at, after);
}

}  // namespace
}  // namespace vantrel
