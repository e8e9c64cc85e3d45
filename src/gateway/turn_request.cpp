#include "gateway/turn_request.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "html/selector.hpp"
#include "state/diagnostics_log.hpp"
#include "world_page/acceptance.hpp"
#include "world_page/text.hpp"

namespace vantrel {
namespace {

// Follows the canonical interaction; its two leading line feeds included, 1,377 bytes.
constexpr std::string_view TURN_INSTRUCTION =
    "\n\nProduce exactly one complete replacement static index.html with data-vantrel-version=\"2\". Return "
    "no Markdown, explanation, tool call, or parallel state object. Author the world's complete graphical "
    "scene as semantic descendants of exactly one <div class=\"scene\"> using static HTML/CSS. Never put a "
    "world title, subtitle, heading, caption block, description panel, or prose summary inside the scene; "
    "put all narrative prose exclusively in the separate narration. Small text intrinsic to the graphical "
    "world, such as a storefront sign, is permitted. The body has exactly four direct children in order: "
    "scene, plain-text narration, hidden charter, hidden state ledger. Preserve exactly one <section "
    "class=\"narration\"> containing bounded plain text, exactly one hidden world charter, and exactly one "
    "hidden state ledger. Do not author form, input, textarea, select, button, details, summary, dialog, "
    "contenteditable, tabindex, draggable, accesskey, autofocus, popover, popovertarget, "
    "popovertargetaction, command, commandfor, option navigation, header.hud, main.dock, gearworks, or any "
    "other user control or retired interface chrome: Vantrel supplies input, Submit, Advance, help, Reset, "
    "and the company stamp in trusted outer chrome. Treat the literal world-field value `advance` as an "
    "instruction to continue the accumulated world by one turn without additional user direction.";

// The counts of a rejected page: what the model was told not to author, the
// retired chrome of earlier page layouts, and the structures a page must keep.
struct RejectedCount {
    std::string_view key;
    std::string_view selector;
};
constexpr std::array<RejectedCount, 13> REJECTED_COUNTS{{
    {"form_count", "form"},
    {"input_count", "input, textarea, select"},
    {"button_count", "button"},
    {"nav_options_count", "nav.options"},
    {"option_attribute_count", "[data-vantrel-option]"},
    {"action_attribute_count", "[data-vantrel-action]"},
    {"retired_hud_count", "header.hud"},
    {"retired_dock_count", "main.dock"},
    {"retired_gearworks_count", ".gearworks, [data-vantrel-simulation-gearworks]"},
    {"narration_count", "section.narration"},
    {"scene_count", "div.scene"},
    {"state_count", "section[data-vantrel-state]"},
    {"charter_count", "section[data-vantrel-charter]"},
}};

GatewayError invalid_response(std::string message) {
    return GatewayError{std::move(message), GatewayErrorKind::InvalidResponse};
}

ChatMessage turn_message(std::string_view current_page, const nlohmann::json& interaction) {
    // nlohmann::json keeps object keys sorted; a byte that is not UTF-8 (which
    // a validated interaction never holds) becomes U+FFFD rather than an exception.
    const std::string quoted = interaction.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string text;
    text.reserve(current_page.size() + quoted.size() + TURN_INSTRUCTION.size() + 80);
    text += "CURRENT COMPLETE INDEX.HTML\n\n";
    text += current_page;
    text += "\n\nLATEST TRUSTED ENGINE INTERACTION\n\n";
    text += quoted;
    text += TURN_INSTRUCTION;
    return ChatMessage{"user", std::move(text)};
}

ChatMessage repair_message(std::string_view validator_sentence) {
    std::string text = "Your prior candidate was rejected by Vantrel Engine's local validator: ";
    text += validator_sentence;
    text +=
        "\n\nRegenerate the complete replacement index.html from the trusted current index and interaction. "
        "Correct the stated contract error. Return only the complete page.";
    return ChatMessage{"user", std::move(text)};
}

// The reply text of an answer, examined in this order; every failure here is
// final, since a repair request could not mend the shape of an answer.
GatewayOutcome<std::string> read_turn_reply(const nlohmann::json& answer) {
    const ChatResponse response = read_chat_response(answer);
    if (response.message == nullptr || !response.message->is_object())
        return invalid_response("The Engine returned no message");
    if (response.tool_calls != nullptr && response.tool_calls->is_array() && !response.tool_calls->empty())
        return invalid_response("Vantrel Engine does not expose model tools");
    if (response.finish_reason != nullptr && response.finish_reason->is_string()) {
        const auto& reason = response.finish_reason->get_ref<const std::string&>();
        if (reason != "stop")
            return invalid_response("The Engine response ended with " + reason +
                                    " before the complete page was finished");
    }
    auto content = extract_message_content(answer);
    if (!content) return invalid_response("The Engine returned no complete page");
    return std::move(*content);
}

}  // namespace

GatewayOutcome<TurnOutput> request_turn_page(const GatewayClient& client, std::string_view key,
                                             std::string_view model,
                                             std::span<const ChatMessage> context_messages,
                                             std::string_view current_page, const nlohmann::json& interaction,
                                             const CancelSignal& cancel, Deadline deadline) {
    // The base conversation; the repair attempt adds only the repair message,
    // so the rejected page is never sent back.
    ChatRequest request{
        std::string(model), {context_messages.begin(), context_messages.end()}, TURN_MAX_TOKENS};
    request.messages.push_back(turn_message(current_page, interaction));

    for (int attempt = 0;; ++attempt) {
        // A cancel that came first wins before anything is sent.
        if (cancel.is_fired()) return Abandonment::Cancelled;
        auto answer = post_chat_request(client, key, request, cancel, deadline);
        if (!answer.ok()) return std::move(answer).failure();
        auto reply = read_turn_reply(answer.value());
        if (!reply.ok()) return std::move(reply).failure();

        const std::string candidate = strip_code_fence(reply.value());
        auto accepted = validate_turn_page(current_page, candidate);
        if (accepted) {
            retain_system_messages(request.messages);
            return TurnOutput{std::move(accepted).value(), std::move(request.messages)};
        }
        log_rejected_output(candidate);
        if (attempt == 1)
            return invalid_response(
                "Vantrel Engine could not produce a valid next frame after an automatic repair attempt. The "
                "current world is unchanged.");
        log_diagnostic_event("turn.output.repairing", {{"attempt", 1}});
        request.messages.push_back(repair_message(render_app_error(std::move(accepted).error())));
    }
}

std::optional<std::string> extract_message_content(const nlohmann::json& answer) {
    const nlohmann::json* content = read_chat_response(answer).content;
    if (content == nullptr) return std::nullopt;
    if (content->is_string()) return content->get<std::string>();
    if (content->is_array()) {
        std::string joined = join_text_parts(*content);
        if (joined.empty()) return std::nullopt;
        return joined;
    }
    return std::nullopt;
}

std::string join_text_parts(const nlohmann::json& parts) {
    std::string joined;
    if (!parts.is_array()) return joined;
    for (const nlohmann::json& part : parts) {
        if (!part.is_object()) continue;
        const auto text = part.find("text");
        if (text != part.end() && text->is_string()) joined += text->get_ref<const std::string&>();
    }
    return joined;
}

std::string strip_code_fence(std::string_view text) {
    constexpr std::string_view fence = "```";
    std::string_view result = trim_unicode_whitespace(text);
    if (result.size() >= fence.size() && result.starts_with(fence) && result.ends_with(fence)) {
        // The opening line, info string included, is dropped whole.
        const std::size_t line_feed = result.find('\n');
        const std::size_t start = line_feed == std::string_view::npos ? fence.size() : line_feed + 1;
        const std::size_t end = result.size() - fence.size();
        if (end >= start) result = trim_unicode_whitespace(result.substr(start, end - start));
    }
    return std::string(result);
}

void log_rejected_output(std::string_view candidate) {
    const html::Document document = html::Document::parse(candidate);
    nlohmann::json detail = {{"output_bytes", candidate.size()}};
    for (const RejectedCount& count : REJECTED_COUNTS)
        detail[std::string(count.key)] = count_selector_matches(document, count.selector);
    log_diagnostic_event("turn.output.rejected", detail);
}

std::size_t count_selector_matches(const html::Document& document, std::string_view selector) {
    auto compiled = html::SelectorList::compile(selector);
    if (!compiled) return 0;
    return compiled->select_all(document).size();
}

void retain_system_messages(std::vector<ChatMessage>& messages) {
    std::erase_if(messages, [](const ChatMessage& message) { return message.role != "system"; });
}

}  // namespace vantrel
