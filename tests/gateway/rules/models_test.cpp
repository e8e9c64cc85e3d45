#include "gateway/rules/models.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

constexpr const char* MALFORMED = "Choose a valid Vercel provider/model identifier";
constexpr const char* NOT_OFFERED = "That model is not available in Vantrel Engine";

TEST(OfferedModels, FourInOrderWithTerraTheDefault) {
    struct Row {
        const char* id;
        const char* name;
    };
    const Row expected[] = {
        {"openai/gpt-5.6-sol", "GPT-5.6 Sol (imaginative)"},
        {"openai/gpt-5.6-terra", "GPT-5.6 Terra (balanced)"},
        {"openai/gpt-5.6-luna", "GPT-5.6 Luna (affordable)"},
        {"openai/gpt-5.5", "GPT-5.5 (frontier)"},
    };
    ASSERT_EQ(OFFERED_MODELS.size(), std::size(expected));
    for (std::size_t index = 0; index < OFFERED_MODELS.size(); ++index) {
        SCOPED_TRACE(expected[index].id);
        EXPECT_EQ(OFFERED_MODELS[index].id, expected[index].id);
        EXPECT_EQ(OFFERED_MODELS[index].name, expected[index].name);
        // Every offered id passes the identifier rule it is held to.
        EXPECT_TRUE(validate_model_id(OFFERED_MODELS[index].id).ok());
    }
    EXPECT_EQ(default_model(), "openai/gpt-5.6-terra");
}

// The checks as callers run them: the identifier rule first, then availability.
std::string first_refusal(std::string_view model) {
    if (auto valid = validate_model_id(model); !valid.ok()) return render_app_error(valid.error());
    if (auto available = ensure_model_available(model); !available.ok())
        return render_app_error(available.error());
    return "";
}

TEST(ModelIdentifiers, RuleThenAvailability) {
    using namespace std::string_literals;
    struct Row {
        const char* name;
        std::string model;
        const char* refusal;  // empty when both checks pass
    };
    const Row rows[] = {
        {"default", "openai/gpt-5.6-terra", ""},
        {"last offered", "openai/gpt-5.5", ""},
        {"offered id with a suffix", "openai/gpt-5.6-terra:beta", NOT_OFFERED},
        {"other provider", "anthropic/claude-9", NOT_OFFERED},
        {"other case", "OpenAI/gpt-5.5", NOT_OFFERED},
        {"offered id as a prefix", "openai/gpt-5", NOT_OFFERED},
        {"shortest well formed", "a/b", NOT_OFFERED},
        {"every allowed character", "Az09._-/Az09._:-", NOT_OFFERED},
        {"empty", "", MALFORMED},
        {"no slash", "openai-gpt-5.5", MALFORMED},
        {"two slashes", "openai/gpt/5.5", MALFORMED},
        {"empty provider", "/gpt-5.5", MALFORMED},
        {"empty model", "openai/", MALFORMED},
        {"colon in the provider", "open:ai/gpt-5.5", MALFORMED},
        {"space inside", "openai/gpt 5.5", MALFORMED},
        {"trailing space", "openai/gpt-5.5 ", MALFORMED},
        {"trailing line feed", "openai/gpt-5.5\n", MALFORMED},
        {"leading line feed", "\nopenai/gpt-5.5", MALFORMED},
        {"embedded NUL", "openai/gpt-5.5\0"s, MALFORMED},
        {"non-ASCII hyphen", "openai/gpt\u20115.5", MALFORMED},
        {"invalid UTF-8", "openai/gpt-\xff", MALFORMED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(first_refusal(row.model), row.refusal);
    }
}

TEST(ModelIdentifiers, AvailabilityIsExactMembership) {
    struct Row {
        const char* model;
        bool allowed;
    };
    const Row rows[] = {
        {"openai/gpt-5.6-sol", true},
        {"openai/gpt-5.6-terra", true},
        {"openai/gpt-5.6-luna", true},
        {"openai/gpt-5.5", true},
        {"openai/gpt-5.5 ", false},
        {" openai/gpt-5.5", false},
        {"openai/gpt-5.6-terra:beta", false},
        {"GPT-5.5 (frontier)", false},
        {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model);
        EXPECT_EQ(is_allowed_model(row.model), row.allowed);
        const auto available = ensure_model_available(row.model);
        EXPECT_EQ(available.ok(), row.allowed);
        if (!available.ok()) {
            EXPECT_TRUE(available.error().is(AppError::Kind::Message));
            EXPECT_EQ(render_app_error(available.error()), NOT_OFFERED);
        }
    }
}

}  // namespace
}  // namespace vantrel
