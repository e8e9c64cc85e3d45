#include "world_files/packaged_seed.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "base/utf8.hpp"
#include "platform/file_paths.hpp"
#include "platform/files.hpp"
#include "seed/seed.hpp"
#include "state/atomic_write.hpp"
#include "state/diagnostics_log.hpp"
#include "world_files/engine_contract.hpp"
#include "world_page/field_layer.hpp"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

// Left behind by some file managers; never part of the seed.
constexpr std::string_view IGNORED_ENTRY = ".DS_Store";

// The relative paths ("/"-separated) of a seed tree, each set in byte order.
struct SeedLayout {
    std::set<std::string> files;
    std::set<std::string> folders;
};

AppError walk_failed(const AppError& error) {
    std::string text = "Could not inspect bundled Vantrel Engine seed: ";
    format_app_error(error, text);
    return new_message_error(text);
}

// The compiled tree's files, and as its folders every proper prefix of a path.
SeedLayout compiled_layout() {
    SeedLayout layout;
    for (const CompiledSeedFile& file : compiled_seed_tree()) {
        layout.files.emplace(file.path);
        for (auto slash = file.path.find('/'); slash != std::string_view::npos;
             slash = file.path.find('/', slash + 1))
            layout.folders.emplace(file.path.substr(0, slash));
    }
    return layout;
}

// Adds everything below folder to found, named from the seed folder as prefix
// says, never following a link. Names are taken in byte order so that the
// first violation is the same on every file system.
Result<void> walk_seed_folder(const fs::path& folder, const std::string& prefix, SeedLayout& found) {
    auto names = list_folder(folder, Links::DoNotFollow);
    if (!names.ok()) return walk_failed(names.error());
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names) {
        if (name == IGNORED_ENTRY) continue;
        if (!is_valid_utf8(name))
            return new_message_error("Bundled Vantrel Engine seed paths must be valid UTF-8");
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        const auto status = file_status(folder / name, Links::DoNotFollow);
        if (!status.ok()) return walk_failed(status.error());
        if (status->kind == FileKind::Link)
            return new_message_error("Bundled Vantrel Engine seed contains a symbolic link at " + relative);
        if (status->kind == FileKind::Folder) {
            found.folders.insert(relative);
            TRY_VOID(walk_seed_folder(folder / name, relative, found));
        } else {
            // A FIFO or device counts as a file here; reading it is refused without blocking.
            found.files.insert(relative);
        }
    }
    return success();
}

// "label: a, b" for the paths of wanted that are not in present, appended to
// report after "; "; nothing when every path is present.
void report_missing(std::string& report, std::string_view label, const std::set<std::string>& wanted,
                    const std::set<std::string>& present) {
    std::vector<std::string> paths;
    std::set_difference(wanted.begin(), wanted.end(), present.begin(), present.end(),
                        std::back_inserter(paths));
    if (paths.empty()) return;
    if (!report.empty()) report += "; ";
    report += label;
    report += ": ";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) report += ", ";
        report += paths[i];
    }
}

AppError seed_file_differs(std::string_view path) {
    if (path == SEED_MANIFEST_PATH)
        return new_message_error(
            "Vantrel Engine's packaged seed manifest does not match the compiled current seed manifest");
    return new_message_error("Vantrel Engine's packaged seed file " + std::string(path) +
                             " does not match the compiled current seed");
}

// ---- Merge

// Moves one stray entry of the contract folder into the backups folder under
// the first retired name that is free. The move never replaces anything: a
// name taken since it was looked at is passed over like one taken before.
Result<void> quarantine_entry(const WorldFolder& folder, const fs::path& contract, const std::string& name) {
    TRY(const fs::path backups, resolve_world_path(folder, SEED_BACKUPS_FOLDER, true));
    TRY_VOID(ensure_state_writable(folder.gate));
    TRY(const OpenFolder backups_folder, open_world_subfolder(folder.root, backups, MissingFolders::Create));
    TRY(const OpenFolder contract_folder, open_world_subfolder(folder.root, contract, MissingFolders::Fail));
    const std::string retired = std::string(ENGINE_PROGRAM_NAME) + "__" + name + ".retired";
    for (std::uint64_t n = 0;; ++n) {
        const std::string target = n == 0 ? retired : retired + "." + std::to_string(n);
        if (path_exists(backups / target)) continue;
        TRY_VOID(ensure_state_writable(folder.gate));
        auto moved = rename_without_replacing(contract_folder, name, backups_folder, target);
        if (!moved.ok() && is_file_error(moved.error(), std::errc::file_exists)) continue;
        return moved;
    }
}

// Leaves only context.txt, index.html and ".DS_Store" in the contract folder.
// A file or link in the folder's place is left to the steps after this one.
Result<void> quarantine_stray_contract_entries(const WorldFolder& folder) {
    const fs::path contract = folder.root / ENGINE_PROGRAM_NAME;
    const auto status = file_status(contract, Links::DoNotFollow);
    if (!status.ok()) {
        if (is_not_found(status.error())) return success();
        return status.error();
    }
    if (status->kind != FileKind::Folder) return success();
    TRY(auto names, list_folder(contract, Links::DoNotFollow));
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string shown = to_utf8_lossy(name);
        // A temporary file of our own is no stray entry: start-up removes it.
        if (is_contract_entry_name(shown) || is_temporary_file_name(name)) continue;
        TRY_VOID(quarantine_entry(folder, contract, name));
        log_diagnostic_event("seed.engine_entry_quarantined", {{"entry", shown}});
    }
    return success();
}

// A seed file the world folder lacks, written with its missing folders.
Result<void> write_missing_seed_file(const WorldFolder& folder, const fs::path& target,
                                     std::string_view bytes) {
    if (const auto parent = parent_folder(target)) {
        TRY_VOID(ensure_state_writable(folder.gate));
        TRY_VOID(open_world_subfolder(folder.root, *parent, MissingFolders::Create));
    }
    return write_world_file(folder, target, bytes);
}

// An existing context.txt or seed-manifest.json, read no further than its
// kind's limit: a huge file in its place is refused, never read whole.
Result<std::string> read_existing_seed_file(const fs::path& target, std::string_view relative) {
    const bool is_context = relative == SEED_CONTEXT_PATH;
    TRY(FileRead read, read_regular_file(target, is_context ? ENGINE_CONTEXT_LIMIT : SEED_MANIFEST_LIMIT,
                                         Links::DoNotFollow));
    if (!read.too_large) return std::move(read.bytes);
    if (is_context)
        return new_message_error("Engine context exceeds Vantrel Engine's 2 MB limit: " +
                                 display_path(target));
    return new_message_error("Vantrel Engine seed-manifest.json exceeds its 64 KB limit");
}

// An existing context.txt or seed-manifest.json: kept when it equals the
// seed, else backed up and replaced. Whether it was written.
Result<bool> sync_seed_file(const WorldFolder& folder, const fs::path& target, const SeedFile& seed) {
    TRY(const std::string current, read_existing_seed_file(target, seed.path));
    if (current == seed.bytes) return false;
    TRY_VOID(back_up_seed_file(folder, seed.path, current));
    TRY_VOID(write_world_file(folder, target, seed.bytes));
    return true;
}

// The user's current page, World/index.html, in its canonical form against
// the seed page, when it is an acceptable world page other than the seed
// page itself: the page the program's copy is recovered from.
std::optional<std::string> recoverable_world_page(const WorldFolder& folder, const SeedFile& seed) {
    const auto page = read_world_index(folder);
    if (!page.ok()) return std::nullopt;
    auto canonical = canonicalize_field_layer(*page, seed.bytes);
    if (!canonical.ok() || *canonical == seed.bytes) return std::nullopt;
    return std::move(canonical).value();
}

// The page that goes into a program's copy that is missing or no acceptable
// page: the user's current page when it is one, else the seed page. Taking
// the seed page while World/index.html holds a world would let start-up's
// reconcile commit the title page over that world. why names what was wrong
// with the copy, for the log.
Result<void> write_recovered_contract_page(const WorldFolder& folder, const fs::path& target,
                                           const SeedFile& seed, std::string_view why, bool missing) {
    const auto recovered = recoverable_world_page(folder, seed);
    const std::string_view page = recovered ? std::string_view(*recovered) : std::string_view(seed.bytes);
    TRY_VOID(missing ? write_missing_seed_file(folder, target, page)
                     : write_world_file(folder, target, page));
    if (recovered) log_diagnostic_event("seed.live_state_recovered", {{"path", seed.path}, {"reason", why}});
    return success();
}

// The contract's index.html, the program's copy of the current page: put in
// its canonical form against the seed page, or, when it is no acceptable
// world or title page, backed up and recovered. Whether it was written.
Result<bool> recover_contract_page(const WorldFolder& folder, const fs::path& target, const SeedFile& seed) {
    TRY(const std::string current, read_world_text(target, WORLD_PAGE_LIMIT, Links::DoNotFollow,
                                                   "Vantrel Engine index.html exceeds its 4 MB safety limit",
                                                   "Vantrel Engine's current world is not valid UTF-8"));
    auto canonical = canonicalize_field_layer(current, seed.bytes);
    if (canonical.ok()) {
        if (*canonical == current) return false;
        TRY_VOID(write_world_file(folder, target, *canonical));
        return true;
    }
    TRY_VOID(back_up_seed_file(folder, seed.path, current));
    std::string why;
    format_app_error(canonical.error(), why);
    TRY_VOID(write_recovered_contract_page(folder, target, seed, why, false));
    return true;
}

// An update of an existing seed file that failed: logged, and the merge goes on.
void log_skipped_update(std::string_view event, const SeedFile& seed, const AppError& error) {
    std::string reason;
    format_app_error(error, reason);
    log_diagnostic_event(event, {{"path", seed.path}, {"reason", reason}});
}

}  // namespace

std::vector<fs::path> list_seed_roots(const fs::path& resource_folder) {
    if (resource_folder.empty()) return {};
    return {resource_folder / "resources" / "seed", resource_folder / "seed"};
}

fs::path program_resource_folder() {
    // The program's resource folder is the folder of its executable.
    auto resources = executable_folder();
    if (!resources.ok()) return {};
    return std::move(resources).value();
}

std::vector<fs::path> list_seed_roots() { return list_seed_roots(program_resource_folder()); }

Result<std::vector<SeedFile>> validate_packaged_seed(const fs::path& seed_folder) {
    TRY(const FileStatus status, file_status(seed_folder, Links::DoNotFollow));
    if (status.kind != FileKind::Folder)
        return new_message_error("Vantrel Engine's packaged seed must be a regular directory");
    TRY(const fs::path root, canonical_path(seed_folder));

    const SeedLayout expected = compiled_layout();
    SeedLayout found;
    TRY_VOID(walk_seed_folder(root, "", found));
    std::string report;
    report_missing(report, "missing files", expected.files, found.files);
    report_missing(report, "unexpected files", found.files, expected.files);
    report_missing(report, "missing directories", expected.folders, found.folders);
    report_missing(report, "unexpected directories", found.folders, expected.folders);
    if (!report.empty())
        return new_message_error(
            "Vantrel Engine's packaged seed does not match the compiled current seed tree (" + report + ")");

    std::vector<SeedFile> files;
    for (const CompiledSeedFile& compiled : compiled_seed_tree()) {
        // One byte past the compiled length is enough to see a longer file.
        TRY(FileRead read,
            read_regular_file(root / compiled.path, compiled.bytes.size(), Links::DoNotFollow));
        if (read.too_large || read.bytes != compiled.bytes) return seed_file_differs(compiled.path);
        files.push_back({std::string(compiled.path), std::move(read.bytes)});
    }
    return files;
}

// What the disk holds when this stops, by a failure or by the process dying:
// each step is complete or not begun. A stray entry is in the contract folder
// or moved (runtime/seed-backups perhaps made before it); a seed file is as it
// was or holds the seed's bytes (or the page's canonical form), and a file is
// replaced only once its backup is complete. A failure of a move or of the
// write of a missing file stops the merge with the steps before it done; a
// failed update of an existing file leaves that file as it was and the merge
// goes on. Running the merge again completes what is left. A program's copy
// that is missing or no acceptable page is recovered from World/index.html,
// which the merge only reads: the copy is what start-up's reconcile commits
// over the user's page.
Result<std::uint64_t> merge_seed_resources(const WorldFolder& folder, const fs::path& seed_folder) {
    TRY(const std::vector<SeedFile> seed, validate_packaged_seed(seed_folder));
    TRY_VOID(quarantine_stray_contract_entries(folder));

    std::uint64_t written = 0;
    for (const SeedFile& file : seed) {
        TRY(const fs::path target, resolve_world_path(folder, file.path, true));
        TRY(const bool present, world_path_exists(target));
        if (!present) {
            if (file.path == SEED_INDEX_PATH)
                TRY_VOID(write_recovered_contract_page(folder, target, file, "missing", true));
            else
                TRY_VOID(write_missing_seed_file(folder, target, file.bytes));
            ++written;
            continue;
        }
        if (file.path == SEED_INDEX_PATH) {
            const auto recovered = recover_contract_page(folder, target, file);
            if (!recovered.ok())
                log_skipped_update("seed.live_state_recovery_skipped", file, recovered.error());
            else if (*recovered)
                ++written;
            continue;
        }
        const auto synced = sync_seed_file(folder, target, file);
        if (!synced.ok())
            log_skipped_update("seed.sync_skipped", file, synced.error());
        else if (*synced)
            ++written;
    }
    return written;
}

}  // namespace vantrel
