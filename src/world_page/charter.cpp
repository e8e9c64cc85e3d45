#include "world_page/charter.hpp"

#include <re2/re2.h>
#include <optional>
#include <vector>

#include "html/tokenizer.hpp"
#include "html/tokenizer_input.hpp"
#include "world_page/fixed_pattern.hpp"
#include "world_page/page_tokens.hpp"
#include "world_page/text.hpp"

namespace vantrel {
namespace {

constexpr std::string_view CHARTER_AXIS_PATTERN = "^AXIS ([a-z][a-z0-9_]*) \u2014 high: (.+); low: (.+)$";
constexpr std::string_view CHARTER_TAGS_PATTERN = R"(^[^(),]+ \([^()]+\)(?:, [^(),]+ \([^()]+\))*$)";
constexpr std::string_view CHARTER_GRAMMAR_FAILURE = "Vantrel Engine could not build its charter grammar";

// A line that is a fixed prefix followed by a single-line value.
bool is_prefixed_value(std::string_view line, std::string_view prefix) {
    return line.starts_with(prefix) && is_single_line_value(line.substr(prefix.size()));
}

Result<void> check_register_signature(std::string_view line) {
    const auto refuse = [] {
        return new_message_error("Vantrel Engine contains an invalid REGISTER or SIGNATURE line");
    };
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
        if (!parts || !is_single_line_value(parts->first) || !is_single_line_value(parts->second))
            return invalid();
        if (parts->first == current_phase) governs = true;
    }
    if (items.size() < 2 || !is_single_line_value(items.front()) || !governs)
        return new_message_error("Vantrel Engine's PHASES must govern the current PHASE");
    return success();
}

bool is_amended_line(std::string_view line) { return is_prefixed_value(line, "AMENDED: "); }

}  // namespace

Result<void> validate_world_charter(std::string_view charter_text, const WorldLedger& ledger) {
    if (!has_exact_line_hygiene(charter_text))
        return new_message_error("Vantrel Engine's world charter must use its exact line grammar");
    const auto lines = split_all(charter_text, "\n");
    const std::size_t axis_count = ledger.axes.size();
    if (lines.size() < axis_count + 6)
        return new_message_error("Vantrel Engine's world charter is incomplete");

    constexpr std::string_view charter_prefix = "CHARTER: ";
    if (!is_prefixed_value(lines[0], charter_prefix))
        return new_message_error("Vantrel Engine contains an invalid CHARTER line");
    if (lines[0].substr(charter_prefix.size()) != ledger.world)
        return new_message_error("Vantrel Engine's charter must name the current WORLD exactly");

    TRY_VOID(check_register_signature(lines[1]));

    TRY(const RE2* axis_pattern, fixed_pattern<CHARTER_AXIS_PATTERN>(CHARTER_GRAMMAR_FAILURE));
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
    TRY(const RE2* tags_pattern, fixed_pattern<CHARTER_TAGS_PATTERN>(CHARTER_GRAMMAR_FAILURE));
    if (!RE2::FullMatch(tags_line.substr(tags_prefix.size()), *tags_pattern))
        return new_message_error("Vantrel Engine's charter TAGS must define each tag's meaning");

    if (!is_prefixed_value(lines[axis_count + 4], "FIELD: "))
        return new_message_error("Vantrel Engine contains an invalid FIELD line");
    if (!is_prefixed_value(lines[axis_count + 5], "CONSEQUENCE: "))
        return new_message_error("Vantrel Engine contains an invalid CONSEQUENCE line");

    for (std::size_t index = axis_count + 6; index < lines.size(); ++index) {
        if (!is_amended_line(lines[index]))
            return new_message_error(
                "Vantrel Engine charter changes must be appended as complete AMENDED lines");
    }
    return success();
}

// --- The raw charter cut-out -------------------------------------------------
//
// A tag written inside a comment, an attribute value or the text of a style,
// title or textarea element is no tag, so a copy of the charter there (a decoy
// in a CSS comment, say) is neither taken nor counted.

html::SinkAnswer RawCharterSink::process_token(html::Tokenizer& tokenizer, const html::Token& token) {
    if (token.type == html::TokenType::StartTag) {
        const html::TagToken& tag = *token.tag;
        if (!open_ && std::string_view(tag.name) == "section" &&
            tag_has_attribute(tag, "data-vantrel-charter"))
            open_ = token.end;
        return read_text_content(tag.name);
    }
    if (token.type == html::TokenType::EndTag && open_ && std::string_view(token.tag->name) == "section") {
        if (!first)
            first = Section{*open_, token.begin, tokenizer.reads_input_in_place()};
        else
            second = true;
        open_.reset();
    }
    return html::SinkAnswer::Continue;
}

Result<std::string> extract_raw_charter(std::string_view page) {
    RawCharterSink sink;
    html::Tokenizer tokenizer(page);
    tokenizer.run(sink);
    return cut_raw_charter(page, sink);
}

Result<std::string> cut_raw_charter(std::string_view page, const RawCharterSink& sink) {
    if (!sink.first) return new_message_error("Vantrel Engine's raw charter is unavailable");
    if (sink.second) return new_message_error("Vantrel Engine contains more than one raw charter");
    // Cut from the page itself, so the comparison sees every byte as the model wrote it.
    const auto byte_offset = [&](std::size_t stream_offset) {
        return sink.first->byte_offsets ? stream_offset : html::input_byte_offset(page, stream_offset);
    };
    const std::size_t begin = byte_offset(sink.first->content_begin);
    const std::size_t end = byte_offset(sink.first->content_end);
    return std::string(page.substr(begin, end - begin));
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
    if (!complete)
        return new_message_error("Vantrel Engine charter changes must append complete AMENDED lines");
    return success();
}

}  // namespace vantrel
