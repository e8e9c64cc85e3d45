#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/gateway_client.hpp"
#include "html/document.hpp"

namespace vantrel {

// The result of a successful turn request.
struct TurnOutput {
    // The accepted replacement page, without a carried legacy field layer.
    std::string page;
    // The system messages of the successful attempt, in order: the messages
    // the next turn starts from.
    std::vector<ChatMessage> messages;
};

inline constexpr std::uint32_t TURN_MAX_TOKENS = 24576;

// Asks the model for the page that follows current_page: the context
// messages, then one user message carrying the current page, the canonical
// interaction and the turn instruction. The answer must carry a complete page
// that passes the page check and is a legal successor of current_page; a
// candidate that fails either check earns exactly one repair request, which
// adds the validator's sentence (never the rejected page) as a further user
// message. A gateway failure or an answer without a usable page ends the
// request at once. Blocks until it ends; the cancel signal ends it as
// abandoned (Cancelled), and the deadline, which covers both attempts, as
// abandoned (DeadlinePassed).
GatewayOutcome<TurnOutput> request_turn_page(const GatewayClient& client, std::string_view key,
                                             std::string_view model,
                                             std::span<const ChatMessage> context_messages,
                                             std::string_view current_page, const nlohmann::json& interaction,
                                             const CancelSignal& cancel, Deadline deadline);

// The reply text of a chat answer: "/choices/0/message/content" when it is a
// string (also an empty one), or the joined text of its parts when it is an
// array and that text is not empty; none for anything else.
std::optional<std::string> extract_message_content(const nlohmann::json& answer);

// The `text` strings of the array's object elements, in order, with no
// separator; every other element is skipped.
std::string join_text_parts(const nlohmann::json& parts);

// The text trimmed of Unicode white space; when it then both opens and closes
// with three backquotes, the part between the end of its first line (the
// opening fence with any info string) and the closing fence, trimmed again.
std::string strip_code_fence(std::string_view text);

// Logs "turn.output.rejected" with the candidate's byte length and the counts
// of the controls and structures a page is judged by; never the text itself.
void log_rejected_output(std::string_view candidate);

// The elements of the document that match the selector list, each once; 0 for
// a selector that does not compile.
std::size_t count_selector_matches(const html::Document& document, std::string_view selector);

// Keeps, in order, only the messages whose role is "system".
void retain_system_messages(std::vector<ChatMessage>& messages);

}  // namespace vantrel
