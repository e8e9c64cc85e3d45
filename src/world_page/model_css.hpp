#pragma once

#include <string_view>

#include "base/result.hpp"
#include "css/parser.hpp"
#include "world_page/page_tokens.hpp"

// The rules for model-authored CSS: self-contained (no imports, fonts or
// resource functions), never reaching for the trusted field, and no property
// that makes the page editable, draggable or resizable.
namespace vantrel {

// Judges one piece of CSS: the text of a style element (declaration_mode false)
// or the value of a style attribute (declaration_mode true). Refuses with the
// first violation in token order.
Result<void> check_style_text(std::string_view css, bool declaration_mode);

// Walks the parser's current level (the whole text, or the inside of a block
// just entered) to its end, nested blocks included, recording violations in
// token order. declaration_context tells whether identifiers at the start of
// this level's declarations are property names (a style attribute, a rule body).
void validate_model_css(css::Parser& parser, bool declaration_context, ViolationCell& violation);

}  // namespace vantrel
