#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/utc_time.hpp"
#include "state/state_gate.hpp"
#include "world_files/world_folder.hpp"

// Commits of the current world page. Every change of the page is a small
// transaction over the world folder: two transient snapshots go into the
// chronology folder ("{stem}_before_index.html", the page before, and
// "{stem}_after_index.html", the page after), then the new page into
// index.html and, for a generated commit, into the contract folder's copy.
// The commit hands back an armed WorldCommit; the caller saves its settings
// and then either finishes the commit (the snapshots are erased) or rolls it
// back (every file gets the exact bytes it held before, the snapshots are
// removed). The snapshots exist only while a commit is in progress; start-up
// removes those a crash left behind (purge_chronology).
//
// How a caller uses it (the settings steps are the caller's):
//
//     TRY(WorldCommit commit, commit_generated_page(folder, ENGINE_PROGRAM_NAME, page, "inference"));
//     auto saved = write_settings(...);
//     if (saved.ok()) return finish_world_commit(std::move(commit));   // rolls back itself on failure
//     ... restore the settings file ...
//     auto rolled = roll_back_world_commit(commit);
//     if (rolled.ok()) commit.armed = false;
//     // leaving the scope disposes of the record: still armed, it is rolled back once more
//
// Every write is preceded by its own ensure_state_writable with the record's
// (or the folder's) gate and done with write_file_atomically; every removal is
// preceded by the gate as well. Each write and removal opens its folder afresh
// (open_world_subfolder), so a folder swapped for a link during a commit is
// refused, never written through, and the commit rolls back what it reaches. Nothing here takes a lock: the
// caller serialises commits (the turn commits under the persistence gate, reset and start-up hold the turn
// permit). The commit sources in use are "inference", "engine-reset" and "reconcile-engine-view".
namespace vantrel {

// The chronology folder is kept at most this full when a commit finishes:
// above either bound, whole snapshot groups are removed, oldest first.
inline constexpr std::uint64_t CHRONOLOGY_FILE_LIMIT = 400;
inline constexpr std::uint64_t CHRONOLOGY_BYTE_LIMIT = 268'435'456;  // 256 MiB

// One commit in progress, owned by the caller and never shared. Move-only:
// a moved-from record, like a default-made one, is disarmed and disposes of
// nothing. Disposing of a record that is still armed (its destructor,
// drop_world_commit) rolls the commit back and ignores the result, so a
// commit can never be forgotten half-way.
struct WorldCommit {
    std::filesystem::path root;             // the world folder, whose folders each write opens
    std::filesystem::path index;            // the world folder's index.html
    std::filesystem::path chronology;       // the chronology folder
    std::filesystem::path before_snapshot;  // {chronology}/{stem}_before_index.html
    std::filesystem::path after_snapshot;   // {chronology}/{stem}_after_index.html
    std::string old_index_bytes;            // what index.html held before the commit
    StateGate gate;                         // a copy of the world folder's gate
    // The contract folder's index.html and what it held before; set together,
    // by commit_generated_page only.
    std::optional<std::filesystem::path> program_page;
    std::optional<std::string> old_program_bytes;
    // True from the moment the record is handed out until it is finished, or
    // until the caller clears it after a successful roll_back_world_commit.
    bool armed = false;
    // What the commit has put in place so far: a rollback restores or removes
    // only these, so a commit that failed early writes nothing more (on a full
    // disk, such a write would only fail again).
    bool before_written = false;
    bool after_written = false;
    bool index_replaced = false;
    bool program_replaced = false;

    WorldCommit() = default;
    WorldCommit(WorldCommit&& other) noexcept;
    // Disposes of the record held here first (rolled back when armed).
    WorldCommit& operator=(WorldCommit&& other) noexcept;
    WorldCommit(const WorldCommit&) = delete;
    WorldCommit& operator=(const WorldCommit&) = delete;
    ~WorldCommit();
};

// Commits page as the current world page, with source naming the commit in
// the snapshot names. In order:
//  1. canonicalize_field_layer(page, TITLE_PAGE_HTML): its error as it is; a
//     result that differs from page is refused with "Vantrel Engine commits
//     require the trusted field layer".
//  2. old_index_bytes = read_world_index; its error as it is.
//  3. The stem from the current UTC time, a new UUID and the source's slug.
//  4./5. Gate + write old_index_bytes to the before snapshot; gate + write page
//     to the after snapshot; gate + write page to index.html.
//  6. Success: the armed record.
//  7. The first failure e rolls back: when the rollback succeeds e is
//     returned; when it fails with e2, the record is disposed of (one more
//     rollback, result ignored) and the LocalState error
//     "{e}; index rollback also failed: {e2}" is returned.
// Used directly only by start-up's reconcile step ("reconcile-engine-view").
Result<WorldCommit> commit_world_page(const WorldFolder& folder, std::string_view page,
                                      std::string_view source);

// Commits page as the current world page and as the contract folder's copy of
// program. In order:
//  1. For program "VantrelEngine" and a page that is not byte for byte the
//     title page: validate_generated_page (its error as it is) must return the
//     page unchanged, else "Vantrel Engine generated commits must use the
//     canonical version 2 world".
//  2. load_engine_contract(program); its error as it is (every other name is refused).
//  3. The contract folder's index.html and its current bytes.
//  4. commit_world_page(page, source); its error as it is.
//  5./6. Gate + write page to the contract folder's index.html: success, the
//     armed record.
//  7. Its failure e rolls back (both pages): when the rollback succeeds e is
//     returned; when it fails with e2, the record is disposed of (one more
//     rollback) and the LocalState error "{e}; program index rollback also
//     failed: {e2}" is returned.
// Used by turns ("inference") and reset ("engine-reset").
Result<WorldCommit> commit_generated_page(const WorldFolder& folder, std::string_view program,
                                          std::string_view page, std::string_view source);

// Puts back what the commit replaced. Every step is attempted even after an
// earlier one failed; the first error met is returned. A file the commit has
// not written is left alone, step and gate alike:
//  1. with a program page the commit replaced: gate + write old_program_bytes to it;
//  2. when index.html was replaced: gate + write old_index_bytes to it;
//  3./4. gate + remove the before, then the after snapshot, each when it was
//     written (a missing one is fine).
// Leaves armed as it is: the caller clears it after a success.
Result<void> roll_back_world_commit(WorldCommit& commit);

// Makes the commit final; consumes the record.
//  1. For the before, then the after snapshot: gate (a refusal is returned at
//     once, and the still-armed record's disposal rolls back); remove (a
//     missing file is fine; the first other error is kept, the second removal
//     still attempted).
//  2. After a removal error e the commit is rolled back, so no copy of the
//     page stays behind without the commit: a successful rollback returns e;
//     a failed one with e2 returns the LocalState error "{e}; privacy-preserving
//     index rollback also failed: {e2}" (the disposal tries once more).
//  3./4. Otherwise the commit is final, and the chronology folder is kept
//     within CHRONOLOGY_FILE_LIMIT files and CHRONOLOGY_BYTE_LIMIT bytes
//     (whole groups removed oldest first); nothing in that step can fail the
//     finish.
Result<void> finish_world_commit(WorldCommit commit);

// The disposal of a record: when it is still armed, rolls the commit back,
// ignores the result and disarms the record, so its destructor does not roll
// back a second time. Never throws.
void drop_world_commit(WorldCommit& commit) noexcept;

// Run by start-up before any turn: removes every regular file (not a folder,
// not a link) of the chronology folder whose extension is "html" in any letter
// case, each behind the gate, and returns how many (saturating). A failed
// listing, an unreadable entry or a failure to read an entry's own metadata
// is a Filesystem error; a gate refusal or a removal error is returned as it
// is. Files removed so far stay removed.
Result<std::uint64_t> purge_chronology(const WorldFolder& folder);

// The slug of a commit source: every ASCII letter and digit kept as it is,
// every other character (one Unicode character, whatever its length in bytes;
// an ill-formed UTF-8 sequence counts as one) becomes one "-"; nothing is
// collapsed or trimmed. "engine-reset" gives "engine-reset".
std::string slugify_commit_source(std::string_view source);

// The stem of a commit's snapshot names: the time in UTC as
// "%Y-%m-%dT%H-%M-%S.ffffffZ" (hyphens, not colons; exactly six digits of
// microseconds, finer parts dropped), "_", uuid without its hyphens (32 hex
// digits), "_", the source's slug.
// For example "2026-12-14T22-02-38.026490Z_0f1e..._inference".
std::string snapshot_stem(UtcTime time, std::string_view uuid, std::string_view source);

// One regular file of the chronology folder, as the bound sees it.
struct ChronologyFile {
    std::string name;  // the entry's name (bytes)
    UtcTime modified;  // its last-write time
    std::uint64_t size = 0;
};

// The regular files of the open chronology folder (no folders, no links) with
// their last-write times and sizes, in listing order; an entry whose metadata
// cannot be read is passed over. Only a failed listing is an error.
Result<std::vector<ChronologyFile>> collect_chronology_files(const OpenFolder& chronology);

// The group a file name belongs to: a UTF-8 name without its
// "_before_index.html" or "_after_index.html" ending, so both snapshots of a
// commit share one key; any other UTF-8 name is its own key; a name that is
// not UTF-8 has the empty key.
std::string snapshot_group_key(std::string_view name);

// The files of one group: the oldest last-write time among them, the total of
// their sizes (saturating at the largest 64-bit value) and the files.
struct SnapshotGroup {
    std::string key;
    UtcTime oldest;
    std::uint64_t bytes = 0;
    std::vector<ChronologyFile> files;
};
SnapshotGroup snapshot_group(std::string key, std::vector<ChronologyFile> files);

// The files grouped by snapshot_group_key, in the order the bound removes
// them: oldest time first, ties by key in byte order.
std::vector<SnapshotGroup> group_chronology_files(std::vector<ChronologyFile> files);

}  // namespace vantrel
