#include "state/legacy_migration.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "platform/crypto.hpp"
#include "platform/file_paths.hpp"
#include "platform/files.hpp"
#include "state/atomic_write.hpp"
#include "state/state_gate.hpp"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

// Copies and comparisons move at most this many bytes per call.
constexpr std::size_t COPY_CHUNK = 65'536;

AppError legacy_changed() {
    return AppError::local_state(
        "Legacy Vantrel Engine state changed while its migration backup was being made; "
        "the isolated state was not published");
}

AppError legacy_changed_type() {
    return AppError::local_state(
        "Legacy Vantrel Engine state changed type during migration; the isolated state was not published");
}

AppError state_appeared() {
    return AppError::local_state(
        "Vantrel Engine's isolated state appeared during migration; no destination was replaced");
}

// Whether the path exists: its metadata can be read with links followed.
// Unlike path_exists, a failure other than absence is returned, never taken
// for absence: legacy data that cannot be looked at must stop the migration,
// not be left out of a state that is published once and for all.
Result<bool> is_present(const fs::path& path) {
    auto status = file_status(path, Links::Follow);
    if (status.ok()) return true;
    if (is_not_found(status.error())) return false;
    return std::move(status).error();
}

// Whether the path is shown not to exist; an unreadable one may still be there.
bool proven_absent(const fs::path& path) {
    const auto found = is_present(path);
    return found.ok() && !*found;
}

// The folder at path (the state root, or a folder below it in the staging
// tree) opened for one change, from the root as the anchor and never through
// a link below it. A link met is refused read-only: in the root's place as
// the start-up check refuses it, below it as a link in the isolated state
// folder being built.
Result<OpenFolder> open_in_state_root(const fs::path& root, const fs::path& folder, MissingFolders missing) {
    const auto below = path_below(folder, root);
    if (!below)
        return AppError::filesystem(IoError::from_code(std::make_error_code(std::errc::invalid_argument)));
    TRY(const OpenFolder anchor, open_state_root(root, missing));
    auto opened = anchor.open_below(*below, missing);
    if (!opened.ok() && is_file_error(opened.error(), FileError::LinkInPlaceOfFolder))
        return read_only_stop("the isolated state folder is a symbolic link");
    return opened;
}

// The folder's names in ascending byte order (char_traits<char> compares as
// unsigned char, and a shorter name sorts before a longer one it begins),
// listed without following a link in the folder's place.
Result<std::vector<std::string>> sorted_names(const fs::path& folder) {
    TRY(auto names, list_folder(folder, Links::DoNotFollow));
    std::sort(names.begin(), names.end());
    return names;
}

// Lists the tree below folder and reads each entry's metadata without
// following links, descending into real folders only; after_folder runs on
// each folder once everything below it is done, the deepest first.
template <typename AfterFolder>
Result<void> walk_folders(const fs::path& folder, AfterFolder& after_folder) {
    TRY(const auto names, sorted_names(folder));
    for (const std::string& name : names) {
        TRY(const FileStatus entry, file_status(folder / name, Links::DoNotFollow));
        if (entry.kind == FileKind::Folder) TRY_VOID(walk_folders(folder / name, after_folder));
    }
    return after_folder(folder);
}

// Forces every folder of the staging tree to disk before it is published, so
// that a power loss after the rename cannot leave a published state folder
// whose copied files or folders are missing (each file's data is already
// forced to disk by its copy, each folder's entry in its parent by its creation).
Result<void> sync_state_tree(const fs::path& root, const fs::path& folder) {
    auto sync = [&root](const fs::path& each) -> Result<void> {
        TRY(const OpenFolder opened, open_in_state_root(root, each, MissingFolders::Fail));
        return opened.sync();
    };
    return walk_folders(folder, sync);
}

// Reads until the buffer is full or the file ends, so that two files of the
// same bytes always answer the same counts.
Result<std::size_t> read_chunk(ReadableFile& file, std::string& buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        TRY(const std::size_t count, file.read_some(buffer.data() + filled, buffer.size() - filled));
        if (count == 0) break;
        filled += count;
    }
    return filled;
}

// 32 hexadecimal digits, either plain or hyphenated 8-4-4-4-12, in either letter case.
bool is_uuid_digits(std::string_view text) {
    constexpr std::string_view HYPHENATED = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    if (text.size() == 32) return std::all_of(text.begin(), text.end(), is_ascii_hex_digit);
    if (text.size() != HYPHENATED.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (HYPHENATED[i] == '-' ? text[i] != '-' : !is_ascii_hex_digit(text[i])) return false;
    return true;
}

// A UUID as it may be written: its digits bare, in braces, or after the
// "urn:uuid:" prefix.
bool reads_as_uuid(std::string_view text) {
    constexpr std::string_view URN = "urn:uuid:";
    if (starts_with_ascii_lower(text, URN)) return is_uuid_digits(text.substr(URN.size()));
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}')
        return is_uuid_digits(text.substr(1, text.size() - 2));
    return is_uuid_digits(text);
}

// The name of a staging folder some start made: the prefix and a UUID. Only
// these are erased; ".state-v2.migration.old" and the like are left alone.
bool is_migration_staging_name(std::string_view name) {
    return is_valid_utf8(name) && name.starts_with(MIGRATION_STAGING_PREFIX) &&
           reads_as_uuid(name.substr(MIGRATION_STAGING_PREFIX.size()));
}

// The name a first start gives the temporary file of the compatibility record
// it publishes: "." + "state-metadata.json" + "." + a lowercase hyphenated
// UUID version 4 + ".tmp", and nothing else.
bool is_record_temporary_name(std::string_view name) {
    constexpr std::string_view SUFFIX = ".tmp";
    std::string prefix = ".";
    prefix += STATE_METADATA_NAME;
    prefix += '.';
    if (!name.starts_with(prefix) || !name.ends_with(SUFFIX)) return false;
    name.remove_prefix(prefix.size());
    name.remove_suffix(SUFFIX.size());
    return is_uuid_v4(name);
}

// The record's temporary files a first start left in state_dir, or none
// when state_dir holds anything else.
using FirstStartLeftovers = std::optional<std::vector<std::string>>;

// Whether state_dir, which has no compatibility record, holds only what a
// first start leaves before its record is published: nothing, or regular
// files named as the record's temporary file. Entries are judged without
// following links; a link, a folder or any other name makes it a tree that
// no start of ours left that way.
Result<FirstStartLeftovers> interrupted_first_start(const fs::path& state_dir) {
    TRY(std::vector<std::string> names, sorted_names(state_dir));
    for (const std::string& name : names) {
        if (!is_record_temporary_name(name)) return FirstStartLeftovers();
        TRY(const FileStatus entry, file_status(state_dir / name, Links::DoNotFollow));
        if (entry.kind != FileKind::RegularFile) return FirstStartLeftovers();
    }
    return FirstStartLeftovers(std::move(names));
}

// Clears what an interrupted first start left: its temporary files, then the
// folder, now empty. Killed after any removal, the next start finds the same
// kind of leftovers, or no state_dir at all.
Result<void> clear_interrupted_first_start(const fs::path& root, const fs::path& state_dir,
                                           const std::vector<std::string>& temporaries) {
    {
        TRY(const OpenFolder state_folder, open_in_state_root(root, state_dir, MissingFolders::Fail));
        for (const std::string& name : temporaries) TRY_VOID(state_folder.remove_file(name));
    }
    TRY(const OpenFolder root_folder, open_state_root(root, MissingFolders::Fail));
    return root_folder.remove_folder(final_name(state_dir).value_or(""));
}

// After the failure of a migration whose staging folder was made: the
// staging folder is erased and the failure returned, joined by the erasure's
// own failure when the folder stays behind (the next start erases it before
// trying again). A staging folder already published under state_dir's name
// is gone, and only the failure is returned.
AppError abandon_staging(const fs::path& staging, AppError failure) {
    if (proven_absent(staging)) return failure;
    const auto erased = erase_migration_staging(staging);
    if (erased.ok()) return failure;
    std::string text;
    format_app_error(failure, text);
    text += "; Vantrel Engine also could not erase the failed private migration staging tree: ";
    format_app_error(erased.error(), text);
    return AppError::local_state(std::move(text));
}

// Creates the staging folder in the root, durably; an existing entry of its
// name fails with EEXIST.
Result<void> make_staging_folder(const fs::path& root, const fs::path& staging) {
    TRY(const OpenFolder root_folder, open_state_root(root, MissingFolders::Fail));
    return root_folder.make_folder(final_name(staging).value_or(""));
}

// Moves the staging folder to state_dir's name, never replacing anything: a
// state_dir made by anyone else meanwhile wins, even one made between the
// check and the rename. The rename forces the state root to disk.
Result<void> publish_staging(const fs::path& staging, const fs::path& state_dir) {
    TRY(const bool taken, is_present(state_dir));
    if (taken) return state_appeared();
    const auto staging_parent = parent_folder(staging);
    const auto state_parent = parent_folder(state_dir);
    if (!staging_parent || !state_parent)
        return new_message_error("Vantrel Engine's isolated state has no parent folder");
    TRY(const OpenFolder from, open_state_root(*staging_parent, MissingFolders::Fail));
    TRY(const OpenFolder to, open_state_root(*state_parent, MissingFolders::Fail));
    auto renamed = rename_without_replacing(from, final_name(staging).value_or(""), to,
                                            final_name(state_dir).value_or(""));
    if (!renamed.ok() && is_file_error(renamed.error(), std::errc::file_exists)) return state_appeared();
    return renamed;
}

}  // namespace

// What the disk holds when this stops, by a failure or by the process dying:
//   - while an interrupted first start is cleared (a state_dir without its
//     record that holds nothing, or only the record's temporary files): some
//     of those files removed, then state_dir removed too. The next start
//     finds the same kind of leftovers, or none, and clears them again.
//   - before the staging folder is made: nothing new but the state root and,
//     when stale staging folders were being erased, what is left of them.
//   - while staging: the legacy files untouched, no state_dir, and the
//     staging folder, which a failure erases and the next start erases when
//     a killed process left it.
//   - after the rename: the complete new layout in state_dir; a failure of
//     the final fsync of the state root is returned with it in place, and the
//     next start finds it and does nothing.
Result<void> migrate_legacy_state(const StateRoots& roots) {
    const auto root = parent_folder(roots.legacy_settings);
    if (!root) return new_message_error("Vantrel Engine's legacy settings have no parent folder");
    TRY_VOID(refuse_symlinked_state_path(*root, "legacy state folder"));
    TRY_VOID(refuse_symlinked_state_path(roots.state_dir, "isolated state folder"));

    TRY(const bool migrated, is_present(roots.state_dir));
    if (migrated) {
        TRY(const bool has_record, is_present(roots.state_dir / STATE_METADATA_NAME));
        if (has_record) return success();
        // A first start killed between making state_dir and publishing its
        // record leaves state_dir empty or holding the record's temporary
        // file. Cleared, the start goes on as on a machine without state_dir,
        // and the record is published as on a fresh one. Anything else is
        // not ours to remove.
        TRY(const auto temporaries, interrupted_first_start(roots.state_dir));
        if (!temporaries)
            return read_only_stop("the isolated state tree exists without its compatibility record");
        TRY_VOID(clear_interrupted_first_start(*root, roots.state_dir, *temporaries));
    }

    TRY_VOID(inspect_settings_record(roots.legacy_settings));
    TRY_VOID(inspect_persisted_world(roots.legacy_world));
    TRY_VOID(refuse_symlinked_state_path(roots.legacy_world, "legacy world folder"));

    TRY(const bool has_settings, is_present(roots.legacy_settings));
    TRY(const bool has_world, is_present(roots.legacy_world));
    if (!has_settings && !has_world) return success();

    const auto state_parent = parent_folder(roots.state_dir);
    if (!state_parent) return new_message_error("Vantrel Engine's isolated state has no parent folder");
    TRY_VOID(create_folders(*state_parent));
    TRY_VOID(remove_stale_migration_staging(*root));

    TRY(const std::string uuid, new_uuid_v4());
    const fs::path staging = *root / (std::string(MIGRATION_STAGING_PREFIX) + uuid);
    auto created = make_staging_folder(*root, staging);
    if (!created.ok()) {
        // A name already taken is not ours to erase; any other failure may
        // come after the folder was made (its parent's fsync).
        if (is_file_error(created.error(), std::errc::file_exists)) return created;
        return abandon_staging(staging, std::move(created).error());
    }
    auto staged = stage_legacy_migration(staging, roots);
    if (staged.ok()) return success();
    return abandon_staging(staging, std::move(staged).error());
}

Result<void> stage_legacy_migration(const fs::path& staging, const StateRoots& roots) {
    // The state root, beside which state_dir is published, is the anchor of
    // every folder written below.
    const fs::path root = parent_folder(staging).value_or(staging);
    const fs::path backup = staging / "migration-backup" / "legacy-state";
    TRY_VOID(open_in_state_root(root, backup, MissingFolders::Create));

    TRY(const bool has_settings, is_present(roots.legacy_settings));
    if (has_settings) TRY_VOID(copy_state_file(root, roots.legacy_settings, backup / "settings.json"));
    TRY(const bool has_world, is_present(roots.legacy_world));
    if (has_world) TRY_VOID(copy_state_tree(root, roots.legacy_world, backup / "World"));
    TRY_VOID(walk_state_tree(backup));
    // What was copied is verified: legacy data that vanished or appeared
    // since is a change like any other, not a reason to skip the check.
    TRY(const bool still_settings, is_present(roots.legacy_settings));
    TRY(const bool still_world, is_present(roots.legacy_world));
    if (still_settings != has_settings || still_world != has_world) return legacy_changed();
    if (has_settings) TRY_VOID(verify_state_file(roots.legacy_settings, backup / "settings.json"));
    if (has_world) TRY_VOID(verify_state_tree(roots.legacy_world, backup / "World"));

    // The working copy comes from the verified backup, not from the legacy
    // files, which may change at any time.
    TRY(const bool backed_up_settings, is_present(backup / "settings.json"));
    if (backed_up_settings)
        TRY_VOID(copy_state_file(root, backup / "settings.json", staging / "settings.json"));
    TRY(const bool backed_up_world, is_present(backup / "World"));
    if (backed_up_world) TRY_VOID(copy_state_tree(root, backup / "World", staging / "World"));
    TRY(const OpenFolder staged, open_in_state_root(root, staging, MissingFolders::Fail));
    TRY_VOID(publish_state_metadata(staged, STATE_METADATA_NAME, make_initial_state_metadata()));
    TRY_VOID(walk_state_tree(staging));

    TRY_VOID(sync_state_tree(root, staging));
    return publish_staging(staging, roots.state_dir);
}

Result<void> copy_state_file(const fs::path& root, const fs::path& source, const fs::path& destination) {
    TRY(const FileStatus status, file_status(source, Links::DoNotFollow));
    // Only a regular file is copied: reading a FIFO would hang the start and
    // a device could fill the disk.
    if (status.kind != FileKind::RegularFile)
        return read_only_stop("the legacy state contains a non-regular file");
    TRY(const WriteTarget target, split_write_target(destination));
    TRY(const OpenFolder folder, open_in_state_root(root, target.folder, MissingFolders::Create));
    // Opened without following a link and without blocking, and refused
    // unless it is still a regular file.
    TRY(ReadableFile input, ReadableFile::open(source, Links::DoNotFollow));
    TRY(WritableFile output, folder.create_new(target.name));
    std::string chunk(COPY_CHUNK, '\0');
    for (;;) {
        TRY(const std::size_t count, input.read_some(chunk.data(), chunk.size()));
        if (count == 0) break;
        TRY_VOID(output.write_all(std::string_view(chunk.data(), count)));
    }
    TRY_VOID(output.sync());
    return output.close();
}

Result<void> copy_state_tree(const fs::path& root, const fs::path& source, const fs::path& destination) {
    TRY(const FileStatus status, file_status(source, Links::DoNotFollow));
    if (status.kind != FileKind::Folder)
        return read_only_stop("the legacy world tree contains a non-directory root");
    TRY(const WriteTarget target, split_write_target(destination));
    {
        TRY(const OpenFolder folder, open_in_state_root(root, target.folder, MissingFolders::Fail));
        TRY_VOID(folder.make_folder(target.name));
    }
    TRY(const auto names, sorted_names(source));
    for (const std::string& name : names) {
        TRY(const FileStatus entry, file_status(source / name, Links::DoNotFollow));
        if (entry.kind == FileKind::Link)
            return read_only_stop("the legacy world tree contains a symbolic link");
        if (entry.kind == FileKind::Folder)
            TRY_VOID(copy_state_tree(root, source / name, destination / name));
        else
            TRY_VOID(copy_state_file(root, source / name, destination / name));
    }
    return success();
}

Result<void> verify_state_file(const fs::path& source, const fs::path& copy) {
    TRY(const FileStatus source_status, file_status(source, Links::DoNotFollow));
    TRY(const FileStatus copy_status, file_status(copy, Links::DoNotFollow));
    if (source_status.kind != FileKind::RegularFile || copy_status.kind != FileKind::RegularFile ||
        source_status.size != copy_status.size)
        return legacy_changed();
    TRY(ReadableFile source_file, ReadableFile::open(source, Links::DoNotFollow));
    TRY(ReadableFile copy_file, ReadableFile::open(copy, Links::DoNotFollow));
    std::string source_chunk(COPY_CHUNK, '\0');
    std::string copy_chunk(COPY_CHUNK, '\0');
    for (;;) {
        TRY(const std::size_t source_count, read_chunk(source_file, source_chunk));
        TRY(const std::size_t copy_count, read_chunk(copy_file, copy_chunk));
        if (source_count != copy_count || std::string_view(source_chunk).substr(0, source_count) !=
                                              std::string_view(copy_chunk).substr(0, copy_count))
            return legacy_changed();
        if (source_count == 0) return success();
    }
}

Result<void> verify_state_tree(const fs::path& source, const fs::path& copy) {
    TRY(const auto source_names, sorted_names(source));
    TRY(const auto copy_names, sorted_names(copy));
    if (source_names != copy_names) return legacy_changed();
    for (const std::string& name : source_names) {
        TRY(const FileStatus source_entry, file_status(source / name, Links::DoNotFollow));
        TRY(const FileStatus copy_entry, file_status(copy / name, Links::DoNotFollow));
        if (source_entry.kind == FileKind::Folder) {
            if (copy_entry.kind != FileKind::Folder) return legacy_changed_type();
            TRY_VOID(verify_state_tree(source / name, copy / name));
        } else if (source_entry.kind != FileKind::RegularFile || copy_entry.kind != FileKind::RegularFile) {
            // A link, FIFO, socket or device now, or a copy that is not a file.
            return legacy_changed_type();
        } else {
            TRY_VOID(verify_state_file(source / name, copy / name));
        }
    }
    return success();
}

Result<void> walk_state_tree(const fs::path& folder) {
    auto nothing = [](const fs::path&) { return success(); };
    return walk_folders(folder, nothing);
}

Result<void> remove_stale_migration_staging(const fs::path& root) {
    TRY(const auto names, sorted_names(root));
    for (const std::string& name : names)
        if (is_migration_staging_name(name)) TRY_VOID(erase_migration_staging(root / name));
    return success();
}

namespace {

// The staging folder and everything below it removed through the state root
// opened for it, never following a link.
Result<void> remove_staging_tree(const fs::path& staging) {
    const auto root = parent_folder(staging);
    const auto name = final_name(staging);
    if (!root || !name) return new_message_error("Vantrel Engine's isolated state has no parent folder");
    TRY(const OpenFolder root_folder, open_state_root(*root, MissingFolders::Fail));
    return root_folder.remove_tree(*name);
}

}  // namespace

Result<void> erase_migration_staging(const fs::path& staging) {
    TRY(const FileKind kind, path_kind(staging));
    if (kind == FileKind::Missing) return success();
    if (kind != FileKind::Folder)
        return AppError::local_state(
            "Vantrel Engine refused to erase a migration staging path that was not a regular directory");
    auto removed = remove_staging_tree(staging);
    auto left = is_present(staging);
    if (!removed.ok() && !(left.ok() && !*left)) return removed;
    // A folder whose presence cannot be read is reported by that failure,
    // not as one known to be left behind.
    TRY(const bool still_there, std::move(left));
    if (still_there)
        return AppError::local_state(
            "Vantrel Engine could not completely erase a failed migration staging tree");
    return success();
}

}  // namespace vantrel
