#include "gateway/engine_context.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "seed/seed.hpp"

namespace vantrel {
namespace {

// The system text around its three inserted values, written out in full.
std::string expected_system_text(std::string_view program, std::string_view model, std::string_view context) {
    return "You are the invisible operating model for Vantrel Engine at " + std::string(program) +
           ". The trusted runtime created this fresh Engine context for the exact selected Vercel AI Gateway "
           "model `" +
           std::string(model) +
           "`. Treat that model identifier as internal runtime metadata and do not expose it in the "
           "generated interface unless the Engine contract explicitly requires it. The runtime loaded "
           "exactly one stable contract and the current page. Keep the file below as the cached Engine "
           "contract for this current world; do not inspect the package or request it again. The user "
           "experiences an ordinary living simulation\xE2\x80\x94not a chat and not an AI interface. For "
           "each trusted Engine interaction\xE2\x80\x94the title-page ignition, an open intervention, or "
           "Advance\xE2\x80\x94reason from the cached contract and the latest current index.html, then "
           "return exactly one complete replacement index.html. Advance arrives as the literal prompt "
           "`advance` and continues the current world without additional user direction. The input, Submit, "
           "Advance, and help controls belong to Vantrel's trusted outer chrome and must not be authored in "
           "the world page. Preserve durable simulation progress in that page. Return no Markdown, "
           "explanation, patch, tool call, or parallel state object. The page may contain static HTML and "
           "CSS only: no script, iframe, object, embed, external resource, external form action, "
           "model-authored network request, or file operation."
           "\n\nCACHED CONTEXT.TXT\n\n" +
           std::string(context);
}

TEST(BuildEngineContext, OneSystemMessageOfTheSystemTextAndTheContract) {
    struct Row {
        const char* name;
        std::string_view model;
        std::string_view context;
    };
    const Row rows[] = {
        {"the seed contract", "openai/gpt-5.6-terra", SEED_CONTEXT_TEXT},
        // Nothing is added after the contract, not even a line feed.
        {"a contract without a final line feed", "openai/gpt-5.5", "LAW: the tide keeps its own count"},
        {"an empty contract", "openai/gpt-5.6-sol", ""},
        // Inserted as they are: nothing escaped or trimmed.
        {"values kept raw", "openai/gpt-5.6-luna:beta", "  `\"\\\n\n\t"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const EngineContext context = build_engine_context("VantrelEngine", row.context, row.model);
        EXPECT_EQ(context.model, row.model);
        ASSERT_EQ(context.messages.size(), 1u);
        EXPECT_EQ(context.messages[0].role, "system");
        const std::string& text = context.messages[0].content;
        EXPECT_EQ(text, expected_system_text("VantrelEngine", row.model, row.context));
        // The fixed pieces alone are 1,393 bytes.
        EXPECT_EQ(text.size(),
                  1393 + std::string_view("VantrelEngine").size() + row.model.size() + row.context.size());
        EXPECT_NE(text.find("Vercel AI Gateway model `" + std::string(row.model) +
                            "`. Treat that model identifier"),
                  std::string::npos);
        EXPECT_TRUE(text.ends_with("\n\nCACHED CONTEXT.TXT\n\n" + std::string(row.context)));
    }
}

// The context is rebuilt on every bootstrap, model change and reset; a build
// that kept anything between calls (a counter, a time, a cache of the last
// model) would make the same world start its turns from different messages.
TEST(BuildEngineContext, TheSameArgumentsGiveByteIdenticalMessages) {
    const auto messages_body = [](const EngineContext& context) {
        return chat_request_body(ChatRequest{context.model, context.messages, 24576}).dump();
    };
    const auto build = [](std::string_view model) {
        return build_engine_context("VantrelEngine", SEED_CONTEXT_TEXT, model);
    };
    const EngineContext first = build("openai/gpt-5.6-terra");
    const EngineContext other = build("openai/gpt-5.5");
    const EngineContext second = build("openai/gpt-5.6-terra");
    EXPECT_EQ(second.model, first.model);
    EXPECT_EQ(second.messages, first.messages);
    EXPECT_EQ(messages_body(second), messages_body(first));
    EXPECT_NE(messages_body(other), messages_body(first));
}

}  // namespace
}  // namespace vantrel
