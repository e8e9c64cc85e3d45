#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "world_page/text.hpp"

namespace vantrel {
namespace {

TEST(UnicodeText, TrimsWhiteSpaceByItsUnicodeProperty) {
    struct Row {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Row rows[] = {
        {"ASCII spaces and controls", " \t\n\v\f\rword\r\n ", "word"},
        {"no-break and ideographic spaces", "\u00A0\u3000word\u2003\u202F", "word"},
        {"next line, separators, ogham space", "\u0085\u2028\u1680word\u2029\u205F", "word"},
        {"inner white space kept", "\u00A0a\u00A0b\u00A0", "a\u00A0b"},
        {"zero width space is not white space", "\u200Bword\u200B", "\u200Bword\u200B"},
        {"byte order mark is not white space", "\uFEFFword", "\uFEFFword"},
        {"mongolian vowel separator is not white space", "\u180Eword", "\u180Eword"},
        {"only white space", "\u00A0 \u3000", ""},
        {"empty", "", ""},
        {"invalid bytes are kept", " \xFFword\xC3 ", "\xFFword\xC3"},
        {"truncated white space at the end is kept", "word\xE3\x80", "word\xE3\x80"},
        {"white space after a stray continuation byte", "word\x80 \u3000", "word\x80"},
        {"white space after a lead byte without its continuation", "word\xF0\xE3\x80\x80", "word\xF0"},
        {"continuation bytes after white space are kept", "word \x80\x80\x80", "word \x80\x80\x80"},
        {"a continuation byte of next line alone is kept", "word\x85", "word\x85"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(trim_unicode_whitespace(row.text), row.expected);
    }
}

// The end is found reading backwards; it must be where a reading from the
// start would put it, whatever ill-formed bytes lie before it.
TEST(UnicodeText, TrimsTheEndAsAForwardReadingWould) {
    const auto forward_trim = [](std::string_view text) {
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t next = start;
            if (!is_unicode_whitespace(decode_utf8_at(text, next))) break;
            start = next;
        }
        std::size_t end = start;
        for (std::size_t index = start; index < text.size();)
            if (!is_unicode_whitespace(decode_utf8_at(text, index))) end = index;
        return text.substr(start, end - start);
    };
    // Pieces of white space, of other characters and of broken sequences.
    const std::string pieces[] = {"a",    " ",    "\u3000", "\u0085", "\u2028", "\xC2", "\x85",
                                  "\xA0", "\xE3", "\x80",   "\xF0",   "\xE2",   "\u00E9"};
    std::string text;
    const auto compare_all = [&](const auto& self, int depth) -> void {
        ASSERT_EQ(trim_unicode_whitespace(text), forward_trim(text)) << "for the bytes of \"" << text << '"';
        if (depth == 0) return;
        for (const std::string& piece : pieces) {
            text += piece;
            self(self, depth - 1);
            text.resize(text.size() - piece.size());
            if (::testing::Test::HasFatalFailure()) return;
        }
    };
    compare_all(compare_all, 4);
}

TEST(UnicodeText, CountsScalarValuesNotBytes) {
    struct Row {
        const char* name;
        std::string text;
        std::size_t scalars;
        bool valid;
    };
    const Row rows[] = {
        {"ASCII", "abc", 3, true},
        {"two, three and four bytes", "é€\U0001D11E", 3, true},
        {"genuine replacement character", "\xEF\xBF\xBD", 1, true},
        {"lone continuation byte", "a\x80" "b", 3, false},
        {"truncated four-byte sequence", "\xF0\x9D\x84", 3, false},
        {"overlong encoding", "\xC0\xAF", 2, false},
        {"encoded surrogate", "\xED\xA0\x80", 3, false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 4, false},
        {"lead byte at the very end", "ab\xE2", 3, false},
        {"empty", "", 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(count_scalar_values(row.text), row.scalars);
        EXPECT_EQ(is_valid_utf8(row.text), row.valid);
    }
}

}  // namespace
}  // namespace vantrel
