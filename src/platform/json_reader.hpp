#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace vantrel {

// A quick reading of the plain JSON nearly every document is. Each value it
// gives is the value the library's parser reads from the same text, of the
// same types down to the kind of each number. Whatever it does not read is
// nullopt, for the library's parser to read or to refuse with its message:
// any error, a byte-order mark, an object naming one key twice, an integer
// past 64 bits, a number with a fraction or exponent that does not fit a
// double. The library lexes a string at some 80 instructions a byte, most of
// a turn's reading of the gateway's reply; this passes ASCII eight bytes at a
// time.
std::optional<nlohmann::json> read_plain_json(std::string_view text);

}  // namespace vantrel
