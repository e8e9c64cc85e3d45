#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// ASCII-only case folding: HTML and CSS names fold this way, never by locale.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = ascii_lower(c);
    return lowered;
}

// Whether text equals lower (already lower case) when text is ASCII-lower-cased.
constexpr bool equals_ascii_lower(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (ascii_lower(text[i]) != lower[i]) return false;
    return true;
}

constexpr bool starts_with_ascii_lower(std::string_view text, std::string_view lower_prefix) {
    return text.size() >= lower_prefix.size() && equals_ascii_lower(text.substr(0, lower_prefix.size()), lower_prefix);
}

}  // namespace vantrel
