#include "state/settings.hpp"

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/file_paths.hpp"
#include "platform/files.hpp"
#include "platform/json.hpp"
#include "state/atomic_write.hpp"
#include "state/diagnostics_log.hpp"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

// The record's members, in the order of the file and of the array form.
constexpr std::array<std::string_view, 3> MEMBER_NAMES = {"schema_version", "model", "recent_interactions"};

AppError settings_too_large() {
    return new_message_error("Vantrel Engine settings exceed the 1 MB safety limit");
}

AppError settings_decoding_error(std::string text) {
    return AppError::invalid_data(JsonError{std::move(text)});
}

// An unsigned 32-bit integer. The reader keeps a non-negative integer as
// unsigned and a negative one as signed ("-0" included, which is 0); anything
// fractional or written with an exponent is a float and never qualifies.
Result<std::uint32_t> read_schema_version(const nlohmann::json& value) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= UINT32_MAX)
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    if (value.is_number_integer() && value.get<std::int64_t>() == 0) return std::uint32_t{0};
    return settings_decoding_error("schema_version must be an unsigned 32-bit integer");
}

Result<std::string> read_model(const nlohmann::json& value) {
    if (!value.is_string()) return settings_decoding_error("model must be a string");
    return value.get<std::string>();
}

Result<std::vector<std::string>> read_recent_interactions(const nlohmann::json& value) {
    const AppError wrong_type = settings_decoding_error("recent_interactions must be a list of strings");
    if (!value.is_array()) return wrong_type;
    std::vector<std::string> ids;
    ids.reserve(value.size());
    for (const nlohmann::json& id : value) {
        if (!id.is_string()) return wrong_type;
        ids.push_back(id.get<std::string>());
    }
    return ids;
}

// Strict decoding: an object whose known members, when present, have their
// types (null is no value of any of them), or an array of up to three values
// in member order. A member named twice is refused by parse_json; members of
// other names are ignored; what is missing takes its value for a missing
// member.
Result<PersistedSettings> decode_settings(std::string_view text) {
    // The reader would skip a byte-order mark; the compatibility record
    // refuses one, and so does this file.
    if (starts_with_byte_order_mark(text)) return settings_decoding_error("a byte-order mark is not JSON");
    TRY(const nlohmann::json document, parse_json(text));
    std::array<const nlohmann::json*, MEMBER_NAMES.size()> values{};
    if (document.is_object()) {
        for (std::size_t i = 0; i < MEMBER_NAMES.size(); ++i) {
            const auto member = document.find(std::string(MEMBER_NAMES[i]));
            if (member != document.end()) values[i] = &*member;
        }
    } else if (document.is_array()) {
        if (document.size() > MEMBER_NAMES.size())
            return settings_decoding_error("the settings array holds more than three values");
        for (std::size_t i = 0; i < document.size(); ++i) values[i] = &document[i];
    } else {
        return settings_decoding_error("the settings must be a JSON object or array");
    }
    PersistedSettings settings{0, std::string(default_model()), {}};
    if (values[0] != nullptr) {
        TRY(settings.schema_version, read_schema_version(*values[0]));
    }
    if (values[1] != nullptr) {
        TRY(settings.model, read_model(*values[1]));
    }
    if (values[2] != nullptr) {
        TRY(settings.recent_interactions, read_recent_interactions(*values[2]));
    }
    return settings;
}

// The rules a decoded record must meet, in order; the first one broken is
// the reason the file is invalid.
Result<void> check_settings(const PersistedSettings& settings) {
    if (settings.schema_version > SETTINGS_SCHEMA)
        return new_message_error("Vantrel Engine settings were written by a newer settings schema");
    TRY_VOID(validate_model_id(settings.model));
    if (settings.schema_version == SETTINGS_SCHEMA) TRY_VOID(ensure_model_available(settings.model));
    const AppError invalid_ids =
        new_message_error("Vantrel Engine settings contain invalid recent interaction data");
    if (settings.recent_interactions.size() > MAX_RECENT_INTERACTIONS) return invalid_ids;
    for (const std::string& id : settings.recent_interactions)
        if (id.empty() || id.size() > MAX_INTERACTION_ID_BYTES) return invalid_ids;
    return success();
}

// The file form: members in order, two-space indent (so list entries sit one
// per line four spaces in, and an empty list is "[]"), no final line feed.
Result<std::string> format_settings(const PersistedSettings& settings) {
    nlohmann::ordered_json document;
    document["schema_version"] = settings.schema_version;
    document["model"] = settings.model;
    document["recent_interactions"] = settings.recent_interactions;
    try {
        // Strict: a text that is not UTF-8 cannot be written as JSON.
        return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& error) {
        return AppError::invalid_data(JsonError{error.what()});
    }
}

// Schema 0 and 1 allowed any well-formed model; one that is retired or no
// longer offered becomes the default.
Result<PersistedSettings> migrate_settings(const fs::path& settings_path, const StateGate& gate,
                                           PersistedSettings settings) {
    if (settings.model == RETIRED_MODEL || !is_allowed_model(settings.model))
        settings.model = std::string(default_model());
    settings.schema_version = SETTINGS_SCHEMA;
    TRY_VOID(write_settings(settings_path, gate, settings));
    log_diagnostic_event("settings.migrated", nlohmann::json{{"schema_version", SETTINGS_SCHEMA}});
    return settings;
}

// settings.json replaced by bytes, through the state folder opened for it.
Result<void> replace_settings_file(const fs::path& settings_path, std::string_view bytes, bool& replaced) {
    TRY(const WriteTarget target, split_write_target(settings_path));
    TRY(const OpenFolder folder, open_state_folder(target.folder, MissingFolders::Create));
    return write_file_atomically(folder, target.name, bytes, replaced);
}

Result<void> replace_settings_file(const fs::path& settings_path, std::string_view bytes) {
    bool replaced = false;
    return replace_settings_file(settings_path, bytes, replaced);
}

// settings.json renamed to name in its folder, never over an existing entry.
Result<void> rename_in_state_folder(const fs::path& settings_path, const fs::path& folder,
                                    std::string_view name) {
    TRY(const OpenFolder state_folder, open_state_folder(folder, MissingFolders::Fail));
    const auto settings_name = final_name(settings_path);
    return rename_without_replacing(state_folder, settings_name.value_or(""), state_folder, name);
}

std::string set_aside_name(std::int64_t milliseconds) {
    return "settings.corrupt." + std::to_string(milliseconds) + ".json";
}

// Moves the invalid file to the set-aside name of now's millisecond. Never
// over an existing entry: a name taken by an earlier repair in the same
// millisecond, or before the clock stepped back, would lose its bytes, so a
// taken name moves on to the next millisecond.
Result<void> move_settings_aside(const fs::path& settings_path, const fs::path& folder, const StateGate& gate,
                                 const AppError& reason, UtcTime now) {
    // floor: a clock before 1970 gives the millisecond that began earlier.
    std::int64_t milliseconds = std::chrono::floor<std::chrono::milliseconds>(now).time_since_epoch().count();
    for (;; ++milliseconds) {
        TRY_VOID(ensure_state_writable(gate));
        const auto moved = rename_in_state_folder(settings_path, folder, set_aside_name(milliseconds));
        if (moved.ok()) return success();
        if (is_file_error(moved.error(), std::errc::file_exists)) continue;
        if (const IoError* error = moved.error().io_error()) return settings_preserve_error(reason, *error);
        return moved.error();
    }
}

// What the disk holds when this stops, by a failure or by the process dying:
//   - before the move: settings.json as it was.
//   - after the move: the invalid bytes under the set-aside name and no
//     settings.json (a later start loads the defaults without writing).
//   - after the write: the set-aside file and settings.json with the defaults.
Result<PersistedSettings> set_aside_settings(const fs::path& settings_path, const StateGate& gate,
                                             const AppError& reason, UtcTime now) {
    const auto folder = parent_folder(settings_path);
    if (!folder) return new_message_error("Vantrel Engine settings have no parent folder");
    TRY_VOID(ensure_state_writable(gate));
    TRY_VOID(open_state_folder(*folder, MissingFolders::Create));
    TRY_VOID(move_settings_aside(settings_path, *folder, gate, reason, now));
    TRY_VOID(write_settings(settings_path, gate, default_settings()));
    return default_settings();
}

// The bytes of settings.json, none when it does not exist, or a file above
// the bound as the reason it is invalid.
struct SettingsFile {
    std::optional<std::string> bytes;
    bool too_large = false;
};

// Bounded on the size the metadata reports and again on the bytes read,
// since the file may grow in between.
Result<SettingsFile> read_settings_file(const fs::path& settings_path) {
    const auto status = file_status(settings_path, Links::Follow);
    if (!status.ok()) {
        if (is_not_found(status.error())) return SettingsFile{};
        return status.error();
    }
    if (status->size > SETTINGS_RECORD_LIMIT) return SettingsFile{std::nullopt, true};
    auto read = read_regular_file(settings_path, SETTINGS_RECORD_LIMIT, Links::Follow);
    if (!read.ok()) {
        if (is_not_found(read.error())) return SettingsFile{};
        return std::move(read).error();
    }
    if (read->too_large) return SettingsFile{std::nullopt, true};
    return SettingsFile{std::move(read->bytes), false};
}

}  // namespace

PersistedSettings default_settings() { return PersistedSettings{}; }

Result<PersistedSettings> load_settings(const fs::path& settings_path, const StateGate& gate, UtcTime now) {
    TRY(const SettingsFile file, read_settings_file(settings_path));
    if (file.too_large) return set_aside_settings(settings_path, gate, settings_too_large(), now);
    if (!file.bytes) return default_settings();

    auto settings = decode_settings(*file.bytes);
    if (!settings.ok()) return set_aside_settings(settings_path, gate, settings.error(), now);
    const auto checked = check_settings(*settings);
    if (!checked.ok()) return set_aside_settings(settings_path, gate, checked.error(), now);

    if (settings->schema_version == SETTINGS_SCHEMA) return settings;
    return migrate_settings(settings_path, gate, std::move(*settings));
}

Result<void> write_settings(const fs::path& settings_path, const StateGate& gate,
                            const PersistedSettings& settings) {
    bool replaced = false;
    return write_settings(settings_path, gate, settings, replaced);
}

Result<void> write_settings(const fs::path& settings_path, const StateGate& gate,
                            const PersistedSettings& settings, bool& replaced) {
    replaced = false;
    TRY_VOID(ensure_state_writable(gate));
    TRY(const std::string bytes, format_settings(settings));
    return replace_settings_file(settings_path, bytes, replaced);
}

Result<void> restore_settings_file(const fs::path& settings_path, const StateGate& gate,
                                   const std::optional<std::string>& previous) {
    TRY_VOID(ensure_state_writable(gate));
    if (previous) return replace_settings_file(settings_path, *previous);
    TRY(const WriteTarget target, split_write_target(settings_path));
    // A missing folder holds no settings.json either.
    auto folder = open_state_folder(target.folder, MissingFolders::Fail);
    if (!folder.ok()) {
        if (is_not_found(folder.error())) return success();
        return std::move(folder).error();
    }
    const auto removed = folder->remove_file(target.name);
    if (!removed.ok() && !is_not_found(removed.error())) return removed;
    return success();
}

Result<std::optional<std::string>> read_settings_for_rollback(const fs::path& settings_path) {
    TRY(SettingsFile previous, read_settings_file(settings_path));
    // A previous file too large to read back could not be restored, so the
    // write that might need it is not begun.
    if (previous.too_large) return settings_too_large();
    return std::move(previous.bytes);
}

Result<void> save_settings(const fs::path& settings_path, const StateGate& gate,
                           const PersistedSettings& settings) {
    TRY(const std::optional<std::string> previous, read_settings_for_rollback(settings_path));
    bool replaced = false;
    auto written = write_settings(settings_path, gate, settings, replaced);
    if (written.ok()) return success();
    // A write that failed before its rename left settings.json as it was:
    // there is nothing to put back, and on a full or read-only disk a
    // rewrite would only fail in its turn and hide the real failure.
    if (!replaced) return written;
    const auto restored = restore_settings_file(settings_path, gate, previous);
    if (restored.ok()) return written;
    std::string text;
    format_app_error(written.error(), text);
    text += SETTINGS_ROLLBACK_JOINER;
    format_app_error(restored.error(), text);
    return AppError::local_state(std::move(text));
}

AppError settings_preserve_error(const AppError& reason, const IoError& error) {
    std::string text = "Could not preserve invalid Vantrel Engine settings (";
    format_app_error(reason, text);
    text += "): ";
    text += error.text;
    return new_message_error(text);
}

}  // namespace vantrel
