#include "css/tokenizer.hpp"

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "css_test_support.hpp"

namespace vantrel::css {
namespace {

using testing::describe;

std::string flat_tokens(std::string_view css) {
    Tokenizer tokenizer(css);
    std::string out;
    for (;;) {
        const Token token = tokenizer.next();
        if (token.kind == TokenKind::End) return out;
        if (!out.empty()) out += ' ';
        out += describe(token);
    }
}

struct TokenRow {
    const char* name;
    std::string input;
    const char* expected;
};

// What the world page checks rely on beyond the public suite.
TEST(CssTokenizer, TokensTheChecksDependOn) {
    const TokenRow rows[] = {
        {"comments are tokens", "a/* x */b", "ident(a) comment( x ) ident(b)"},
        {"comment between property and colon", "resize /**/ : none",
         "ident(resize) ws comment() ws : ws ident(none)"},
        {"unterminated comment runs to the end", "a /* x", "ident(a) ws comment( x)!eof"},
        {"unquoted url", "url(foo.png)", "url(foo.png)"},
        {"unquoted url with white space", "url(  foo.png  )", "url(foo.png)"},
        {"upper-case url", "URL(x)", "url(x)"},
        {"quoted url is a function", "url('foo.png')", "function(url) string(foo.png) )"},
        {"quoted url after white space is a function", "url(  \"a\" )", "function(url) ws string(a) ws )"},
        {"escaped url is still url", "u\\72l(x)", "url(x)"},
        {"escaped url with a quoted argument", "\\75 rl('x')", "function(url) string(x) )"},
        {"escaped url( is not url", "url\\(x)", "ident(url(x) )"},
        {"white space inside an unquoted url", "url(a b)", "bad-url"},
        {"quote inside an unquoted url", "url(a\"b) c", "bad-url ws ident(c)"},
        {"bad url swallows escaped parenthesis", "url(a'\\)b) c", "bad-url ws ident(c)"},
        {"src and image-set are functions", "src(a) image-set(a)",
         "function(src) ident(a) ) ws function(image-set) ident(a) )"},
        {"string broken by a line feed", "'abc\ndef'", "bad-string ws ident(def) string()!eof"},
        {"escaped line feed continues a string", "'a\\\nb'", "string(ab)"},
        {"string broken by CR", "\"a\rb\"", "bad-string ws ident(b) string()!eof"},
        {"unmatched closers are tokens", ")]}", ") ] }"},
        {"attribute matchers and column", "[a~=b] [a|=b] || |",
         "[ ident(a) ~= ident(b) ] ws [ ident(a) |= ident(b) ] ws || ws delim(|)"},
        {"CDO and CDC", "<!-- a -->", "<!-- ws ident(a) ws -->"},
        {"trusted-looking hash stays a hash", "#vantrel-field", "#vantrel-field/id"},
        {"custom property and var", "--vf-h0:var(--vf-h0)",
         "ident(--vf-h0) : function(var) ident(--vf-h0) )"},
        {"at-keyword names are unescaped", "@\\69mport", "@import"},
        {"surrogate escape becomes U+FFFD", "\\D800 x", "ident(\xEF\xBF\xBDx)"},
        {"escape past the last code point", "\\110000", "ident(\xEF\xBF\xBD)"},
        {"NUL becomes U+FFFD", std::string("a\0b", 3),
         "ident(a\xEF\xBF\xBD"
         "b)"},
        {"backslash before a line feed is a delimiter", "\\\nx", "delim(\\) ws ident(x)"},
        {"backslash at the end is U+FFFD", "a\\", "ident(a\xEF\xBF\xBD)"},
        {"u+ and hex digits are an identifier, a delimiter and the rest", "u+da\\74 a-x U+a--b u+1-2 u+?",
         "ident(u) delim(+) ident(data-x) ws ident(U) delim(+) ident(a--b) ws ident(u) number(+1) number(-2) "
         "ws "
         "ident(u) delim(+) delim(?)"},
        {"dimensions and percentages", "10px -.5em 50% 1e3",
         "dimension(10,px) ws dimension(-.5,em) ws percentage(50) ws number(1e3)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(flat_tokens(row.input), row.expected);
    }
}

struct PreprocessRow {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(CssTokenizer, PreprocessesLineEndsNulAndInvalidUtf8) {
    const std::string fffd = "\xEF\xBF\xBD";
    const PreprocessRow rows[] = {
        {"CR, CRLF and FF become LF", "a\rb\r\nc\fd\n\re", "a\nb\nc\nd\n\ne"},
        {"CR at the end", "a\r", "a\n"},
        {"NUL", std::string("\0x", 2), fffd + "x"},
        {"valid multibyte text is kept", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"lone continuation byte",
         "a\x80"
         "b",
         "a" + fffd + "b"},
        {"overlong two-byte form is two bad bytes", "\xC0\x80", fffd + fffd},
        {"truncated three-byte sequence is one U+FFFD",
         "\xE2\x82"
         "A",
         fffd + "A"},
        {"truncated at the end", "\xF0\x9F\x98", fffd},
        {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"past U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"overlong three-byte form", "\xE0\x80\x80", fffd + fffd + fffd},
        {"bytes never used in UTF-8", "\xFE\xFF", fffd + fffd},
        {"bad byte inside a sequence is reconsidered", "\xE2\xC3\xA9", fffd + "\xC3\xA9"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(preprocess_css(row.input), row.expected);
        EXPECT_EQ(Tokenizer(row.input).input(), row.expected);
    }
}

struct NumberRow {
    std::string input;
    double value;
    NumericType type;
};

TEST(CssTokenizer, NumericValues) {
    const NumberRow rows[] = {
        {"0", 0, NumericType::Integer},
        {"-0.0", 0, NumericType::Number},
        {"0.1", 0.1, NumericType::Number},
        {"+.5e1", 5, NumericType::Number},
        {"123456789012345678901234567890", 1.2345678901234568e29, NumericType::Integer},
        {"0.000000000000000000000000000001", 1e-30, NumericType::Number},
        {"1e308", 1e308, NumericType::Number},
        {"1e400", std::numeric_limits<double>::infinity(), NumericType::Number},
        {"-1e400", -std::numeric_limits<double>::infinity(), NumericType::Number},
        {"1e-400", 0, NumericType::Number},
        {"100000000000000000000000000000e-10", 1e19, NumericType::Number},
        // Out of range both ways: decided by the digits as well as the exponent.
        {"1" + std::string(400, '0') + "e-10", std::numeric_limits<double>::infinity(), NumericType::Number},
        {"0." + std::string(400, '0') + "1e10", 0, NumericType::Number},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input.substr(0, 40));
        Tokenizer tokenizer(row.input);
        const Token token = tokenizer.next();
        ASSERT_EQ(token.kind, TokenKind::Number);
        EXPECT_EQ(token.representation(), row.input);
        EXPECT_EQ(token.numeric_type, row.type);
        EXPECT_DOUBLE_EQ(token.numeric_value, row.value);
        EXPECT_EQ(tokenizer.next().kind, TokenKind::End);
    }
}

// Every byte of the preprocessed input belongs to exactly one token, whatever
// the input: the walk neither loses nor repeats text.
TEST(CssTokenizer, TokenTextsCoverFourMegabytesOfRandomBytes) {
    std::mt19937 random(20261217);
    const std::size_t size = 4u << 20;
    const std::string alphabet =
        "(){}[]'\"\\/*url-+.e0123456789 \n\r\f\t#@<!>|~^$=%;:,u?\x80\xC3\xE2\xED\xF0";
    struct Input {
        const char* name;
        std::string bytes;
    };
    std::vector<Input> inputs(3);
    inputs[0].name = "random bytes";
    inputs[1].name = "CSS-heavy bytes";
    inputs[2].name = "invalid UTF-8";
    for (std::size_t i = 0; i < size; ++i) {
        inputs[0].bytes.push_back(static_cast<char>(random() & 0xFF));
        inputs[1].bytes.push_back(alphabet[random() % alphabet.size()]);
        inputs[2].bytes.push_back(static_cast<char>(0x80 | (random() & 0x7F)));
    }
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        Tokenizer tokenizer(input.bytes);
        const std::string_view text = tokenizer.input();
        EXPECT_EQ(preprocess_css(text), text);  // the preprocessed form is a fixed point
        std::size_t covered = 0;
        for (;;) {
            const Token token = tokenizer.next();
            if (token.kind == TokenKind::End) break;
            ASSERT_EQ(token.offset, covered);
            ASSERT_FALSE(token.text.empty());
            ASSERT_EQ(token.text.data(), text.data() + covered);
            covered += token.text.size();
        }
        EXPECT_EQ(covered, text.size());
    }
}

}  // namespace
}  // namespace vantrel::css
