#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "seed/seed.hpp"
#include "support/test_files.hpp"
#include "world_page/title_page.hpp"

namespace vantrel {
namespace {

std::string read_resource(std::string_view relative_path) {
    return testing::read_test_file(std::string(VANTREL_SOURCE_DIR "/resources/seed/") +
                                   std::string(relative_path));
}

TEST(CompiledSeedTree, ListsTheThreeSeedFilesInOrderAsTheyAreInResources) {
    const auto tree = compiled_seed_tree();
    const std::string_view expected_paths[] = {
        "seed-manifest.json",
        "VantrelEngine/context.txt",
        "VantrelEngine/index.html",
    };
    ASSERT_EQ(tree.size(), std::size(expected_paths));
    for (std::size_t i = 0; i < tree.size(); ++i) {
        SCOPED_TRACE(expected_paths[i]);
        EXPECT_EQ(tree[i].path, expected_paths[i]);
        const std::string on_disk = read_resource(expected_paths[i]);
        EXPECT_FALSE(on_disk.empty());
        EXPECT_TRUE(tree[i].bytes == on_disk);
    }
}

TEST(CompiledSeedTree, ItsOpeningPageIsTheTitlePageItself) {
    const auto tree = compiled_seed_tree();
    EXPECT_EQ(tree[2].bytes.data(), TITLE_PAGE_HTML.data());
    EXPECT_EQ(tree[2].bytes.size(), TITLE_PAGE_HTML.size());
    EXPECT_EQ(tree[0].bytes.data(), SEED_MANIFEST_JSON.data());
    EXPECT_EQ(tree[1].bytes.data(), SEED_CONTEXT_TEXT.data());
}

}  // namespace
}  // namespace vantrel
