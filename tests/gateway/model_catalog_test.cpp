#include "gateway/model_catalog.hpp"

#include <gtest/gtest.h>

#include "gateway_fixture.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::in;
using testing::ScriptedAnswer;
using testing::SOON;

using Windows = std::array<std::optional<std::uint64_t>, 4>;

// The context windows of the four offered models after merging the catalogue.
Windows merged_windows(const std::optional<ModelCatalog>& catalog) {
    const auto merged = merge_builtin_models(OFFERED_MODELS, catalog_descriptors(catalog));
    Windows windows;
    for (std::size_t i = 0; i < windows.size(); ++i) windows[i] = merged.at(i).context_window;
    return windows;
}

class FetchModelCatalog : public testing::GatewayClientFixture {};

TEST_F(FetchModelCatalog, SendsAPlainGetAndMergesTheContextWindows) {
    server().enqueue("/v1/models", ScriptedAnswer::json(200, R"({"object":"list","data":[
        {"id":"openai/gpt-5.5","type":"language","name":"GPT 5.5 by the catalogue","context_window":400000},
        {"id":"openai/gpt-5.6-sol","type":"language","context_window":200000},
        {"id":"openai/text-embedding","type":"embedding","context_window":8192}
    ]})"));
    const auto catalog = fetch_model_catalog(client(), never, in(SOON));
    ASSERT_TRUE(catalog);
    EXPECT_EQ(merged_windows(catalog), (Windows{200000, std::nullopt, std::nullopt, 400000}));

    // No authorization, no body, nothing but Host.
    const auto requests = server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].head,
              "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server().port()) + "\r\n\r\n");
}

TEST_F(FetchModelCatalog, EveryFailureGivesNone) {
    struct Row {
        const char* name;
        ScriptedAnswer answer;
    };
    ScriptedAnswer silent;
    silent.silent = true;
    ScriptedAnswer oversized;
    oversized.announced_length = GATEWAY_BODY_LIMIT + 1;
    const std::string catalogue =
        R"({"data":[{"id":"openai/gpt-5.5","type":"language","context_window":1}]})";
    const Row rows[] = {
        {"unauthorized", ScriptedAnswer::json(401, catalogue)},
        {"server error", ScriptedAnswer::json(503, catalogue)},
        {"redirect", ScriptedAnswer::redirect("https://elsewhere.example/v1/models")},
        {"not JSON", ScriptedAnswer::json(200, "<html></html>")},
        {"over the limit", oversized},
        {"silent past the caller's deadline", silent},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server().enqueue(row.answer);
        const auto catalog = fetch_model_catalog(client(), never, in(500ms));
        EXPECT_FALSE(catalog);
        // Whatever went wrong, the list still holds the four models, without windows.
        EXPECT_EQ(merged_windows(catalog), Windows{});
    }
}

TEST_F(FetchModelCatalog, CancelSignalGivesNone) {
    const CancelSignal cancel;
    cancel.fire();
    EXPECT_FALSE(fetch_model_catalog(client(), cancel, in(SOON)));
}

TEST(CatalogDescriptors, ShapesOfTheCatalogue) {
    struct Row {
        const char* name;
        const char* document;
        Windows expected;
    };
    const Row rows[] = {
        {"data not an array", R"({"data":{"id":"openai/gpt-5.5","type":"language","context_window":5}})", {}},
        {"no data", R"({"models":[]})", {}},
        {"not an object", R"([{"id":"openai/gpt-5.5","type":"language","context_window":5}])", {}},
        {"entries that are not objects are skipped", R"({"data":[1,"x",null,
            {"id":"openai/gpt-5.5","type":"language","context_window":5}]})",
         Windows{std::nullopt, std::nullopt, std::nullopt, 5}},
        {"first of two entries wins, even without a window",
         R"({"data":[
            {"id":"openai/gpt-5.6-sol","type":"language"},
            {"id":"openai/gpt-5.6-sol","type":"language","context_window":9}]})",
         {}},
        {"an entry of another type does not count as first", R"({"data":[
            {"id":"openai/gpt-5.6-luna","type":"embedding","context_window":1},
            {"id":"openai/gpt-5.6-luna","type":"language","context_window":2}]})",
         Windows{std::nullopt, std::nullopt, 2, std::nullopt}},
        {"ids compare byte for byte",
         R"({"data":[
            {"id":"OpenAI/gpt-5.5","type":"language","context_window":1},
            {"id":"openai/gpt-5.5:beta","type":"language","context_window":2}]})",
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(merged_windows(ModelCatalog{nlohmann::json::parse(row.document)}), row.expected);
    }
    EXPECT_EQ(merged_windows(std::nullopt), Windows{});
}

TEST(AcceptCatalogEntry, TypeIdNameAndContextWindow) {
    struct Row {
        const char* name;
        const char* entry;
        std::optional<ModelDescriptor> expected;
    };
    const Row rows[] = {
        {"complete", R"({"id":"a/b","type":"language","name":"B","context_window":400000})",
         ModelDescriptor{"a/b", "B", 400000}},
        {"name defaults to the id", R"({"id":"a/b","type":"language","name":7})",
         ModelDescriptor{"a/b", "a/b", {}}},
        {"largest window", R"({"id":"a/b","type":"language","context_window":18446744073709551615})",
         ModelDescriptor{"a/b", "a/b", 18446744073709551615u}},
        {"zero window", R"({"id":"a/b","type":"language","context_window":0})",
         ModelDescriptor{"a/b", "a/b", 0}},
        {"window too large", R"({"id":"a/b","type":"language","context_window":18446744073709551616})",
         ModelDescriptor{"a/b", "a/b", {}}},
        {"fractional window", R"({"id":"a/b","type":"language","context_window":400000.5})",
         ModelDescriptor{"a/b", "a/b", {}}},
        {"window with a decimal point", R"({"id":"a/b","type":"language","context_window":400000.0})",
         ModelDescriptor{"a/b", "a/b", {}}},
        {"negative window", R"({"id":"a/b","type":"language","context_window":-1})",
         ModelDescriptor{"a/b", "a/b", {}}},
        {"window as text", R"({"id":"a/b","type":"language","context_window":"400000"})",
         ModelDescriptor{"a/b", "a/b", {}}},
        {"another type", R"({"id":"a/b","type":"embedding","context_window":1})", std::nullopt},
        {"no type", R"({"id":"a/b","context_window":1})", std::nullopt},
        {"type not a string", R"({"id":"a/b","type":["language"]})", std::nullopt},
        {"id not a string", R"({"id":5,"type":"language"})", std::nullopt},
        {"no id", R"({"type":"language"})", std::nullopt},
        {"not an object", R"("a/b")", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(accept_catalog_entry(nlohmann::json::parse(row.entry)), row.expected);
    }
    // read_model_descriptor alone does not look at the type.
    EXPECT_EQ(read_model_descriptor(nlohmann::json::parse(R"({"id":"a/b","type":"embedding"})")),
              (ModelDescriptor{"a/b", "a/b", {}}));
    EXPECT_EQ(read_model_descriptor(nlohmann::json::parse(R"({"name":"x"})")), std::nullopt);
}

TEST(MergeBuiltinModels, OfferedOrderAndNamesWhateverTheCatalogueSays) {
    const std::vector<ModelDescriptor> catalogue = {
        {"openai/gpt-5.5", "Catalogue name", 400000},
        {"someone/else", "Other", 1},
    };
    const auto merged = merge_builtin_models(OFFERED_MODELS, catalogue);
    const std::vector<ModelDescriptor> expected = {
        {"openai/gpt-5.6-sol", "GPT-5.6 Sol (imaginative)", {}},
        {"openai/gpt-5.6-terra", "GPT-5.6 Terra (balanced)", {}},
        {"openai/gpt-5.6-luna", "GPT-5.6 Luna (affordable)", {}},
        {"openai/gpt-5.5", "GPT-5.5 (frontier)", 400000},
    };
    EXPECT_EQ(merged, expected);
}

TEST(SerializeModelDescriptor, KeysInOrderAndNullWindow) {
    EXPECT_EQ(serialize_model_descriptor({"openai/gpt-5.5", "GPT-5.5 (frontier)", 400000}).dump(),
              R"j({"id":"openai/gpt-5.5","name":"GPT-5.5 (frontier)","context_window":400000})j");
    EXPECT_EQ(serialize_model_descriptor({"openai/gpt-5.6-sol", "GPT-5.6 Sol (imaginative)", {}}).dump(),
              R"j({"id":"openai/gpt-5.6-sol","name":"GPT-5.6 Sol (imaginative)","context_window":null})j");
}

}  // namespace
}  // namespace vantrel
