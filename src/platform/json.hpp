#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "platform/result.hpp"

namespace vantrel {

// Parses untrusted JSON text. A syntax error, or an object that names one key
// twice, is an InvalidData error carrying the reader's message with its position.
Result<nlohmann::json> parse_json(std::string_view text);

}  // namespace vantrel
