#include "platform/json.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/json_reader.hpp"

namespace vantrel {

Result<nlohmann::json> parse_json(std::string_view text) {
    // Most documents are read by the quick reader; the library reads the rest,
    // and words every refusal.
    if (auto plain = read_plain_json(text)) return std::move(*plain);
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
    for (;;) {
        const std::size_t stop = find_json_string_stop(text, run, false);
        out.append(text.data() + run, stop - run);
        if (stop == text.size()) break;
        out.append(escapes[static_cast<unsigned char>(text[stop])]);
        run = stop + 1;
    }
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
