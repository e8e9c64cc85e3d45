// Feeds arbitrary bytes to the model CSS rules and the static page checks.
// The CSS validator keeps its levels on an explicit stack; here it is compared
// with the plain recursive walk (one call per block) wherever the input is
// shallow enough for recursion, in both modes. The page checks must simply
// answer, on the bytes as they are and wrapped in a complete document.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "css/parser.hpp"
#include "world_page/model_css.hpp"
#include "world_page/page_structure.hpp"
#include "world_page/page_tokens.hpp"

namespace {

using namespace vantrel;

void check(bool condition) {
    if (!condition) std::abort();
}

std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

template <std::size_t N>
bool is_listed(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

void recursive_walk(css::Parser& parser, bool declaration_context, ViolationCell& violation) {
    static constexpr std::array<std::string_view, 9> refused = {
        "resize",         "behavior",         "user-drag",         "user-modify",         "-moz-binding",
        "-moz-user-drag", "-moz-user-modify", "-webkit-user-drag", "-webkit-user-modify",
    };
    static constexpr std::array<std::string_view, 4> functions = {"url", "src", "image-set",
                                                                  "-webkit-image-set"};
    bool at_start = declaration_context;
    std::optional<std::string> pending;
    for (;;) {
        const css::Token token = parser.next();
        switch (token.kind) {
            case css::TokenKind::End:
                return;
            case css::TokenKind::Ident: {
                std::string name = ascii_lower(token.value);
                if (name == "data-vantrel-field" || name == "vantrel-field" || name.starts_with("--vf-"))
                    record_first_violation(violation,
                                           "Model-authored CSS cannot target Vantrel Engine's trusted field");
                if (at_start && declaration_context)
                    pending = std::move(name);
                else
                    pending.reset();
                at_start = false;
                break;
            }
            case css::TokenKind::AtKeyword: {
                const std::string name = ascii_lower(token.value);
                if (name == "font-face" || name == "import")
                    record_first_violation(violation,
                                           "Model-authored index.html cannot load external CSS resources");
                pending.reset();
                at_start = false;
                break;
            }
            case css::TokenKind::Colon:
                if (pending && is_listed(refused, *pending))
                    record_first_violation(
                        violation,
                        "Model-authored CSS cannot create an editable, draggable, or resizable surface");
                pending.reset();
                at_start = false;
                break;
            case css::TokenKind::Semicolon:
                pending.reset();
                at_start = declaration_context;
                break;
            case css::TokenKind::Function:
                if (is_listed(functions, ascii_lower(token.value)))
                    record_first_violation(violation,
                                           "Model-authored index.html cannot load external CSS resources");
                parser.enter_block();
                recursive_walk(parser, false, violation);
                pending.reset();
                at_start = false;
                break;
            case css::TokenKind::OpenParen:
            case css::TokenKind::OpenSquare:
                parser.enter_block();
                recursive_walk(parser, false, violation);
                pending.reset();
                at_start = false;
                break;
            case css::TokenKind::OpenCurly:
                parser.enter_block();
                recursive_walk(parser, true, violation);
                pending.reset();
                at_start = declaration_context;
                break;
            case css::TokenKind::Url:
            case css::TokenKind::BadUrl:
                record_first_violation(violation,
                                       "Model-authored index.html cannot load external CSS resources");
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
            default:
                pending.reset();
                at_start = false;
                break;
        }
    }
}

std::optional<std::string> verdict(const Result<void>& result) {
    if (result.ok()) return std::nullopt;
    check(result.error().is(AppError::Kind::Message));
    return result.error().text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto openers =
        std::count_if(text.begin(), text.end(), [](char c) { return c == '(' || c == '[' || c == '{'; });
    for (const bool declaration_mode : {false, true}) {
        const auto iterative = verdict(check_style_text(text, declaration_mode));
        if (openers <= 1000) {
            css::Parser parser(text);
            ViolationCell violation;
            recursive_walk(parser, declaration_mode, violation);
            check(iterative == violation);
        }
    }

    (void)check_page_structure(text);
    std::string page = "<!doctype html><html><head></head><body>";
    page.append(text);
    page.append("</body></html>");
    (void)check_page_structure(page);
    return 0;
}
