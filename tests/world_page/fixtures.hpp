#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/test_files.hpp"

// Whole-page fixtures of the world page tests and the one edit most tables use.
namespace vantrel::fixtures {

// The state ledger text of world_v2_base.html.
inline const std::string BASE_LEDGER_TEXT =
    "WORLD: The Salt Archipelago | TURN: 4 | PHASE: Low Tide | ENTROPY: 0.42\n"
    "AXIS trade = 0.55 (Δ +0.05) — the brine markets are busy\n"
    "AXIS unrest = 0.31 (Δ -0.02) — the ferrymen grumble\n"
    "AXIS faith = 0.70 (Δ +0.00) — the lighthouse cult holds\n"
    "TAGS: storm-season, guild-vote\n"
    "EVENTS: A salt barge ran aground · The guild met at dusk";

// The bytes of a file of the repository, by its path from the top; a missing
// file fails the test.
inline std::string read_source_file(std::string_view relative_path) {
    return testing::read_test_file(std::string(VANTREL_SOURCE_DIR "/") + std::string(relative_path));
}

// The bytes of tests/fixtures/world_page/<name>; a missing file fails the test.
inline std::string read_fixture(std::string_view name) {
    return read_source_file("tests/fixtures/world_page/" + std::string(name));
}

// Replaces the first occurrence of from; a row whose target is missing fails,
// so it cannot pass by accident after a fixture changes.
inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "edit target not found: " << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The page without its carried field layer (its first marked style element),
// as the canonical form of legacy_field_layer_world.html reads.
inline std::string without_field_layer(std::string page) {
    const auto start = page.find("<style data-vantrel-field");
    const auto end = page.find("</style>", start);
    EXPECT_NE(end, std::string::npos);
    page.erase(start, end + 8 - start);
    return page;
}

}  // namespace vantrel::fixtures
