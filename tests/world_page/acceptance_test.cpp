/*
 * Checks which generated pages are accepted, alone and as the successor of a current page. Cases
 * start from known good pages and apply small text edits, so a verdict can be traced to the edit.
 * validate_generated_page judges one page and returns it without its field layer;
 * validate_turn_page does the same and then judges the transition from the current page. The later
 * tests repeat calls on pages already accepted, where remembered verdicts must not change an
 * answer.
 */
#include "world_page/acceptance.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "turn_pages.hpp"
#include "world_page/field_layer.hpp"
#include "world_page/title_page.hpp"
#include "world_page/transition.hpp"

namespace vantrel {
namespace {

using turn_pages::Edit;
using turn_pages::edited;

// Several kinds of markup share this one refusal, so the rows below tell them apart by name only.
constexpr std::string_view SCENE_PANEL =
    "Vantrel Engine's graphical scene cannot contain a title or description panel";

TEST(ValidateGeneratedPage, JudgesEachEditOfAValidPage) {
    const std::string scene_start = "<div class=\"scene\">";
    // An edit pairs the text to find with its replacement. Repeating the opening tag in the
    // replacement puts the markup right after it, as the first content of the scene.
    const auto in_scene = [&](std::string markup) { return Edit{scene_start, scene_start + markup}; };

    struct Row {
        const char* name;
        std::vector<Edit> edits;
        std::string_view expected;  // empty: accepted and returned unchanged
    };
    // Panels are recognised by element, such as p, h2 or figcaption, and by class, at any depth
    // tried here. A class need only contain description, so heron-description counts, while label
    // does not. The same title class is accepted on an element outside the scene.
    const Row rows[] = {
        {"the valid page", {}, ""},
        {"a paragraph in the scene", {in_scene("<p>Saltmarsh Reach</p>")}, SCENE_PANEL},
        {"a heading in the scene", {in_scene("<h2>Saltmarsh Reach</h2>")}, SCENE_PANEL},
        {"a figure caption deep in the scene",
         {in_scene("<div><figure><figcaption>the marsh</figcaption></figure></div>")},
         SCENE_PANEL},
        {"a class containing description",
         {in_scene("<span class=\"heron-description\"></span>")},
         SCENE_PANEL},
        {"a world-title class", {in_scene("<div class=\"big world-title-card\"></div>")}, SCENE_PANEL},
        {"a label span in the scene", {in_scene("<span class=\"label\">TIDE</span>")}, ""},
        {".title outside the scene", {{"<title>", "<title class=\"title\">"}}, ""},
        // Earlier checks win: the page structure before the world root before the scene panels.
        {"a comment and a scene panel",
         {in_scene("<p>x</p><!-- note -->")},
         "Model-authored HTML comments are not allowed"},
        {"a script",
         {{"</title>", "</title><script></script>"}},
         "Model-authored <script> elements are not allowed"},
        {"a title page root and a scene panel",
         {{"data-vantrel-page=\"world\"", "data-vantrel-page=\"title\""}, in_scene("<p>x</p>")},
         "Vantrel Engine output must contain exactly one valid version 2 world root"},
        {"two field layers",
         {{"</title>", "</title><style data-vantrel-field>a{}</style><style data-vantrel-field>b{}</style>"}},
         "Vantrel Engine output carried more than one trusted field layer"},
        {"a field marker on a div",
         {in_scene("<div data-vantrel-field></div>")},
         "Vantrel Engine output carried an invalid trusted field marker"},
    };
    // One base serves the whole table; each row's edits go into a separate page, so they do not
    // add up from row to row.
    const std::string base = turn_pages::candidate_page();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string page = edited(base, row.edits);
        const auto result = validate_generated_page(page);
        turn_pages::expect_verdict(result, page, row.expected);
    }
}

TEST(ValidateGeneratedPage, RemovesACarriedFieldLayerUnexamined) {
    const std::string base = turn_pages::candidate_page();
    // The layer's content is never judged: not even a url() or a script opening inside it.
    const std::string carried = edited(
        base,
        {{"</title>", "</title><STYLE Data-Vantrel-Field=\"v1\">.f{background:url(x)} <script></style >"}});
    // The layer is recognised despite mixed case in its tag and attribute, a value on the marker
    // and a space in its end tag. Inside a style element the script opening is plain text, so the
    // layer still ends at the style end tag.
    const auto result = validate_generated_page(carried);
    ASSERT_TRUE(result.ok()) << result.error().text();
    // Equality with the base shows that the layer is cut out exactly, with no stray byte left and
    // none of the page lost.
    EXPECT_EQ(*result, base);
}

// The size limit holds for the page as the model sent it: a page exactly at the
// limit is read, one byte more is refused before any parser sees it.
TEST(ValidateGeneratedPage, SizeLimitAtTheByte) {
    constexpr std::size_t LIMIT = 4'194'304;
    const std::string base = turn_pages::candidate_page();
    const std::string scene_start = "<div class=\"scene\">";
    // The offset just past the scene's opening tag, where padding can go in without breaking any
    // markup.
    const std::size_t at = base.find(scene_start) + scene_start.size();
    struct Row {
        const char* name;
        std::size_t size;
        std::string_view expected;  // empty: accepted
    };
    const Row rows[] = {
        {"at the limit", LIMIT, ""},
        {"one byte over", LIMIT + 1, "Model output exceeds Vantrel Engine's 4 MB index limit"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string page = base;
        // Spaces make up the difference to the wanted size and add no element that another check
        // could refuse. The subtraction is unsigned, so the base has to be no larger than the
        // row's size.
        page.insert(at, row.size - base.size(), ' ');
        // Stops the test if the padding missed its target, since a verdict on another size would
        // say nothing about the limit.
        ASSERT_EQ(page.size(), row.size);
        const auto result = validate_generated_page(page);
        EXPECT_EQ(result.ok() ? std::string_view() : std::string_view(result.error().text()), row.expected);
    }
}

// The turn's combined check must give exactly the verdicts of its two steps in turn.
TEST(ValidateTurnPage, AgreesWithThePageCheckThenTheTransition) {
    const std::string current = turn_pages::current_page();
    const std::string candidate = turn_pages::candidate_page();
    // Starts with the title end tag because the edits below replace that tag, which puts the layer
    // directly after it.
    const std::string layer = "</title><style data-vantrel-field>.f{}</style>";
    struct Row {
        const char* name;
        std::string current;
        std::string candidate;
        const char* expected;
    };
    // The current page is at TURN 7 and the candidate is its legal successor, TURN 8, so swapping
    // the two steps backwards and is refused. The current page under a field layer counts as
    // identical because the layer is removed before the transition is judged. An HTML parser turns
    // an image tag into an img element, so that row's refusal names an element that its text does
    // not contain.
    const Row rows[] = {
        {"a legal successor", current, candidate, "accepted"},
        {"a successor carrying a field layer", current, edited(candidate, {{"</title>", layer}}), "accepted"},
        {"the current page again under a field layer", current, edited(current, {{"</title>", layer}}),
         "Vantrel Engine refused an identical world transition"},
        {"a page the check refuses", current,
         edited(candidate, {{"<div class=\"scene\">", "<div class=\"scene\"><p>x</p>"}}), SCENE_PANEL.data()},
        {"a page the transition refuses", candidate, current,
         "Vantrel Engine must advance TURN by exactly one"},
        {"a page without its doctype", current, edited(candidate, {{"<!doctype html>", ""}}),
         "Model output must begin with <!doctype html>"},
        {"a rewritten law behind a copy of the current charter in a CSS comment", current,
         edited(candidate, turn_pages::charter_decoy(current)),
         "Vantrel Engine must preserve the world charter verbatim"},
        {"an element only the document tree names img", current,
         edited(candidate, {{"<div class=\"scene\">", "<div class=\"scene\"><image>"}}),
         "Model-authored <img> elements are not allowed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Holds the verdict of the two separate steps: it stays accepted unless one of them
        // refuses, and the page check's refusal comes first.
        std::string stepwise = "accepted";
        // The transition below is given the page this check returns, without its field layer, and
        // not the candidate as sent.
        const auto checked = validate_generated_page(row.candidate);
        if (!checked.ok()) {
            stepwise = checked.error().text();
        } else if (const auto transition = validate_world_transition(row.current, *checked);
                   !transition.ok()) {
            stepwise = transition.error().text();
        }
        // Both ways are compared with the same expected text, so a failure here or below shows
        // which of them departed from it.
        EXPECT_EQ(stepwise, row.expected);

        const auto combined = validate_turn_page(row.current, row.candidate);
        EXPECT_EQ(combined.ok() ? std::string("accepted") : combined.error().text(), row.expected);
        if (combined.ok()) {
            // The combined check has to hand back the page without its layer too, as the second
            // row would reveal.
            EXPECT_EQ(*combined, *checked);
        }
    }
}

// A turn checks its candidate again before its commit. A candidate the page
// check accepted as it stands need not be read again, but its transition is
// judged again from the current page given.
TEST(ValidateTurnPage, JudgesAnAcceptedCandidateAgainFromEachCurrentPage) {
    const std::string current = turn_pages::current_page();
    const std::string candidate = turn_pages::candidate_page();
    // Has the candidate accepted once before the table runs, so the rows meet a page the checks
    // have already seen.
    ASSERT_TRUE(validate_turn_page(current, candidate).ok());
    struct Row {
        const char* name;
        std::string current;
        const char* expected;
    };
    // The candidate stays at TURN 8 while the current page varies. After TURN 7 it is legal, after
    // TURN 6 it skips one, and after the title page only TURN 1 would do. The first case returns
    // at the end to show that the refusals in between do not spoil a later acceptance.
    const Row rows[] = {
        {"the same current page", current, "accepted"},
        {"the title page", std::string(TITLE_PAGE_HTML),
         "Vantrel Engine ignition must create TURN 1 with +0.00 axis deltas"},
        {"the candidate itself", candidate, "Vantrel Engine refused an identical world transition"},
        {"a current page one byte off", edited(current, {{"TURN: 7", "TURN: 6"}}),
         "Vantrel Engine must advance TURN by exactly one"},
        {"the same current page once more", current, "accepted"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto checked = validate_turn_page(row.current, candidate);
        EXPECT_EQ(checked.ok() ? std::string("accepted") : checked.error().text(), row.expected);
        if (checked.ok()) {
            EXPECT_EQ(*checked, candidate);
        }
    }
}

// The checks remember the pages they accepted; only the exact bytes accepted,
// with the standing they were accepted with, may skip a check.
TEST(ValidateGeneratedPage, JudgesAfreshEveryPageNotAcceptedByteForByte) {
    const std::string current = turn_pages::current_page();
    const std::string layered = edited(turn_pages::candidate_page(),
                                       {{"</title>", "</title><style data-vantrel-field>.f{}</style>"}});
    // The page sent and the page returned differ by the field layer, which gives the table two
    // related texts to submit again.
    const auto accepted = validate_turn_page(current, layered);
    ASSERT_TRUE(accepted.ok()) << accepted.error().text();
    const std::string legacy = fixtures::read_fixture("legacy_running_world.html");
    // The result holds either an error or a yes or no, so the assertion below tests both. The
    // legacy page is accepted here under another check, and that standing must not pass for
    // acceptance as a generated page.
    const auto legacy_canonical = is_canonical_world_page(legacy);
    ASSERT_TRUE(legacy_canonical.ok() && *legacy_canonical);

    struct Row {
        const char* name;
        std::string page;
        std::string expected;  // the page returned, or the refusal
    };
    // The layered candidate must again come back without its layer, not as the bytes sent. The
    // returned page is accepted as it stands, yet the same page with a paragraph added is refused
    // despite its near match.
    const Row rows[] = {
        {"the turn's candidate still loses its layer", layered, *accepted},
        {"the page the turn accepted", *accepted, *accepted},
        {"one more character in its scene",
         edited(*accepted, {{"<div class=\"scene\">", "<div class=\"scene\"><p>x</p>"}}),
         std::string(SCENE_PANEL)},
        {"a canonical legacy page is no generated page", legacy,
         "Vantrel Engine output must contain exactly one valid version 2 world root"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto checked = validate_generated_page(row.page);
        // Page and refusal share one comparison because each row's expected text is whichever of
        // the two should come out.
        EXPECT_EQ(checked.ok() ? *checked : checked.error().text(), row.expected);
    }
}

}  // namespace
}  // namespace vantrel
