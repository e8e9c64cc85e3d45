#include "world_page/charter.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <re2/re2.h>
#include <vector>

#include "world_page/text.hpp"

namespace vantrel {
namespace {

constexpr std::string_view CHARTER_AXIS_PATTERN = "^AXIS ([a-z][a-z0-9_]*) \u2014 high: (.+); low: (.+)$";
constexpr std::string_view CHARTER_TAGS_PATTERN = R"(^[^(),]+ \([^()]+\)(?:, [^(),]+ \([^()]+\))*$)";

Result<std::unique_ptr<RE2>> compile_pattern(std::string_view pattern) {
    RE2::Options options;
    options.set_log_errors(false);
    auto compiled = std::make_unique<RE2>(pattern, options);
    if (!compiled->ok()) return new_message_error("Vantrel Engine could not build its charter grammar");
    return compiled;
}

// A line that is a fixed prefix followed by a single-line value.
bool is_prefixed_value(std::string_view line, std::string_view prefix) {
    return line.starts_with(prefix) && is_single_line_value(line.substr(prefix.size()));
}

Result<void> check_register_signature(std::string_view line) {
    const auto refuse = [] { return new_message_error("Vantrel Engine contains an invalid REGISTER or SIGNATURE line"); };
    constexpr std::string_view prefix = "REGISTER: ";
    constexpr std::string_view separator = " | SIGNATURE: ";
    if (!line.starts_with(prefix)) return refuse();
    const std::string_view rest = line.substr(prefix.size());
    const std::size_t split = rest.find(separator);
    if (split == std::string_view::npos) return refuse();
    const std::string_view register_text = rest.substr(0, split);
    const std::string_view signature = rest.substr(split + separator.size());
    for (std::string_view part : {register_text, signature}) {
        if (!is_single_line_value(part) || part.find(" | ") != std::string_view::npos) return refuse();
    }
    return success();
}

// "name (condition)" with the closing parenthesis already removed, split at the last " (".
std::optional<std::pair<std::string_view, std::string_view>> split_phase_item(std::string_view item) {
    const std::size_t split = item.rfind(" (");
    if (split == std::string_view::npos) return std::nullopt;
    return std::pair{item.substr(0, split), item.substr(split + 2)};
}

Result<void> check_phases(std::string_view line, std::string_view current_phase) {
    const auto invalid = [] { return new_message_error("Vantrel Engine contains an invalid PHASES line"); };
    constexpr std::string_view prefix = "PHASES: ";
    if (!is_prefixed_value(line, prefix)) return invalid();
    const auto items = split_all(line.substr(prefix.size()), " -> ");
    bool governs = items.front() == current_phase;
    for (std::size_t index = 1; index < items.size(); ++index) {
        std::string_view item = items[index];
        if (item.empty() || !item.ends_with(')')) return invalid();
        item.remove_suffix(1);
        const auto parts = split_phase_item(item);
        if (!parts || !is_single_line_value(parts->first) || !is_single_line_value(parts->second)) return invalid();
        if (parts->first == current_phase) governs = true;
    }
    if (items.size() < 2 || !is_single_line_value(items.front()) || !governs)
        return new_message_error("Vantrel Engine's PHASES must govern the current PHASE");
    return success();
}

// --- The raw charter cut-out -------------------------------------------------
//
// The page is searched for an opening section tag that carries the word
// data-vantrel-charter (quoted attribute values skipped as units), then for the
// nearest closing section tag, exactly as the pattern
//   (?is)<section\b(?:[^>"']|"[^"]*"|'[^']*')*\bdata-vantrel-charter\b(?:[^>"']|"[^"]*"|'[^']*')*>(.*?)</section\s*>
// reads with Unicode word boundaries and Unicode white space. RE2's \b and \s
// are ASCII-only, so the search is written out by hand; it stays linear in the
// page length.
class RawCharterSearch {
public:
    explicit RawCharterSearch(std::string_view page) : page_(page) {}

    // The word-character pattern could not be built (it is fixed, so this means a broken build).
    bool failed() const { return word_chars_.failed(); }

    struct Match {
        std::size_t content_begin;
        std::size_t content_end;
        std::size_t match_end;
    };

    // The leftmost match starting at or after from.
    std::optional<Match> find(std::size_t from) {
        for (std::size_t at = page_.find('<', from); at != std::string_view::npos; at = page_.find('<', at + 1)) {
            const std::size_t after_name = match_section_name(at + 1);
            if (after_name == std::string_view::npos || is_word_at(after_name)) continue;
            const TagScan scan = scan_tag(after_name);
            if (!scan.closes || !scan.has_marker) continue;
            const std::size_t content_begin = scan.end + 1;
            const auto closing = find_closing_tag(content_begin);
            if (!closing) continue;
            return Match{content_begin, closing->first, closing->second};
        }
        return std::nullopt;
    }

private:
    static constexpr std::string_view MARKER = "data-vantrel-charter";
    static constexpr std::uint32_t UNKNOWN = 0xFFFFFFFFu;
    static constexpr std::uint32_t NEVER = 0xFFFFFFFEu;

    struct TagScan {
        bool closes = false;
        bool has_marker = false;
        std::size_t end = 0;  // the '>' that closes the tag
    };

    static bool ascii_equal_folded(char a, char lower) {
        return a == lower || (a >= 'A' && a <= 'Z' && a - 'A' + 'a' == lower);
    }

    // "section" in any letter case from at; the position after it, or npos.
    std::size_t match_section_name(std::size_t at) const { return match_folded_word(page_, at, "section"); }

    // Only a non-ASCII character next to a tag name or the marker builds the
    // Unicode classes, once per search.
    bool is_word_char(char32_t c) { return word_chars_.contains(c); }

    // The character starting at index is a word character (false at the end).
    bool is_word_at(std::size_t index) {
        if (index >= page_.size()) return false;
        return is_word_char(decode_utf8_at(page_, index));
    }

    // The character ending just before index is a word character (false at the start).
    bool is_word_before(std::size_t index) {
        if (index == 0) return false;
        std::size_t start = index - 1;
        while (start > 0 && index - start < 4 && (static_cast<unsigned char>(page_[start]) & 0xC0) == 0x80) --start;
        std::size_t cursor = start;
        const char32_t c = decode_utf8_at(page_, cursor);
        if (cursor != index) return false;  // an invalid sequence reads as U+FFFD, not a word character
        return is_word_char(c);
    }

    bool marker_at(std::size_t index) {
        if (page_.size() - index < MARKER.size()) return false;
        for (std::size_t i = 0; i < MARKER.size(); ++i)
            if (!ascii_equal_folded(page_[index + i], MARKER[i])) return false;
        return !is_word_before(index) && !is_word_at(index + MARKER.size());
    }

    // The attribute part of a tag, from index: single characters other than
    // '>' and quotes, or whole quoted values, up to the first '>' outside quotes.
    // Every opening tag that reaches a position continues the same way from
    // there, so the outcome of each position is remembered.
    TagScan scan_tag(std::size_t from) {
        if (end_.empty()) {
            end_.assign(page_.size() + 1, UNKNOWN);
            marker_.assign(page_.size() + 1, 0);
        }
        path_.clear();
        std::size_t index = from;
        std::uint32_t end = NEVER;
        bool marker = false;
        while (true) {
            if (end_[index] != UNKNOWN) {
                end = end_[index];
                marker = marker_[index] != 0;
                break;
            }
            path_.push_back(index);
            if (index >= page_.size()) {
                end = NEVER;
                break;
            }
            const char c = page_[index];
            if (c == '>') {
                end = static_cast<std::uint32_t>(index);
                break;
            }
            if (c == '"' || c == '\'') {
                const std::size_t close = page_.find(c, index + 1);
                if (close == std::string_view::npos) {
                    end = NEVER;
                    break;
                }
                index = close + 1;
            } else {
                ++index;
            }
        }
        for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
            if (end != NEVER && *it < page_.size() && page_[*it] != '>' && marker_at(*it)) marker = true;
            end_[*it] = end;
            marker_[*it] = marker ? 1 : 0;
        }
        if (end == NEVER) return {};
        return {true, marker, end};
    }

    // The first "</section" + Unicode white space + ">" at or after from:
    // (its start, the position after its '>'). An opening tag inside a quoted
    // value of another can end earlier than it, so a failed search does not
    // end the whole search; it only marks the stretch without any closing
    // tag, which later searches skip, keeping the total work linear.
    std::optional<std::pair<std::size_t, std::size_t>> find_closing_tag(std::size_t from) {
        const std::size_t limit = no_closing_from_;
        for (std::size_t at = page_.find("</", from); at < limit; at = page_.find("</", at + 1)) {
            std::size_t index = match_section_name(at + 2);
            if (index == std::string_view::npos) continue;
            while (index < page_.size()) {
                std::size_t next = index;
                if (!is_unicode_whitespace(decode_utf8_at(page_, next))) break;
                index = next;
            }
            if (index < page_.size() && page_[index] == '>') return std::pair{at, index + 1};
        }
        no_closing_from_ = std::min(no_closing_from_, from);
        return std::nullopt;
    }

    std::string_view page_;
    UnicodeWordChars word_chars_;
    std::vector<std::uint32_t> end_;
    std::vector<std::uint8_t> marker_;
    std::vector<std::size_t> path_;
    std::size_t no_closing_from_ = std::string_view::npos;
};

bool is_amended_line(std::string_view line) { return is_prefixed_value(line, "AMENDED: "); }

}  // namespace

Result<void> validate_world_charter(std::string_view charter_text, const WorldLedger& ledger) {
    if (!has_exact_line_hygiene(charter_text))
        return new_message_error("Vantrel Engine's world charter must use its exact line grammar");
    const auto lines = split_all(charter_text, "\n");
    const std::size_t axis_count = ledger.axes.size();
    if (lines.size() < axis_count + 6) return new_message_error("Vantrel Engine's world charter is incomplete");

    constexpr std::string_view charter_prefix = "CHARTER: ";
    if (!is_prefixed_value(lines[0], charter_prefix))
        return new_message_error("Vantrel Engine contains an invalid CHARTER line");
    if (lines[0].substr(charter_prefix.size()) != ledger.world)
        return new_message_error("Vantrel Engine's charter must name the current WORLD exactly");

    TRY_VOID(check_register_signature(lines[1]));

    TRY(const auto axis_pattern, compile_pattern(CHARTER_AXIS_PATTERN));
    for (std::size_t index = 0; index < axis_count; ++index) {
        re2::StringPiece groups[3];
        if (!RE2::FullMatch(lines[index + 2], *axis_pattern, &groups[0], &groups[1], &groups[2]))
            return new_message_error("Vantrel Engine contains an invalid charter AXIS line");
        const std::string_view id = groups[0], high = groups[1], low = groups[2];
        if (id != ledger.axes[index].id || !is_single_line_value(high) || !is_single_line_value(low))
            return new_message_error("Vantrel Engine's charter AXES must match the world ledger");
    }

    TRY_VOID(check_phases(lines[axis_count + 2], ledger.phase));

    constexpr std::string_view tags_prefix = "TAGS: ";
    const std::string_view tags_line = lines[axis_count + 3];
    if (!is_prefixed_value(tags_line, tags_prefix))
        return new_message_error("Vantrel Engine contains an invalid charter TAGS line");
    TRY(const auto tags_pattern, compile_pattern(CHARTER_TAGS_PATTERN));
    if (!RE2::FullMatch(tags_line.substr(tags_prefix.size()), *tags_pattern))
        return new_message_error("Vantrel Engine's charter TAGS must define each tag's meaning");

    if (!is_prefixed_value(lines[axis_count + 4], "FIELD: "))
        return new_message_error("Vantrel Engine contains an invalid FIELD line");
    if (!is_prefixed_value(lines[axis_count + 5], "CONSEQUENCE: "))
        return new_message_error("Vantrel Engine contains an invalid CONSEQUENCE line");

    for (std::size_t index = axis_count + 6; index < lines.size(); ++index) {
        if (!is_amended_line(lines[index]))
            return new_message_error("Vantrel Engine charter changes must be appended as complete AMENDED lines");
    }
    return success();
}

Result<std::string> extract_raw_charter(std::string_view page) {
    // Positions are remembered in 32 bits; pages are bounded far below that before they get here.
    if (page.size() >= 0xFFFFFFF0u) return new_message_error("Vantrel Engine's raw charter is unavailable");
    RawCharterSearch search(page);
    const auto first = search.find(0);
    const bool second = first && search.find(first->match_end);
    if (search.failed()) return new_message_error("Vantrel Engine could not build its charter grammar");
    if (!first) return new_message_error("Vantrel Engine's raw charter is unavailable");
    if (second) return new_message_error("Vantrel Engine contains more than one raw charter");
    return std::string(page.substr(first->content_begin, first->content_end - first->content_begin));
}

Result<void> check_charter_preserved(std::string_view current_raw, std::string_view candidate_raw) {
    if (candidate_raw == current_raw) return success();
    if (candidate_raw.size() < current_raw.size() || !candidate_raw.starts_with(current_raw))
        return new_message_error("Vantrel Engine must preserve the world charter verbatim");
    if (candidate_raw[current_raw.size()] != '\n')
        return new_message_error("Vantrel Engine charter changes must append AMENDED lines");
    const std::string_view appended = candidate_raw.substr(current_raw.size() + 1);
    bool complete = !appended.empty();
    if (complete) {
        for (std::string_view line : split_all(appended, "\n")) complete = complete && is_amended_line(line);
    }
    if (!complete) return new_message_error("Vantrel Engine charter changes must append complete AMENDED lines");
    return success();
}

}  // namespace vantrel
