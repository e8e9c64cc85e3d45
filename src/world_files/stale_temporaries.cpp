#include "world_files/stale_temporaries.hpp"

#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "state/atomic_write.hpp"
#include "world_files/engine_contract.hpp"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

// The world folder's subfolders that atomic writes put files in.
constexpr std::string_view WORLD_WRITE_FOLDERS[] = {ENGINE_PROGRAM_NAME, "chronology", SEED_BACKUPS_FOLDER};

// Removes the leftovers in one folder, opened without following a link on
// the way (a folder that cannot be opened is left alone); adds each removal
// to removed.
Result<void> remove_in_folder(const Result<OpenFolder>& folder, const StateGate& gate,
                              std::uint64_t& removed) {
    if (!folder.ok()) return success();
    auto names = folder->list();
    if (!names.ok()) return success();
    for (const std::string& name : *names) {
        if (!is_temporary_file_name(name)) continue;
        // A link is left alone, not removed in a file's stead: only a write
        // of ours makes such a name, and it always makes a regular file.
        const auto status = folder->entry_status(name);
        if (!status.ok() || status->kind != FileKind::RegularFile) continue;
        TRY_VOID(ensure_state_writable(gate));
        if (folder->remove_file(name).ok()) ++removed;
    }
    return success();
}

}  // namespace

Result<std::uint64_t> remove_stale_temporaries(const fs::path& state_dir, const WorldFolder& world) {
    std::uint64_t removed = 0;
    TRY_VOID(remove_in_folder(open_state_folder(state_dir, MissingFolders::Fail), world.gate, removed));
    TRY_VOID(remove_in_folder(open_world_subfolder(world.root, world.root, MissingFolders::Fail), world.gate,
                              removed));
    for (const std::string_view relative : WORLD_WRITE_FOLDERS) {
        // Refuses a link anywhere on the way, which is then not entered.
        TRY_VOID(
            remove_in_folder(open_world_subfolder(world.root, world.root / relative, MissingFolders::Fail),
                             world.gate, removed));
    }
    return removed;
}

}  // namespace vantrel
