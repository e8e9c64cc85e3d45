#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {
namespace {

// Each sequence read at a position past other text: read_utf8_sequence gives
// what the WHATWG decoder takes (a code point, or the maximal bad subsequence
// that becomes one U+FFFD), decode_utf8_at the code point or U+FFFD for one
// byte alone. The rows stand at every boundary of the lead and continuation
// ranges: the shortest and longest code point of each length, overlong forms,
// surrogates, past U+10FFFF, cut short, a bad continuation.
TEST(Utf8Decoding, ReadsEachSequenceAsTheDecoderDoes) {
    struct DecodeRow {
        std::string_view name;
        std::string bytes;
        std::size_t read_length;  // what read_utf8_sequence takes
        bool valid;
        char32_t code;  // what decode_utf8_at gives, taking bytes.size() when valid, else 1
    };
    const DecodeRow rows[] = {
        {"ASCII", "A", 1, true, 'A'},
        {"NUL", std::string(1, '\0'), 1, true, 0},
        {"DEL", "\x7F", 1, true, 0x7F},
        {"first of two bytes", "\xC2\x80", 2, true, 0x80},
        {"last of two bytes", "\xDF\xBF", 2, true, 0x7FF},
        {"first of three bytes", "\xE0\xA0\x80", 3, true, 0x800},
        {"last before the surrogates", "\xED\x9F\xBF", 3, true, 0xD7FF},
        {"first after the surrogates", "\xEE\x80\x80", 3, true, 0xE000},
        {"last of three bytes", "\xEF\xBF\xBF", 3, true, 0xFFFF},
        {"first of four bytes", "\xF0\x90\x80\x80", 4, true, 0x10000},
        {"last code point", "\xF4\x8F\xBF\xBF", 4, true, 0x10FFFF},
        {"lone continuation", "\x80", 1, false, 0xFFFD},
        {"last continuation", "\xBF", 1, false, 0xFFFD},
        {"overlong two bytes, C0", "\xC0\x80", 1, false, 0xFFFD},
        {"overlong two bytes, C1", "\xC1\xBF", 1, false, 0xFFFD},
        {"overlong three bytes", "\xE0\x9F\xBF", 1, false, 0xFFFD},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", 1, false, 0xFFFD},
        {"first surrogate", "\xED\xA0\x80", 1, false, 0xFFFD},
        {"last surrogate", "\xED\xBF\xBF", 1, false, 0xFFFD},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 1, false, 0xFFFD},
        {"lead F5, never a lead", "\xF5\x80\x80\x80", 1, false, 0xFFFD},
        {"lead FF", "\xFF", 1, false, 0xFFFD},
        {"two bytes cut short", "\xC3", 1, false, 0xFFFD},
        {"three bytes cut short after two", "\xE2\x82", 2, false, 0xFFFD},
        {"four bytes cut short after three", "\xF0\x9F\x94", 3, false, 0xFFFD},
        {"ASCII in place of the last continuation",
         "\xE2\x82"
         "A",
         2, false, 0xFFFD},
        {"a lead in place of a continuation", "\xF0\x9F\xC3\xA9", 2, false, 0xFFFD},
    };
    for (const DecodeRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string text = "ab" + row.bytes;
        if (static_cast<unsigned char>(row.bytes[0]) >= 0x80) {  // it reads only what ASCII does not settle
            const Utf8Read read = read_utf8_sequence(text, 2);
            EXPECT_EQ(read.length, row.read_length);
            EXPECT_EQ(read.valid, row.valid);
        }
        std::size_t index = 2;
        EXPECT_EQ(static_cast<std::uint32_t>(decode_utf8_at(text, index)),
                  static_cast<std::uint32_t>(row.code));
        EXPECT_EQ(index, 2 + (row.valid ? row.bytes.size() : 1));
        if (row.valid) {
            EXPECT_EQ(utf8_sequence_length(static_cast<unsigned char>(row.bytes[0])), row.bytes.size());
            std::string encoded;
            append_utf8(encoded, row.code);
            EXPECT_EQ(encoded, row.bytes);
        }
    }
}

// The check passes runs of ASCII several bytes at a time; wherever a sequence
// falls against those runs, its verdict must be the one a reading byte by
// byte gives.
TEST(Utf8Validity, JudgesEverySequenceWhereverItFalls) {
    const auto bytewise = [](std::string_view text) {
        for (std::size_t i = 0; i < text.size();) {
            if (static_cast<unsigned char>(text[i]) < 0x80) {
                ++i;
                continue;
            }
            const Utf8Read read = read_utf8_sequence(text, i);
            if (!read.valid) return false;
            i += read.length;
        }
        return true;
    };
    const std::string sequences[] = {
        "\u00E9",       "\u20AC",
        "\U0001F511",  // two, three and four bytes
        "\xC3",         "\xE2\x82",
        "\xF0\x9F\x94",  // cut short
        "\x80",         "\xFF",
        "\xC0\xAF",                          // a lone continuation, never a lead, overlong
        "\xED\xA0\x80", "\xF4\x90\x80\x80",  // a surrogate, past U+10FFFF
        "\u00E9\x80",   "\x7F",              // one continuation too many, DEL
    };
    for (const std::string& sequence : sequences) {
        for (std::size_t before = 0; before <= 17; ++before) {
            for (std::size_t after = 0; after <= 9; ++after) {
                const std::string text = std::string(before, 'a') + sequence + std::string(after, 'b');
                ASSERT_EQ(is_valid_utf8(text), bytewise(text))
                    << "sequence of " << sequence.size() << " bytes after " << before << " and before "
                    << after;
            }
        }
    }
}

}  // namespace
}  // namespace vantrel
