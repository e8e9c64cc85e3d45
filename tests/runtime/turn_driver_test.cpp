#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "runtime/turn_driver.hpp"

namespace vantrel {
namespace {

TEST(SumMessageTextBytes, AddsTheCompactJsonOfEachMessage) {
    EXPECT_EQ(sum_message_text_bytes({}), 0u);
    const std::vector<ChatMessage> messages = {{"system", "a\"b"}, {"user", "\u00e9\n"}};
    // {"content":"a\"b","role":"system"} and {"content":"é\n","role":"user"}
    EXPECT_EQ(sum_message_text_bytes(messages), 34u + 32u);
}

// The sum is counted without writing the JSON; each message must count as the
// JSON writer writes it, escapes and ill-formed bytes included.
TEST(SumMessageTextBytes, CountsEachMessageAsTheJsonWriterWritesIt) {
    using namespace std::string_literals;
    const std::string contents[] = {
        "",
        "plain text",
        "quote \" backslash \\ slash / tab \t line feed \n return \r",
        "backspace \b form feed \f NUL \0 unit separator \x1F escape \x1B delete \x7F"s,
        "\u00e9\u20ac\U0001F511 \u2028 \u2029",
        "ill-formed \xC3( \xFF and cut short \xE2\x82",
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(content);
        const ChatMessage message{"system", content};
        const nlohmann::json written = {{"content", message.content}, {"role", message.role}};
        EXPECT_EQ(sum_message_text_bytes(std::span(&message, 1)),
                  written.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size());
    }
}

}  // namespace
}  // namespace vantrel
