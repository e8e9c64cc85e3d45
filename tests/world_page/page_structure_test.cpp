#include "world_page/page_structure.hpp"
#include "fixtures.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/utf8.hpp"

namespace vantrel {
namespace {

using fixtures::read_fixture;

const std::string& base_page() {
    static const std::string page = read_fixture("static_rules_base.html");
    return page;
}

struct PageEdit {
    std::string_view from;
    std::string_view to;
};

// The base page with, for each edit in turn, the first occurrence of from replaced by to.
std::string page_with(std::initializer_list<PageEdit> edits) {
    std::string page = base_page();
    for (const PageEdit& edit : edits) {
        const auto at = page.find(edit.from);
        EXPECT_NE(at, std::string::npos) << "the page has no " << edit.from;
        if (at != std::string::npos) page.replace(at, edit.from.size(), edit.to);
    }
    return page;
}

// Where edits put new markup: inside the scene before its caption, and at the
// start of the head's style sheet.
constexpr std::string_view SCENE = "<p class=\"caption\"";
constexpr std::string_view SHEET = "<style>\n";

std::string in_scene(std::string_view markup) {
    const std::string replacement = std::string(markup) + std::string(SCENE);
    return page_with({{SCENE, replacement}});
}

std::string in_sheet(std::string_view css) {
    const std::string replacement = std::string(SHEET) + std::string(css) + "\n";
    return page_with({{SHEET, replacement}});
}

std::string verdict(std::string_view page) {
    const auto result = check_page_structure(page);
    if (result.ok()) return "accepted";
    EXPECT_TRUE(result.error().is(AppError::Kind::Message));
    return result.error().text();
}

struct PageRow {
    const char* name;
    std::string page;
    const char* expected;
};

void expect_rows(std::initializer_list<PageRow> rows) {
    for (const PageRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(verdict(row.page), row.expected);
    }
}

constexpr const char* DOCTYPE = "Model output must begin with <!doctype html>";
constexpr const char* FORMS = "Model-authored forms cannot declare a submission destination";
constexpr const char* LINKS = "Model-authored HTML cannot declare links or resource locations";
constexpr const char* EXTERNAL = "Model-authored index.html cannot load external CSS resources";
constexpr const char* EDITABLE =
    "Model-authored CSS cannot create an editable, draggable, or resizable surface";
constexpr const char* STATIC = "Model-authored index.html must remain static HTML/CSS";

TEST(PageStructure, BasePageIsAccepted) { EXPECT_EQ(verdict(base_page()), "accepted"); }

TEST(PageStructure, SizeLimitComesFirst) {
    constexpr std::size_t limit = 4'194'304;
    std::string page = base_page();
    page.append(limit - page.size(), ' ');
    EXPECT_EQ(verdict(page), "accepted");
    page.push_back(' ');
    EXPECT_EQ(verdict(page), "Model output exceeds Vantrel Engine's 4 MB index limit");
    // Over the limit, a page that would fail every other check still gets the size sentence.
    EXPECT_EQ(verdict(std::string(limit + 1, '<')), "Model output exceeds Vantrel Engine's 4 MB index limit");
}

TEST(PageStructure, DoctypeAndStructuralMarkers) {
    expect_rows({
        {"leading white space and an upper-case doctype",
         page_with({{"<!doctype html>", "\n \t\r\n<!DOCTYPE HTML>"}}), "accepted"},
        {"leading no-break and ideographic spaces are Unicode white space",
         "\xC2\xA0\xE3\x80\x80" + base_page(), "accepted"},
        {"a byte-order mark is not white space", "\xEF\xBB\xBF" + base_page(), DOCTYPE},
        {"text before the doctype", "x" + base_page(), DOCTYPE},
        {"no doctype", page_with({{"<!doctype html>\n", ""}}), DOCTYPE},
        {"a doctype that is not html", page_with({{"<!doctype html>", "<!doctype xhtml>"}}), DOCTYPE},
        {"the doctype cut short", "<!doctype htm", DOCTYPE},
        {"missing <html", page_with({{"<html lang", "<htm lang"}}),
         "Model output is not a complete index.html; missing <html"},
        {"missing </html>", page_with({{"</html>", ""}}),
         "Model output is not a complete index.html; missing </html>"},
        {"missing <head", page_with({{"<head>", "<hed>"}}),
         "Model output is not a complete index.html; missing <head"},
        {"missing </head> and </body>: the first marker in order wins",
         page_with({{"</body>", ""}, {"</head>", ""}}),
         "Model output is not a complete index.html; missing </head>"},
        {"missing <body", page_with({{"<body>", "<div>"}}),
         "Model output is not a complete index.html; missing <body"},
        {"missing </body>", page_with({{"</body>", ""}}),
         "Model output is not a complete index.html; missing </body>"},
        {"markers in upper case count", page_with({{"</html>", "</HTML>"}, {"<body>", "<BODY>"}}),
         "accepted"},
        {"closing markers count wherever they stand",
         page_with({{"</body>", ""}, {"</html>", ""}, {"<title>", "<title></BODY></html>"}}), "accepted"},
        {"a header start tag stands in for the <head marker",
         page_with({{"<head>\n", ""}, {SCENE, "<header class=\"crest\">tide</header><p class=\"caption\""}}),
         "accepted"},
    });
}

TEST(PageStructure, ModelHtmlTokenRules) {
    expect_rows({
        {"a comment in the body", in_scene("<!-- note -->"), "Model-authored HTML comments are not allowed"},
        {"a processing instruction is a bogus comment", in_scene("<?pi?>"),
         "Model-authored HTML comments are not allowed"},
        {"a comment inside style is raw text", in_sheet("<!-- .a { color: red } -->"), "accepted"},
        {"comment-like text inside title is RCDATA", page_with({{"<title>", "<title><!-- x --> "}}),
         "accepted"},
        {"a null character in body text", in_scene(std::string_view("tide\0mark", 9)),
         "Model-authored HTML cannot contain null characters"},
        {"a null character in an attribute value is decoded",
         in_scene(std::string_view("<span title=\"a\0b\"></span>", 25)), "accepted"},
        {"an a element", in_scene("<a>shore</a>"), "Model-authored <a> elements are not allowed"},
        {"an upper-case SCRIPT element is named in lower case", in_scene("<SCRIPT>1</SCRIPT>"),
         "Model-authored <script> elements are not allowed"},
        {"an img element", in_scene("<img alt=\"\">"), "Model-authored <img> elements are not allowed"},
        {"a template element", in_scene("<template></template>"),
         "Model-authored <template> elements are not allowed"},
        {"a plaintext element", in_scene("<plaintext>"),
         "Model-authored <plaintext> elements are not allowed"},
        {"an abbr element is not an a element", in_scene("<abbr>HW</abbr>"), "accepted"},
        {"an onclick attribute", in_scene("<span onclick=\"x\"></span>"),
         "Model-authored onclick attributes are not allowed"},
        {"an upper-case ONLOAD attribute is named in lower case",
         page_with({{"<body>", "<body ONLOAD=\"x\">"}}), "Model-authored onload attributes are not allowed"},
        {"an attribute named exactly on", in_scene("<span on=\"x\"></span>"), "accepted"},
        {"data-vantrel-native", in_scene("<span data-vantrel-native></span>"),
         "Model-authored data-vantrel-native attributes are not allowed"},
        {"data-vantrel-field", in_scene("<span data-vantrel-field=\"h0\"></span>"),
         "Model-authored data-vantrel-field attributes are not allowed"},
        {"srcdoc", in_scene("<span srcdoc=\"x\"></span>"),
         "Model-authored srcdoc attributes are not allowed"},
        {"http-equiv on meta",
         page_with({{"<meta charset=\"utf-8\">", "<meta http-equiv=\"refresh\" content=\"1\">"}}),
         "Model-authored http-equiv metadata is not allowed"},
        {"http-equiv on anything but meta", in_scene("<span http-equiv=\"refresh\"></span>"), "accepted"},
        {"action on a div", in_scene("<div action=\"/x\"></div>"), FORMS},
        {"formaction", in_scene("<span formaction=\"/x\"></span>"), FORMS},
        {"form", in_scene("<span form=\"f\"></span>"), FORMS},
        {"href on a span", in_scene("<span href=\"/x\"></span>"), LINKS},
        {"background on the body", page_with({{"<body>", "<body background=\"sea.png\">"}}), LINKS},
        {"srcset", in_scene("<span srcset=\"x 1x\"></span>"), LINKS},
        {"within one tag the element rule comes first", in_scene("<a onclick=\"x\" href=\"#\">"),
         "Model-authored <a> elements are not allowed"},
        {"within one tag the attributes go in source order",
         in_scene("<span href=\"#\" onclick=\"x\"></span>"), LINKS},
        {"the first offence in document order", in_scene("<span onclick=\"x\"></span><img>"),
         "Model-authored onclick attributes are not allowed"},
        {"markup inside textarea is not a tag, but the raw text still shows it",
         in_scene("<textarea><a></textarea>"), STATIC},
    });
}

TEST(PageStructure, StyleSheetsAndStyleAttributes) {
    expect_rows({
        {"a style sheet is read in style-sheet mode: a top-level resize is no declaration",
         in_sheet("resize: both;"), "accepted"},
        {"a rule body in a style sheet", in_sheet(".tower { resize: both }"), EDITABLE},
        {"a style attribute is read in declaration mode", in_scene("<span style=\"resize: both\"></span>"),
         EDITABLE},
        {"an import in the style sheet", in_sheet("@import \"tide.css\";"), EXTERNAL},
        {"a url in a style attribute", in_scene("<span style=\"background: url(sea.png)\"></span>"),
         EXTERNAL},
        {"a second style element in the body",
         in_scene("<style>.a { cursor: pointer } .b { user-modify: read-write }</style>"), EDITABLE},
        {"style element text is raw: a character reference is not decoded",
         in_sheet(".a { background: &#x75;rl(x) }"), "accepted"},
        {"a style attribute value is decoded before it is judged",
         in_scene("<span style=\"background: &#x75;rl(sea.png)\"></span>"), EXTERNAL},
        {"style sheets are judged before style attributes, whatever the document order",
         page_with({{"style=\"margin: 0\"", "style=\"resize: both\""},
                    {"</style>", "</style><style>.x { background: url(a.png) }</style>"}}),
         EXTERNAL},
        {"an element rule is judged before an earlier style sheet",
         page_with({{SHEET, "<style>@import \"a.css\";\n"}, {SCENE, "<img><p class=\"caption\""}}),
         "Model-authored <img> elements are not allowed"},
    });
}

// Tree building renames some elements: the refused names are judged on the
// elements the document holds too, with the token rule's sentence.
TEST(PageStructure, RefusedElementsByTheNamesTheyBecome) {
    constexpr const char* IMG = "Model-authored <img> elements are not allowed";
    expect_rows({
        {"an image tag becomes an img element", in_scene("<image alt=\"\">"), IMG},
        {"in upper case and self-closing", in_scene("<IMAGE/>"), IMG},
        {"in the head, where it closes the head first", page_with({{"<title>", "<image><title>"}}), IMG},
        {"foster-parented out of a table", in_scene("<table><image></table>"), IMG},
        {"an image tag inside svg is refused as svg first", in_scene("<svg><image></image></svg>"),
         "Model-authored <svg> elements are not allowed"},
        {"a longer name is another element", in_scene("<imagery></imagery>"), "accepted"},
        {"implied elements are none of the refused ones",
         in_scene("<table><tr><td>tide</td></tr></table></p>"), "accepted"},
        {"the token rule's first offence still comes first", in_scene("<image><span onclick=\"x\"></span>"),
         "Model-authored onclick attributes are not allowed"},
        {"a renamed element is judged before the style sheets",
         page_with({{SHEET, "<style>@import \"a.css\";\n"}, {SCENE, "<image><p class=\"caption\""}}), IMG},
    });
}

// The text and token checks run before the document tree is built, so a page
// that also breaks a rule only the tree shows gets the earlier sentence.
TEST(PageStructure, CheckOrderOnPagesThatFailSeveralSteps) {
    const std::string import_sheet = "<style>@import \"a.css\";\n";
    expect_rows({
        {"no doctype, a renamed image and an import",
         page_with(
             {{"<!doctype html>\n", ""}, {SHEET, import_sheet}, {SCENE, "<image><p class=\"caption\""}}),
         DOCTYPE},
        {"no doctype and a script opening in CSS text",
         page_with({{"<!doctype html>\n", ""}, {SHEET, "<style>.a::after { content: \"<script>\" }\n"}}),
         DOCTYPE},
        {"a missing marker and a renamed image",
         page_with({{"</body>", ""}, {SCENE, "<image><p class=\"caption\""}}),
         "Model output is not a complete index.html; missing </body>"},
        {"a comment, a renamed image and an import",
         page_with({{SHEET, import_sheet}, {SCENE, "<image><!-- x --><p class=\"caption\""}}),
         "Model-authored HTML comments are not allowed"},
        {"an import in a style attribute and a script opening in an attribute value",
         in_scene("<span style=\"background: url(a.png)\" title=\"<script>\"></span>"), EXTERNAL},
    });
}

TEST(PageStructure, ForbiddenPatternSearchesTheRawText) {
    expect_rows({
        {"a script tag written inside CSS text", in_sheet(".a::after { content: \"<script>\" }"), STATIC},
        {"a script tag inside an attribute value", in_scene("<span title=\"<script>\"></span>"), STATIC},
        {"white space after <", in_scene("<span title=\"< iframe\"></span>"), STATIC},
        {"Unicode white space after <", in_scene("<span title=\"<\xE2\x80\x83svg\"></span>"), STATIC},
        {"a name in mixed case", in_scene("<span title=\"<ObJeCt\"></span>"), STATIC},
        {"long s folds to s",
         in_scene("<span title=\"<\xC5\xBF"
                  "cript\"></span>"),
         STATIC},
        {"a name at the very end of the text", base_page() + "<link", STATIC},
        {"a name followed by a hyphen", in_scene("<span title=\"<a-b\"></span>"), STATIC},
        {"a name followed by an ASCII letter is another word",
         in_scene("<span title=\"<abbr <base64\"></span>"), "accepted"},
        {"a name followed by a digit or underscore", in_scene("<span title=\"<a1 <img_\"></span>"),
         "accepted"},
        {"a name followed by a non-ASCII letter is another word",
         in_scene("<span title=\"<a\xC3\xA9\"></span>"), "accepted"},
        {"a name followed by a combining mark is another word",
         in_scene("<span title=\"<a\xCC\x81\"></span>"), "accepted"},
        {"a name followed by an invalid UTF-8 byte", in_scene("<span title=\"<embed\xFF\"></span>"), STATIC},
        {"a name after an invalid UTF-8 byte",
         in_scene("<span title=\"\xC3(\"></span><span title=\"<svg\"></span>"), STATIC},
        {"invalid UTF-8 alone", in_scene("<span title=\"\xFF\xC3\"></span>"), "accepted"},
        {"meta with http-equiv inside another attribute's value",
         page_with({{"<meta name=\"viewport\"", "<meta name=\"http-equiv=\""}}), STATIC},
        {"meta with http-equiv across line breaks",
         in_scene("<span title=\"<META\nlang=x\nHTTP-EQUIV\n =\"></span>"), STATIC},
        {"http-equiv after the tag has closed", in_scene("<span title=\"<meta> http-equiv=\"></span>"),
         "accepted"},
        {"meta followed by a letter is another word", in_scene("<span title=\"<metal http-equiv=\"></span>"),
         "accepted"},
        {"http-equiv without =", in_scene("<span title=\"<meta http-equiv\"></span>"), "accepted"},
    });
}

// The search folds letters as RE2's case-insensitive mode does and reads \s and
// \b by their Unicode properties.
TEST(PageStructure, ForbiddenPatternUnicodeReading) {
    expect_rows({
        {"Kelvin sign folds to k", in_scene("<span title=\"<LIN\u212A\"></span>"), STATIC},
        {"Kelvin sign in track", in_scene("<span title=\"<trac\u212A x\"></span>"), STATIC},
        {"long s inside a longer name that has a shorter name as prefix",
         in_scene("<span title=\"<frame\u017Fet.\"></span>"), STATIC},
        {"dotted capital I does not fold to i", in_scene("<span title=\"<\u0130frame\"></span>"), "accepted"},
        {"dotless i does not fold to i", in_scene("<span title=\"<\u0131mg\"></span>"), "accepted"},
        {"line separator after <", in_scene("<span title=\"<\u2028\u3000embed\"></span>"), STATIC},
        {"zero width space after < is not white space", in_scene("<span title=\"<\u200Bscript\"></span>"),
         "accepted"},
        {"a joiner after the name is a word character", in_scene("<span title=\"<a\u200D\"></span>"),
         "accepted"},
        {"a circled letter after the name", in_scene("<span title=\"<a\u24B6\"></span>"), "accepted"},
        {"a letter number after the name", in_scene("<span title=\"<img\u2160\"></span>"), "accepted"},
        {"an Arabic-Indic digit after the name", in_scene("<span title=\"<svg\u0660\"></span>"), "accepted"},
        {"connector punctuation after the name", in_scene("<span title=\"<svg\u203F\"></span>"), "accepted"},
        {"a letter outside the basic plane after the name",
         in_scene("<span title=\"<xmp\U0001D400\"></span>"), "accepted"},
        {"a middle dot after the name is no word character", in_scene("<span title=\"<svg\u00B7\"></span>"),
         STATIC},
        {"a genuine replacement character after the name", in_scene("<span title=\"<img\uFFFD\"></span>"),
         STATIC},
        {"an emoji after the name", in_scene("<span title=\"<math\U0001F600\"></span>"), STATIC},
        {"meta with Unicode white space around http-equiv",
         in_scene("<span title=\"<meta\u00A0http-equiv\u3000=\"></span>"), STATIC},
        {"meta followed by a dash", in_scene("<span title=\"<meta\u2014http-equiv=\"></span>"), STATIC},
        {"meta followed by an invalid byte", in_scene("<span title=\"<meta\xFFhttp-equiv=\"></span>"),
         STATIC},
        {"meta followed by a non-ASCII letter", in_scene("<span title=\"<meta\u00E9 http-equiv=\"></span>"),
         "accepted"},
        {"meta followed by a combining mark", in_scene("<span title=\"<meta\u0301 http-equiv=\"></span>"),
         "accepted"},
        {"meta followed directly by http-equiv", in_scene("<span title=\"<metahttp-equiv=\"></span>"),
         "accepted"},
        {"zero width space before = is not white space",
         in_scene("<span title=\"<meta http-equiv\u200B=\"></span>"), "accepted"},
        {"a second meta in the same tag", in_scene("<span title=\"<meta x <meta http-equiv=\"></span>"),
         STATIC},
        {"a meta after an earlier one whose tag closed without it",
         in_scene("<span title=\"<meta lang=x> <meta http-equiv=\"></span>"), STATIC},
        {"an earlier meta with no boundary", in_scene("<span title=\"<metal <meta http-equiv=\"></span>"),
         STATIC},
    });
}

// The hand-written searches for tag names, and the field layer split's
// shortcut for pages that never name its marker, rely on RE2 folding no
// character outside ASCII to an ASCII letter except these two.
TEST(PageStructure, RegularExpressionsFoldOnlyLongSAndKelvinSignIntoAscii) {
    const RE2 letters("(?i)[a-z]");
    ASSERT_TRUE(letters.ok());
    std::vector<char32_t> folding;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string utf8;
        append_utf8(utf8, c);
        if (RE2::FullMatch(utf8, letters)) folding.push_back(c);
    }
    EXPECT_EQ(folding, (std::vector<char32_t>{0x017F, 0x212A}));
    EXPECT_TRUE(RE2::FullMatch("\u017F", "(?i)s"));
    EXPECT_TRUE(RE2::FullMatch("\u212A", "(?i)k"));
}

}  // namespace
}  // namespace vantrel
