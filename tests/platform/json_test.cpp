#include "platform/json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantrel {
namespace {

TEST(ParseJson, AcceptsDocumentsAndKeepsValues) {
    auto parsed = parse_json(R"({"model": "openai/gpt-5.5", "recent": ["a", {"b": 1}], "n": null})");
    ASSERT_TRUE(parsed.ok()) << render_app_error(parsed.error());
    EXPECT_EQ((*parsed)["model"], "openai/gpt-5.5");
    EXPECT_EQ((*parsed)["recent"][1]["b"], 1);
}

TEST(ParseJson, RefusalsAreInvalidData) {
    struct Row {
        const char* name;
        const char* text;
        const char* fragment;  // expected inside the display text
    };
    const Row rows[] = {
        {"empty", "", "invalid data: "},
        {"syntax error with position", "{\"a\": }", "line 1, column 7"},
        {"trailing garbage", "{} x", "invalid data: "},
        {"duplicate key", R"({"a": 1, "a": 2})", "duplicate key \"a\""},
        {"nested duplicate", R"({"a": {"b": 1, "c": 2, "b": 3}})", "duplicate key \"b\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto parsed = parse_json(row.text);
        ASSERT_FALSE(parsed.ok());
        EXPECT_TRUE(parsed.error().is(AppError::Kind::InvalidData));
        EXPECT_NE(render_app_error(parsed.error()).find(row.fragment), std::string::npos)
            << render_app_error(parsed.error());
    }
}

TEST(ParseJson, SameKeyInSiblingObjectsIsFine) {
    auto parsed = parse_json(R"([{"a": 1}, {"a": 2}, {"x": {"a": 3}, "a": 4}])");
    ASSERT_TRUE(parsed.ok()) << render_app_error(parsed.error());
}

// The stop is found wherever it sits in an eight-byte word, before a second
// stop in the same word, and only non-ASCII bytes depend on the flag.
TEST(FindJsonStringStop, FindsTheFirstStopAtEveryOffset) {
    struct Stop {
        char byte;
        bool stops_without_flag;
    };
    const Stop stops[] = {{'"', true},    {'\\', true},    {'\0', true},    {'\n', true},
                          {'\x1F', true}, {'\xC3', false}, {'\xFF', false}, {'\x80', false}};
    for (const Stop& stop : stops) {
        for (std::size_t at = 0; at < 20; ++at) {
            for (std::size_t from = 0; from <= at; from += 3) {
                SCOPED_TRACE(::testing::Message() << "byte " << int(static_cast<unsigned char>(stop.byte))
                                                  << " at " << at << " from " << from);
                // Bytes next to the ones that stop: a space, '!' and '#' around the
                // quote, '[' and ']' around the backslash, DEL and 0x20 around the controls.
                std::string text = " !#[]\x7F ~azAZ09 !#[]\x7F ~az";
                text[at] = stop.byte;
                text[at + 2] = '"';
                EXPECT_EQ(find_json_string_stop(text, from, true), at);
                EXPECT_EQ(find_json_string_stop(text, from, false), stop.stops_without_flag ? at : at + 2);
            }
        }
    }
    EXPECT_EQ(find_json_string_stop("plain ascii text, twenty-nine", 0, true), 29u);
    EXPECT_EQ(find_json_string_stop("caf\xC3\xA9 au lait", 0, false), 13u);
    EXPECT_EQ(find_json_string_stop("", 0, true), 0u);
}

TEST(JsonQuoted, QuotesAnyText) {
    struct Row {
        std::string_view text;
        std::string_view quoted;
    };
    using namespace std::string_view_literals;
    const Row rows[] = {
        {"reset", R"("reset")"},
        {"say \"hi\"\\", R"("say \"hi\"\\")"},
        {"line\nfeed\x01", R"("line\nfeed\u0001")"},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},  // U+FFFD
        {"", R"("")"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text));
        EXPECT_EQ(json_quoted(row.text), row.quoted);
    }
}

TEST(FindJsonPointer, NamesValuesOrNothing) {
    auto parsed =
        parse_json(R"({"bundle": {"macOS": {"bundleVersion": "74"}}, "a/b": 1, "m~n": 2, "list": [10, 20]})");
    ASSERT_TRUE(parsed.ok()) << render_app_error(parsed.error());
    struct Row {
        const char* name;
        const char* pointer;
        const char* expected;  // the value's compact JSON, or null when the pointer names nothing
    };
    const Row rows[] = {
        {"nested member", "/bundle/macOS/bundleVersion", R"("74")"},
        {"whole document", "", nullptr},
        {"escaped slash", "/a~1b", "1"},
        {"escaped tilde", "/m~0n", "2"},
        {"array element", "/list/1", "20"},
        {"missing member", "/bundle/windows/bundleVersion", nullptr},
        {"past the end of an array", "/list/2", nullptr},
        {"array end marker", "/list/-", nullptr},
        {"index with a leading zero", "/list/01", nullptr},
        {"through a text", "/bundle/macOS/bundleVersion/x", nullptr},
        {"no leading slash", "bundle", nullptr},
        {"bad escape", "/m~2n", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const nlohmann::json* found = find_json_pointer(*parsed, row.pointer);
        if (std::string_view(row.pointer).empty()) {
            EXPECT_EQ(found, &*parsed);
        } else if (row.expected == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->dump(), row.expected);
        }
    }
}

}  // namespace
}  // namespace vantrel
