#include <gtest/gtest.h>

#include <string>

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
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(trim_unicode_whitespace(row.text), row.expected);
    }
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
