#include "platform/json.hpp"

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace vantrel {

Result<nlohmann::json> parse_json(std::string_view text) {
    // nlohmann keeps the last of two equal keys silently; a document that says
    // two things under one name is refused instead of guessed at.
    std::vector<std::set<std::string>> open_objects;
    std::string duplicate_key;
    const auto watch_keys = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        switch (event) {
            case nlohmann::json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case nlohmann::json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case nlohmann::json::parse_event_t::key:
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second &&
                    duplicate_key.empty())
                    duplicate_key = parsed.get<std::string>();
                break;
            default:
                break;
        }
        return true;
    };
    try {
        nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), watch_keys);
        if (!duplicate_key.empty())
            return AppError::invalid_data(
                JsonError{"duplicate key \"" + duplicate_key + "\" in a JSON object"});
        return value;
    } catch (const nlohmann::json::exception& error) {
        return AppError::invalid_data(JsonError{error.what()});
    }
}

std::string json_quoted(std::string_view text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_json_string(std::string& out, std::string_view text) {
    const JsonStringEscapes& escapes = json_string_escapes();
    out += '"';
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // Eight bytes at a time past those that need no escape: none below
        // 0x20 (a byte of the word minus 0x20 borrows), no quote and no
        // backslash (a byte of the word xor theirs is zero).
        if (text.size() - i >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + i, sizeof word);
            constexpr std::uint64_t ONES = 0x0101010101010101u;
            constexpr std::uint64_t HIGHS = 0x8080808080808080u;
            const auto has_zero = [](std::uint64_t x) { return (x - ONES) & ~x & HIGHS; };
            const std::uint64_t control = (word - ONES * 0x20) & ~word & HIGHS;
            if ((control | has_zero(word ^ (ONES * '"')) | has_zero(word ^ (ONES * '\\'))) == 0) {
                i += 8;
                continue;
            }
        }
        const std::string_view escape = escapes[static_cast<unsigned char>(text[i])];
        if (!escape.empty()) {
            out.append(text.data() + run, i - run).append(escape);
            run = i + 1;
        }
        ++i;
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

const nlohmann::json* find_json_pointer(const nlohmann::json& document, std::string_view pointer) {
    try {
        const nlohmann::json::json_pointer path{std::string(pointer)};
        if (!document.contains(path)) return nullptr;
        return &document.at(path);
    } catch (const nlohmann::json::exception&) {
        // A malformed pointer (no leading slash, a bad "~" escape) names nothing.
        return nullptr;
    }
}

}  // namespace vantrel
