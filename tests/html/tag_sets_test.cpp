// The tree builder's tag sets are bit sets over the known names; a set is
// tested for one name and walked name by name (the topmost open element of
// any of its names).

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "html/tag_sets.hpp"

namespace vantrel::html::tree_construction {
namespace {

TEST(TagSetTest, HoldsAndVisitsExactlyItsNamesAcrossWords) {
    struct Row {
        const char* name;
        TagSet set;
        std::vector<Tag> names;  // in the order of Tag
    };
    const Row rows[] = {
        {"one name", TagSet{p}, {p}},
        {"the last name of a word and the first of the next", TagSet{menu, math}, {math, menu}},
        {"the first and the last known name", TagSet{xmp, a}, {a, xmp}},
        {"a name given twice", TagSet{td, th, td}, {td, th}},
        {"names in every word", TagSet{tr, html, b, template_, mi}, {b, html, mi, template_, tr}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<NameId> expected;
        for (const Tag tag : row.names) expected.push_back(tag_id(tag));
        std::vector<NameId> visited;
        row.set.for_each([&](NameId id) { visited.push_back(id); });
        EXPECT_EQ(visited, expected);
        // Names the builder interned beyond the known ones are in no set.
        for (NameId id = 0; id < KNOWN + 70; ++id)
            EXPECT_EQ(row.set.contains(id), std::find(expected.begin(), expected.end(), id) != expected.end())
                << "name " << id;
    }
}

}  // namespace
}  // namespace vantrel::html::tree_construction
