#include "state/state_lock.hpp"

#include <optional>
#include <string>
#include <utility>

#include "platform/file_paths.hpp"
#include "state/state_gate.hpp"

namespace vantrel {

Result<FileLock> lock_state_root(const StateRoots& roots) {
    const auto root = parent_folder(roots.state_dir);
    if (!root) return new_message_error("Vantrel Engine's isolated state has no parent folder");
    // The same refusal the migration makes of the root, made before the lock
    // file could be created through the link.
    TRY_VOID(refuse_symlinked_state_path(*root, "legacy state folder"));
    TRY_VOID(create_folders(*root));
    TRY(std::optional<FileLock> lock, FileLock::try_lock(*root / STATE_LOCK_NAME));
    if (!lock) return AppError::local_state(std::string(STATE_ROOT_IN_USE));
    return std::move(*lock);
}

}  // namespace vantrel
