#include "world_files/world_folder.hpp"

#include <string>
#include <utility>

#include "base/utf8.hpp"
#include "platform/crypto.hpp"
#include "platform/file_paths.hpp"
#include "state/atomic_write.hpp"
#include "state/diagnostics_log.hpp"
#include "world_page/field_layer.hpp"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

AppError escaped_folder() { return new_message_error("Vantrel Engine path escaped its folder"); }

// A missing entry, or one below a name that is a file.
bool is_absent(const AppError& error) {
    return is_not_found(error) || is_file_error(error, std::errc::not_a_directory);
}

// The kind of the entry itself, a link not followed; Missing when absent.
Result<FileKind> own_kind(const fs::path& path) {
    auto status = file_status(path, Links::DoNotFollow);
    if (status.ok()) return status->kind;
    if (is_absent(status.error())) return FileKind::Missing;
    return std::move(status).error();
}

// With allow-missing, a path that does not exist yet must still be headed for
// the folder: the nearest ancestor that exists must resolve inside it. Only a
// link above root (the walk refuses those below) can make it resolve elsewhere.
Result<void> require_nearest_ancestor_inside(const WorldFolder& folder, const fs::path& candidate) {
    for (auto ancestor = parent_folder(candidate); ancestor; ancestor = parent_folder(*ancestor)) {
        TRY(const bool present, world_path_exists(*ancestor));
        if (!present) continue;
        TRY(const fs::path canonical, canonical_path(*ancestor));
        if (!is_same_or_inside(canonical, folder.root)) return escaped_folder();
        return success();
    }
    return success();
}

}  // namespace

Result<bool> world_path_exists(const fs::path& path) {
    auto status = file_status(path, Links::Follow);
    if (status.ok()) return true;
    if (is_absent(status.error())) return false;
    return std::move(status).error();
}

std::optional<std::vector<std::string>> plain_world_names(std::string_view relative) {
    const fs::path path(relative);
    if (starts_at_current_folder(path)) return std::nullopt;
    std::vector<std::string> names = path_components(path);
    for (const std::string& name : names)
        if (!final_name(name)) return std::nullopt;  // the root or ".."
    return names;
}

Result<WorldFolder> open_world_folder(const fs::path& world_path, StateGate gate) {
    // Judged without following: a link in its place, even a dangling one,
    // would put the whole world somewhere else.
    TRY(const FileKind kind, own_kind(world_path));
    if (kind == FileKind::Link)
        return new_message_error("The Vantrel Engine world folder cannot be a symbolic link");

    TRY_VOID(ensure_state_writable(gate));
    TRY_VOID(open_world_subfolder(world_path, world_path, MissingFolders::Create));
    TRY(fs::path root, canonical_path(world_path));
    fs::path chronology = root / "chronology";
    TRY_VOID(ensure_state_writable(gate));
    TRY_VOID(open_world_subfolder(root, chronology, MissingFolders::Create));
    fs::path index = root / "index.html";
    return WorldFolder{std::move(root), std::move(index), std::move(chronology), std::move(gate)};
}

Result<fs::path> resolve_world_path(const WorldFolder& folder, std::string_view relative,
                                    bool allow_missing) {
    if (relative.empty() || is_absolute_path(fs::path(relative)))
        return new_message_error("Vantrel Engine paths must be relative");
    const auto names = plain_world_names(relative);
    if (!names) return new_message_error("Vantrel Engine path traversal is not allowed");

    // Each partial path below root is judged by its own metadata, so a link
    // is refused wherever it sits, dangling or not; missing ones are passed over.
    fs::path candidate = folder.root;
    FileKind kind = FileKind::Folder;
    for (const std::string& name : *names) {
        candidate /= name;
        TRY(kind, own_kind(candidate));
        if (kind == FileKind::Link)
            return new_message_error("Symbolic links are not allowed inside Vantrel Engine");
    }

    // No link lies below root, so the candidate exists exactly when its own
    // metadata could be read.
    if (kind == FileKind::Missing) {
        if (!allow_missing)
            return new_message_error("Vantrel Engine path does not exist: " + std::string(relative));
        TRY_VOID(require_nearest_ancestor_inside(folder, candidate));
        return candidate;
    }
    TRY(const fs::path target, canonical_path(candidate));
    if (!is_same_or_inside(target, folder.root)) return escaped_folder();
    return candidate;
}

Result<std::string> read_world_text(const fs::path& path, std::uint64_t limit, Links links,
                                    std::string_view too_large, std::string_view not_utf8) {
    // The bounded read checks the size the opened file reports and again the
    // bytes it reads, since the file may grow in between.
    TRY(FileRead read, read_regular_file(path, limit, links));
    if (read.too_large) return new_message_error(too_large);
    if (!is_valid_utf8(read.bytes)) return new_message_error(not_utf8);
    return std::move(read.bytes);
}

Result<std::string> read_world_index(const WorldFolder& folder) {
    return read_world_text(folder.index, WORLD_PAGE_LIMIT, Links::Follow,
                           "index.html exceeds Vantrel Engine's 4 MB safety limit",
                           "index.html is not valid UTF-8");
}

Result<void> write_world_file(const WorldFolder& folder, const fs::path& path, std::string_view bytes) {
    TRY_VOID(ensure_state_writable(folder.gate));
    bool replaced = false;
    return replace_world_entry(folder.root, path, bytes, replaced);
}

Result<OpenFolder> open_world_subfolder(const fs::path& root, const fs::path& folder,
                                        MissingFolders missing) {
    const auto state_folder = parent_folder(root);
    const auto world_name = final_name(root);
    const auto below = path_below(folder, root);
    if (!state_folder || !world_name || !below) return escaped_folder();

    TRY(const OpenFolder anchor, open_state_folder(*state_folder, missing));
    auto world = anchor.open_below(*world_name, missing);
    if (!world.ok() && is_file_error(world.error(), FileError::LinkInPlaceOfFolder))
        return read_only_stop("the world folder is a symbolic link");
    if (!world.ok() || below->empty()) return world;
    auto inside = world->open_below(*below, missing);
    if (!inside.ok() && is_file_error(inside.error(), FileError::LinkInPlaceOfFolder))
        return new_message_error("Symbolic links are not allowed inside Vantrel Engine");
    return inside;
}

Result<void> replace_world_entry(const fs::path& root, const fs::path& path, std::string_view bytes,
                                 bool& replaced) {
    replaced = false;
    TRY(const WriteTarget target, split_write_target(path));
    TRY(const OpenFolder folder, open_world_subfolder(root, target.folder, MissingFolders::Create));
    return write_file_atomically(folder, target.name, bytes, replaced);
}

Result<void> remove_world_entry(const fs::path& root, const fs::path& path) {
    TRY(const WriteTarget target, split_write_target(path));
    TRY(const OpenFolder folder, open_world_subfolder(root, target.folder, MissingFolders::Fail));
    return folder.remove_file(target.name);
}

std::string seed_backup_name(std::string_view relative, std::string_view bytes) {
    std::string name;
    for (const char c : relative) {
        if (c == '/')
            name += "__";
        else
            name += c;
    }
    name += '.';
    name += sha256_hex(bytes).substr(0, 8);
    name += ".bak";
    return name;
}

Result<void> back_up_seed_file(const WorldFolder& folder, std::string_view relative, std::string_view bytes) {
    const std::string backup_relative =
        std::string(SEED_BACKUPS_FOLDER) + "/" + seed_backup_name(relative, bytes);
    TRY(const fs::path backup, resolve_world_path(folder, backup_relative, true));
    // The name carries the content's digest: a backup there already holds these bytes.
    TRY(const bool present, world_path_exists(backup));
    if (present) return success();
    return write_world_file(folder, backup, bytes);
}

// What the disk holds when this stops, by a failure or by the process dying:
//   - a fresh world: no index.html, or the title page once its write is done.
//   - a page with a carried field layer: that page, or its canonical form.
//   - a page refused here: that page as it was (runtime/seed-backups perhaps
//     begun), then that page and its backup, then the title page and the
//     backup. The page is never replaced before its backup is in place.
Result<void> reconcile_world_index(const WorldFolder& folder, std::string_view title_page) {
    TRY(const std::string canonical_title, canonicalize_field_layer(title_page, title_page));
    if (canonical_title != title_page)
        return new_message_error("Vantrel Engine's opening seed is not canonical");

    TRY(const bool present, world_path_exists(folder.index));
    if (!present) TRY_VOID(write_world_file(folder, folder.index, title_page));

    // A page too large or not UTF-8 stops start-up here and stays as it is.
    TRY(const std::string page, read_world_index(folder));
    auto canonical = canonicalize_field_layer(page, title_page);
    if (canonical.ok()) {
        if (*canonical == page) return success();
        TRY_VOID(write_world_file(folder, folder.index, *canonical));
        log_diagnostic_event("world.index_normalized", {{"trusted_field_rebuilt", true}});
        return success();
    }

    // No acceptable world or title page: keep its bytes (those just read), then start afresh.
    TRY_VOID(back_up_seed_file(folder, "index.html", page));
    TRY_VOID(write_world_file(folder, folder.index, title_page));
    std::string reason;
    format_app_error(canonical.error(), reason);
    log_diagnostic_event("world.index_reseeded", {{"reason", reason}});
    TRY(const std::string reseeded, read_world_index(folder));
    TRY_VOID(canonicalize_field_layer(reseeded, title_page));
    return success();
}

}  // namespace vantrel
