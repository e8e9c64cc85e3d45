#include "html/tokenizer_input.hpp"

#include <algorithm>
#include <array>

#include "base/word_at_a_time.hpp"

namespace vantrel::html {

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Bytes copied without a second look: printable ASCII, tab, LF, FF and NUL
// (the states decide what a NUL means).
constexpr std::array<bool, 256> PLAIN_BYTES = [] {
    std::array<bool, 256> plain{};
    for (int b = 0x20; b < 0x7F; ++b) plain[static_cast<std::size_t>(b)] = true;
    plain['\t'] = plain['\n'] = plain['\f'] = plain[0] = true;
    return plain;
}();

// True when no byte of the eight needs a second look: none is non-ASCII, a C0
// control (tab, LF, FF and NUL give false alarms, settled byte by byte) or DEL.
bool is_plain_word(const unsigned char* bytes) {
    const std::uint64_t word = load_word(reinterpret_cast<const char*>(bytes));
    return (flag_non_ascii(word) | flag_bytes_below(word, 0x20) | flag_bytes_equal_to(word, 0x7F)) == 0;
}

// Index of the first byte at or after i that is not plain, or n.
std::size_t skip_plain(const unsigned char* in, std::size_t i, std::size_t n) {
    while (n - i >= WORD_BYTES) {
        if (!is_plain_word(in + i)) {
            for (std::size_t k = 0; k < WORD_BYTES; ++k) {
                if (!PLAIN_BYTES[in[i + k]]) return i + k;
            }
        }
        i += WORD_BYTES;
    }
    while (i < n && PLAIN_BYTES[in[i]]) ++i;
    return i;
}

bool is_noncharacter(char32_t code) {
    return (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE;
}

}  // namespace

std::string decode_input(std::string_view bytes, InputError& first_error) {
    first_error = {0, 0, nullptr};
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    if (bytes.starts_with("\xEF\xBB\xBF")) i = 3;
    std::string out;
    out.reserve(n - i);
    while (i < n) {
        const std::size_t run = i;
        i = skip_plain(in, i, n);
        out.append(bytes.data() + run, i - run);
        if (i == n) break;

        const unsigned char lead = in[i];
        if (lead == '\r') {
            out.push_back('\n');
            ++i;
            if (i < n && in[i] == '\n') ++i;
            continue;
        }
        if (lead < 0x80) {  // another control character: kept, and an error
            if (first_error.code == nullptr)
                first_error = {out.size(), 1, "control-character-in-input-stream"};
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }

        const Utf8Read read = read_utf8_sequence(bytes, i);
        if (!read.valid) {
            out.append(REPLACEMENT_CHARACTER);
            i += read.length;
            continue;
        }
        const std::size_t j = i + read.length;
        if (first_error.code == nullptr) {
            const InputError found = find_input_error({bytes.data() + i, j - i}, 0);
            if (found.code != nullptr) first_error = {out.size(), found.length, found.code};
        }
        out.append(bytes.data() + i, j - i);
        i = j;
    }
    if (first_error.code == nullptr) first_error.offset = out.size();
    return out;
}

std::string_view input_stream(std::string_view bytes, std::string& owned, InputError& first_error) {
    first_error = {0, 0, nullptr};
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    // Up to the first byte that decoding would change, noting errors as decode_input does.
    while (!bytes.starts_with("\xEF\xBB\xBF") && (i = skip_plain(in, i, n)) < n) {
        const unsigned char lead = in[i];
        if (lead == '\r') break;
        if (lead < 0x80) {
            if (first_error.code == nullptr) first_error = {i, 1, "control-character-in-input-stream"};
            ++i;
            continue;
        }
        const Utf8Read read = read_utf8_sequence(bytes, i);
        if (!read.valid) break;
        if (first_error.code == nullptr) {
            const InputError found = find_input_error(bytes.substr(i, read.length), 0);
            if (found.code != nullptr) first_error = {i, found.length, found.code};
        }
        i += read.length;
    }
    if (i == n && !bytes.starts_with("\xEF\xBB\xBF")) {
        if (first_error.code == nullptr) first_error.offset = n;
        return bytes;
    }
    owned = decode_input(bytes, first_error);
    return owned;
}

// Walks the bytes as decode_input does, counting what each step writes.
std::size_t input_byte_offset(std::string_view bytes, std::size_t stream_offset) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    std::size_t out = 0;
    while (i < n && out < stream_offset) {
        const std::size_t run = std::min(skip_plain(in, i, n) - i, stream_offset - out);
        i += run;
        out += run;
        if (i == n || out == stream_offset) break;

        const unsigned char lead = in[i];
        if (lead == '\r') {
            ++out;
            ++i;
            if (i < n && in[i] == '\n') ++i;
            continue;
        }
        if (lead < 0x80) {
            ++out;
            ++i;
            continue;
        }
        const Utf8Read read = read_utf8_sequence(bytes, i);
        out += read.valid ? read.length : REPLACEMENT_CHARACTER.size();
        i += read.length;
    }
    return i;
}

InputError find_input_error(std::string_view text, std::size_t from) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = from;
    while ((i = skip_plain(in, i, n)) < n) {
        const unsigned char lead = in[i];
        if (lead < 0x80)  // a C0 control other than tab, LF, FF and NUL, or DEL
            return {i, 1, "control-character-in-input-stream"};
        // The text is valid UTF-8, so the lead byte gives the length.
        const std::size_t length = utf8_sequence_length(lead);
        const char32_t code = utf8_code_point(text.data() + i, length);
        if (code <= 0x9F) return {i, length, "control-character-in-input-stream"};
        if (is_noncharacter(code)) return {i, length, "noncharacter-in-input-stream"};
        i += length;
    }
    return {n, 0, nullptr};
}

}  // namespace vantrel::html
