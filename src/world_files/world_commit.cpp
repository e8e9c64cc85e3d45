#include "world_files/world_commit.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <utility>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "state/atomic_write.hpp"
#include "world_files/engine_contract.hpp"
#include "world_page/acceptance.hpp"
#include "world_page/field_layer.hpp"
#include "world_page/known_pages.hpp"
#include "world_page/title_page.hpp"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view BEFORE_SUFFIX = "_before_index.html";
constexpr std::string_view AFTER_SUFFIX = "_after_index.html";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Each write and removal opens its folder afresh from the state folder, so a
// folder swapped for a link since the last one is refused, never written
// through. written tells the rollback whether the file now holds the bytes,
// even when the write failed after its rename.
Result<void> write_behind_gate(const WorldCommit& commit, const fs::path& path, std::string_view bytes,
                               bool& written) {
    TRY_VOID(ensure_state_writable(commit.gate));
    return replace_world_entry(commit.root, path, bytes, written);
}

Result<void> write_behind_gate(const WorldCommit& commit, const fs::path& path, std::string_view bytes) {
    bool written = false;
    return write_behind_gate(commit, path, bytes, written);
}

// A snapshot that is already gone is what its removal wanted.
Result<void> remove_snapshot(const WorldCommit& commit, const fs::path& snapshot) {
    TRY_VOID(ensure_state_writable(commit.gate));
    auto removed = remove_world_entry(commit.root, snapshot);
    if (!removed.ok() && is_not_found(removed.error())) return success();
    return removed;
}

// "{first}{joiner}{second}" of the two display texts, as a LocalState error.
AppError joined_error(const AppError& first, std::string_view joiner, const AppError& second) {
    std::string text;
    format_app_error_ref(first, text);
    text += joiner;
    format_app_error_ref(second, text);
    return AppError::local_state(std::move(text));
}

// The answer of a commit whose step failed with error: the commit is rolled
// back; a failed rollback is tried once more when the record, still armed,
// is disposed of on the way out, and both texts are joined.
AppError undo_failed_commit(WorldCommit commit, AppError error, std::string_view joiner) {
    auto rolled = roll_back_world_commit(commit);
    if (rolled.ok()) {
        commit.armed = false;
        return error;
    }
    return joined_error(error, joiner, rolled.error());
}

// Start-up removes files whose extension is "html" in any letter case. The
// extension is what follows the last "." of the name, unless that "." begins
// the name (".html" has none).
bool has_html_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return equals_ascii_lower(name.substr(dot + 1), "html");
}

// Step 4 of the finish: the folder normally holds nothing here, since the
// commit erased its own snapshots; leftovers of crashed commits and foreign
// files go, whole groups at a time, once they pass either bound. Any failure
// ends the step silently: the commit is final already.
void keep_chronology_bounded(const WorldCommit& commit) {
    const auto chronology = open_world_subfolder(commit.root, commit.chronology, MissingFolders::Fail);
    if (!chronology.ok()) return;
    auto files = collect_chronology_files(*chronology);
    if (!files.ok()) return;
    const std::vector<SnapshotGroup> groups = group_chronology_files(std::move(files).value());
    std::uint64_t file_count = 0;
    std::uint64_t byte_count = 0;
    for (const SnapshotGroup& group : groups) {
        file_count = saturating_add(file_count, group.files.size());
        byte_count = saturating_add(byte_count, group.bytes);
    }
    for (const SnapshotGroup& group : groups) {
        if (file_count <= CHRONOLOGY_FILE_LIMIT && byte_count <= CHRONOLOGY_BYTE_LIMIT) return;
        for (const ChronologyFile& file : group.files) {
            if (!ensure_state_writable(commit.gate).ok()) return;
            if (!chronology->remove_file(file.name).ok()) return;
        }
        file_count = saturating_sub(file_count, group.files.size());
        byte_count = saturating_sub(byte_count, group.bytes);
    }
}

}  // namespace

WorldCommit::WorldCommit(WorldCommit&& other) noexcept
    : root(std::move(other.root)),
      index(std::move(other.index)),
      chronology(std::move(other.chronology)),
      before_snapshot(std::move(other.before_snapshot)),
      after_snapshot(std::move(other.after_snapshot)),
      old_index_bytes(std::move(other.old_index_bytes)),
      gate(std::move(other.gate)),
      program_page(std::move(other.program_page)),
      old_program_bytes(std::move(other.old_program_bytes)),
      armed(std::exchange(other.armed, false)),
      before_written(other.before_written),
      after_written(other.after_written),
      index_replaced(other.index_replaced),
      program_replaced(other.program_replaced) {}

WorldCommit& WorldCommit::operator=(WorldCommit&& other) noexcept {
    if (this == &other) return *this;
    drop_world_commit(*this);
    root = std::move(other.root);
    index = std::move(other.index);
    chronology = std::move(other.chronology);
    before_snapshot = std::move(other.before_snapshot);
    after_snapshot = std::move(other.after_snapshot);
    old_index_bytes = std::move(other.old_index_bytes);
    gate = std::move(other.gate);
    program_page = std::move(other.program_page);
    old_program_bytes = std::move(other.old_program_bytes);
    armed = std::exchange(other.armed, false);
    before_written = other.before_written;
    after_written = other.after_written;
    index_replaced = other.index_replaced;
    program_replaced = other.program_replaced;
    return *this;
}

WorldCommit::~WorldCommit() { drop_world_commit(*this); }

void drop_world_commit(WorldCommit& commit) noexcept {
    if (!commit.armed) return;
    // The rollback's answer has no one to go to, and a destructor must not
    // throw: even running out of memory here only leaves the files as they are.
    try {
        (void)roll_back_world_commit(commit);
    } catch (...) {
    }
    commit.armed = false;
}

std::string slugify_commit_source(std::string_view source) {
    std::string slug;
    for (std::size_t i = 0; i < source.size();) {
        const char c = source[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            slug += is_ascii_alphanumeric(c) ? c : '-';
            ++i;
            continue;
        }
        slug += '-';
        i += read_utf8_sequence(source, i).length;
    }
    return slug;
}

std::string snapshot_stem(UtcTime time, std::string_view uuid, std::string_view source) {
    using namespace std::chrono;
    // floor: the microseconds a commit shows never lie in its future.
    const auto micros = floor<microseconds>(time);
    const auto day = floor<days>(micros);
    const year_month_day date{day};
    const hh_mm_ss clock{micros - day};
    char buffer[64];
    const int length = std::snprintf(
        buffer, sizeof buffer, "%04d-%02u-%02uT%02d-%02d-%02d.%06lldZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<long long>(clock.subseconds().count()));
    std::string stem(buffer, static_cast<std::size_t>(length));
    stem += '_';
    for (const char c : uuid)
        if (c != '-') stem += c;
    stem += '_';
    stem += slugify_commit_source(source);
    return stem;
}

namespace {

// Steps 2 to 7 of commit_world_page, for a page already known to be its own
// canonical form.
//
// What the disk holds when this stops, by a failure or by the process dying:
//   - before the first write: nothing changed.
//   - while the snapshots are written: index.html as it was; the chronology
//     folder holds the before snapshot, perhaps the after snapshot (a failed
//     write leaves no temporary file; a killed process may).
//   - after index.html's rename: the new page, both snapshots beside it.
// A failure rolls back: index.html gets its old bytes again, both snapshots go.
Result<WorldCommit> commit_canonical_page(const WorldFolder& folder, std::string_view page,
                                          std::string_view source) {
    TRY(std::string old_index_bytes, read_world_index(folder));
    TRY(const std::string uuid, new_uuid_v4());
    const std::string stem = snapshot_stem(utc_now(), uuid, source);

    WorldCommit commit;
    commit.root = folder.root;
    commit.index = folder.index;
    commit.chronology = folder.chronology;
    commit.before_snapshot = folder.chronology / (stem + std::string(BEFORE_SUFFIX));
    commit.after_snapshot = folder.chronology / (stem + std::string(AFTER_SUFFIX));
    commit.old_index_bytes = std::move(old_index_bytes);
    commit.gate = folder.gate;
    commit.armed = true;

    auto written =
        write_behind_gate(commit, commit.before_snapshot, commit.old_index_bytes, commit.before_written);
    if (written.ok()) written = write_behind_gate(commit, commit.after_snapshot, page, commit.after_written);
    if (written.ok()) written = write_behind_gate(commit, commit.index, page, commit.index_replaced);
    if (written.ok()) return commit;
    return undo_failed_commit(std::move(commit), std::move(written).error(),
                              "; index rollback also failed: ");
}

}  // namespace

Result<WorldCommit> commit_world_page(const WorldFolder& folder, std::string_view page,
                                      std::string_view source) {
    TRY(const bool canonical, is_canonical_world_page(page));
    if (!canonical) return new_message_error("Vantrel Engine commits require the trusted field layer");
    return commit_canonical_page(folder, page, source);
}

// What the disk holds when this stops: as commit_world_page says until
// index.html holds the new page; then the contract folder's copy is replaced.
// A killed process can leave index.html new and the copy old; start-up's
// reconciliation and seed merge settle that. A failure rolls both back.
Result<WorldCommit> commit_generated_page(const WorldFolder& folder, std::string_view program,
                                          std::string_view page, std::string_view source) {
    const bool validated = program == ENGINE_PROGRAM_NAME && page != TITLE_PAGE_HTML;
    if (validated) {
        TRY(const std::string accepted, validate_generated_page(page));
        if (accepted != page)
            return new_message_error(
                "Vantrel Engine generated commits must use the canonical version 2 world");
    }
    TRY(EngineContract contract, load_engine_contract(folder, program));
    // The contract was read just now, through the bounded read and from this
    // very path: its page is the copy's current bytes.
    fs::path program_page = folder.root / program / "index.html";

    // A page validate_generated_page returned unchanged passes the canonical
    // check of commit_world_page too (the same split, structure check and world
    // root reading), so that check of a whole page runs only for the title page.
    TRY(WorldCommit commit,
        validated ? commit_canonical_page(folder, page, source) : commit_world_page(folder, page, source));
    commit.program_page = std::move(program_page);
    commit.old_program_bytes = std::move(contract.page);

    auto written = write_behind_gate(commit, *commit.program_page, page, commit.program_replaced);
    if (!written.ok())
        return undo_failed_commit(std::move(commit), std::move(written).error(),
                                  "; program index rollback also failed: ");
    // The copy now holds the page just checked, which the next contract load
    // reads: it must be the last page the checks forget.
    checked_world_pages().remember(page, validated ? PageStanding::Generated : PageStanding::Canonical);
    return commit;
}

Result<void> roll_back_world_commit(WorldCommit& commit) {
    // Every step runs whatever the earlier ones did: each restores something
    // of its own, and the first failure is the one reported.
    Result<void> first = success();
    const auto attempt = [&first](Result<void> step) {
        if (first.ok() && !step.ok()) first = std::move(step);
    };
    if (commit.program_replaced && commit.program_page && commit.old_program_bytes)
        attempt(write_behind_gate(commit, *commit.program_page, *commit.old_program_bytes));
    if (commit.index_replaced) attempt(write_behind_gate(commit, commit.index, commit.old_index_bytes));
    if (commit.before_written) attempt(remove_snapshot(commit, commit.before_snapshot));
    if (commit.after_written) attempt(remove_snapshot(commit, commit.after_snapshot));
    return first;
}

Result<void> finish_world_commit(WorldCommit commit) {
    std::optional<AppError> removal_error;
    for (const fs::path* snapshot : {&commit.before_snapshot, &commit.after_snapshot}) {
        // A refusal leaves the record armed: leaving here rolls the commit back.
        TRY_VOID(ensure_state_writable(commit.gate));
        auto removed = remove_world_entry(commit.root, *snapshot);
        if (!removed.ok() && !is_not_found(removed.error()) && !removal_error)
            removal_error = std::move(removed).error();
    }
    // A snapshot that cannot be erased would keep a copy of the page beside a
    // commit that goes on; undoing the commit takes that copy's reason away.
    if (removal_error) {
        auto rolled = roll_back_world_commit(commit);
        if (rolled.ok()) {
            commit.armed = false;
            return std::move(*removal_error);
        }
        return joined_error(*removal_error,
                            "; privacy-preserving index rollback also failed: ", rolled.error());
    }
    commit.armed = false;
    keep_chronology_bounded(commit);
    return success();
}

Result<std::uint64_t> purge_chronology(const WorldFolder& folder) {
    // Opened without following a link on the way: a purge never removes files elsewhere.
    TRY(const OpenFolder chronology,
        open_world_subfolder(folder.root, folder.chronology, MissingFolders::Fail));
    TRY(const auto names, chronology.list());
    std::uint64_t removed = 0;
    for (const std::string& name : names) {
        TRY(const FileStatus status, chronology.entry_status(name));
        if (status.kind != FileKind::RegularFile || !has_html_extension(name)) continue;
        TRY_VOID(ensure_state_writable(folder.gate));
        TRY_VOID(chronology.remove_file(name));
        removed = saturating_add(removed, 1);
    }
    return removed;
}

Result<std::vector<ChronologyFile>> collect_chronology_files(const OpenFolder& chronology) {
    TRY(const auto names, chronology.list());
    std::vector<ChronologyFile> files;
    for (const std::string& name : names) {
        const auto status = chronology.entry_status(name);
        if (!status.ok() || status->kind != FileKind::RegularFile) continue;
        files.push_back({name, status->modified, status->size});
    }
    return files;
}

std::string snapshot_group_key(std::string_view name) {
    if (!is_valid_utf8(name)) return {};
    if (name.ends_with(BEFORE_SUFFIX))
        name.remove_suffix(BEFORE_SUFFIX.size());
    else if (name.ends_with(AFTER_SUFFIX))
        name.remove_suffix(AFTER_SUFFIX.size());
    return std::string(name);
}

SnapshotGroup snapshot_group(std::string key, std::vector<ChronologyFile> files) {
    SnapshotGroup group{std::move(key), UtcTime::max(), 0, std::move(files)};
    for (const ChronologyFile& file : group.files) {
        group.oldest = std::min(group.oldest, file.modified);
        group.bytes = saturating_add(group.bytes, file.size);
    }
    return group;
}

std::vector<SnapshotGroup> group_chronology_files(std::vector<ChronologyFile> files) {
    std::map<std::string, std::vector<ChronologyFile>> by_key;
    for (ChronologyFile& file : files) {
        std::string key = snapshot_group_key(file.name);
        by_key[std::move(key)].push_back(std::move(file));
    }
    // The map yields the keys in byte order; the stable sort keeps that order
    // among groups of the same time.
    std::vector<SnapshotGroup> groups;
    for (auto& [key, members] : by_key) groups.push_back(snapshot_group(key, std::move(members)));
    std::stable_sort(groups.begin(), groups.end(),
                     [](const SnapshotGroup& a, const SnapshotGroup& b) { return a.oldest < b.oldest; });
    return groups;
}

}  // namespace vantrel
