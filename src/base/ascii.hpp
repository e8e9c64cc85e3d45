#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The ASCII character classes of the HTML and CSS standards, named as those
// standards name them, kept once for the tokenizers, the selector engine and
// the page rules. Never the C library's classes, whose answers follow the
// locale. Each takes a char32_t, so a byte of text (a char, negative above
// 0x7F), a code point or a tokenizer's end-of-input value (-1) can be asked
// alike: nothing outside ASCII is in any of these classes.
namespace vantrel {

constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_upper_alpha(char32_t c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower_alpha(char32_t c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_alpha(char32_t c) { return is_ascii_upper_alpha(c) || is_ascii_lower_alpha(c); }
constexpr bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

// An upper hex digit is a digit or A to F, a lower one a digit or a to f.
constexpr bool is_ascii_upper_hex_digit(char32_t c) { return is_ascii_digit(c) || (c >= 'A' && c <= 'F'); }
constexpr bool is_ascii_lower_hex_digit(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f'); }
constexpr bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_upper_hex_digit(c) || is_ascii_lower_hex_digit(c);
}

// The value of a hex digit of either case, 0 to 15; -1 for any other character.
constexpr int ascii_hex_digit_value(char32_t c) {
    if (is_ascii_digit(c)) return static_cast<int>(c - '0');
    if (is_ascii_upper_hex_digit(c)) return static_cast<int>(c - 'A' + 10);
    if (is_ascii_lower_hex_digit(c)) return static_cast<int>(c - 'a' + 10);
    return -1;
}

// White space differs between the two standards, so each has its own test.
//
// HTML's white space ("ASCII whitespace"): TAB, LF, FF, CR and SPACE. The
// tokenizer's states list only TAB, LF, FF and SPACE because its input stream
// holds no CR any more (newlines are normalised first); there the two agree.
constexpr bool is_html_whitespace(char32_t c) {
    // Most characters are above the space: one compare settles them.
    return c <= ' ' && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f');
}

// CSS's white space (CSS Syntax Level 3): LF, TAB and SPACE. It is defined on
// the preprocessed input, in which CR, FF and CR LF have become LF; on text
// that was not preprocessed it misses those three.
constexpr bool is_css_whitespace(char32_t c) { return c <= ' ' && (c == ' ' || c == '\n' || c == '\t'); }

// ASCII-only case folding: HTML and CSS names fold this way, never by locale.
constexpr char ascii_lower(char c) { return is_ascii_upper_alpha(c) ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = ascii_lower(c);
    return lowered;
}

// Whether a and b are equal once both are ASCII-lower-cased.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Whether text begins with prefix once both are ASCII-lower-cased.
constexpr bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// Whether text equals lower (already lower case) when text is ASCII-lower-cased.
constexpr bool equals_ascii_lower(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (ascii_lower(text[i]) != lower[i]) return false;
    return true;
}

constexpr bool starts_with_ascii_lower(std::string_view text, std::string_view lower_prefix) {
    return text.size() >= lower_prefix.size() &&
           equals_ascii_lower(text.substr(0, lower_prefix.size()), lower_prefix);
}

}  // namespace vantrel
