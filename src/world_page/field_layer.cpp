#include "world_page/field_layer.hpp"

#include <cstddef>
#include <vector>

#include <re2/re2.h>

#include "base/ascii.hpp"
#include "world_page/fixed_pattern.hpp"
#include "world_page/known_pages.hpp"
#include "world_page/page_structure.hpp"
#include "world_page/running_world.hpp"
#include "world_page/title_page.hpp"
#include "world_page/world_root.hpp"

namespace vantrel {
namespace {

// The layer marker is
//   (?is)<style\b[^>]*\bdata-vantrel-field(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+))?[^>]*>.*?</style\s*>
// with Unicode \s and Unicode \b. RE2's \s and \b are ASCII-only, so the same
// meaning is spelled out: \s is the White_Space class below. Both \b stand
// between a word character ("e", "d") and the [^>]* run, so that run must be
// non-empty, begin with a non-word character and end with one; the rewritten
// run keeps the greedy preference, so every match is the same.
#define VANTREL_UNICODE_SPACE \
    "\\t\\n\\x{0B}\\f\\r "    \
    "\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"
// Unicode \w: Alphabetic (letters, letter numbers and the few symbols with
// Other_Alphabetic outside the marks), marks, decimal digits, connector
// punctuation and the two joiners.
#define VANTREL_UNICODE_WORD                                                                      \
    "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}\\x{24B6}-\\x{24E9}\\x{1F130}-\\x{1F149}" \
    "\\x{1F150}-\\x{1F169}\\x{1F170}-\\x{1F189}"

constexpr std::string_view LAYER_PATTERN =
    "(?is)<style[^>" VANTREL_UNICODE_WORD "](?:[^>]*[^>" VANTREL_UNICODE_WORD
    "])?data-vantrel-field"
    "(?:[" VANTREL_UNICODE_SPACE "]*=[" VANTREL_UNICODE_SPACE
    "]*"
    "(?:\"[^\"]*\"|'[^']*'|[^>" VANTREL_UNICODE_SPACE
    "]+))?"
    "[^>]*>.*?</style[" VANTREL_UNICODE_SPACE "]*>";

#undef VANTREL_UNICODE_SPACE
#undef VANTREL_UNICODE_WORD

struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

bool contains_marker_word(std::string_view text) {
    static constexpr std::string_view MARKER = "data-vantrel-field";
    // Anchored on the hyphen after "data", which a fast byte search finds.
    static constexpr std::size_t HYPHEN = 4;
    for (std::size_t at = text.find('-', HYPHEN); at != std::string_view::npos; at = text.find('-', at + 1)) {
        const std::size_t start = at - HYPHEN;
        if (text.size() - start < MARKER.size()) return false;
        std::size_t i = 0;
        while (i < MARKER.size() && ascii_lower(text[start + i]) == MARKER[i]) ++i;
        if (i == MARKER.size()) return true;
    }
    return false;
}

}  // namespace

Result<FieldLayerSplit> split_field_layer(std::string_view page) {
    // Every match holds the marker word, whose letters fold only among ASCII, so
    // a page that never names it carries no layer and the pattern, costly to
    // build, is not built for it.
    if (!contains_marker_word(page)) return FieldLayerSplit{std::string(page), std::nullopt};

    TRY(const RE2* pattern,
        fixed_pattern<LAYER_PATTERN>("Vantrel Engine output carried an invalid trusted field marker"));

    // Non-overlapping matches from the start; a second one already decides.
    // (RE2 matches nothing across an invalid UTF-8 byte, so a layer holding one
    // stays in the page and is refused below as an invalid marker.)
    std::vector<ByteRange> matches;
    const re2::StringPiece text(page.data(), page.size());
    std::size_t position = 0;
    re2::StringPiece match;
    while (matches.size() < 2 && position <= page.size() &&
           pattern->Match(text, position, page.size(), RE2::UNANCHORED, &match, 1)) {
        const auto begin = static_cast<std::size_t>(match.data() - page.data());
        matches.push_back({begin, begin + match.size()});
        position = begin + match.size();
    }
    if (matches.size() >= 2)
        return new_message_error("Vantrel Engine output carried more than one trusted field layer");

    FieldLayerSplit split;
    if (matches.empty()) {
        split.page = std::string(page);
    } else {
        const ByteRange layer = matches.front();
        split.layer = std::string(page.substr(layer.begin, layer.end - layer.begin));
        split.page.reserve(page.size() - (layer.end - layer.begin));
        split.page.append(page.substr(0, layer.begin));
        split.page.append(page.substr(layer.end));
    }

    // Whatever the pattern did not take as a whole layer (an attribute on another
    // element, a marker without its closing tag, the word in text) is ambiguous.
    if (contains_marker_word(split.page))
        return new_message_error("Vantrel Engine output carried an invalid trusted field marker");

    return split;
}

Result<std::string> canonicalize_field_layer(std::string_view page, std::string_view reference) {
    if (page == reference) {
        TRY(const FieldLayerSplit split, split_field_layer(page));
        TRY_VOID(check_page_structure(split.page));
        return std::string(page);
    }

    // A carried layer is dropped unexamined: only the page without it is judged.
    TRY(FieldLayerSplit split, split_field_layer(page));
    TRY(const PageReading reading, check_page_structure_and_parse(split.page, WORLD_ROOT_QUERIES));
    auto world_root = parse_world_root(reading, reading.queries);
    if (!world_root.ok() && !parse_running_world(split.page).ok()) return std::move(world_root).error();
    return std::move(split.page);
}

Result<bool> is_canonical_world_page(std::string_view page) {
    if (checked_world_pages().find(page)) return true;
    TRY(const std::string canonical, canonicalize_field_layer(page, TITLE_PAGE_HTML));
    if (canonical != page) return false;
    checked_world_pages().remember(page, PageStanding::Canonical);
    return true;
}

}  // namespace vantrel
