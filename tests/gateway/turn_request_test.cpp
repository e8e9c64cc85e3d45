#include "gateway/turn_request.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/engine_context.hpp"
#include "gateway_fixture.hpp"
#include "logged_gateway.hpp"
#include "support/child_process.hpp"
#include "world_page/acceptance.hpp"
#include "world_page/text.hpp"
#include "world_page/turn_pages.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::answer;
using testing::describe;
using testing::in;
using testing::reply;
using testing::ScriptedAnswer;
using testing::SOON;

const char* const TURN_KEY = "vck_turn_7Hq2Zr9LxW4nT6pB";
const char* const TURN_MODEL = "openai/gpt-5.6-terra";

// The instruction that ends every turn message; 1,377 bytes with its two leading line feeds.
const std::string TURN_INSTRUCTION =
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

// An intervention as the turn driver quotes it: members sorted at every depth,
// compact, the typed text with quotes and a dash kept as they are.
const std::string INTERACTION_TEXT =
    R"({"base_revision":"3f1c0d6e9b2a4c8d7e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5",)"
    R"("form":{"attributes":{"id":"simulation-form"},)"
    R"("fields":[{"id":"simulation-input","name":"world","type":"text","value":"Open the \"lower\" weirs — now"}],)"
    R"("id":"simulation-form","tag":"form"},"interaction_id":"0b9e4c1a-6f2d-4e8b-9a7c-3d5f1e2b4c6a",)"
    R"("kind":"submit","page_kind":"world","target":{"id":"simulation-submit","tag":"button","text":"Submit"},)"
    R"("timestamp":"2026-12-14T21:51:39.123+00:00"})";

// The same record as the caller holds it, written with its members in
// another order and spaced out.
nlohmann::json interaction() {
    return nlohmann::json::parse(R"({
        "timestamp": "2026-12-14T21:51:39.123+00:00",
        "target": {"text": "Submit", "tag": "button", "id": "simulation-submit"},
        "page_kind": "world",
        "kind": "submit",
        "interaction_id": "0b9e4c1a-6f2d-4e8b-9a7c-3d5f1e2b4c6a",
        "form": {
            "tag": "form",
            "id": "simulation-form",
            "fields": [{"value": "Open the \"lower\" weirs — now", "type": "text", "name": "world", "id": "simulation-input"}],
            "attributes": {"id": "simulation-form"}
        },
        "base_revision": "3f1c0d6e9b2a4c8d7e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5"
    })");
}

const std::string REPAIR_OPENING = "Your prior candidate was rejected by Vantrel Engine's local validator: ";
const std::string REPAIR_CLOSING =
    "\n\nRegenerate the complete replacement index.html from the trusted current index and interaction. "
    "Correct the stated contract error. Return only the complete page.";

const std::string NO_VALID_FRAME =
    "InvalidResponse: Vantrel Engine could not produce a valid next frame after an automatic repair attempt. "
    "The current world is unchanged.";

std::string json_string(std::string_view text) { return nlohmann::json(text).dump(); }

// An answer whose message content is the text.
ScriptedAnswer reply_text(std::string_view text) { return reply(json_string(text)); }

ScriptedAnswer silent() {
    ScriptedAnswer answer;
    answer.silent = true;
    return answer;
}

// A request body written out by hand: keys sorted, compact, temperature 0.0.
std::string expected_body(const std::vector<ChatMessage>& messages) {
    std::string body = R"({"max_tokens":24576,"messages":[)";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0) body += ',';
        body += R"({"content":)" + json_string(messages[i].content) + R"(,"role":)" +
                json_string(messages[i].role) + "}";
    }
    return body + R"(],"model":"openai/gpt-5.6-terra","stream":false,"temperature":0.0})";
}

TEST(TurnRequest, TurnInstructionIsItsExactLength) { EXPECT_EQ(TURN_INSTRUCTION.size(), 1377u); }

// Every scenario of a turn against the double, with the diagnostics log open:
// the outcome, the request bodies byte for byte, the events logged, and that
// neither the log nor any outcome ever holds the key.
TEST(TurnRequest, Scenarios) {
    testing::run_in_child_process([] {
        testing::LoggedGateway gateway;
        const std::string current = turn_pages::current_page();
        const std::string candidate = turn_pages::candidate_page();
        const std::string accepted = std::string(trim_unicode_whitespace(candidate));
        const EngineContext context =
            build_engine_context("VantrelEngine", "LAW: the tide keeps its own count\n", TURN_MODEL);

        const ChatMessage turn_message{"user", "CURRENT COMPLETE INDEX.HTML\n\n" + current +
                                                   "\n\nLATEST TRUSTED ENGINE INTERACTION\n\n" +
                                                   INTERACTION_TEXT + TURN_INSTRUCTION};
        const std::string first_attempt = expected_body({context.messages[0], turn_message});
        const auto repair_attempt = [&](const std::string& sentence) {
            return expected_body(
                {context.messages[0], turn_message, {"user", REPAIR_OPENING + sentence + REPAIR_CLOSING}});
        };
        // The repair message carries the validator's own sentence for the
        // rejected candidate, which is the reply trimmed. The current page
        // offered as its own successor passes the page check and fails the
        // transition check.
        const auto refusal = [&](std::string_view reply_text) {
            auto verdict = validate_turn_page(current, trim_unicode_whitespace(reply_text));
            EXPECT_FALSE(verdict.ok());
            return verdict ? std::string() : render_app_error(std::move(verdict).error());
        };
        const std::string not_next_turn = refusal(current);
        EXPECT_EQ(not_next_turn, "Vantrel Engine must advance TURN by exactly one");
        const std::string not_a_page = refusal("<p>The marsh is quiet.</p>");
        const std::string empty_page = refusal("");

        const std::string page = json_string(candidate);
        const std::string response = "gateway.response";
        const std::string rejected = "turn.output.rejected";
        const std::string repairing = "turn.output.repairing";
        const ScriptedAnswer too_many_requests = ScriptedAnswer::json(429, R"({"error":"slow down"})");
        struct Row {
            const char* name;
            std::vector<ScriptedAnswer> answers;
            std::string expected;
            std::vector<std::string> bodies;
            std::vector<std::string> events;
            // The cancel signal is fired once the double has received this
            // many requests of the call; 0: it is already set at the start.
            std::optional<std::size_t> cancel_after_requests = std::nullopt;
            std::chrono::milliseconds deadline = SOON;
        };
        const Row rows[] = {
            {"accepted at once", {reply(page)}, "ok", {first_attempt}, {response}},
            {"accepted after a repair of the transition",
             {reply_text(current), reply(page)},
             "ok",
             {first_attempt, repair_attempt(not_next_turn)},
             {response, rejected, repairing, response}},
            {"refused twice",
             {reply_text("<p>The marsh is quiet.</p>"), reply_text(current)},
             NO_VALID_FRAME,
             {first_attempt, repair_attempt(not_a_page)},
             {response, rejected, repairing, response, rejected}},
            {"empty string is a candidate that is repaired",
             {reply(R"("")"), reply(page)},
             "ok",
             {first_attempt, repair_attempt(empty_page)},
             {response, rejected, repairing, response}},
            {"fenced page",
             {reply_text("```html\n" + candidate + "```\n")},
             "ok",
             {first_attempt},
             {response}},
            {"content as parts",
             {reply(R"([{"type":"text","text":)" + json_string(candidate.substr(0, 900)) +
                    R"(},{"type":"image_url","image_url":"x"},"stray",{"type":"text","text":)" +
                    json_string(candidate.substr(900)) + "}]")},
             "ok",
             {first_attempt},
             {response}},
            {"empty tool calls and a finish reason that is no string pass",
             {answer(R"({"content":)" + page + R"(,"tool_calls":[]})", "7")},
             "ok",
             {first_attempt},
             {response}},
            {"null tool calls and no finish reason pass",
             {answer(R"({"content":)" + page + R"(,"tool_calls":null})", "")},
             "ok",
             {first_attempt},
             {response}},
            {"no choices",
             {ScriptedAnswer::json(200, R"({"choices":[]})")},
             "InvalidResponse: The Engine returned no message",
             {first_attempt},
             {response}},
            {"message that is not an object",
             {answer(R"("the page")")},
             "InvalidResponse: The Engine returned no message",
             {first_attempt},
             {response}},
            {"tool calls",
             {answer(R"({"content":)" + page + R"(,"tool_calls":[{"id":"call_1","type":"function"}]})")},
             "InvalidResponse: Vantrel Engine does not expose model tools",
             {first_attempt},
             {response}},
            {"finish reason length, never repaired",
             {answer(R"({"content":)" + page + "}", R"("length")")},
             "InvalidResponse: The Engine response ended with length before the complete page was finished",
             {first_attempt},
             {response}},
            {"no content",
             {answer(R"({"role":"assistant"})")},
             "InvalidResponse: The Engine returned no complete page",
             {first_attempt},
             {response}},
            {"content null",
             {reply("null")},
             "InvalidResponse: The Engine returned no complete page",
             {first_attempt},
             {response}},
            {"content parts without text",
             {reply(R"([{"type":"text"},{"text":""}])")},
             "InvalidResponse: The Engine returned no complete page",
             {first_attempt},
             {response}},
            {"content an empty array",
             {reply("[]")},
             "InvalidResponse: The Engine returned no complete page",
             {first_attempt},
             {response}},
            {"gateway failure on the first attempt",
             {too_many_requests},
             "RateLimit: The Gateway rate, quota, or budget limit was reached",
             {first_attempt},
             {response}},
            {"gateway failure on the repair attempt",
             {reply_text(current), too_many_requests},
             "RateLimit: The Gateway rate, quota, or budget limit was reached",
             {first_attempt, repair_attempt(not_next_turn)},
             {response, rejected, repairing, response}},
            {"answer that is not JSON",
             {ScriptedAnswer::json(200, "<html>busy</html>")},
             "InvalidResponse: Vercel AI Gateway returned invalid JSON",
             {first_attempt},
             {response}},
            {"cancel during the first attempt", {silent()}, "cancelled", {first_attempt}, {}, 1},
            {"cancel during the repair attempt",
             {reply_text(current), silent()},
             "cancelled",
             {first_attempt, repair_attempt(not_next_turn)},
             {response, rejected, repairing},
             2},
            {"cancelled before it began", {}, "cancelled", {}, {}, 0},
            {"deadline while the first attempt waits",
             {silent()},
             "deadline passed",
             {first_attempt},
             {},
             std::nullopt,
             1s},
        };

        std::vector<std::string> outcomes;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const std::size_t before = gateway.server().requests().size();
            for (const ScriptedAnswer& scripted : row.answers) gateway.server().enqueue(scripted);
            const CancelSignal cancel;
            if (row.cancel_after_requests == 0u) cancel.fire();
            std::thread canceller;
            if (row.cancel_after_requests > 0u)
                canceller = std::thread([&, cancel] {
                    gateway.server().wait_for_requests(before + *row.cancel_after_requests, SOON);
                    cancel.fire();
                });
            auto outcome = request_turn_page(gateway.client(), TURN_KEY, TURN_MODEL, context.messages,
                                             current, interaction(), cancel, in(row.deadline));
            if (canceller.joinable()) canceller.join();

            outcomes.push_back(describe(outcome));
            EXPECT_EQ(outcomes.back(), row.expected);
            if (outcome.ok()) {
                EXPECT_EQ(outcome.value().page, accepted);
                EXPECT_EQ(outcome.value().messages, context.messages);
            }

            const auto all_requests = gateway.server().requests();
            ASSERT_EQ(all_requests.size() - before, row.bodies.size());
            for (std::size_t i = 0; i < row.bodies.size(); ++i) {
                const auto& request = all_requests[before + i];
                EXPECT_EQ(request.body, row.bodies[i]) << "request " << i;
                EXPECT_EQ(request.path, "/v1/chat/completions");
            }

            std::vector<std::string> events;
            for (const nlohmann::json& line : gateway.new_log_lines()) {
                events.push_back(line.at("event"));
                if (line.at("event") == repairing) {
                    EXPECT_EQ(testing::logged_detail(line).dump(), R"({"attempt":1})");
                }
            }
            EXPECT_EQ(events, row.events);
        }

        // The key went out only in the authorization header: no log line,
        // outcome or request body holds it, nor does the log hold a page.
        const std::string log = gateway.log();
        EXPECT_FALSE(log.empty());
        EXPECT_EQ(log.find(TURN_KEY), std::string::npos);
        EXPECT_EQ(log.find("Saltmarsh"), std::string::npos);
        for (const std::string& outcome : outcomes)
            EXPECT_EQ(outcome.find(TURN_KEY), std::string::npos) << outcome;
        for (const auto& request : gateway.server().requests()) {
            EXPECT_EQ(request.body.find(TURN_KEY), std::string::npos);
            EXPECT_NE(request.head.find("\r\nAuthorization: Bearer " + std::string(TURN_KEY) + "\r\n"),
                      std::string::npos);
        }
    });
}

// The counts of a rejected candidate as a browser would parse it, and never its text.
TEST(LogRejectedOutput, CountsOfTheRejectedPage) {
    testing::run_in_child_process([] {
        testing::LoggedGateway gateway;
        const std::string controls =
            "<!doctype html><html><body><header class=\"hud top\"><button>A</button><button "
            "data-vantrel-action=\"go\">B</button></header>"
            "<main class=\"dock\"><form><input name=\"a\"><textarea></textarea><select><option "
            "data-vantrel-option>1</option></select></form><form><input type=\"hidden\"></form></main>"
            "<nav class=\"options\"><a data-vantrel-option=\"a\">a</a></nav><nav class=\"option\"></nav>"
            "<div class=\"gearworks\" data-vantrel-simulation-gearworks></div><span "
            "class=\"gearworks\"></span><p data-vantrel-simulation-gearworks></p>"
            "<div class=\"scene\"><span class=\"scene\"></span></div>"
            "<section class=\"narration\">Reeds bend in the grey wind.</section><div "
            "class=\"narration\"></div>"
            "<section data-vantrel-charter>CHARTER</section><section data-vantrel-state>WORLD</section>"
            "<div data-vantrel-state></div></body></html>";
        struct Row {
            const char* name;
            std::string candidate;
            std::map<std::string, int> counts;  // the counts that are not 0
        };
        const Row rows[] = {
            {"controls, retired chrome and structures",
             controls,
             {{"form_count", 2},
              {"input_count", 4},
              {"button_count", 2},
              {"nav_options_count", 1},
              {"option_attribute_count", 2},
              {"action_attribute_count", 1},
              {"retired_hud_count", 1},
              {"retired_dock_count", 1},
              {"retired_gearworks_count", 3},
              {"narration_count", 1},
              {"scene_count", 1},
              {"state_count", 1},
              {"charter_count", 1}}},
            // The HTML5 rules drop a form start tag inside an open form.
            {"nested forms as a browser reads them",
             "<form><form><input></form></form>",
             {{"form_count", 1}, {"input_count", 1}}},
            {"empty candidate", "", {}},
            {"not markup at all", "The marsh is quiet.", {}},
        };
        const char* const count_keys[] = {
            "form_count",
            "input_count",
            "button_count",
            "nav_options_count",
            "option_attribute_count",
            "action_attribute_count",
            "retired_hud_count",
            "retired_dock_count",
            "retired_gearworks_count",
            "narration_count",
            "scene_count",
            "state_count",
            "charter_count",
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            log_rejected_output(row.candidate);
            // Written in byte order, as the log writes them.
            std::map<std::string, std::size_t> expected = {{"output_bytes", row.candidate.size()}};
            for (const char* key : count_keys)
                expected[key] = row.counts.contains(key) ? row.counts.at(key) : 0;
            std::string expected_detail = "{";
            for (const auto& [key, value] : expected)
                expected_detail +=
                    (expected_detail.size() > 1 ? ",\"" : "\"") + key + "\":" + std::to_string(value);
            expected_detail += "}";

            const auto lines = gateway.new_log_lines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].at("event"), "turn.output.rejected");
            EXPECT_EQ(testing::logged_detail(lines[0]).dump(), expected_detail);
        }
        EXPECT_EQ(gateway.log().find("Reeds bend"), std::string::npos);
    });
}

TEST(StripCodeFence, TrimsAndRemovesAFenceThatOpensAndCloses) {
    struct Row {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Row rows[] = {
        {"white space only trimmed", " \n<html></html>\t\n", "<html></html>"},
        {"fence with an info string", "```html\n<html>\n</html>\n```", "<html>\n</html>"},
        {"fence without an info string", "```\n<p>\n```", "<p>"},
        {"fence inside Unicode white space", "\u00a0\u2003```html\n <p> \n```\u3000\n", "<p>"},
        {"fence on one line", "```<p>```", "<p>"},
        {"three backquotes stay", "```", "```"},
        {"six backquotes become empty", "``````", ""},
        {"an empty fenced block", "```html\n```", ""},
        {"opening fence only", "```html\n<p>", "```html\n<p>"},
        {"closing fence only", "<p>\n```", "<p>\n```"},
        {"backquotes inside the page are kept", "```\n<p>`a`</p>\n```", "<p>`a`</p>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(strip_code_fence(row.text), row.expected);
    }
}

TEST(ExtractMessageContent, StringsAndJoinedParts) {
    struct Row {
        const char* name;
        std::string answer;  // JSON text
        std::optional<std::string> expected;
    };
    const auto with_content = [](std::string content) {
        return R"({"choices":[{"message":{"content":)" + content + "}}]}";
    };
    const Row rows[] = {
        {"string", with_content(R"("<html></html>")"), "<html></html>"},
        {"empty string", with_content(R"("")"), ""},
        {"parts joined without separator",
         with_content(R"([{"type":"text","text":"VANTREL_"},{"text":"READY"}])"), "VANTREL_READY"},
        {"parts that are not text skipped",
         with_content(R"([{"text":"a"},"b",{"text":3},{"type":"image"},null,{"text":"c"}])"), "ac"},
        {"empty array", with_content("[]"), std::nullopt},
        {"parts without text", with_content(R"([{"type":"image"},{"text":""}])"), std::nullopt},
        {"null", with_content("null"), std::nullopt},
        {"number", with_content("42"), std::nullopt},
        {"object", with_content(R"({"text":"a"})"), std::nullopt},
        {"no content", R"({"choices":[{"message":{}}]})", std::nullopt},
        {"no choices", "{}", std::nullopt},
        {"only a later choice has content", R"({"choices":[{"message":{}},{"message":{"content":"x"}}]})",
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(extract_message_content(nlohmann::json::parse(row.answer)), row.expected);
    }
}

TEST(RetainSystemMessages, KeepsSystemMessagesInOrder) {
    std::vector<ChatMessage> messages = {
        {"system", "a"}, {"user", "b"}, {"system", "c"}, {"assistant", "d"}, {"System", "e"}, {"system", ""},
    };
    retain_system_messages(messages);
    EXPECT_EQ(messages, (std::vector<ChatMessage>{{"system", "a"}, {"system", "c"}, {"system", ""}}));
}

}  // namespace
}  // namespace vantrel
