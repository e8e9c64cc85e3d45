#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"
#include "base/result.hpp"
#include "base/utc_time.hpp"
#include "gateway/rules/models.hpp"
#include "state/state_gate.hpp"

// settings.json beside the compatibility record: the chosen model and the
// identifiers of the most recently applied interactions. It is loaded once at
// start-up, where a damaged file is set aside under a new name and replaced
// by defaults rather than stopping the program, and files of the two older
// schemas are migrated. Later the runtime rewrites the whole file. Nothing
// here takes a lock: the callers run under the runtime's own.
//
// default_model() (the model of new settings) is the one of the offered-model
// rules, included above.
namespace vantrel {

// The identifier that older schemas may hold and migration replaces.
inline constexpr std::string_view RETIRED_MODEL = "mistral/mistral-large-3";
inline constexpr std::size_t MAX_RECENT_INTERACTIONS = 100;
inline constexpr std::size_t MAX_INTERACTION_ID_BYTES = 256;
// Joins a failed write's error and its failed rollback's: "{error}; settings
// rollback also failed: {rollback error}".
inline constexpr std::string_view SETTINGS_ROLLBACK_JOINER = "; settings rollback also failed: ";

// The record of settings.json, its members in the order of the file. A
// record built without values is default_settings(). (A member missing from
// the file reads as schema 0, the default model, no recent interactions.)
struct PersistedSettings {
    // SETTINGS_SCHEMA (2) is current; 0 and 1 are migrated when loaded.
    std::uint32_t schema_version = SETTINGS_SCHEMA;
    std::string model = std::string(default_model());
    // Oldest first, at most MAX_RECENT_INTERACTIONS, each 1 to
    // MAX_INTERACTION_ID_BYTES bytes.
    std::vector<std::string> recent_interactions;

    friend bool operator==(const PersistedSettings&, const PersistedSettings&) = default;
};

// Schema 2, the default model, no recent interactions.
PersistedSettings default_settings();

// Start-up only. A missing file gives the defaults and writes nothing; a
// valid file of schema 2 is returned as it is; a valid file of schema 0 or 1
// is migrated, written and logged ("settings.migrated"); an invalid one
// (too large, undecodable, or breaking a rule) is moved aside to
// "settings.corrupt.{milliseconds}.json", taken from now, never replacing
// an earlier one, and the defaults are written. Any other failure (a read
// error other than "not found", the gate's refusal, a failed move or write)
// is returned.
Result<PersistedSettings> load_settings(const std::filesystem::path& settings_path, const StateGate& gate,
                                        UtcTime now = utc_now());

// The gate, then an atomic replace of the whole file with the record: its
// three members in order, a two-space indent, no final line feed. The caller
// rolls back with restore_settings_file when it needs to.
Result<void> write_settings(const std::filesystem::path& settings_path, const StateGate& gate,
                            const PersistedSettings& settings);
// The same, telling also whether settings.json now holds the new record,
// which a failure can leave true (only the folder's fsync after the rename
// failed): a caller that rolls back restores the file only then.
Result<void> write_settings(const std::filesystem::path& settings_path, const StateGate& gate,
                            const PersistedSettings& settings, bool& replaced);

// The gate, then settings.json back to previous: those exact bytes written
// atomically, or, with none, the file removed (a missing file is fine).
Result<void> restore_settings_file(const std::filesystem::path& settings_path, const StateGate& gate,
                                   const std::optional<std::string>& previous);

// The bytes settings.json holds now, none when there is no file: what a
// caller writes back with restore_settings_file when the write that replaces
// them must be undone. Bounded like every read of settings.json; a larger
// file could not be restored, so it is the error "Vantrel Engine settings
// exceed the 1 MB safety limit". Any other read error is returned as it is.
Result<std::optional<std::string>> read_settings_for_rollback(const std::filesystem::path& settings_path);

// write_settings that puts the previous file back when it fails after
// replacing it. The previous file is read first, bounded like every read of
// settings.json; a failed read or a file above the bound returns an error and
// writes nothing. A write that fails before settings.json was replaced
// returns its error alone, the file untouched. A failed rollback is reported
// together with the write's error as one LocalState error joined by
// SETTINGS_ROLLBACK_JOINER.
Result<void> save_settings(const std::filesystem::path& settings_path, const StateGate& gate,
                           const PersistedSettings& settings);

// The Message error of a failed move aside: "Could not preserve invalid
// Vantrel Engine settings ({reason}): {error}", reason being the display text
// of what made the file invalid and error the I/O error's text.
AppError settings_preserve_error(const AppError& reason, const IoError& error);

}  // namespace vantrel
