#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lib/shell_assets.hpp"

namespace vantrel {
namespace {

// The shell page is ui/index.html with the project's version filled in by the
// build: the version is written in CMakeLists.txt alone.
TEST(ShellAssets, TheShellPageStatesTheProjectVersion) {
    const std::string attribute =
        std::string("data-vantrel-engine-version=\"") + VANTREL_PROJECT_VERSION + "\"";
    EXPECT_NE(SHELL_INDEX_HTML.find(attribute), std::string_view::npos);
    EXPECT_EQ(SHELL_INDEX_HTML.find("@PROJECT_VERSION@"), std::string_view::npos);
}

}  // namespace
}  // namespace vantrel
