#include "state/state_roots.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_paths.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

constexpr const char* STATE_DIR_OVERRIDE = "VANTREL_ENGINE_STATE_DIR";
constexpr const char* HOME_OVERRIDE = "VANTREL_ENGINE_HOME";

// Absolute, with no ".." among its components ("." ones are dropped).
bool is_absolute_normalized(const fs::path& value) {
    if (!is_absolute_path(value)) return false;
    const auto components = path_components(value);
    return std::find(components.begin(), components.end(), "..") == components.end();
}

// home is state_dir/World, component by component (case-sensitive; repeated
// and trailing separators do not count).
bool is_world_folder_of(const fs::path& home, const fs::path& state_dir) {
    auto expected = path_components(state_dir);
    expected.emplace_back("World");
    return path_components(home) == expected;
}

StateRoots roots_below(const fs::path& root, fs::path legacy_world) {
    const fs::path state_dir = root / "state-v2";
    return StateRoots{root / "settings.json", std::move(legacy_world), state_dir, state_dir / "settings.json",
                      state_dir / "World"};
}

}  // namespace

Result<StateRoots> resolve_state_roots() {
    // The known folder comes first, also when the overrides are set: the
    // production root is needed to prove that they stay out of it.
    const auto base = local_data_folder();
    if (!base) return new_message_error("Could not locate Vantrel Engine's local settings folder");
    const fs::path production_root = *base / "Vantrel Labs" / "Vantrel Engine";

    const auto state_dir = environment_path(STATE_DIR_OVERRIDE);
    const auto home = environment_path(HOME_OVERRIDE);
    if (!state_dir && !home) return roots_below(production_root, production_root / "World");
    if (!state_dir || !home)
        return AppError::local_state(
            "Vantrel Engine requires VANTREL_ENGINE_STATE_DIR and VANTREL_ENGINE_HOME together; a lone "
            "override is refused so test state cannot fall through into production");

    const std::pair<const char*, const fs::path*> overrides[] = {{STATE_DIR_OVERRIDE, &*state_dir},
                                                                 {HOME_OVERRIDE, &*home}};
    for (const auto& [name, value] : overrides)
        if (!is_absolute_normalized(*value))
            return AppError::local_state(
                std::string(name) + " must be an absolute normalized path inside one isolated test root");

    if (!is_world_folder_of(*home, *state_dir))
        return AppError::local_state(
            "Vantrel Engine test overrides must use one isolated root: VANTREL_ENGINE_HOME must equal "
            "VANTREL_ENGINE_STATE_DIR/World");

    TRY(const fs::path canonical_state_dir, canonicalize_isolated_root(*state_dir));
    TRY(const fs::path canonical_home, canonicalize_isolated_root(*home));
    TRY(const fs::path canonical_production_root, canonicalize_isolated_root(production_root));

    // Links may make literally separate paths one physical folder: judge the
    // canonical forms again.
    if (!is_world_folder_of(canonical_home, canonical_state_dir) ||
        is_same_or_inside(canonical_state_dir, canonical_production_root) ||
        is_same_or_inside(canonical_production_root, canonical_state_dir))
        return AppError::local_state(
            "Vantrel Engine test overrides resolve into the production state root or do not share one "
            "physical isolated root");

    return roots_below(canonical_state_dir, canonical_home);
}

Result<fs::path> canonicalize_isolated_root(const fs::path& path) {
    fs::path current = path;
    std::vector<std::string> stripped;  // innermost first
    for (;;) {
        if (path_exists(current)) {
            TRY(fs::path canonical, canonical_path(current));
            for (auto name = stripped.rbegin(); name != stripped.rend(); ++name) canonical /= *name;
            return canonical;
        }
        const auto name = final_name(current);
        const auto parent = parent_folder(current);
        if (!name || !parent)
            return AppError::local_state("Vantrel Engine could not resolve an isolated state root");
        stripped.push_back(*name);
        current = *parent;
    }
}

}  // namespace vantrel
