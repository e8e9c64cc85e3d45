#include "state/state_lock.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/state_records.hpp"
#include "support/temp_folder.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::folder_snapshot;
using testing::read_test_file;
using testing::TempFolder;
using testing::write_test_file;

// The state roots of a root folder, as resolve_state_roots derives them.
StateRoots roots_in(const fs::path& root) {
    return StateRoots{root / "settings.json", root / "World", root / "state-v2",
                      root / "state-v2" / "settings.json", root / "state-v2" / "World"};
}

TEST(StateLock, TheFirstStartHoldsTheRootAndALaterOneStopsWithoutWritingAnything) {
    struct Row {
        const char* name;
        bool populated;  // the root holds state already, else it does not exist yet
    };
    const Row rows[] = {{"a first start: no root yet", false}, {"a root holding state", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder temp;
        const fs::path root = temp / "data" / "Vantrel Labs" / "Vantrel Engine";
        if (row.populated) {
            write_test_file(root / "state-v2" / "state-metadata.json", testing::stamped_state_record());
            write_test_file(root / "state-v2" / "settings.json", "{}");
            write_test_file(root / "settings.json", "legacy");
        }
        auto first = lock_state_root(roots_in(root));
        ASSERT_TRUE(first.ok()) << error_text(first);
        EXPECT_EQ(read_test_file(root / "state-v2.lock"), "");
        if (!row.populated) {
            std::set<std::string> names;
            for (const auto& entry : fs::directory_iterator(root))
                names.insert(entry.path().filename().string());
            EXPECT_EQ(names, std::set<std::string>{"state-v2.lock"})
                << "nothing but the root and its lock file";
        }

        const auto before = folder_snapshot(temp.path());
        const auto second = lock_state_root(roots_in(root));
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error().kind(), AppError::Kind::LocalState);
        EXPECT_EQ(error_text(second),
                  "Vantrel Engine is already running with this state folder and could not be reached");
        EXPECT_EQ(folder_snapshot(temp.path()), before);

        // Released with its holder: the next start takes it.
        { const FileLock released = std::move(first).value(); }
        EXPECT_TRUE(lock_state_root(roots_in(root)).ok());
    }
}

TEST(StateLock, ALinkInPlaceOfTheRootIsRefusedReadOnlyAndNothingIsCreatedThroughIt) {
    TempFolder temp;
    fs::create_directories(temp / "elsewhere");
    fs::create_directories(temp / "data" / "Vantrel Labs");
    const fs::path root = temp / "data" / "Vantrel Labs" / "Vantrel Engine";
    fs::create_directory_symlink(temp / "elsewhere", root);
    EXPECT_EQ(error_text(lock_state_root(roots_in(root))),
              testing::read_only_stop_text("the legacy state folder is a symbolic link"));
    EXPECT_TRUE(fs::is_empty(temp / "elsewhere"));
}

}  // namespace
}  // namespace vantrel
