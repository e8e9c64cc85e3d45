#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "html/named_character_references.hpp"
#include "support/test_files.hpp"

namespace vantrel::html {
namespace {

TEST(NamedCharacterReferences, LongestPrefixWins) {
    struct Row {
        const char* name;
        std::string text;
        std::string matched;  // empty: no match
        std::string value;
    };
    const Row rows[] = {
        {"with semicolon", "amp;x", "amp;", "&"},
        {"legacy name without semicolon", "ampx", "amp", "&"},
        {"legacy prefix of a longer name", "notit;", "not", "\xC2\xAC"},
        {"longer name beats its legacy prefix", "notin;", "notin;", "\xE2\x88\x89"},
        {"names are case-sensitive", "AMP;", "AMP;", "&"},
        {"no legacy form: no match without semicolon", "hellip", "", ""},
        {"longest name in the table", "CounterClockwiseContourIntegral;", "CounterClockwiseContourIntegral;",
         "\xE2\x88\xB3"},
        {"two code points", "NotEqualTilde;", "NotEqualTilde;", "\xE2\x89\x82\xCC\xB8"},
        {"unknown name", "zzz;", "", ""},
        {"empty text", "", "", ""},
        {"text ends inside a name", "noti", "not", "\xC2\xAC"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto match = match_named_character_reference(row.text);
        if (row.matched.empty()) {
            EXPECT_FALSE(match.has_value());
            continue;
        }
        ASSERT_TRUE(match.has_value());
        EXPECT_EQ(match->name, row.matched);
        EXPECT_EQ(match->value, row.value);
    }
}

// The committed table must be exactly what the script writes, so that nobody
// edits it by hand and the script keeps producing the same bytes.
TEST(NamedCharacterReferences, CommittedTableMatchesTheGenerator) {
    if (std::system("python3 -c 'import html.entities' > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not available";
    const std::filesystem::path source = VANTREL_SOURCE_DIR;
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("vantrel-named-references-" + std::to_string(::getpid()));
    std::filesystem::create_directories(out);
    const std::string command = "python3 '" +
                                (source / "scripts/generate_named_character_references.py").string() + "' '" +
                                out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const char* name : {"named_character_references.cpp", "named_character_references.hpp"}) {
        SCOPED_TRACE(name);
        const std::string generated = vantrel::testing::read_test_file(out / name);
        EXPECT_FALSE(generated.empty());
        EXPECT_TRUE(generated == vantrel::testing::read_test_file(source / "src/html" / name));
    }
    std::filesystem::remove_all(out);
}

}  // namespace
}  // namespace vantrel::html
