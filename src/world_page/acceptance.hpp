#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

// The page check every model-authored page passes before it may become the world.
namespace vantrel {

// Headings, paragraphs, captions and anything named like a title or description:
// the page's title belongs to the shell, its prose to the narration.
inline constexpr std::string_view SCENE_PANEL_SELECTOR =
    ".scene h1, .scene h2, .scene h3, .scene h4, .scene h5, .scene h6, .scene p, .scene header, "
    ".scene footer, .scene figcaption, .scene blockquote, .scene .caption, .scene .title, "
    ".scene .subtitle, .scene .description, .scene [class*='world-title'], "
    ".scene [class*='world-name'], .scene [class*='description']";

// Accepts a static version 2 world page whose scene holds no title or
// description panel; returns it without a carried legacy field layer.
Result<std::string> validate_generated_page(std::string_view candidate_page);

// What a turn runs on a model reply: validate_generated_page on the candidate,
// then validate_world_transition from the current page to the page it returned.
// Same verdicts as the two calls in turn; the candidate is read only once, and
// not at all when the page check already accepted it, as it stands, by its
// exact bytes. Returns the accepted page.
Result<std::string> validate_turn_page(std::string_view current_page, std::string_view candidate_page);

}  // namespace vantrel
