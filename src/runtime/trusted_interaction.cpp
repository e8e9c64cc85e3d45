#include "runtime/trusted_interaction.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "platform/crypto.hpp"
#include "world_page/display_page.hpp"
#include "world_page/text.hpp"
#include "world_page/title_page.hpp"

namespace vantrel {

namespace {

// The control that started the interaction, and the one field of its form,
// as the canonical record names them.
struct InteractionControl {
    std::string_view page_kind;
    std::string_view target_id;
    std::string_view target_text;
    std::string_view form_id;
    std::string_view field_id;
};

constexpr InteractionControl IGNITE_CONTROL{"title", "ignite-submit", "Ignite", "world-form", "world"};
constexpr InteractionControl ADVANCE_CONTROL{"world", "advance-button", "Advance", "simulation-form",
                                             "simulation-input"};
constexpr InteractionControl INTERVENE_CONTROL{"world", "simulation-submit", "Submit", "simulation-form",
                                               "simulation-input"};

// Checked ids and revision, and the time of validation, for the record.
struct InteractionStamp {
    std::string interaction_id;
    std::string base_revision;
    std::string timestamp;
};

// nlohmann::json keeps object members in the byte order of their keys, which
// is the order the record is written in.
CanonicalInteraction build_canonical_interaction(const InteractionControl& control, InteractionStamp stamp,
                                                 std::string value) {
    nlohmann::json field = {
        {"name", "world"}, {"id", control.field_id}, {"type", "text"}, {"value", std::move(value)}};
    nlohmann::json form = {{"tag", "form"},
                           {"id", control.form_id},
                           {"attributes", {{"id", control.form_id}}},
                           {"fields", nlohmann::json::array({std::move(field)})}};
    return CanonicalInteraction{nlohmann::json{
        {"kind", "submit"},
        {"page_kind", control.page_kind},
        {"interaction_id", std::move(stamp.interaction_id)},
        {"base_revision", std::move(stamp.base_revision)},
        {"timestamp", std::move(stamp.timestamp)},
        {"target", {{"tag", "button"}, {"id", control.target_id}, {"text", control.target_text}}},
        {"form", std::move(form)},
    }};
}

// 32 hexadecimal digits, in either case, with hyphens exactly where listed.
bool is_uuid_digits(std::string_view text, std::initializer_list<std::size_t> hyphens) {
    if (text.size() != 32 + hyphens.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = std::find(hyphens.begin(), hyphens.end(), i) != hyphens.end();
        if (hyphen ? text[i] != '-' : !is_ascii_hex_digit(text[i])) return false;
    }
    return true;
}

// Whether the text reads as a UUID in one of its four usual written forms:
// 32 digits, hyphenated, hyphenated in braces, or hyphenated after the URN
// prefix (the URN form is never undashed).
bool reads_as_uuid(std::string_view text) {
    constexpr std::string_view urn_prefix = "urn:uuid:";
    const std::initializer_list<std::size_t> hyphens = {8, 13, 18, 23};
    if (text.starts_with(urn_prefix)) return is_uuid_digits(text.substr(urn_prefix.size()), hyphens);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        return is_uuid_digits(text.substr(1, 36), hyphens);
    return is_uuid_digits(text, {}) || is_uuid_digits(text, hyphens);
}

// A string member of the interaction object, or none when it is missing or
// not a string.
const std::string* string_member(const nlohmann::json& interaction, const char* key) {
    const auto found = interaction.find(key);
    if (found == interaction.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

bool is_line_break_or_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

std::string with_label(std::string_view before, std::string_view label, std::string_view after) {
    std::string text(before);
    text.append(label).append(after);
    return text;
}

Result<CanonicalInteraction> validate_ignition(const nlohmann::json& interaction, const std::string& kind,
                                               const std::string& page_kind, InteractionStamp stamp) {
    TRY_VOID(check_envelope_keys(interaction, IGNITE_KEYS));
    if (kind != "ignite" || page_kind != "title")
        return new_message_error("Vantrel Engine's opening page accepts only its trusted ignition");
    const std::string* world = string_member(interaction, "world");
    if (world == nullptr)
        return new_message_error("Vantrel Engine ignition requires a valid world description");
    TRY(std::string value, validate_trusted_text(*world, "ignition"));
    return build_canonical_interaction(IGNITE_CONTROL, std::move(stamp), std::move(value));
}

Result<CanonicalInteraction> validate_world_control(const nlohmann::json& interaction,
                                                    const std::string& kind, const std::string& page_kind,
                                                    InteractionStamp stamp) {
    if (page_kind != "world")
        return new_message_error("Vantrel Engine's current world accepts only trusted simulation controls");
    if (kind == "advance") {
        TRY_VOID(check_envelope_keys(interaction, ADVANCE_KEYS));
        return build_canonical_interaction(ADVANCE_CONTROL, std::move(stamp), "advance");
    }
    if (kind == "intervene") {
        TRY_VOID(check_envelope_keys(interaction, INTERVENE_KEYS));
        const std::string* text = string_member(interaction, "text");
        if (text == nullptr) return new_message_error("Vantrel Engine requires trusted input");
        TRY(std::string value, validate_trusted_text(*text, "input"));
        return build_canonical_interaction(INTERVENE_CONTROL, std::move(stamp), std::move(value));
    }
    return new_message_error("Vantrel Engine's current world accepts only trusted input or Advance");
}

}  // namespace

const std::string& CanonicalInteraction::interaction_id() const {
    return record["interaction_id"].get_ref<const std::string&>();
}

Result<CanonicalInteraction> validate_trusted_interaction(const nlohmann::json& interaction,
                                                          std::string_view page, std::string_view revision) {
    return validate_trusted_interaction_at(interaction, page, revision, utc_now());
}

Result<CanonicalInteraction> validate_trusted_interaction_at(const nlohmann::json& interaction,
                                                             std::string_view page, std::string_view revision,
                                                             UtcTime now) {
    TRY_VOID(check_display_page(page));
    if (!interaction.is_object())
        return new_message_error("Vantrel Engine received an invalid trusted interaction");
    const std::string* kind = string_member(interaction, "kind");
    if (kind == nullptr) return new_message_error("Vantrel Engine interaction is missing its kind");
    const std::string* page_kind = string_member(interaction, "page_kind");
    if (page_kind == nullptr) return new_message_error("Vantrel Engine interaction is missing its page");
    InteractionStamp stamp;
    TRY(stamp.interaction_id, check_interaction_id(interaction));
    TRY(stamp.base_revision, check_base_revision(interaction, revision));
    stamp.timestamp = format_rfc3339_utc(now, UtcSuffix::NumericOffset);
    if (page == TITLE_PAGE_HTML) return validate_ignition(interaction, *kind, *page_kind, std::move(stamp));
    return validate_world_control(interaction, *kind, *page_kind, std::move(stamp));
}

Result<std::string> check_interaction_id(const nlohmann::json& interaction) {
    const std::string* id = string_member(interaction, "interaction_id");
    if (id == nullptr) return new_message_error("Vantrel Engine interaction requires a UUID");
    if (!reads_as_uuid(*id)) return new_message_error("Vantrel Engine interaction requires a valid UUID");
    // The lowercase hyphenated form of a version 4 UUID of the RFC 4122
    // variant, and only that form.
    if (!is_uuid_v4(*id))
        return new_message_error("Vantrel Engine interaction requires a canonical random UUID");
    return *id;
}

Result<std::string> check_base_revision(const nlohmann::json& interaction, std::string_view revision) {
    const std::string* base = string_member(interaction, "base_revision");
    if (base == nullptr) return new_message_error("Vantrel Engine interaction requires a revision");
    if (*base != revision) return new_message_error(REVISION_CHANGED);
    return *base;
}

Result<std::string> validate_trusted_text(std::string_view text, std::string_view label) {
    for (std::size_t index = 0; index < text.size();) {
        if (is_line_break_or_control(decode_utf8_at(text, index)))
            return AppError::message(with_label("Vantrel Engine ", label, " must be a single line of text"));
    }
    const std::string_view trimmed = trim_unicode_whitespace(text);
    if (trimmed.empty() || trimmed.size() > 8192 || count_scalar_values(trimmed) > 2000)
        return AppError::message(with_label("Vantrel Engine ", label, " is outside the trusted text limit"));
    return std::string(trimmed);
}

Result<void> check_envelope_keys(const nlohmann::json& interaction, std::span<const std::string_view> keys) {
    const bool exact = interaction.is_object() && interaction.size() == keys.size() &&
                       std::all_of(keys.begin(), keys.end(),
                                   [&](std::string_view key) { return interaction.contains(key); });
    if (!exact) return new_message_error("Vantrel Engine received an invalid trusted interaction envelope");
    return success();
}

std::string hash_page_revision(std::string_view page) { return page_revision(page); }

void remember_interaction_id(PersistedSettings& settings, std::optional<std::string_view> interaction_id) {
    if (!interaction_id || interaction_id->empty() || interaction_id->size() > MAX_INTERACTION_ID_BYTES)
        return;
    auto& recent = settings.recent_interactions;
    recent.emplace_back(*interaction_id);
    if (recent.size() > MAX_RECENT_INTERACTIONS)
        recent.erase(recent.begin(), recent.end() - static_cast<std::ptrdiff_t>(MAX_RECENT_INTERACTIONS));
}

}  // namespace vantrel
