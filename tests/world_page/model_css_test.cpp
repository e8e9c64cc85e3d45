#include "world_page/model_css.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vantrel {
namespace {

constexpr bool SHEET = false;     // the text of a style element
constexpr bool ATTRIBUTE = true;  // the value of a style attribute

constexpr const char* ACCEPTED = "accepted";
constexpr const char* TRUSTED = "Model-authored CSS cannot target Vantrel Engine's trusted field";
constexpr const char* EXTERNAL = "Model-authored index.html cannot load external CSS resources";
constexpr const char* EDITABLE =
    "Model-authored CSS cannot create an editable, draggable, or resizable surface";
constexpr const char* BAD_STRING = "Model-authored CSS contains an invalid string";
constexpr const char* UNMATCHED = "Model-authored CSS contains an unmatched closing token";

std::string verdict(std::string_view css, bool declaration_mode) {
    const auto result = check_style_text(css, declaration_mode);
    if (result.ok()) return ACCEPTED;
    EXPECT_TRUE(result.error().is(AppError::Kind::Message));
    return result.error().text();
}

struct CssRow {
    const char* name;
    std::string css;
    bool declaration_mode;
    const char* expected;
};

void expect_rows(std::initializer_list<CssRow> rows) {
    for (const CssRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(verdict(row.css, row.declaration_mode), row.expected);
    }
}

TEST(ModelCss, PropertyNames) {
    expect_rows({
        {"resize in a style attribute", "resize: both", ATTRIBUTE, EDITABLE},
        {"resize at the top level of a style sheet is no declaration", "resize: both", SHEET, ACCEPTED},
        {"resize in a rule body", ".pane { resize: both }", SHEET, EDITABLE},
        {"a later declaration of a rule body", ".pane { color: red; resize: both }", SHEET, EDITABLE},
        {"a rule inside @media", "@media (min-width: 40em) { .pane { resize: vertical } }", SHEET, EDITABLE},
        {"resize as a value", ".pane { transition-property: resize }", SHEET, ACCEPTED},
        {"resize as a value in an attribute", "transition-property: resize", ATTRIBUTE, ACCEPTED},
        {"resize as a type selector", "resize { color: red }", SHEET, ACCEPTED},
        {"upper case is lower-cased", ".pane { RESIZE: both }", SHEET, EDITABLE},
        {"comments and white space before the colon", ".pane { resize /* why */\n : both }", SHEET, EDITABLE},
        {"leading white space in an attribute", " \n resize:both", ATTRIBUTE, EDITABLE},
        {"a second identifier is not a property name", "x resize: both", ATTRIBUTE, ACCEPTED},
        {"an identifier after a function value is not a property name", "margin: calc(1px) resize: both",
         ATTRIBUTE, ACCEPTED},
        {"a declaration after a function value and a semicolon", "margin: calc(1px); resize: both", ATTRIBUTE,
         EDITABLE},
        {"a parenthesised group has no property names", ".pane { (resize): both }", SHEET, ACCEPTED},
        {"function arguments have no property names", "margin: calc(resize: 1px)", ATTRIBUTE, ACCEPTED},
        {"a bracketed group has no property names", "grid-template-columns: [resize: full] 1fr", ATTRIBUTE,
         ACCEPTED},
        {"a custom property before it", ".pane { --gap: 1px; -webkit-user-modify: read-write }", SHEET,
         EDITABLE},
        {"behavior", "color: red; behavior: none", ATTRIBUTE, EDITABLE},
        {"-moz-binding", ".a { -moz-binding: none }", SHEET, EDITABLE},
        {"user-drag", ".a { -webkit-user-drag: element }", SHEET, EDITABLE},
        {"a curly block ends a style sheet's rule: no declaration follows", ".a { color: red } resize: both",
         SHEET, ACCEPTED},
        {"a curly block in an attribute: a declaration may follow", "color: red {} resize: both", ATTRIBUTE,
         EDITABLE},
        {"white space does not start a declaration", ".a { color: red resize: both }", SHEET, ACCEPTED},
    });
}

TEST(ModelCss, TrustedFieldNames) {
    expect_rows({
        {"a class selector", ".vantrel-field { color: red }", SHEET, TRUSTED},
        {"an attribute selector", "[data-vantrel-field] { opacity: 0 }", SHEET, TRUSTED},
        {"an upper-case attribute selector", "[DATA-VANTREL-FIELD=\"h0\"] {}", SHEET, TRUSTED},
        {"an escaped class name is unescaped", ".vantrel\\-field {}", SHEET, TRUSTED},
        {"a var() argument", ".a { color: var(--vf-h0) }", SHEET, TRUSTED},
        {"a custom property in an attribute", "--VF-hue: 3", ATTRIBUTE, TRUSTED},
        {"an identifier that only contains the word", ".a { animation-name: vantrel-field-drift }", SHEET,
         ACCEPTED},
        {"--vf without its dash", ".a { --vfx: 1 }", SHEET, ACCEPTED},
        {"a hash token", "#vantrel-field { color: red }", SHEET, ACCEPTED},
        {"a quoted string", ".a::after { content: \"vantrel-field\" }", SHEET, ACCEPTED},
        {"the top level of a style sheet", "vantrel-field", SHEET, TRUSTED},
        // No unicode-range token: "u+" is an identifier and a delimiter, so the
        // name right after it is read as the browser reads it.
        {"a name escaped right after u+", ".a::after { content: u+da\\74 a-vantrel-field }", SHEET, TRUSTED},
        {"--vf- inside an identifier after u+", ".a::after { content: u+a--vf-x }", SHEET, ACCEPTED},
        {"--vf- as the unit of a number after u+", "u+1--vf-x { color: red }", SHEET, ACCEPTED},
    });
}

TEST(ModelCss, ExternalResources) {
    expect_rows({
        {"@import", "@import \"tide.css\";", SHEET, EXTERNAL},
        {"@IMPORT with a url", "@IMPORT url(tide.css);", SHEET, EXTERNAL},
        {"@font-face", "@font-face { font-family: Tide }", SHEET, EXTERNAL},
        {"@media", "@media print { .a { color: red } }", SHEET, ACCEPTED},
        {"an unquoted url", "background: url(sea.png)", ATTRIBUTE, EXTERNAL},
        {"an empty unquoted url", "background: url()", ATTRIBUTE, EXTERNAL},
        {"a quoted URL is a function, names lower-cased", "background: URL(\"sea.png\")", ATTRIBUTE,
         EXTERNAL},
        {"an escaped url is still a url", "background: u\\rl(sea.png)", ATTRIBUTE, EXTERNAL},
        {"a bad url", "background: url(sea png)", ATTRIBUTE, EXTERNAL},
        {"image-set", ".a { background-image: image-set(\"a.png\" 1x) }", SHEET, EXTERNAL},
        {"-webkit-image-set", ".a { background-image: -webkit-image-set(\"a.png\" 1x) }", SHEET, EXTERNAL},
        {"src()", ".a { background-image: src(\"a.png\") }", SHEET, EXTERNAL},
        {"a url inside another function", ".a { background: linear-gradient(red, blue), url(x) }", SHEET,
         EXTERNAL},
        {"url in a string", ".a::after { content: \"url(x)\" }", SHEET, ACCEPTED},
        {"a gradient", "background: radial-gradient(circle at 50% 40%, #fff 0, transparent 60%)", ATTRIBUTE,
         ACCEPTED},
    });
}

TEST(ModelCss, StringsAndBrackets) {
    expect_rows({
        {"a string broken by a raw line feed", ".a::after { content: \"tide\nline\" }", SHEET, BAD_STRING},
        {"a single-quoted string broken by CRLF", "content: 'tide\r\nline'", ATTRIBUTE, BAD_STRING},
        {"a string left open at the end of the text is no bad string", "content: \"tide", ATTRIBUTE,
         ACCEPTED},
        {"an escaped line feed continues the string", "content: \"tide\\\nline\"", ATTRIBUTE, ACCEPTED},
        {"a stray closing curly bracket", "}", SHEET, UNMATCHED},
        {"a closing curly bracket after a rule", ".a { color: red } }", SHEET, UNMATCHED},
        {"a stray closing parenthesis", "color: red)", ATTRIBUTE, UNMATCHED},
        {"a square bracket closing a function", ".a { color: rgb(1, 2, 3] ) }", SHEET, UNMATCHED},
        {"a block left open at the end of the text", ".a { color: rgb(1, 2", SHEET, ACCEPTED},
        {"CDO and CDC", "<!-- .a { color: red } -->", SHEET, ACCEPTED},
    });
}

TEST(ModelCss, FirstViolationInTokenOrderWins) {
    expect_rows({
        {"a property before a url in its value", ".a { behavior: url(x.htc) }", SHEET, EDITABLE},
        {"a url before a later property", ".a { background: url(x); resize: both }", SHEET, EXTERNAL},
        {"a selector before its rule body", ".vantrel-field { background: url(a) }", SHEET, TRUSTED},
        {"a nested offence before a later top-level one", "@media (x) { .vantrel-field {} } @import 'a';",
         SHEET, TRUSTED},
        {"a function name before its arguments", "background: url(\"a\" var(--vf-x))", ATTRIBUTE, EXTERNAL},
        {"function arguments before what follows", "background: var(--vf-x) url(y)", ATTRIBUTE, TRUSTED},
        {"a bad string before an unmatched bracket", "content: \"a\n} url(x)", ATTRIBUTE, BAD_STRING},
    });
}

TEST(ModelCss, DeepNestingIsWalkedWithoutRecursion) {
    constexpr std::size_t depth = 100'000;
    const std::string open_curly(depth, '{');
    const std::string close_curly(depth, '}');
    const std::string open_mixed = [&] {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += i % 3 == 0 ? "(" : i % 3 == 1 ? "[" : "calc(";
        return text;
    }();
    expect_rows({
        {"an offence at the bottom of open blocks", open_curly + "resize: both", SHEET, EDITABLE},
        {"mixed blocks closed by parentheses only", open_mixed + std::string(depth, ')'), SHEET, UNMATCHED},
        {"balanced curly blocks", open_curly + close_curly, SHEET, ACCEPTED},
        {"the top level's state comes back after the deepest block",
         "color: red " + open_curly + close_curly + " resize: both", ATTRIBUTE, EDITABLE},
        {"one closing bracket too many", open_curly + close_curly + "}", SHEET, UNMATCHED},
        {"a trusted name deep in parentheses", std::string(depth, '(') + "vantrel-field", ATTRIBUTE, TRUSTED},
    });
}

TEST(ModelCss, ValidatesOnlyTheLevelItStartsOn) {
    // Inside a block entered by the caller the walk ends at that block's closing bracket.
    const std::string css = "{ resize: both } } url(x)";
    css::Parser parser(css);
    ASSERT_EQ(parser.next().kind, css::TokenKind::OpenCurly);
    ASSERT_TRUE(parser.enter_block());
    ViolationCell violation;
    validate_model_css(parser, true, violation);
    EXPECT_EQ(violation, EDITABLE);
    EXPECT_EQ(parser.depth(), 0u);
    EXPECT_EQ(parser.next().kind, css::TokenKind::Whitespace);
    EXPECT_EQ(parser.next().kind, css::TokenKind::CloseCurly);
}

}  // namespace
}  // namespace vantrel
