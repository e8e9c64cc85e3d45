#include "platform/json_reader.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/json.hpp"
#include "support/same_json.hpp"

namespace vantrel {
namespace {

using testing::same_json;

// The library's own reading, or nullopt where it refuses the text.
std::optional<nlohmann::json> library_reading(std::string_view text) {
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

struct JsonText {
    const char* name;
    std::string text;
};

TEST(ReadPlainJson, ReadsWhatTheLibraryReadsToTheKindOfEachNumber) {
    const std::string long_text(300, 'w');
    const JsonText rows[] = {
        {"a chat answer",
         R"({"id":"gen-1","object":"chat.completion","created":1766000000,"choices":[{"index":0,)"
         R"("message":{"role":"assistant","content":"<!doctype html>\n<title>x</title>"},"finish_reason":"stop"}],)"
         R"("usage":{"prompt_tokens":51234,"completion_tokens":30211,"cost":0.01843},"cached":false,"extra":null})"},
        {"whitespace of each kind", " \t\r\n{ \"a\" :\n[ 1 ,\t2 ] , \"b\":{ } ,\"c\" : [ ] }\r\n "},
        {"scalars alone", "\"x\""},
        {"true alone", "true"},
        {"a number alone", " 42 "},
        {"escapes", R"(["\"\\\/\b\f\n\r\t", "\u0041\u00e9\u20AC\uFFFF", "\ud83d\ude00", "a\u0000b"])"},
        {"raw UTF-8 and DEL", "[\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x7F\", \"\xF4\x8F\xBF\xBF\"]"},
        {"long ASCII runs with quotes near their ends",
         "[\"" + long_text + "\\\"" + long_text + "\", \"" + long_text + "\xC3\xA9\"]"},
        {"integers at their edges",
         "[0, -0, 7, 9223372036854775807, 9223372036854775808, 18446744073709551615, -9223372036854775808]"},
        {"doubles",
         "[-0.0, 0.1, 1e2, 1E-2, 1.5e+3, 4.9e-324, 2.2250738585072014e-308, 1.7976931348623157e308]"},
        {"empty key and nested empties", R"({"": [[], {}, [{}]], "k": {"": {}}})"},
        {"one key in sibling objects", R"([{"a": 1}, {"a": 2}, {"x": {"a": 3}, "a": 4}])"},
        {"nesting far deeper than a stack of calls would take",
         std::string(200000, '[') + "{\"a\":\"b\"}" + std::string(200000, ']')},
    };
    for (const JsonText& row : rows) {
        SCOPED_TRACE(row.name);
        const auto plain = read_plain_json(row.text);
        const auto library = library_reading(row.text);
        ASSERT_TRUE(library.has_value());
        ASSERT_TRUE(plain.has_value());
        EXPECT_TRUE(same_json(*plain, *library));
    }
}

// What it leaves to the library: every text the library refuses, and the few
// the library reads in ways of its own. parse_json still answers each as the
// library does, its messages included.
TEST(ReadPlainJson, LeavesErrorsAndRareFormsToTheLibrary) {
    const JsonText rows[] = {
        {"empty", ""},
        {"only whitespace", " \n "},
        {"unclosed object", "{"},
        {"unclosed array", "[1, 2"},
        {"trailing comma in an array", "[1,]"},
        {"trailing comma in an object", R"({"a": 1,})"},
        {"missing colon", R"({"a" 1})"},
        {"missing comma", "[1 2]"},
        {"key not a string", "{a: 1}"},
        {"text after the value", "{} x"},
        {"second value", "1 2"},
        {"leading zero", "01"},
        {"bare point", "1."},
        {"no integer part", ".5"},
        {"plus sign", "+1"},
        {"lone minus", "-"},
        {"exponent without digits", "1e"},
        {"cut literal", "tru"},
        {"literal in capitals", "True"},
        {"unknown escape", R"("\x")"},
        {"short unicode escape", R"("\u12")"},
        {"lone high surrogate", R"("\ud800")"},
        {"lone low surrogate", R"("\udc00")"},
        {"high surrogate then a letter", R"("\ud800\u0041")"},
        {"raw control character", "\"a\x01\""},
        {"raw line feed", "\"a\nb\""},
        {"overlong UTF-8", "\"\xC0\xAF\""},
        {"encoded surrogate", "\"\xED\xA0\x80\""},
        {"past U+10FFFF", "\"\xF4\x90\x80\x80\""},
        {"cut sequence", "\"\xE2\x82\""},
        {"stray continuation byte", "\"\x80\""},
        {"unclosed string", "\"abc"},
        {"unclosed after an escape", R"("abc\n)"},
        {"a backslash as the last byte", R"("abc\)"},
        {"NUL outside a string", std::string("[1]\0", 4)},
        {"duplicate key", R"({"a": 1, "a": 2})"},
        {"duplicate key written two ways", R"({"a": 1, "\u0061": 2})"},
        {"byte-order mark", "\xEF\xBB\xBF{}"},
        {"unsigned past 64 bits", "18446744073709551616"},
        {"signed past 64 bits", "-9223372036854775809"},
        {"double past the largest", "1e400"},
    };
    for (const JsonText& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(read_plain_json(row.text).has_value());

        const auto parsed = parse_json(row.text);
        const auto library = library_reading(row.text);
        const bool duplicate = std::string_view(row.name).starts_with("duplicate");
        ASSERT_EQ(parsed.ok(), library.has_value() && !duplicate);
        if (parsed.ok()) {
            EXPECT_TRUE(same_json(*parsed, *library));
        } else if (!duplicate) {
            EXPECT_NE(render_app_error(parsed.error()).find("[json.exception."), std::string::npos)
                << render_app_error(parsed.error());
        }
    }
}

}  // namespace
}  // namespace vantrel
