#include "world_page/page_structure.hpp"

#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "base/ascii.hpp"
#include "html/document.hpp"
#include "world_page/forbidden_markup.hpp"
#include "world_page/model_css.hpp"
#include "world_page/model_html.hpp"
#include "world_page/page_tokens.hpp"
#include "world_page/text.hpp"

namespace vantrel {
namespace {

constexpr std::array<std::string_view, 7> STRUCTURAL_MARKERS = {
    "<!doctype html", "<html", "</html>", "<head", "</head>", "<body", "</body>",
};

// Indices into STRUCTURAL_MARKERS of those looked for from the start of the
// page, and of those looked for from its end.
constexpr std::array<std::size_t, 5> OPENING_MARKERS = {0, 1, 3, 4, 5};
constexpr std::array<std::size_t, 2> CLOSING_MARKERS = {2, 6};

// Marks which of the wanted markers the text holds, reading its '<' from the
// start or from the end until all of them are found.
template <std::size_t N>
void find_markers(std::string_view text, const std::array<std::size_t, N>& wanted, bool from_end,
                  std::array<bool, STRUCTURAL_MARKERS.size()>& found) {
    std::size_t left = N;
    const auto test = [&](std::size_t at) {
        for (const std::size_t i : wanted) {
            if (!found[i] && starts_with_ascii_lower(text.substr(at), STRUCTURAL_MARKERS[i])) {
                found[i] = true;
                --left;
            }
        }
    };
    constexpr std::size_t NONE = std::string_view::npos;
    if (from_end) {
        for (std::size_t at = text.rfind('<'); at != NONE && left > 0;
             at = at == 0 ? NONE : text.rfind('<', at - 1))
            test(at);
    } else {
        for (std::size_t at = text.find('<'); at != NONE && left > 0; at = text.find('<', at + 1)) test(at);
    }
}

std::string_view strip_leading_unicode_whitespace(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        if (!is_unicode_whitespace(decode_utf8_at(text, next))) break;
        start = next;
    }
    return text.substr(start);
}

// The style sheets, then the style attributes.
Result<void> check_styles(const html::Document& document, std::span<const html::NodeId> style_sheets,
                          std::span<const html::NodeId> styled_elements) {
    for (const html::NodeId element : style_sheets)
        TRY_VOID(check_style_text(document.descendant_text(element), false));
    for (const html::NodeId element : styled_elements)
        TRY_VOID(check_style_text(document.attribute(element, "style").value_or(""), true));
    return success();
}

Result<void> check_forbidden_pattern(std::string_view page) {
    if (has_forbidden_markup(page))
        return new_message_error("Model-authored index.html must remain static HTML/CSS");
    return success();
}

// The checks of the text, cheap enough to refuse a page before it is parsed;
// the size limit comes first, so no parser ever sees a larger page.
Result<void> check_page_text(std::string_view page) {
    if (page.size() > MAX_MODEL_PAGE_BYTES)
        return new_message_error("Model output exceeds Vantrel Engine's 4 MB index limit");

    // Full Unicode lower-casing gives the same answer as ASCII lower-casing for
    // these markers: the only non-ASCII characters that lower-case to ASCII
    // letters (KELVIN SIGN to k, dotted capital I to i) cannot form any of them.
    // So the markers are matched ASCII-case-insensitively in place, at the '<'
    // of the page, instead of in a lower-cased copy.
    const std::string_view text = strip_leading_unicode_whitespace(page);
    if (!starts_with_ascii_lower(text, "<!doctype html"))
        return new_message_error("Model output must begin with <!doctype html>");

    // The closing markers stand at the end of a page, so they are looked for
    // from there; each marker is found wherever it is, whichever way it is sought.
    std::array<bool, STRUCTURAL_MARKERS.size()> found{};
    find_markers(text, OPENING_MARKERS, false, found);
    find_markers(text, CLOSING_MARKERS, true, found);
    for (std::size_t i = 0; i < STRUCTURAL_MARKERS.size(); ++i)
        if (!found[i])
            return new_message_error("Model output is not a complete index.html; missing " +
                                     std::string(STRUCTURAL_MARKERS[i]));
    return success();
}

// The checks of the tree and the final search of the text. The style queries
// run first in the list, the caller's after them, all in one walk.
Result<void> check_page_document(std::string_view page, PageReading& reading,
                                 std::span<const std::string_view> more_queries) {
    TRY_VOID(check_document_elements(reading.document));
    std::vector<std::string_view> queries = {"style", "[style]"};
    queries.insert(queries.end(), more_queries.begin(), more_queries.end());
    TRY(const auto compiled, fixed_engine_selectors(queries));
    auto found = compiled->select_each(reading.document);
    TRY_VOID(check_styles(reading.document, found[0], found[1]));
    reading.queries.assign(std::make_move_iterator(found.begin() + 2), std::make_move_iterator(found.end()));
    return check_forbidden_pattern(page);
}

}  // namespace

Result<void> check_page_structure(std::string_view page) {
    TRY_VOID(check_page_structure_and_parse(page));
    return success();
}

Result<PageReading> check_page_structure_and_parse(std::string_view page,
                                                   std::span<const std::string_view> more_queries) {
    TRY_VOID(check_page_text(page));
    // The token rules come before everything the tree shows: their first
    // offence ends the reading and is the verdict.
    PageReading reading = read_page(page, true);
    if (reading.tokens.model_html.violation) return new_message_error(*reading.tokens.model_html.violation);
    TRY_VOID(require_complete_document(reading.document));
    TRY_VOID(check_page_document(page, reading, more_queries));
    // A verdict on the whole tree, which every check above has read at any depth.
    TRY_VOID(require_shown_nesting(reading.document));
    return reading;
}

}  // namespace vantrel
