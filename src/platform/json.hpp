#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "platform/result.hpp"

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

// The value a JSON pointer names in the document, or null when the pointer is
// malformed or names nothing there.
const nlohmann::json* find_json_pointer(const nlohmann::json& document, std::string_view pointer);

}  // namespace vantrel
