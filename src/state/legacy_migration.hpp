#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "state/state_roots.hpp"

// Moving the legacy layout (settings.json and World directly in the state
// root) into the isolated state folder. The legacy files are never changed or
// deleted: a verified backup copy is made inside a private staging folder
// beside state_dir, the new layout is built there from that backup with the
// initial compatibility record, and the whole folder is published under
// state_dir's name in one rename that never replaces anything. Any failure
// erases the staging folder, so the next start can try again.
namespace vantrel {

// The name of a staging folder begins with this; a UUID follows.
inline constexpr std::string_view MIGRATION_STAGING_PREFIX = ".state-v2.migration.";

// Start-up, right after the state roots are resolved and before the gate is
// opened. Does nothing when state_dir exists with its compatibility record or
// when there is no legacy data; refuses (read-only) state_dir without its
// record, links where the state belongs, and legacy data a newer build wrote.
// A state_dir without its record that holds nothing, or only regular files
// named as the record's temporary file, is what a first start killed before
// publishing its record leaves: it is removed, and the start goes on as on a
// machine without it.
Result<void> migrate_legacy_state(const StateRoots& roots);

// Fills the staging folder (backup, verification, working copy, initial
// record) and publishes it as roots.state_dir. The caller erases the staging
// folder when this fails.
Result<void> stage_legacy_migration(const std::filesystem::path& staging, const StateRoots& roots);

// Copies one regular file to a destination that must not exist yet, creating
// the destination's folder chain; the copy is forced to disk. A folder, link,
// FIFO, socket or device is refused as a non-regular file. The destination
// lies below root, the state root, from which its folders are opened without
// following a link ("the isolated state folder is a symbolic link" when one
// is met).
Result<void> copy_state_file(const std::filesystem::path& root, const std::filesystem::path& source,
                             const std::filesystem::path& destination);
// Copies a real folder and everything below it, names in byte order, into a
// destination folder below root that must not exist yet. A link anywhere is
// refused.
Result<void> copy_state_tree(const std::filesystem::path& root, const std::filesystem::path& source,
                             const std::filesystem::path& destination);
// Whether the copy still holds exactly the source's bytes; any difference is
// the "changed while its migration backup was being made" error.
Result<void> verify_state_file(const std::filesystem::path& source, const std::filesystem::path& copy);
// Whether the copy folder still matches the source folder name by name, kind
// by kind and byte by byte.
Result<void> verify_state_tree(const std::filesystem::path& source, const std::filesystem::path& copy);
// Lists the whole tree and reads every entry's metadata, writing nothing: it
// proves that the tree can be read before the next step relies on it.
Result<void> walk_state_tree(const std::filesystem::path& folder);

// Erases every staging folder an earlier failed start left in root (the
// prefix followed by a UUID in any of its written forms, either letter case).
Result<void> remove_stale_migration_staging(const std::filesystem::path& root);
// Erases one staging folder; a missing one is fine, anything but a real
// folder is refused.
Result<void> erase_migration_staging(const std::filesystem::path& staging);

}  // namespace vantrel
