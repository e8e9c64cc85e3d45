#include "world_page/page_structure.hpp"

#include <array>
#include <string>

#include <re2/re2.h>

#include "platform/html/document.hpp"
#include "platform/ascii.hpp"
#include "platform/html/tokenizer.hpp"
#include "world_page/model_css.hpp"
#include "world_page/model_html.hpp"
#include "world_page/page_tokens.hpp"
#include "world_page/text.hpp"

namespace vantrel {
namespace {

constexpr std::array<std::string_view, 7> STRUCTURAL_MARKERS = {
    "<!doctype html", "<html", "</html>", "<head", "</head>", "<body", "</body>",
};

// The forbidden pattern is
//   (?is)<\s*(script|iframe|...|xmp)\b|<\s*meta\b[^>]*http-equiv\s*=
// with Unicode \s and Unicode \b. RE2's \s and \b are ASCII-only, so the same
// meaning is spelled out: \s is the White_Space class below, and since every
// name ends in a word character, "\b" after it is "followed by a non-word
// character or the end of the text". After "meta" the [^>]* must then start
// with a character that is neither a word character nor '>'. The word class is
// closed under case folding, so it is matched case-sensitively, which saves
// RE2 folding its thousands of ranges on every compile.
#define VANTREL_UNICODE_SPACE \
    "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"
// Unicode \w: Alphabetic (letters, letter numbers and the few symbols with
// Other_Alphabetic outside the marks), marks, decimal digits, connector
// punctuation and the two joiners.
#define VANTREL_UNICODE_WORD                                                                \
    "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}\\x{24B6}-\\x{24E9}\\x{1F130}-\\x{1F149}" \
    "\\x{1F150}-\\x{1F169}\\x{1F170}-\\x{1F189}"

constexpr std::string_view FORBIDDEN_PATTERN =
    "(?is)<[" VANTREL_UNICODE_SPACE "]*"
    "(?:script|iframe|object|embed|base|link|a|area|img|picture|source|canvas|video|audio|track|template|"
    "noscript|noframes|noembed|applet|frame|frameset|portal|svg|math|plaintext|xmp)"
    "(?-i:[^" VANTREL_UNICODE_WORD "]|\\z)"
    "|<[" VANTREL_UNICODE_SPACE "]*meta(?-i:[^>" VANTREL_UNICODE_WORD "])[^>]*http-equiv[" VANTREL_UNICODE_SPACE "]*=";

#undef VANTREL_UNICODE_SPACE
#undef VANTREL_UNICODE_WORD

std::string_view strip_leading_unicode_whitespace(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        if (!is_unicode_whitespace(decode_utf8_at(text, next))) break;
        start = next;
    }
    return text.substr(start);
}

// RE2 matches nothing at an invalid UTF-8 byte, which would let "<script" hide
// behind one; such a text is searched with U+FFFD in place of each invalid byte,
// as the tokenizer reads it. A valid text is searched as it is.
std::string_view with_invalid_utf8_replaced(std::string_view text, std::string& storage) {
    std::size_t index = 0;
    bool replaced = false;
    while (index < text.size()) {
        const std::size_t start = index;
        const bool invalid = decode_utf8_at(text, index) == 0xFFFD && index - start == 1;
        if (invalid && !replaced) {
            storage.reserve(text.size() + 2);
            storage.assign(text.substr(0, start));
            replaced = true;
        }
        if (invalid)
            storage += "\xEF\xBF\xBD";
        else if (replaced)
            storage.append(text.substr(start, index - start));
    }
    return replaced ? std::string_view(storage) : text;
}

Result<void> check_model_html_tokens(std::string_view page) {
    ModelHtmlSink sink;
    html::Tokenizer tokenizer(page);
    tokenizer.run(sink);
    if (sink.violation) return new_message_error(*sink.violation);
    return success();
}

Result<void> check_style_sheets(const html::Document& document) {
    TRY(const auto style_elements, parse_engine_selector("style"));
    for (const html::NodeId element : style_elements.select_all(document))
        TRY_VOID(check_style_text(document.descendant_text(element), false));
    return success();
}

Result<void> check_style_attributes(const html::Document& document) {
    TRY(const auto styled_elements, parse_engine_selector("[style]"));
    for (const html::NodeId element : styled_elements.select_all(document))
        TRY_VOID(check_style_text(document.attribute(element, "style").value_or(""), true));
    return success();
}

Result<void> check_forbidden_pattern(std::string_view page) {
    RE2::Options options;
    options.set_log_errors(false);
    const RE2 pattern(FORBIDDEN_PATTERN, options);
    // A pattern that cannot be compiled refuses the page rather than wave it through.
    if (!pattern.ok()) return new_message_error("Model-authored index.html must remain static HTML/CSS");
    std::string storage;
    if (RE2::PartialMatch(with_invalid_utf8_replaced(page, storage), pattern))
        return new_message_error("Model-authored index.html must remain static HTML/CSS");
    return success();
}

// The checks before the document tree; the size limit comes first, so no
// parser ever sees a larger page.
Result<void> check_page_text(std::string_view page) {
    if (page.size() > MAX_MODEL_PAGE_BYTES)
        return new_message_error("Model output exceeds Vantrel Engine's 4 MB index limit");

    // Full Unicode lower-casing gives the same answer as ASCII lower-casing for
    // these markers: the only non-ASCII characters that lower-case to ASCII
    // letters (KELVIN SIGN to k, dotted capital I to i) cannot form any of them.
    const std::string lowered = ascii_lower(strip_leading_unicode_whitespace(page));
    if (!lowered.starts_with("<!doctype html")) return new_message_error("Model output must begin with <!doctype html>");

    for (const std::string_view marker : STRUCTURAL_MARKERS)
        if (lowered.find(marker) == std::string::npos)
            return new_message_error("Model output is not a complete index.html; missing " + std::string(marker));

    return check_model_html_tokens(page);
}

Result<void> check_page_document(std::string_view page, const html::Document& document) {
    TRY_VOID(check_style_sheets(document));
    TRY_VOID(check_style_attributes(document));
    return check_forbidden_pattern(page);
}

}  // namespace

Result<void> check_page_structure(std::string_view page) {
    TRY_VOID(check_page_text(page));
    const html::Document document = html::Document::parse(page);
    return check_page_document(page, document);
}

Result<void> check_page_structure(std::string_view page, const html::Document& document) {
    TRY_VOID(check_page_text(page));
    return check_page_document(page, document);
}

}  // namespace vantrel
