#pragma once

#include <cstddef>
#include <string_view>

// Unicode-aware text measures used by the world page rules. Input is expected
// to be UTF-8; invalid sequences are counted as one scalar value per byte and
// never read out of bounds.
namespace vantrel {

// Trims characters with the Unicode White_Space property from both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

bool is_unicode_whitespace(char32_t c);

// The number of Unicode scalar values in the text.
std::size_t count_scalar_values(std::string_view text);

// True when every byte belongs to a well-formed UTF-8 sequence (no overlong
// forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Decodes one scalar value at text[index], advancing index; invalid bytes decode
// as U+FFFD one byte at a time.
char32_t decode_utf8_at(std::string_view text, std::size_t& index);

}  // namespace vantrel
