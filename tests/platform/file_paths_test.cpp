#include "platform/file_paths.hpp"

#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace vantrel {
namespace {

using Components = std::vector<std::string>;

TEST(FilePaths, SplitParentAndFinalNameDropDotsAndEmptyNames) {
    struct Row {
        const char* path;
        Components components;
        std::optional<std::string> parent;
        std::optional<std::string> name;
    };
    const Row rows[] = {
        {"/a/b", {"/", "a", "b"}, "/a", "b"},
        {"/a//b/", {"/", "a", "b"}, "/a", "b"},
        {"/a/./b/.", {"/", "a", "b"}, "/a", "b"},
        {"/a/b/..", {"/", "a", "b", ".."}, "/a/b", std::nullopt},
        {"/a", {"/", "a"}, "/", "a"},
        {"/", {"/"}, std::nullopt, std::nullopt},
        {"//", {"/"}, std::nullopt, std::nullopt},
        {"", {}, std::nullopt, std::nullopt},
        {"name", {"name"}, ".", "name"},
        {"./name", {"name"}, ".", "name"},
        {"a/b", {"a", "b"}, "a", "b"},
        {"a\\b", {"a\\b"}, ".", "a\\b"},  // a backslash is part of a name here
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(path_components(row.path), row.components);
        const auto parent = parent_folder(row.path);
        EXPECT_EQ(parent.has_value(), row.parent.has_value());
        if (parent && row.parent) {
            EXPECT_EQ(parent->native(), *row.parent);
        }
        EXPECT_EQ(final_name(row.path), row.name);
    }
}

TEST(FilePaths, ContainmentComparesWholeComponents) {
    struct Row {
        const char* inner;
        const char* outer;
        std::optional<std::string> below;  // none when not inside
    };
    const Row rows[] = {
        {"/a/b", "/a/b", ""},
        {"/a/b/", "/a//b", ""},
        {"/a/b/c", "/a/b", "c"},
        {"/a/b/c/d", "/a/b", "c/d"},
        {"/a/bc", "/a/b", std::nullopt},
        {"/a", "/a/b", std::nullopt},
        {"/A/b", "/a", std::nullopt},
        {"/x", "/", "x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.inner) + " in " + row.outer);
        EXPECT_EQ(is_same_or_inside(row.inner, row.outer), row.below.has_value());
        const auto below = path_below(row.inner, row.outer);
        EXPECT_EQ(below.has_value(), row.below.has_value());
        if (below && row.below) {
            EXPECT_EQ(below->native(), *row.below);
        }
    }
    EXPECT_TRUE(is_absolute_path("/x"));
    EXPECT_FALSE(is_absolute_path("x/y"));
    EXPECT_FALSE(is_absolute_path(""));
    EXPECT_TRUE(starts_at_current_folder("."));
    EXPECT_TRUE(starts_at_current_folder("./x"));
    EXPECT_FALSE(starts_at_current_folder(".x"));
    EXPECT_FALSE(starts_at_current_folder("x/./y"));
}

TEST(Utf8Lossy, ReplacesEachIllFormedSequenceWithOneReplacementCharacter) {
    struct Row {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const Row rows[] = {
        {"ASCII", "plain.json", "plain.json"},
        {"valid multibyte", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"lone continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
        {"truncated at the end", "a\xE2\x82", "a\xEF\xBF\xBD"},
        {"overlong form", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(to_utf8_lossy(row.bytes), row.text);
    }
    EXPECT_EQ(display_path("/tmp/bad\xFF"), "/tmp/bad\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vantrel
