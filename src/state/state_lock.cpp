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
    // The same refusal the migration makes of a link in place of the root,
    // made before the lock file could be created through the link.
    TRY(const OpenFolder root_folder, open_state_root(*root, MissingFolders::Create));
    TRY(std::optional<FileLock> lock, FileLock::try_lock(root_folder, STATE_LOCK_NAME));
    if (!lock) return AppError::local_state(std::string(STATE_ROOT_IN_USE));
    return std::move(*lock);
}

}  // namespace vantrel
