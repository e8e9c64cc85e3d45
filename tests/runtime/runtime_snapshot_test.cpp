#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "runtime/runtime_snapshot.hpp"
#include "runtime/trusted_interaction.hpp"
#include "support/state_records.hpp"

// The snapshot's JSON text is read by the shell member by member: the keys,
// their order, null for what is absent and the wall's time form are fixed.
namespace vantrel {
namespace {

using testing::error_text;

UtcTime wall_time(std::chrono::milliseconds after_whole_second) {
    using namespace std::chrono;
    return sys_days{year{2026} / March / 4} + hours{5} + minutes{6} + seconds{7} + after_whole_second;
}

RuntimeSnapshot small_snapshot() {
    RuntimeSnapshot snapshot;
    snapshot.model = "openai/gpt-5.6-terra";
    snapshot.connected = true;
    snapshot.has_credential = true;
    snapshot.revision = "0f";
    // Every kind of character the writer treats differently: quotes, the
    // backslash, short escapes, another control character, DEL and text
    // beyond ASCII (U+2028 too) written as they stand.
    snapshot.index_html = "<p class=\"a\\b\">\n\t\x01\x7f\xc3\xa9\xe2\x80\xa8</p>";
    snapshot.rendered_index_html = "<p>\r\b\f</p>";
    return snapshot;
}

TEST(SerializeRuntimeSnapshot, WritesTheKeysInOrderWithNullsAndTheWallTime) {
    const std::string missing = "Connect a working Vercel AI Gateway key to continue";
    const auto with_wall = [&](std::chrono::milliseconds fraction) {
        RuntimeSnapshot snapshot = small_snapshot();
        snapshot.connected = false;
        snapshot.has_credential = false;
        snapshot.connection_error = missing;
        snapshot.hard_wall = HardWall{"missing_credential", missing, wall_time(fraction)};
        return snapshot;
    };
    const std::string pages = R"("revision":"0f","index_html":"<p class=\"a\\b\">\n\t\u0001)"
                              "\x7f\xc3\xa9\xe2\x80\xa8"
                              R"(</p>","rendered_index_html":"<p>\r\b\f</p>"})";
    const std::string wall_head =
        R"({"model":"openai/gpt-5.6-terra","connected":false,"has_credential":false,)"
        R"("connection_error":"Connect a working Vercel AI Gateway key to continue",)"
        R"("hard_wall":{"kind":"missing_credential","message":"Connect a working Vercel AI Gateway key to continue",)";
    const struct {
        const char* name;
        RuntimeSnapshot snapshot;
        std::string json;
    } rows[] = {
        {"no wall", small_snapshot(),
         R"({"model":"openai/gpt-5.6-terra","connected":true,"has_credential":true,"connection_error":null,)"
         R"("hard_wall":null,)" +
             pages},
        {"missing-credential wall at a whole second", with_wall(std::chrono::milliseconds(0)),
         wall_head + R"("occurred_at":"2026-03-04T05:06:07Z"},)" + pages},
        {"wall half a second later", with_wall(std::chrono::milliseconds(500)),
         wall_head + R"("occurred_at":"2026-03-04T05:06:07.500Z"},)" + pages},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto json = serialize_runtime_snapshot(row.snapshot);
        ASSERT_TRUE(json.ok()) << error_text(json);
        EXPECT_EQ(*json, row.json);
    }
}

TEST(SerializeRuntimeSnapshot, RefusesTextThatIsNotUtf8) {
    RuntimeSnapshot snapshot = small_snapshot();
    snapshot.rendered_index_html = "<p>\xc3(</p>";
    const auto json = serialize_runtime_snapshot(std::move(snapshot));
    ASSERT_FALSE(json.ok());
    EXPECT_TRUE(json.error().is(AppError::Kind::InvalidData));
    EXPECT_EQ(error_text(json), "invalid data: invalid UTF-8 byte at index 3: 0xC3");
}

TEST(HashPageRevision, IsTheLowercaseSha256OfTheBytes) {
    EXPECT_EQ(hash_page_revision(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hash_page_revision("<!doctype html>"),
              "fe26c59e91ac8de694b2531dc3bdc1b7faf471d3d7e4e00870af60f5f22897cb");
}

}  // namespace
}  // namespace vantrel
