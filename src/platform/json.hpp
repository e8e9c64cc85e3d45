#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/word_at_a_time.hpp"

namespace vantrel {

// Parses untrusted JSON text. A syntax error, or an object that names one key
// twice, is an InvalidData error carrying the reader's message with its position.
Result<nlohmann::json> parse_json(std::string_view text);

// Whether the text begins with a UTF-8 byte-order mark, which the reader
// would skip. The state files refuse one: it is not JSON.
inline bool starts_with_byte_order_mark(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

// The text as a JSON string literal, quotes included; bytes that are not
// UTF-8 become U+FFFD, so any text can be quoted.
std::string json_quoted(std::string_view text);

// How the library's compact dump writes each byte inside a JSON string
// (ensure_ascii off): the quote, the backslash and the control characters
// escaped, in short forms where JSON has them, else as \u00xx in lower-case
// hex; every other byte, UTF-8 sequences included, as it stands.
class JsonStringEscapes {
public:
    JsonStringEscapes() {
        constexpr std::string_view hex = "0123456789abcdef";
        for (unsigned byte = 0; byte < 0x20; ++byte)
            set(byte, std::string{'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]});
        for (const auto& [byte, letter] :
             {std::pair{'\b', 'b'}, std::pair{'\f', 'f'}, std::pair{'\n', 'n'}, std::pair{'\r', 'r'},
              std::pair{'\t', 't'}, std::pair{'"', '"'}, std::pair{'\\', '\\'}})
            set(static_cast<unsigned char>(byte), std::string{'\\', letter});
    }

    // The escape of a byte, empty for a byte written as it stands.
    std::string_view operator[](unsigned char byte) const { return {escapes_[byte].data(), lengths_[byte]}; }

private:
    void set(unsigned byte, std::string_view escape) {
        std::copy(escape.begin(), escape.end(), escapes_[byte].begin());
        lengths_[byte] = static_cast<std::uint8_t>(escape.size());
    }

    std::array<std::uint8_t, 0x100> lengths_{};
    std::array<std::array<char, 6>, 0x100> escapes_{};
};

inline const JsonStringEscapes& json_string_escapes() {
    static const JsonStringEscapes escapes;
    return escapes;
}

// The offset of the first byte at or after from that a JSON string cannot
// hold as it stands (a quote, a backslash, a control character) or, with
// stop_at_non_ascii, that is not ASCII; text.size() when there is none.
// Eight bytes at a time: texts of pages run for hundreds of bytes between two
// such bytes.
inline std::size_t find_json_string_stop(std::string_view text, std::size_t from, bool stop_at_non_ascii) {
    std::size_t at = from;
    if constexpr (LOWEST_FLAG_COMES_FIRST) {
        while (text.size() - at >= WORD_BYTES) {
            const std::uint64_t word = load_word(text.data() + at);
            std::uint64_t stops = flag_bytes_below(word, 0x20) | flag_bytes_equal_to(word, '"') |
                                  flag_bytes_equal_to(word, '\\');
            if (stop_at_non_ascii) stops |= flag_non_ascii(word);
            if (stops != 0) return at + first_flagged_byte(stops);
            at += WORD_BYTES;
        }
    }
    for (; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x20 || byte == '"' || byte == '\\' || (stop_at_non_ascii && byte >= 0x80)) return at;
    }
    return text.size();
}

// Appends UTF-8 text as a JSON string, quotes included, byte for byte as the
// library's compact dump writes it, without copying the text into a JSON
// value first. The text must be valid UTF-8 (json_quoted takes any text).
void append_json_string(std::string& out, std::string_view utf8_text);

// The value a JSON pointer names in the document, or null when the pointer is
// malformed or names nothing there.
const nlohmann::json* find_json_pointer(const nlohmann::json& document, std::string_view pointer);

}  // namespace vantrel
