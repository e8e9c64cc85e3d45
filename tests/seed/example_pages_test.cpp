#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "contract_lines.hpp"
#include "world_page/acceptance.hpp"
#include "world_page/ledger.hpp"
#include "world_page/title_page.hpp"
#include "world_page/transition.hpp"
#include "world_page/world_root.hpp"

// The example pages inside the world contract are what the model imitates, so
// each must be a page the program accepts, in the turn it stands for.
namespace vantrel {
namespace {

std::string ignition_page() {
    return contract::between_markers("BEGIN EXAMPLE PAGE: IGNITION", "END EXAMPLE PAGE: IGNITION");
}

std::string successor_page() {
    return contract::between_markers("BEGIN EXAMPLE PAGE: SUCCESSOR", "END EXAMPLE PAGE: SUCCESSOR");
}

WorldLedger ledger_of(std::string_view page) {
    auto texts = parse_world_root(page);
    EXPECT_TRUE(texts.ok()) << texts.error().text();
    if (!texts.ok()) return {};
    auto ledger = parse_world_ledger(texts->ledger_text);
    EXPECT_TRUE(ledger.ok()) << ledger.error().text();
    return ledger.ok() ? std::move(ledger).value() : WorldLedger{};
}

TEST(SeedContractExamples, EachIsAWholePageTheCheckReturnsUnchanged) {
    const struct {
        const char* name;
        std::string page;
    } examples[] = {{"ignition", ignition_page()}, {"successor", successor_page()}};
    for (const auto& example : examples) {
        SCOPED_TRACE(example.name);
        ASSERT_TRUE(example.page.starts_with("<!doctype html>\n"));
        ASSERT_TRUE(example.page.ends_with("</html>\n"));
        const auto accepted = validate_generated_page(example.page);
        ASSERT_TRUE(accepted.ok()) << accepted.error().text();
        EXPECT_EQ(*accepted, example.page);
    }
}

TEST(SeedContractExamples, TheIgnitionFollowsTheTitlePage) {
    const auto result = validate_world_transition(TITLE_PAGE_HTML, ignition_page());
    EXPECT_TRUE(result.ok()) << result.error().text();

    // What the contract itself asks of an ignition beyond the checks.
    const WorldLedger ledger = ledger_of(ignition_page());
    EXPECT_EQ(ledger.turn, 1u);
    EXPECT_EQ(ledger.entropy, 0.35);
    EXPECT_EQ(ledger.events.find("\u00B7"), std::string::npos) << "one ignition event";
}

TEST(SeedContractExamples, TheSuccessorFollowsTheIgnition) {
    const auto result = validate_world_transition(ignition_page(), successor_page());
    EXPECT_TRUE(result.ok()) << result.error().text();
    // And it is no ignition itself, so the example cannot teach a first page by accident.
    EXPECT_FALSE(validate_world_transition(TITLE_PAGE_HTML, successor_page()).ok());
}

}  // namespace
}  // namespace vantrel
