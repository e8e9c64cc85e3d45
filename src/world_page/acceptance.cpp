#include "world_page/acceptance.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "world_page/field_layer.hpp"
#include "world_page/page_structure.hpp"
#include "world_page/page_tokens.hpp"
#include "world_page/transition.hpp"
#include "world_page/world_root.hpp"

namespace vantrel {

namespace {

struct AcceptedPage {
    std::string page;              // without a carried field layer
    WorldRootTexts texts;          // what parse_world_root read from it
    RawCharterSink raw_charter;    // the raw charter view of the same reading
};

Result<AcceptedPage> accept_page(std::string_view candidate_page) {
    // A carried layer is dropped unexamined; everything after judges the page without it.
    TRY(auto split, split_field_layer(candidate_page));
    // The page check reads the page once its cheap checks have passed; every
    // check below reads that same tree and those same token views.
    // The world root's queries and the scene panels are answered in the page
    // check's walk over the tree.
    std::array<std::string_view, WORLD_ROOT_QUERIES.size() + 1> queries{};
    std::copy(WORLD_ROOT_QUERIES.begin(), WORLD_ROOT_QUERIES.end(), queries.begin());
    queries.back() = SCENE_PANEL_SELECTOR;
    TRY(const PageReading reading, check_page_structure_and_parse(split.page, queries));
    const std::span<const std::vector<html::NodeId>> found = reading.queries;
    TRY(auto texts, parse_world_root(reading, found.first(WORLD_ROOT_QUERIES.size())));

    if (!found.back().empty())
        return new_message_error("Vantrel Engine's graphical scene cannot contain a title or description panel");

    return AcceptedPage{std::move(split.page), std::move(texts), reading.tokens.raw_charter};
}

}  // namespace

Result<std::string> validate_generated_page(std::string_view candidate_page) {
    if (checked_world_pages().find(candidate_page) == PageStanding::Generated) return std::string(candidate_page);
    TRY(auto accepted, accept_page(candidate_page));
    // The accepted page has no layer left, so it comes back from here unchanged.
    checked_world_pages().remember(accepted.page, PageStanding::Generated);
    return std::move(accepted.page);
}

Result<std::string> validate_turn_page(std::string_view current_page, std::string_view candidate_page) {
    // A candidate the page check accepted as it stands (the turn request's,
    // checked again before the commit) is not read again, nor, as a rule, by
    // the transition check, which keeps what it read of both pages.
    if (checked_world_pages().find(candidate_page) == PageStanding::Generated) {
        TRY_VOID(validate_world_transition(current_page, candidate_page));
        return std::string(candidate_page);
    }
    TRY(auto accepted, accept_page(candidate_page));
    TRY_VOID(validate_world_transition(current_page, accepted.page, accepted.texts, accepted.raw_charter));
    // The commit of this turn checks the page again.
    checked_world_pages().remember(accepted.page, PageStanding::Generated);
    return std::move(accepted.page);
}

}  // namespace vantrel
