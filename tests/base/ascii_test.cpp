#include "base/ascii.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace vantrel {
namespace {

// Each class holds exactly its listed characters: asked of every code point up
// to U+017F, of every byte as a (signed) char, and of a tokenizer's end of
// input (-1). The two standards' white space differ in CR and FF.
TEST(AsciiClasses, HoldExactlyTheCharactersTheStandardsList) {
    struct ClassRow {
        std::string_view name;
        bool (*test)(char32_t);
        std::string_view members;
    };
    const ClassRow rows[] = {
        {"digit", is_ascii_digit, "0123456789"},
        {"upper alpha", is_ascii_upper_alpha, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {"lower alpha", is_ascii_lower_alpha, "abcdefghijklmnopqrstuvwxyz"},
        {"alpha", is_ascii_alpha, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
        {"alphanumeric", is_ascii_alphanumeric,
         "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
        {"upper hex digit", is_ascii_upper_hex_digit, "0123456789ABCDEF"},
        {"lower hex digit", is_ascii_lower_hex_digit, "0123456789abcdef"},
        {"hex digit", is_ascii_hex_digit, "0123456789ABCDEFabcdef"},
        {"HTML white space", is_html_whitespace, "\t\n\f\r "},
        {"CSS white space", is_css_whitespace, "\t\n "},
    };
    for (const ClassRow& row : rows) {
        SCOPED_TRACE(row.name);
        for (char32_t c = 0; c <= 0x17F; ++c)
            ASSERT_EQ(row.test(c),
                      c < 0x80 && row.members.find(static_cast<char>(c)) != std::string_view::npos)
                << "U+" << std::hex << static_cast<unsigned>(c);
        for (int byte = 0x80; byte <= 0xFF; ++byte)
            ASSERT_FALSE(row.test(static_cast<char>(byte))) << "byte " << byte;
        EXPECT_FALSE(row.test(static_cast<char32_t>(-1)));
    }
}

// A hex digit's value in either case; every neighbour of the three ranges,
// the same letters above ASCII and a tokenizer's end of input are no digits.
TEST(AsciiClasses, HexDigitValues) {
    struct HexRow {
        std::string_view name;
        char32_t c;
        int value;
    };
    const HexRow rows[] = {
        {"zero", '0', 0},
        {"nine", '9', 9},
        {"upper A", 'A', 10},
        {"upper F", 'F', 15},
        {"lower a", 'a', 10},
        {"lower f", 'f', 15},
        {"slash, before the digits", '/', -1},
        {"colon, after the digits", ':', -1},
        {"at sign, before upper A", '@', -1},
        {"upper G", 'G', -1},
        {"backtick, before lower a", '`', -1},
        {"lower g", 'g', -1},
        {"a byte above ASCII as a char, 0x80 past '0'", static_cast<char32_t>(static_cast<char>(0xB0)), -1},
        {"a byte above ASCII as a char, 0x80 past 'a'", static_cast<char32_t>(static_cast<char>(0xE1)), -1},
        {"fullwidth digit zero", 0xFF10, -1},
        {"arabic-indic digit one", 0x0661, -1},
        {"upper A plus 0x10000", 0x10041, -1},
        {"end of input", static_cast<char32_t>(-1), -1},
    };
    for (const HexRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ascii_hex_digit_value(row.c), row.value);
    }
}

TEST(AsciiClasses, FoldAndCompareOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lower("HTML \xC3\x89t\xC3\xA9 Z@[`{"), "html \xC3\x89t\xC3\xA9 z@[`{");
    EXPECT_TRUE(equals_ignoring_ascii_case("Content-Type", "content-TYPE"));
    EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));  // É and é differ outside ASCII
    EXPECT_FALSE(equals_ignoring_ascii_case("@", "`"));                // 0x40 and 0x60 are no letters
    EXPECT_FALSE(equals_ignoring_ascii_case("ab", "abc"));
}

// A prefix compared with both sides folded, as the doctype's public
// identifiers are: letters match in either case, nothing else does, not even
// the characters 0x20 away from a letter or from each other.
TEST(AsciiClasses, StartsWithIgnoringAsciiCase) {
    struct PrefixRow {
        std::string_view name;
        std::string_view text;
        std::string_view prefix;
        bool starts;
    };
    const PrefixRow rows[] = {
        {"cases mixed on both sides", "-//W3C//DTD HTML 4.01 Frameset//EN",
         "-//w3c//dtd html 4.01 FRAMESET//", true},
        {"the whole text", "html", "HTML", true},
        {"an empty prefix", "html", "", true},
        {"both empty", "", "", true},
        {"text shorter than the prefix", "-//W3C", "-//W3C//", false},
        {"a difference after the folded letters", "-//W3C//DTD HTML 4.0 ", "-//w3c//dtd html 4.01", false},
        {"at sign and backtick", "@x", "`x", false},
        {"brackets and braces", "[x", "{x", false},
        {"letters above ASCII", "\xC3\x89t\xC3\xA9", "\xC3\xA9t", false},
        {"bytes 0x20 apart above ASCII", "\xC3\x89", "\xE3\x89", false},
    };
    for (const PrefixRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(starts_with_ignoring_ascii_case(row.text, row.prefix), row.starts);
    }
}

}  // namespace
}  // namespace vantrel
