#pragma once

#include <string>

namespace vantrel {

// Appends the UTF-8 encoding of a code point; callers replace what must not be
// encoded (surrogates, values past U+10FFFF) before calling.
inline void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// A CSS escape names U+FFFD in place of NUL, a surrogate or a value past U+10FFFF.
inline char32_t css_escaped_code_point(char32_t code) {
    return (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) ? 0xFFFD : code;
}

}  // namespace vantrel
