#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/word_at_a_time.hpp"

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

// How the WHATWG UTF-8 decoder reads the sequence led by text[i] (a byte
// >= 0x80): the bytes it takes, and whether they are one code point or the
// maximal bad subsequence that becomes one U+FFFD. Its byte ranges exclude
// overlong forms, surrogates and code points past U+10FFFF.
struct Utf8Read {
    std::size_t length;
    bool valid;
};

inline Utf8Read read_utf8_sequence(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
    } else {
        return {1, false};
    }
    std::size_t length = 1;
    while (length <= needed) {
        if (i + length >= text.size()) return {length, false};
        const auto b = static_cast<unsigned char>(text[i + length]);
        if (b < lower || b > upper) return {length, false};  // the bad byte starts afresh
        lower = 0x80;
        upper = 0xBF;
        ++length;
    }
    return {length, true};
}

// The length of the sequence a lead byte of well-formed UTF-8 begins, 1 for
// ASCII: only for text known to be well-formed, where no other byte leads.
constexpr std::size_t utf8_sequence_length(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The code point of the well-formed sequence of length bytes at sequence.
inline char32_t utf8_code_point(const char* sequence, std::size_t length) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (length == 1) return lead;
    // The lead keeps 6, 5 or 4 bits, below its length's marker bits.
    char32_t code = lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k)
        code = (code << 6) | (static_cast<unsigned char>(sequence[k]) & 0x3Fu);
    return code;
}

// Decodes the code point at text[index] and advances index past it. Unlike
// the WHATWG decoder, which replaces a maximal bad subsequence at once, a
// byte that does not begin a well-formed sequence decodes alone as U+FFFD,
// so each bad byte counts as one character and a reading from any byte on
// meets the same characters; never reads past the text.
inline char32_t decode_utf8_at(std::string_view text, std::size_t& index) {
    const auto lead = static_cast<unsigned char>(text[index]);
    if (lead < 0x80) {
        ++index;
        return lead;
    }
    const Utf8Read read = read_utf8_sequence(text, index);
    if (!read.valid) {
        ++index;
        return 0xFFFD;
    }
    const char32_t code = utf8_code_point(text.data() + index, read.length);
    index += read.length;
    return code;
}

// True when every byte belongs to a well-formed UTF-8 sequence (no overlong
// forms, surrogates or values above U+10FFFF).
inline bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Pages and contracts are mostly ASCII, and every stored page is
        // checked at each read: runs of it are passed eight bytes at a time.
        while (text.size() - i >= WORD_BYTES && flag_non_ascii(load_word(text.data() + i)) == 0)
            i += WORD_BYTES;
        if (i == text.size()) break;
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Read read = read_utf8_sequence(text, i);
        if (!read.valid) return false;
        i += read.length;
    }
    return true;
}

// The number of UTF-16 code units that encode well-formed UTF-8 text: two for a
// character outside the Basic Multilingual Plane (a four-byte sequence), one
// for every other character.
inline std::size_t count_utf16_code_units(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++units;
        if (byte >= 0xF0) ++units;
    }
    return units;
}

// The bytes as UTF-8 text, each ill-formed sequence replaced by one U+FFFD the
// way the WHATWG decoder does: for file names and paths, which are bytes on
// Linux, wherever they become text.
inline std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            out.push_back(bytes[i++]);
            continue;
        }
        const Utf8Read read = read_utf8_sequence(bytes, i);
        if (read.valid)
            out.append(bytes.substr(i, read.length));
        else
            append_utf8(out, 0xFFFD);
        i += read.length;
    }
    return out;
}

}  // namespace vantrel
