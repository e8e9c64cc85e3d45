#include "world_page/ledger.hpp"

#include <re2/re2.h>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "world_page/fixed_pattern.hpp"
#include "world_page/text.hpp"

namespace vantrel {
namespace {

constexpr std::string_view HEADER_PATTERN =
    R"(^WORLD: ([^|]+) \| TURN: ([1-9][0-9]*) \| PHASE: ([^|]+) \| ENTROPY: ((?:0\.[0-9]{2}|1\.00))$)";
constexpr std::string_view AXIS_PATTERN =
    "^AXIS ([a-z][a-z0-9_]*) = ((?:0\\.[0-9]{2}|1\\.00)) \\(\u0394 ([+-](?:0\\.[0-9]{2}|1\\.00))\\) \u2014 "
    "(.+)$";

constexpr std::string_view LEDGER_GRAMMAR_FAILURE = "Vantrel Engine could not build its ledger grammar";
constexpr std::string_view MIDDLE_DOT = "\u00B7";
constexpr std::string_view EVENT_SEPARATOR = " \u00B7 ";

bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

bool in_unit_range(double value) { return value >= 0.0 && value <= 1.0; }

struct Header {
    std::string world;
    std::uint64_t turn = 0;
    std::string phase;
    double entropy = 0.0;
};

Result<Header> parse_header(std::string_view line) {
    TRY(const RE2* pattern, fixed_pattern<HEADER_PATTERN>(LEDGER_GRAMMAR_FAILURE));
    re2::StringPiece groups[4];
    if (!RE2::FullMatch(line, *pattern, &groups[0], &groups[1], &groups[2], &groups[3]))
        return new_message_error("Vantrel Engine's world header is outside the ledger grammar");
    const std::string_view world = groups[0], turn = groups[1], phase = groups[2], entropy = groups[3];
    if (!is_single_line_value(world) || !is_single_line_value(phase))
        return new_message_error("Vantrel Engine's WORLD and PHASE must be nonempty single-line values");
    Header header{std::string(world), 0, std::string(phase), 0.0};
    const auto [end, error] = std::from_chars(turn.data(), turn.data() + turn.size(), header.turn);
    if (error != std::errc() || end != turn.data() + turn.size() || header.turn == 0)
        return new_message_error("Vantrel Engine's TURN must be a positive integer");
    TRY(header.entropy, parse_finite_decimal(entropy, "ENTROPY"));
    if (!in_unit_range(header.entropy))
        return new_message_error("Vantrel Engine's ENTROPY must remain between 0.00 and 1.00");
    return header;
}

Result<LedgerAxis> parse_axis_line(const RE2& pattern, std::string_view line,
                                   const std::vector<LedgerAxis>& earlier) {
    re2::StringPiece groups[4];
    if (!RE2::FullMatch(line, pattern, &groups[0], &groups[1], &groups[2], &groups[3]))
        return new_message_error("Vantrel Engine contains an invalid AXIS ledger line");
    const std::string_view id = groups[0], value = groups[1], delta = groups[2], gloss = groups[3];
    for (const LedgerAxis& axis : earlier)
        if (axis.id == id) return new_message_error("Vantrel Engine's AXIS identifiers must be unique");
    LedgerAxis axis{std::string(id), 0.0, 0.0, std::string(delta)};
    TRY(axis.value, parse_finite_decimal(value, "AXIS value"));
    if (!in_unit_range(axis.value))
        return new_message_error("Vantrel Engine's AXIS values must remain between 0.00 and 1.00");
    TRY(axis.delta, parse_finite_decimal(delta, "AXIS delta"));
    if (!(std::fabs(axis.delta) <= 1.0))
        return new_message_error("Vantrel Engine's AXIS deltas cannot exceed the world's full value range");
    if (!is_single_line_value(gloss))
        return new_message_error("Vantrel Engine's AXIS glosses must be nonempty single-line values");
    return axis;
}

Result<std::string> parse_tags_line(std::string_view line) {
    constexpr std::string_view prefix = "TAGS: ";
    if (line.size() < prefix.size() || !line.starts_with(prefix) ||
        !is_single_line_value(line.substr(prefix.size())))
        return new_message_error("Vantrel Engine contains an invalid TAGS line");
    const std::string_view rest = line.substr(prefix.size());
    if (rest == "none") return std::string(rest);
    for (std::string_view tag : split_all(rest, ", ")) {
        if (!is_single_line_value(tag) || contains(tag, ",") || contains(tag, MIDDLE_DOT))
            return new_message_error("Vantrel Engine's TAGS must be comma-separated or exactly none");
    }
    return std::string(rest);
}

Result<std::string> parse_events_line(std::string_view line) {
    constexpr std::string_view prefix = "EVENTS: ";
    if (line.size() < prefix.size() || !line.starts_with(prefix) ||
        !is_single_line_value(line.substr(prefix.size())))
        return new_message_error("Vantrel Engine contains an invalid EVENTS line");
    const std::string_view rest = line.substr(prefix.size());
    const auto clauses = split_all(rest, EVENT_SEPARATOR);
    if (clauses.size() > 3)
        return new_message_error("Vantrel Engine's EVENTS must contain at most three clauses");
    for (std::string_view clause : clauses) {
        if (!is_single_line_value(clause) || contains(clause, MIDDLE_DOT))
            return new_message_error("Vantrel Engine's EVENTS must contain at most three clauses");
    }
    return std::string(rest);
}

}  // namespace

bool has_exact_line_hygiene(std::string_view text) {
    return !text.empty() && !text.ends_with('\n') && !contains(text, "\r") && !contains(text, "\u2028") &&
           !contains(text, "\u2029");
}

std::vector<std::string_view> split_all(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t found = text.find(separator); found != std::string_view::npos;
         found = text.find(separator, start)) {
        pieces.push_back(text.substr(start, found - start));
        start = found + separator.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

bool is_single_line_value(std::string_view text) {
    if (text.empty() || trim_unicode_whitespace(text).size() != text.size()) return false;
    if (!is_valid_utf8(text)) return false;
    for (std::size_t index = 0; index < text.size();) {
        const char32_t c = decode_utf8_at(text, index);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) return false;
    }
    return true;
}

Result<double> parse_finite_decimal(std::string_view text, std::string_view field) {
    const auto refuse = [&] {
        return new_message_error("Vantrel Engine's " + std::string(field) + " is not a finite decimal");
    };
    // from_chars takes no plus sign and would take a second minus after ours.
    bool negative = false;
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return refuse();
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
    if (end != digits.data() + digits.size()) return refuse();
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves the value alone out of range; strtod tells an
        // overflow (an infinity, refused) from an underflow (a zero or subnormal).
        const std::string copy(digits);
        value = std::strtod(copy.c_str(), nullptr);
    } else if (error != std::errc()) {
        return refuse();
    }
    if (!std::isfinite(value)) return refuse();
    return negative ? -value : value;
}

Result<WorldLedger> parse_world_ledger(std::string_view text) {
    if (!has_exact_line_hygiene(text))
        return new_message_error("Vantrel Engine's world ledger must use its exact line grammar");
    const auto lines = split_all(text, "\n");
    if (lines.size() < 6 || lines.size() > 8)
        return new_message_error("Vantrel Engine's world ledger must contain three to five axes");

    TRY(auto header, parse_header(lines.front()));

    TRY(const RE2* axis_pattern, fixed_pattern<AXIS_PATTERN>(LEDGER_GRAMMAR_FAILURE));
    std::vector<LedgerAxis> axes;
    for (std::size_t index = 1; index + 2 < lines.size(); ++index) {
        TRY(auto axis, parse_axis_line(*axis_pattern, lines[index], axes));
        axes.push_back(std::move(axis));
    }

    TRY(auto tags, parse_tags_line(lines[lines.size() - 2]));
    TRY(auto events, parse_events_line(lines.back()));

    return WorldLedger{std::move(header.world), header.turn,     std::move(header.phase), header.entropy,
                       std::move(axes),         std::move(tags), std::move(events)};
}

}  // namespace vantrel
