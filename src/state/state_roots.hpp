#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace vantrel {

// Every path of local state derives from one folder, the state root. Built
// once at start-up and copied where needed; nothing changes it afterwards.
struct StateRoots {
    // root/settings.json: the settings of the legacy layout, read only by its migration.
    std::filesystem::path legacy_settings;
    // root/World (under the test overrides: the canonical VANTREL_ENGINE_HOME).
    std::filesystem::path legacy_world;
    // root/state-v2: the state folder of the current layout.
    std::filesystem::path state_dir;
    // state_dir/settings.json
    std::filesystem::path settings;
    // state_dir/World
    std::filesystem::path world;
};

// Finds the state root: the user's local data folder with "Vantrel Labs" and
// "Vantrel Engine" below it, or the isolated root named by the two test
// overrides VANTREL_ENGINE_STATE_DIR and VANTREL_ENGINE_HOME, accepted only
// together and only when they cannot reach the real state. Creates nothing.
Result<StateRoots> resolve_state_roots();

// The canonical form of an override path: a path that does not exist yet
// resolves through its nearest existing ancestor, with the missing names
// appended again.
Result<std::filesystem::path> canonicalize_isolated_root(const std::filesystem::path& path);

}  // namespace vantrel
