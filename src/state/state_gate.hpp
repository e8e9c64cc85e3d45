#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/files.hpp"

// The compatibility record of local state (state-metadata.json) and the write
// gate built on it. A newer build may change the formats on disk; this build
// must then stop before it reads or writes anything it might misunderstand.
// So at start-up the state is inspected without changing it, and every later
// local write (credential-store writes included) first re-reads and re-checks
// the record from disk.
namespace vantrel {

// The largest files the gate and its pre-flight inspections read.
inline constexpr std::uint64_t STATE_METADATA_LIMIT = 65'536;
inline constexpr std::uint64_t SETTINGS_RECORD_LIMIT = 1'048'576;
inline constexpr std::uint64_t WORLD_INDEX_LIMIT = 4'194'304;

inline constexpr std::string_view STATE_METADATA_NAME = "state-metadata.json";
inline constexpr std::string_view STATE_FORMAT = "vantrel-engine-state";
inline constexpr std::string_view WORLD_FORMAT = "vantrel-engine-world-html";
// The newest schemas this build reads and writes.
inline constexpr std::uint64_t STATE_SCHEMA = 1;
inline constexpr std::uint64_t WORLD_SCHEMA = 2;
inline constexpr std::uint64_t SETTINGS_SCHEMA = 2;

// The compatibility record, its members in the order of the file.
struct StateMetadata {
    std::string state_format;
    std::uint64_t state_schema = 0;
    std::string world_format;
    std::uint64_t world_schema = 0;
    std::uint64_t settings_schema = 0;
    // The oldest reader build allowed to open the state; it only ever grows.
    std::uint64_t minimum_reader_build = 0;

    friend bool operator==(const StateMetadata&, const StateMetadata&) = default;
};

// The gate context, copied into every writer: where the record is and which
// reader build this executable is.
struct StateGate {
    std::filesystem::path metadata_path;
    std::uint64_t reader_build = 0;
};

// The refusal of the gate and of the pre-flight inspections: a LocalState
// error saying that nothing was changed, with reason inserted into its frame.
AppError read_only_stop(std::string_view reason);

// A decimal number as the gate reads one from text: an optional "+", then
// ASCII digits only, without overflow. None otherwise (also for "" and "+").
std::optional<std::uint64_t> read_decimal_number(std::string_view text);

// The reader build named by an application configuration document at
// READER_BUILD_POINTER: text holding a decimal number above 0. A document that
// is not JSON is an InvalidData error; anything else wrong is the LocalState
// error "Vantrel Engine's compiled reader build identity is unavailable".
Result<std::uint64_t> read_reader_build(std::string_view configuration);
// The reader build of this executable, from the compiled-in configuration.
Result<std::uint64_t> compiled_reader_build();

// Start-up, before any write: inspects the state folder (the settings path's
// parent), the settings record, the world folder and the compatibility record
// without changing anything, and answers the gate or the first refusal.
Result<StateGate> open_state_gate(const std::filesystem::path& settings_path,
                                  const std::filesystem::path& world_path);

// Start-up, right after open_state_gate: publishes the initial record when
// there is none, else checks the one there (also when another writer
// published it first).
Result<void> ensure_state_metadata(const StateGate& gate);

// Called immediately before every local write or removal: reads the record
// from disk (there is no cache) and checks it against this build. An
// unreadable record is refused with "Vantrel Engine cannot write local state
// because its compatibility record is unavailable: {error}".
Result<StateMetadata> ensure_state_writable(const StateGate& gate);

// Stamps the record with this build's formats and schemas and the larger of
// the stored minimum reader build and this build's; writes nothing when the
// stored record already says exactly that.
Result<void> record_state_compatibility(const StateGate& gate);

// The record of a fresh state: both formats, every number 0.
StateMetadata make_initial_state_metadata();

// Creates the record at target, never replacing an existing one: the file
// form is written to a temporary file beside it and published with a hard
// link, which fails (EEXIST) when target exists. Target's folder is opened
// (made when missing) as open_state_folder does.
Result<void> publish_state_metadata(const std::filesystem::path& target, const StateMetadata& record);
// The same in an open folder, under name: for a folder reached from an anchor
// of its own (the migration's staging folder, from the state root).
Result<void> publish_state_metadata(const OpenFolder& folder, std::string_view name,
                                    const StateMetadata& record);

// The state folder (the folder of the settings and compatibility records and
// the log) opened for one change, from itself as the anchor: a link in its
// place is refused with the stop "the state folder is a symbolic link", the
// sentence the gate gives at start-up, and nothing is written. With
// MissingFolders::Create a missing folder is made first.
Result<OpenFolder> open_state_folder(const std::filesystem::path& state_folder, MissingFolders missing);

// The state root (the folder holding the state folder, its lock file and the
// migration's staging folders) opened for one change, from itself as the
// anchor: a link in its place is refused with the stop "the legacy state
// folder is a symbolic link", the sentence the migration gives at start-up.
Result<OpenFolder> open_state_root(const std::filesystem::path& root, MissingFolders missing);

// Reads a record strictly: a regular file of at most STATE_METADATA_LIMIT
// bytes holding a JSON object with each of the six members exactly once and
// no other member (or an array of the six values in member order), numbers
// non-negative integers of 64 bits. A failed read of the file is a
// Filesystem error; everything else is a read-only stop.
Result<StateMetadata> read_state_metadata(const std::filesystem::path& path);

// Whether this build may use state described by the record.
Result<void> check_state_metadata(const StateMetadata& record, std::uint64_t reader_build);

// The pre-flight inspections, shared by the gate and the legacy migration.
//
// A link in place of the path is refused ("the {label} is a symbolic link");
// a missing path is fine.
Result<void> refuse_symlinked_state_path(const std::filesystem::path& path, std::string_view label);
// A settings record that is not a regular file, is too large to inspect or
// declares a newer settings schema is refused; a missing one is fine.
Result<void> inspect_settings_record(const std::filesystem::path& settings_path);
// The world's index.html and VantrelEngine/index.html: each one present must
// be a regular file, small enough, UTF-8, and must not declare a newer world
// schema on its html element.
Result<void> inspect_persisted_world(const std::filesystem::path& world_path);

}  // namespace vantrel
