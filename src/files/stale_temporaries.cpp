#include "files/stale_temporaries.hpp"

#include <string>
#include <string_view>

#include "files/atomic_write.hpp"
#include "files/engine_contract.hpp"
#include "platform/files.hpp"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

// The world folder's subfolders that atomic writes put files in.
constexpr std::string_view WORLD_WRITE_FOLDERS[] = {ENGINE_PROGRAM_NAME, "chronology", SEED_BACKUPS_FOLDER};

// Removes the leftovers in one folder, listed without following a link in
// its place; adds each removal to removed.
Result<void> remove_in_folder(const fs::path& folder, const StateGate& gate, std::uint64_t& removed) {
    auto names = list_folder(folder, Links::DoNotFollow);
    if (!names.ok()) return success();
    for (const std::string& name : *names) {
        if (!is_temporary_file_name(name)) continue;
        const fs::path path = folder / name;
        // A link is left alone, not removed in a file's stead: only a write
        // of ours makes such a name, and it always makes a regular file.
        const auto status = file_status(path, Links::DoNotFollow);
        if (!status.ok() || status->kind != FileKind::RegularFile) continue;
        TRY_VOID(ensure_state_writable(gate));
        if (remove_file(path).ok()) ++removed;
    }
    return success();
}

}  // namespace

Result<std::uint64_t> remove_stale_temporaries(const fs::path& state_dir, const WorldFolder& world) {
    std::uint64_t removed = 0;
    TRY_VOID(remove_in_folder(state_dir, world.gate, removed));
    TRY_VOID(remove_in_folder(world.root, world.gate, removed));
    for (const std::string_view relative : WORLD_WRITE_FOLDERS) {
        // Refuses a link anywhere on the way, which is then not entered.
        auto folder = resolve_world_path(world, relative, true);
        if (folder.ok()) TRY_VOID(remove_in_folder(*folder, world.gate, removed));
    }
    return removed;
}

}  // namespace vantrel
