#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "support/gateway_double.hpp"

namespace vantrel::testing {

// A chat-completions answer of the loopback double whose one message carries
// the text (a whole page, as the model writes it), finished normally.
inline ScriptedAnswer chat_answer_with_content(std::string_view content) {
    const nlohmann::json body = {{"id", "gen-1"},
                                 {"choices",
                                  {{{"index", 0},
                                    {"message", {{"role", "assistant"}, {"content", content}}},
                                    {"finish_reason", "stop"}}}}};
    return ScriptedAnswer::json(200, body.dump());
}

}  // namespace vantrel::testing
