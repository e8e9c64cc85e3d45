#include "world_page/model_css.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/ascii.hpp"

namespace vantrel {
namespace {

constexpr std::string_view TRUSTED_FIELD = "Model-authored CSS cannot target Vantrel Engine's trusted field";
constexpr std::string_view EXTERNAL_RESOURCE = "Model-authored index.html cannot load external CSS resources";
constexpr std::string_view EDITABLE_SURFACE =
    "Model-authored CSS cannot create an editable, draggable, or resizable surface";

constexpr std::array<std::string_view, 2> EXTERNAL_AT_RULES = {"font-face", "import"};
constexpr std::array<std::string_view, 4> EXTERNAL_FUNCTIONS = {"url", "src", "image-set",
                                                                "-webkit-image-set"};
constexpr std::array<std::string_view, 9> REFUSED_PROPERTIES = {
    "resize",         "behavior",         "user-drag",         "user-modify",         "-moz-binding",
    "-moz-user-drag", "-moz-user-modify", "-webkit-user-drag", "-webkit-user-modify",
};

// Names are compared ASCII-lower-cased, in place.
bool is_trusted_field_name(std::string_view name) {
    return equals_ascii_lower(name, "data-vantrel-field") || equals_ascii_lower(name, "vantrel-field") ||
           starts_with_ascii_lower(name, "--vf-");
}

// The state of one nesting level.
struct Level {
    bool declaration_context = false;
    bool at_declaration_start = false;
    // A declaration has begun with a property name, and that name is refused:
    // the refusal counts once its colon follows.
    bool pending_refused_property = false;

    // Most tokens end any declaration start in progress.
    void interrupt() {
        pending_refused_property = false;
        at_declaration_start = false;
    }
};

Level level_for(bool declaration_context) { return Level{declaration_context, declaration_context, false}; }

}  // namespace

void validate_model_css(css::Parser& parser, bool declaration_context, ViolationCell& violation) {
    // One entry per open block instead of one call per block: nesting depth is
    // bounded only by the page size, the call stack is not.
    std::vector<Level> levels;
    levels.reserve(8);  // room for the usual nesting at once
    levels.push_back(level_for(declaration_context));

    for (;;) {
        // White space changes nothing here (see its case below).
        const css::Token token = parser.next_past_whitespace();
        if (token.kind == css::TokenKind::End) {
            if (levels.size() == 1) return;
            levels.pop_back();
            continue;
        }
        Level& level = levels.back();
        switch (token.kind) {
            case css::TokenKind::Ident:
                if (is_trusted_field_name(token.value)) record_first_violation(violation, TRUSTED_FIELD);
                level.pending_refused_property = level.at_declaration_start && level.declaration_context &&
                                                 is_listed_ascii_lower(REFUSED_PROPERTIES, token.value);
                level.at_declaration_start = false;
                break;
            case css::TokenKind::AtKeyword:
                if (is_listed_ascii_lower(EXTERNAL_AT_RULES, token.value))
                    record_first_violation(violation, EXTERNAL_RESOURCE);
                level.interrupt();
                break;
            case css::TokenKind::Colon:
                if (level.pending_refused_property) record_first_violation(violation, EDITABLE_SURFACE);
                level.interrupt();
                break;
            case css::TokenKind::Semicolon:
                level.pending_refused_property = false;
                level.at_declaration_start = level.declaration_context;
                break;
            case css::TokenKind::Function:
                if (is_listed_ascii_lower(EXTERNAL_FUNCTIONS, token.value))
                    record_first_violation(violation, EXTERNAL_RESOURCE);
                level.interrupt();
                parser.enter_block();
                levels.push_back(level_for(false));  // invalidates level
                break;
            case css::TokenKind::OpenParen:
            case css::TokenKind::OpenSquare:
                level.interrupt();
                parser.enter_block();
                levels.push_back(level_for(false));
                break;
            case css::TokenKind::OpenCurly:
                // A block ends what came before it; after it a new declaration may start.
                level.pending_refused_property = false;
                level.at_declaration_start = level.declaration_context;
                parser.enter_block();
                levels.push_back(level_for(true));
                break;
            case css::TokenKind::Url:
            case css::TokenKind::BadUrl:
                record_first_violation(violation, EXTERNAL_RESOURCE);
                break;
            case css::TokenKind::BadString:
                record_first_violation(violation, "Model-authored CSS contains an invalid string");
                break;
            case css::TokenKind::CloseParen:
            case css::TokenKind::CloseSquare:
            case css::TokenKind::CloseCurly:
                record_first_violation(violation, "Model-authored CSS contains an unmatched closing token");
                break;
            case css::TokenKind::Whitespace:
            case css::TokenKind::Comment:
                break;
            case css::TokenKind::Hash:
            case css::TokenKind::String:
            case css::TokenKind::Delim:
            case css::TokenKind::Number:
            case css::TokenKind::Percentage:
            case css::TokenKind::Dimension:
            case css::TokenKind::IncludeMatch:
            case css::TokenKind::DashMatch:
            case css::TokenKind::PrefixMatch:
            case css::TokenKind::SuffixMatch:
            case css::TokenKind::SubstringMatch:
            case css::TokenKind::Column:
            case css::TokenKind::Cdo:
            case css::TokenKind::Cdc:
            case css::TokenKind::Comma:
            case css::TokenKind::End:  // handled before the switch
                level.interrupt();
                break;
        }
    }
}

Result<void> check_style_text(std::string_view css, bool declaration_mode) {
    css::Parser parser(css);
    ViolationCell violation;
    validate_model_css(parser, declaration_mode, violation);
    if (violation) return new_message_error(*violation);
    return success();
}

}  // namespace vantrel
