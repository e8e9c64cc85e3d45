#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

// The state ledger of a world page: its line grammar and the small text tests
// that the charter grammar and the transition rules share.
namespace vantrel {

// One AXIS line of the ledger; the gloss is checked but not kept.
struct LedgerAxis {
    std::string id;
    double value = 0.0;
    double delta = 0.0;
    // The delta as written, sign included: a minus zero keeps its minus sign.
    std::string delta_text;
};

// The parsed state ledger; built only by parse_world_ledger.
struct WorldLedger {
    std::string world;
    std::uint64_t turn = 0;
    std::string phase;
    double entropy = 0.0;
    std::vector<LedgerAxis> axes;
    std::string tags;    // everything after "TAGS: ", as written
    std::string events;  // everything after "EVENTS: ", as written
};

// Reads the rendered ledger text; every departure from the grammar is refused
// with its own sentence, the first failing check in line order deciding.
Result<WorldLedger> parse_world_ledger(std::string_view text);

// Non-empty, already trimmed of Unicode white space, no control characters
// (below U+0020, U+007F to U+009F) and no U+2028 or U+2029. Text that is not
// valid UTF-8 is never a single-line value.
bool is_single_line_value(std::string_view text);

// A finite decimal floating-point number, else
// "Vantrel Engine's {field} is not a finite decimal".
Result<double> parse_finite_decimal(std::string_view text, std::string_view field);

// The line hygiene both grammars demand: non-empty, no line feed at the end,
// no carriage return, U+2028 or U+2029 anywhere.
bool has_exact_line_hygiene(std::string_view text);

// Splits at every occurrence of separator, left to right; empty pieces are kept.
std::vector<std::string_view> split_all(std::string_view text, std::string_view separator);

}  // namespace vantrel
