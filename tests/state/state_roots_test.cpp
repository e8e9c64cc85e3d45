#include "state/state_roots.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "platform/file_faults.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_folder.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::folder_snapshot;
using testing::ScopedEnvironment;
using testing::TempFolder;
using testing::write_test_file;

constexpr const char* TOGETHER =
    "Vantrel Engine requires VANTREL_ENGINE_STATE_DIR and VANTREL_ENGINE_HOME together; a lone override is "
    "refused so test state cannot fall through into production";
constexpr const char* STATE_DIR_NOT_NORMALIZED =
    "VANTREL_ENGINE_STATE_DIR must be an absolute normalized path inside one isolated test root";
constexpr const char* HOME_NOT_NORMALIZED =
    "VANTREL_ENGINE_HOME must be an absolute normalized path inside one isolated test root";
constexpr const char* NOT_ONE_ROOT =
    "Vantrel Engine test overrides must use one isolated root: VANTREL_ENGINE_HOME must equal "
    "VANTREL_ENGINE_STATE_DIR/World";
constexpr const char* PRODUCTION_OR_SPLIT =
    "Vantrel Engine test overrides resolve into the production state root or do not share one physical "
    "isolated root";
constexpr const char* UNRESOLVABLE = "Vantrel Engine could not resolve an isolated state root";
constexpr const char* NO_KNOWN_FOLDER = "Could not locate Vantrel Engine's local settings folder";

// Every test gets its own home and data folder, so nothing here can reach the
// real ones, and starts without overrides.
class StateRootsTest : public ::testing::Test {
protected:
    StateRootsTest() {
        fs::create_directories(temp / "home");
        fs::create_directories(data_folder());
        environment.set("HOME", (temp / "home").string());
        environment.set("XDG_DATA_HOME", data_folder().string());
        environment.set("VANTREL_ENGINE_STATE_DIR", std::nullopt);
        environment.set("VANTREL_ENGINE_HOME", std::nullopt);
    }

    fs::path data_folder() const { return temp / "data"; }
    fs::path production_root() const { return data_folder() / "Vantrel Labs" / "Vantrel Engine"; }
    // The value with every "{T}" replaced by the temporary folder.
    std::optional<std::string> expand(const std::optional<std::string>& value) const {
        if (!value) return std::nullopt;
        std::string text = *value;
        for (auto at = text.find("{T}"); at != std::string::npos; at = text.find("{T}"))
            text.replace(at, 3, temp.path().string());
        return text;
    }

    TempFolder temp;
    ScopedEnvironment environment;
};

// The result must be the error of that variant with exactly that display text.
template <typename T>
void expect_refusal(const Result<T>& result, AppError::Kind kind, const std::string& display) {
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(kind));
    EXPECT_EQ(render_app_error(result.error()), display);
}

void expect_roots_below(const StateRoots& roots, const fs::path& root, const fs::path& legacy_world) {
    EXPECT_EQ(roots.legacy_settings, root / "settings.json");
    EXPECT_EQ(roots.legacy_world, legacy_world);
    EXPECT_EQ(roots.state_dir, root / "state-v2");
    EXPECT_EQ(roots.settings, root / "state-v2" / "settings.json");
    EXPECT_EQ(roots.world, root / "state-v2" / "World");
}

TEST_F(StateRootsTest, TheKnownFolderIsXdgDataHomeWhenAbsoluteElseBelowHome) {
    struct Row {
        const char* name;
        std::optional<std::string> xdg_data_home;
        std::optional<std::string> home;
        std::optional<std::string> base;  // none: the known-folder error
    };
    const Row rows[] = {
        {"absolute XDG_DATA_HOME", "{T}/data", "{T}/home", "{T}/data"},
        {"XDG_DATA_HOME unset", std::nullopt, "{T}/home", "{T}/home/.local/share"},
        {"XDG_DATA_HOME empty", "", "{T}/home", "{T}/home/.local/share"},
        {"XDG_DATA_HOME relative", "data", "{T}/home", "{T}/home/.local/share"},
        {"HOME relative", std::nullopt, "home", std::nullopt},
        {"HOME empty", "relative", "", std::nullopt},
        {"neither set", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        environment.set("XDG_DATA_HOME", expand(row.xdg_data_home));
        environment.set("HOME", expand(row.home));
        const auto roots = resolve_state_roots();
        if (!row.base) {
            expect_refusal(roots, AppError::Kind::Message, NO_KNOWN_FOLDER);
            continue;
        }
        ASSERT_TRUE(roots.ok()) << render_app_error(roots.error());
        const fs::path root = fs::path(*expand(row.base)) / "Vantrel Labs" / "Vantrel Engine";
        expect_roots_below(*roots, root, root / "World");
    }
}

TEST_F(StateRootsTest, TheProductionRootIsTakenLiterallyAndNothingIsCreated) {
    fs::create_directory_symlink(data_folder(), temp / "link-to-data");
    environment.set("XDG_DATA_HOME", (temp / "link-to-data").string() + "//");
    const auto before = folder_snapshot(temp.path());
    const auto roots = resolve_state_roots();
    ASSERT_TRUE(roots.ok()) << render_app_error(roots.error());
    // Exactly as the environment gives it: the link and the doubled separator stay.
    const std::string root = temp.path().string() + "/link-to-data//Vantrel Labs/Vantrel Engine";
    EXPECT_EQ(roots->legacy_settings.native(), root + "/settings.json");
    EXPECT_EQ(roots->legacy_world.native(), root + "/World");
    EXPECT_EQ(roots->state_dir.native(), root + "/state-v2");
    EXPECT_EQ(roots->settings.native(), root + "/state-v2/settings.json");
    EXPECT_EQ(roots->world.native(), root + "/state-v2/World");
    EXPECT_EQ(folder_snapshot(temp.path()), before);
}

TEST_F(StateRootsTest, OverridesAreAcceptedOnlyTogetherAndOutsideTheProductionRoot) {
    fs::create_directories(production_root());
    fs::create_directories(temp / "isolated");
    write_test_file(temp / "file", "not a folder");
    fs::create_directory_symlink(temp / "isolated", temp / "link-to-isolated");
    fs::create_directory_symlink(production_root(), temp / "link-to-production");
    fs::create_directories(temp / "elsewhere");
    fs::create_directories(temp / "linked-world");
    fs::create_directory_symlink(temp / "elsewhere", temp / "linked-world" / "World");

    struct Row {
        const char* name;
        std::optional<std::string> state_dir;
        std::optional<std::string> home;
        const char* refusal;  // null: accepted
        const char* root;     // when accepted; legacy_world is root/World
    };
    const Row rows[] = {
        {"only the state dir", "{T}/isolated", std::nullopt, TOGETHER, nullptr},
        {"only the home, empty", std::nullopt, "", TOGETHER, nullptr},
        {"both empty", "", "", STATE_DIR_NOT_NORMALIZED, nullptr},
        {"relative state dir", "isolated", "isolated/World", STATE_DIR_NOT_NORMALIZED, nullptr},
        {"relative home", "{T}/isolated", "isolated/World", HOME_NOT_NORMALIZED, nullptr},
        {"state dir with ..", "{T}/x/../isolated", "{T}/isolated/World", STATE_DIR_NOT_NORMALIZED, nullptr},
        {"home with ..", "{T}/isolated", "{T}/isolated/World/..", HOME_NOT_NORMALIZED, nullptr},
        {"dot components dropped", "{T}/./isolated", "{T}/isolated/./World", nullptr, "{T}/isolated"},
        {"trailing and repeated separators", "{T}//isolated/", "{T}/isolated//World/", nullptr,
         "{T}/isolated"},
        {"home differs in letter case", "{T}/isolated", "{T}/isolated/world", NOT_ONE_ROOT, nullptr},
        {"home in another folder", "{T}/isolated", "{T}/elsewhere/World", NOT_ONE_ROOT, nullptr},
        {"missing state dir below an existing folder", "{T}/isolated/new/deeper",
         "{T}/isolated/new/deeper/World", nullptr, "{T}/isolated/new/deeper"},
        {"state dir through a link", "{T}/link-to-isolated", "{T}/link-to-isolated/World", nullptr,
         "{T}/isolated"},
        // Resolving creates and checks no folder; the first write below it fails.
        {"a file in place of the state dir", "{T}/file", "{T}/file/World", nullptr, "{T}/file"},
        {"the production root itself", "{T}/data/Vantrel Labs/Vantrel Engine",
         "{T}/data/Vantrel Labs/Vantrel Engine/World", PRODUCTION_OR_SPLIT, nullptr},
        {"inside the production root", "{T}/data/Vantrel Labs/Vantrel Engine/test",
         "{T}/data/Vantrel Labs/Vantrel Engine/test/World", PRODUCTION_OR_SPLIT, nullptr},
        {"containing the production root", "{T}/data", "{T}/data/World", PRODUCTION_OR_SPLIT, nullptr},
        {"a link into the production root", "{T}/link-to-production", "{T}/link-to-production/World",
         PRODUCTION_OR_SPLIT, nullptr},
        {"a World that links elsewhere", "{T}/linked-world", "{T}/linked-world/World", PRODUCTION_OR_SPLIT,
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        environment.set("VANTREL_ENGINE_STATE_DIR", expand(row.state_dir));
        environment.set("VANTREL_ENGINE_HOME", expand(row.home));
        const auto before = folder_snapshot(temp.path());
        const auto roots = resolve_state_roots();
        EXPECT_EQ(folder_snapshot(temp.path()), before);
        if (row.refusal) {
            expect_refusal(roots, AppError::Kind::LocalState, row.refusal);
            continue;
        }
        ASSERT_TRUE(roots.ok()) << render_app_error(roots.error());
        const fs::path root = *expand(row.root);
        expect_roots_below(*roots, root, root / "World");
    }
}

TEST_F(StateRootsTest, TheKnownFolderAndTheProductionRootAreResolvedAlsoUnderOverrides) {
    fs::create_directories(temp / "isolated");
    environment.set("VANTREL_ENGINE_STATE_DIR", (temp / "isolated").string());
    environment.set("VANTREL_ENGINE_HOME", (temp / "isolated" / "World").string());

    environment.set("XDG_DATA_HOME", std::nullopt);
    environment.set("HOME", std::nullopt);
    const auto no_known_folder = resolve_state_roots();
    expect_refusal(no_known_folder, AppError::Kind::Message, NO_KNOWN_FOLDER);

    // A production root that cannot be resolved stops start-up, too.
    environment.set("XDG_DATA_HOME", (temp / "missing" / "..").string());
    const auto unresolvable = resolve_state_roots();
    expect_refusal(unresolvable, AppError::Kind::LocalState, UNRESOLVABLE);
}

TEST_F(StateRootsTest, CanonicalizeIsolatedRootResolvesThroughTheNearestExistingAncestor) {
    fs::create_directories(temp / "real" / "inner");
    fs::create_directory_symlink(temp / "real", temp / "link");
    write_test_file(temp / "file", "x");

    struct Row {
        const char* name;
        const char* path;
        const char* canonical;  // null: the unresolvable-root error
    };
    const Row rows[] = {
        {"existing folder", "{T}/real/inner", "{T}/real/inner"},
        {"through a link", "{T}/link/inner", "{T}/real/inner"},
        {"missing names appended outermost first", "{T}/link/new/deeper", "{T}/real/new/deeper"},
        {"below a file", "{T}/file/below", "{T}/file/below"},
        {"a missing folder's parent reference", "{T}/missing/..", nullptr},
        {"a missing relative name below a missing folder", "missing-folder-nowhere/..", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto canonical = canonicalize_isolated_root(*expand(row.path));
        if (!row.canonical) {
            expect_refusal(canonical, AppError::Kind::LocalState, UNRESOLVABLE);
            continue;
        }
        ASSERT_TRUE(canonical.ok()) << render_app_error(canonical.error());
        EXPECT_EQ(*canonical, fs::path(*expand(row.canonical)));
    }

    // A failing canonicalisation is the file system's error, unchanged.
    ScopedFileFaults faults({{FileCall::Canonicalize, 1, EACCES}});
    const auto failed = canonicalize_isolated_root(temp / "real");
    expect_refusal(failed, AppError::Kind::Filesystem,
                   "filesystem error: could not resolve " + (temp / "real").string() + ": Permission denied");
}

}  // namespace
}  // namespace vantrel
