#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/utf8.hpp"  // decode_utf8_at and is_valid_utf8, which these measures read by

namespace re2 {
class RE2;
}

// Unicode-aware text measures used by the world page rules. Input is expected
// to be UTF-8; invalid sequences are counted as one scalar value per byte and
// never read out of bounds.
namespace vantrel {

// Trims characters with the Unicode White_Space property from both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

bool is_unicode_whitespace(char32_t c);

// The number of Unicode scalar values in the text.
std::size_t count_scalar_values(std::string_view text);

// Matches a lower-case ASCII word at text[at] the way RE2's case-insensitive
// mode does: ASCII letters in either case, and also U+017F LATIN SMALL LETTER
// LONG S for s and U+212A KELVIN SIGN for k, the only characters outside ASCII
// that fold to an ASCII letter. Answers the position after the match, or npos.
std::size_t match_folded_word(std::string_view text, std::size_t at, std::string_view lower_word);

// Word characters as a Unicode-aware \b sees them: letters, marks, decimal
// digits, letter numbers, connector punctuation, the two joiners and the
// circled letters that are Alphabetic without being letters. ASCII is answered
// directly; the Unicode classes are costly to build, so they are built on the
// first non-ASCII question and live only as long as this object.
class UnicodeWordChars {
public:
    UnicodeWordChars();
    ~UnicodeWordChars();
    UnicodeWordChars(const UnicodeWordChars&) = delete;
    UnicodeWordChars& operator=(const UnicodeWordChars&) = delete;

    bool contains(char32_t c);

    // The classes could not be built (they are fixed, so only a broken build can
    // cause it); every non-ASCII character then answers false, and callers refuse.
    bool failed() const { return failed_; }

private:
    std::unique_ptr<re2::RE2> classes_;
    bool failed_ = false;
};

}  // namespace vantrel
