#include "world_page/model_html.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(ModelHtmlSink, StartTagsChooseHowTheirContentIsRead) {
    struct Row {
        const char* name;
        html::SinkAnswer expected;
    };
    const Row rows[] = {
        {"style", html::SinkAnswer::SwitchToRawtext},
        {"STYLE", html::SinkAnswer::SwitchToRawtext},
        {"title", html::SinkAnswer::SwitchToRcdata},
        {"textarea", html::SinkAnswer::SwitchToRcdata},
        {"TextArea", html::SinkAnswer::SwitchToRcdata},
        {"script", html::SinkAnswer::Continue},
        {"div", html::SinkAnswer::Continue},
        {"noscript", html::SinkAnswer::Continue},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModelHtmlSink sink;
        html::TagToken tag{row.name, {}, false};
        html::Token token{html::TokenType::StartTag, nullptr, &tag, {}};
        EXPECT_EQ(process_model_html_token(sink, token), row.expected);
    }
}

TEST(ModelHtmlSink, TagNamesAndAttributeNamesAreLowerCasedWhenCalledDirectly) {
    // The tokenizer lower-cases names already; the sink does not rely on it.
    ModelHtmlSink sink;
    html::TagToken tag{"DIV", {{"OnClick", "x"}}, false};
    html::Token token{html::TokenType::StartTag, nullptr, &tag, {}};
    process_model_html_token(sink, token);
    EXPECT_EQ(sink.violation, "Model-authored onclick attributes are not allowed");

    ModelHtmlSink element_sink;
    html::TagToken element{"IFrame", {}, false};
    process_model_html_token(element_sink, {html::TokenType::StartTag, nullptr, &element, {}});
    EXPECT_EQ(element_sink.violation, "Model-authored <iframe> elements are not allowed");
}

TEST(ModelHtmlSink, OnlyTheFirstViolationIsKept) {
    ModelHtmlSink sink;
    html::Tokenizer tokenizer("<p>\n<!-- one --><img src=\"x\"><a href=\"#\">");
    tokenizer.run(sink);
    EXPECT_EQ(sink.violation, "Model-authored HTML comments are not allowed");
}

TEST(ModelHtmlSink, ContentOfStyleTitleAndTextareaIsNotReadAsMarkup) {
    struct Row {
        const char* name;
        std::string markup;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"comment and tags inside style", "<style><!-- <a href=x> --></style>", std::nullopt},
        {"markup inside title", "<title><!-- x --><img></title>", std::nullopt},
        {"markup inside textarea", "<textarea><script></textarea>", std::nullopt},
        {"markup after a closed style", "<style>a</style><!-- x -->",
         "Model-authored HTML comments are not allowed"},
        {"an end tag of another name does not close style", "<style></title><img></style>", std::nullopt},
        {"a null character inside style is decoded, not a null token", std::string("<style>\0</style>", 16),
         std::nullopt},
        {"a null character in ordinary text", std::string("<p>\0</p>", 8),
         "Model-authored HTML cannot contain null characters"},
        {"script content is read as markup by this sink", "<script><!-- x --></script>",
         "Model-authored <script> elements are not allowed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModelHtmlSink sink;
        html::Tokenizer tokenizer(row.markup);
        tokenizer.run(sink);
        EXPECT_EQ(sink.violation, row.expected);
    }
}

}  // namespace
}  // namespace vantrel
