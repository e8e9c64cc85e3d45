#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vantrel
