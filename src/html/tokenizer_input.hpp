#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace vantrel::html {

// A parse error of the input stream itself: a control character or a
// noncharacter, which stays in the text.
struct InputError {
    std::size_t offset;  // of the character in the decoded text; the text's size when none is left
    std::size_t length;  // of the character, in bytes
    const char* code;    // the error code; null when none is left
};

// Turns raw bytes into the tokenizer's input stream: a U+FEFF at the very start
// is dropped, invalid UTF-8 becomes U+FFFD per maximal bad subsequence (as the
// WHATWG UTF-8 decoder does), and CR and CRLF become LF. The first input-stream
// error of the result is noted on the way, which spares a clean page a second pass.
std::string decode_input(std::string_view bytes, InputError& first_error);

// The input stream of bytes: the bytes themselves when decoding would leave
// them as they are (no leading U+FEFF, no CR, valid UTF-8, as most pages are),
// else decode_input(bytes) kept in owned. first_error as for decode_input.
std::string_view input_stream(std::string_view bytes, std::string& owned, InputError& first_error);

// Where the character at stream_offset of decode_input(bytes) begins in bytes
// (bytes.size() for the end of the stream); the offset must fall between two
// characters of the stream, as the tag boundaries the tokenizer reports do.
std::size_t input_byte_offset(std::string_view bytes, std::size_t stream_offset);

// The first input-stream error at or after offset from in decoded text (valid
// UTF-8). The tokenizer asks for the next one only once it has passed the last,
// so the whole input is searched once, and nothing is stored per error.
InputError find_input_error(std::string_view text, std::size_t from);

}  // namespace vantrel::html
