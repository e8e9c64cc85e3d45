#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/files.hpp"
#include "state/state_gate.hpp"

// The world folder ("World" in the state folder) holds exactly one current
// world:
//
//     index.html                      the current world page
//     VantrelEngine/context.txt       the world contract
//     VantrelEngine/index.html        the program's own copy of the current page
//     chronology/                     the snapshots of a commit in progress
//     seed-manifest.json              a copy of the packaged seed manifest
//     runtime/seed-backups/           backups (".bak") and moved-aside entries (".retired")
//
// Code that builds a path inside the folder from a relative name goes through
// resolve_world_path, so no path leaves the folder or passes through a link;
// every write passes the compatibility gate first, then opens its folder
// through open_world_subfolder, so a folder swapped for a link since is
// refused too. Replaced files are backed up, never deleted.
namespace vantrel {

// The largest world page: both files named index.html. context.txt has its own
// limit (engine_contract.hpp).
inline constexpr std::uint64_t WORLD_PAGE_LIMIT = WORLD_INDEX_LIMIT;
// Where replaced files are backed up and stray entries moved aside, relative
// to the world folder.
inline constexpr std::string_view SEED_BACKUPS_FOLDER = "runtime/seed-backups";

// The opened world folder: made once at start-up and never changed, so it may
// be shared read-only.
struct WorldFolder {
    // The canonical path of the world folder; every other path is built from it.
    std::filesystem::path root;
    // root / "index.html", the current world page.
    std::filesystem::path index;
    // root / "chronology", the folder of a commit's transient snapshots.
    std::filesystem::path chronology;
    // Every write to the world folder calls ensure_state_writable with it first.
    StateGate gate;
};

// Opens the world folder at world_path, creating it and its chronology folder
// when missing (each creation after the gate). A link in place of the folder
// is refused with "The Vantrel Engine world folder cannot be a symbolic link".
// Never creates index.html: reconcile_world_index does.
Result<WorldFolder> open_world_folder(const std::filesystem::path& world_path, StateGate gate);

// The names of a relative path in order, or none when one of its components
// is not a plain name: a root, a "..", or a leading "." (a "." between names
// and repeated or trailing separators are dropped).
std::optional<std::vector<std::string>> plain_world_names(std::string_view relative);

// The absolute path of relative ("/"-separated) inside the world folder: root
// joined with its components. The first violation wins:
//   - empty or absolute: "Vantrel Engine paths must be relative";
//   - a ".." anywhere or a leading ".": "Vantrel Engine path traversal is not
//     allowed" (a "." between names and repeated or trailing "/" are dropped);
//   - a link (dangling or not) at any depth below root: "Symbolic links are not
//     allowed inside Vantrel Engine";
//   - a missing path (or one below a file) without allow_missing: "Vantrel
//     Engine path does not exist: {relative}";
//   - a path, or with allow_missing the nearest existing ancestor of a missing
//     one, whose canonical form is not root or below it (an ancestor of root
//     replaced by a link since opening): "Vantrel Engine path escaped its folder".
// A failed file-system call is a Filesystem error. On Linux a backslash is an
// ordinary byte of a name.
Result<std::filesystem::path> resolve_world_path(const WorldFolder& folder, std::string_view relative,
                                                 bool allow_missing);

// Whether the path exists, links followed. Only absence (no such entry, or a
// name below a file) answers false; any other failure is returned, since
// taking an unreadable page for a missing one would write over it, and an
// unreadable folder for a missing one would skip the check of where a path leads.
Result<bool> world_path_exists(const std::filesystem::path& path);

// The current world page: index.html, a regular file (a link is followed) of at
// most WORLD_PAGE_LIMIT bytes, by its reported size and by the bytes read
// ("index.html exceeds Vantrel Engine's 4 MB safety limit"), in UTF-8
// ("index.html is not valid UTF-8"). A FIFO or device is refused at once.
Result<std::string> read_world_index(const WorldFolder& folder);

// The whole text of a world file read through the file layer's bounded read,
// links followed as links says: refused with the Message too_large when its
// reported size or the bytes read pass limit, and with not_utf8 when the bytes
// are not UTF-8. A FIFO or device is refused at once, without blocking.
Result<std::string> read_world_text(const std::filesystem::path& path, std::uint64_t limit, Links links,
                                    std::string_view too_large, std::string_view not_utf8);

// Passes the folder's gate, then replaces the file at path (a path inside the
// folder, from resolve_world_path or the folder's own paths) atomically,
// creating missing parent folders, as replace_world_entry does.
Result<void> write_world_file(const WorldFolder& folder, const std::filesystem::path& path,
                              std::string_view bytes);

// The folder at path (the world folder at root, or a folder below it) opened
// for one change: from the state folder holding root, as the anchor, then
// root, then each folder below it by name, never through a link. With
// MissingFolders::Create missing folders are made. A link met on the way is
// refused before anything is written, with the sentence the same link gets
// at start-up: in the state folder's place the stop "the state folder is a
// symbolic link", in the world folder's "the world folder is a symbolic
// link", below it "Symbolic links are not allowed inside Vantrel Engine". A
// path that does not lie in root is "Vantrel Engine path escaped its folder".
Result<OpenFolder> open_world_subfolder(const std::filesystem::path& root,
                                        const std::filesystem::path& folder, MissingFolders missing);

// Replaces the file at path, inside the world folder at root, atomically
// through its folder opened (and made when missing) by open_world_subfolder;
// replaced as write_file_atomically says. Takes no gate: callers pass it first.
Result<void> replace_world_entry(const std::filesystem::path& root, const std::filesystem::path& path,
                                 std::string_view bytes, bool& replaced);

// Removes the file at path, inside the world folder at root, through its
// folder opened by open_world_subfolder. A missing folder is reported as the
// file's absence (is_not_found). Takes no gate: callers pass it first.
Result<void> remove_world_entry(const std::filesystem::path& root, const std::filesystem::path& path);

// The name back_up_seed_file gives a backup of bytes once at relative:
// relative with every "/" as "__", ".", the first 8 hex digits of the bytes'
// SHA-256, ".bak" ("VantrelEngine/context.txt" backs up as
// "VantrelEngine__context.txt.1a2b3c4d.bak").
std::string seed_backup_name(std::string_view relative, std::string_view bytes);

// Keeps one copy of bytes, the content of the world file at relative, in
// runtime/seed-backups under seed_backup_name. A backup of that name already
// there is left as it is, so each distinct content is backed up once.
Result<void> back_up_seed_file(const WorldFolder& folder, std::string_view relative, std::string_view bytes);

// Once at start-up, right after opening: makes index.html hold an acceptable
// page in its canonical form, with title_page (the built-in title page) as the
// reference of canonicalize_field_layer.
//   - title_page must be its own canonical form, else its error, or "Vantrel
//     Engine's opening seed is not canonical".
//   - A missing index.html becomes title_page.
//   - A page that reads but is too large or not UTF-8 stops start-up; it is
//     not replaced.
//   - A page whose canonical form differs (a carried field layer) is rewritten
//     in that form and "world.index_normalized" {trusted_field_rebuilt: true}
//     is logged.
//   - A page canonicalize_field_layer refuses is backed up (back_up_seed_file
//     of "index.html"), replaced by title_page, "world.index_reseeded"
//     {reason: the refusal's text} is logged, and the page is read and judged
//     once more.
// An event is logged only after its write succeeded.
Result<void> reconcile_world_index(const WorldFolder& folder, std::string_view title_page);

}  // namespace vantrel
