// Checks the hand-written search for script-capable markup and the field layer
// split against the RE2 forms they stand for (compiled once here, where the
// cost of building them does not matter). Every input is judged twice: as its
// raw bytes, and spelled out into what random bytes rarely form: the names and
// the marker in every letter case, with the long s and the Kelvin sign in
// place of s and k, next to tag openings, white space and its near misses,
// word characters and others outside ASCII, and broken UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "base/ascii.hpp"
#include "world_page/field_layer.hpp"
#include "world_page/forbidden_markup.hpp"
#include "world_page/text.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

#define REFERENCE_UNICODE_SPACE \
    "\\t\\n\\x{0B}\\f\\r "      \
    "\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"
#define REFERENCE_UNICODE_WORD                                                                    \
    "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}\\x{24B6}-\\x{24E9}\\x{1F130}-\\x{1F149}" \
    "\\x{1F150}-\\x{1F169}\\x{1F170}-\\x{1F189}"

// (?is)<\s*(script|...|xmp)\b|<\s*meta\b[^>]*http-equiv\s*= with Unicode \s and
// \b written out for RE2, whose own are ASCII-only.
constexpr std::string_view FORBIDDEN_PATTERN =
    "(?is)<[" REFERENCE_UNICODE_SPACE
    "]*"
    "(?:script|iframe|object|embed|base|link|a|area|img|picture|source|canvas|video|audio|track|template|"
    "noscript|noframes|noembed|applet|frame|frameset|portal|svg|math|plaintext|xmp)"
    "(?-i:[^" REFERENCE_UNICODE_WORD
    "]|\\z)"
    "|<[" REFERENCE_UNICODE_SPACE "]*meta(?-i:[^>" REFERENCE_UNICODE_WORD
    "])[^>]*http-equiv[" REFERENCE_UNICODE_SPACE "]*=";

// (?is)<style\b[^>]*\bdata-vantrel-field(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+))?[^>]*>.*?</style\s*>
constexpr std::string_view LAYER_PATTERN =
    "(?is)<style[^>" REFERENCE_UNICODE_WORD "](?:[^>]*[^>" REFERENCE_UNICODE_WORD
    "])?data-vantrel-field"
    "(?:[" REFERENCE_UNICODE_SPACE "]*=[" REFERENCE_UNICODE_SPACE
    "]*"
    "(?:\"[^\"]*\"|'[^']*'|[^>" REFERENCE_UNICODE_SPACE
    "]+))?"
    "[^>]*>.*?</style[" REFERENCE_UNICODE_SPACE "]*>";

#undef REFERENCE_UNICODE_SPACE
#undef REFERENCE_UNICODE_WORD

const RE2& compiled(std::string_view pattern_text) {
    RE2::Options options;
    options.set_log_errors(false);
    auto* pattern = new RE2(re2::StringPiece(pattern_text.data(), pattern_text.size()), options);
    check(pattern->ok());
    return *pattern;
}

// RE2 matches nothing at an invalid byte, so the text is searched with U+FFFD
// in place of each, as the page checks read it.
bool reference_forbidden(std::string_view text) {
    static const RE2& pattern = compiled(FORBIDDEN_PATTERN);
    std::string replaced;
    for (std::size_t index = 0; index < text.size();) {
        const std::size_t start = index;
        if (vantrel::decode_utf8_at(text, index) == 0xFFFD && index - start == 1)
            replaced += "\xEF\xBF\xBD";
        else
            replaced.append(text.substr(start, index - start));
    }
    return RE2::PartialMatch(replaced, pattern);
}

struct LayerVerdict {
    std::optional<std::string> refusal;
    std::string page;
    std::optional<std::string> layer;

    bool operator==(const LayerVerdict&) const = default;
};

bool names_marker(std::string_view text) {
    static constexpr std::string_view MARKER = "data-vantrel-field";
    for (std::size_t at = 0; at + MARKER.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < MARKER.size() && vantrel::ascii_lower(text[at + i]) == MARKER[i]) ++i;
        if (i == MARKER.size()) return true;
    }
    return false;
}

// The split with the pattern built and run on every page.
LayerVerdict reference_split(std::string_view page) {
    static const RE2& pattern = compiled(LAYER_PATTERN);
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    const re2::StringPiece text(page.data(), page.size());
    std::size_t position = 0;
    re2::StringPiece match;
    while (matches.size() < 2 && position <= page.size() &&
           pattern.Match(text, position, page.size(), RE2::UNANCHORED, &match, 1)) {
        const auto begin = static_cast<std::size_t>(match.data() - page.data());
        matches.emplace_back(begin, begin + match.size());
        position = begin + match.size();
    }
    if (matches.size() >= 2)
        return {"Vantrel Engine output carried more than one trusted field layer", {}, {}};
    LayerVerdict verdict;
    verdict.page = std::string(page);
    if (!matches.empty()) {
        const auto [begin, end] = matches.front();
        verdict.layer = std::string(page.substr(begin, end - begin));
        verdict.page = std::string(page.substr(0, begin)) + std::string(page.substr(end));
    }
    if (names_marker(verdict.page))
        return {"Vantrel Engine output carried an invalid trusted field marker", {}, {}};
    return verdict;
}

LayerVerdict product_split(std::string_view page) {
    auto split = vantrel::split_field_layer(page);
    if (!split.ok()) return {split.error().text(), {}, {}};
    return {std::nullopt, std::move(split->page), std::move(split->layer)};
}

void compare(std::string_view text) {
    check(vantrel::has_forbidden_markup(text) == reference_forbidden(text));
    check(product_split(text) == reference_split(text));
}

// Words the spelled-out input is made of, each in a letter case and folding
// chosen by the input: the names, their prefixes and the marker.
constexpr std::string_view WORDS[] = {
    "script",
    "iframe",
    "object",
    "embed",
    "base",
    "link",
    "a",
    "area",
    "img",
    "picture",
    "source",
    "canvas",
    "video",
    "audio",
    "track",
    "template",
    "noscript",
    "noframes",
    "noembed",
    "applet",
    "frame",
    "frameset",
    "portal",
    "svg",
    "math",
    "plaintext",
    "xmp",
    "meta",
    "http-equiv",
    "style",
    "data-vantrel-field",
    "scrip",
    "lin",
    "trac",
    "sv",
    "bas",
    "frames",
    "metal",
    "http",
    "equiv",
    "styles",
    "data-vantrel-",
};

// Other pieces: markup, white space and its near misses, word characters and
// others, broken UTF-8, and the layer's syntax.
constexpr std::string_view FRAGMENTS[] = {
    "<",
    "<",
    "<",
    "< ",
    ">",
    "=",
    " ",
    "\n",
    "\t",
    "\v",
    "\"",
    "'",
    "/",
    "_",
    "1",
    "x",
    "-",
    "e",
    "\u017F",
    "\u212A",
    "\u0130",
    "\u0131",
    "\u00DF",  // long s, Kelvin, dotted I, dotless i, sharp s
    "\u00A0",
    "\u3000",
    "\u2028",
    "\u0085",
    "\u1680",
    "\u2003",  // white space
    "\u180E",
    "\u200B",
    "\uFEFF",  // not white space
    "\u00E9",
    "\u0301",
    "\u200C",
    "\u200D",
    "\u24B6",
    "\u2160",
    "\u0660",  // word characters
    "\u203F",
    "\U0001F130",
    "\U0001D400",
    "\u3042",
    "\u00B7",
    "\uFFFD",
    "\u2014",
    "\U0001F600",  // not word characters
    "\xFF",
    "\xC3",
    "\xC5",
    "\xBF",
    "\xE2\x84",
    "\x84\xAA",
    "\xE2\x80",
    "\xF0\x9F",
    "\xED\xA0\x80",
    "\xC0\xAF",
    "<style",
    "</style>",
    "</style",
    "</style\u00A0>",
    "<style data-vantrel-field>",
    "=\"",
    "='",
};

// Two bits of the variant per letter: lower case, upper case, or the
// non-ASCII character that folds to it (long s, Kelvin sign) where there is one.
void append_word(std::string& out, std::string_view word, unsigned variant) {
    for (std::size_t i = 0; i < word.size(); ++i) {
        const unsigned mode = (variant >> (2 * (i % 8))) & 3;
        const char c = word[i];
        if (mode >= 2 && c == 's')
            out += "\u017F";
        else if (mode >= 2 && c == 'k')
            out += "\u212A";
        else if (mode % 2 == 1 && c >= 'a' && c <= 'z')
            out += static_cast<char>(c - 'a' + 'A');
        else
            out += c;
    }
}

// Bytes below 64 pick a word, the two bytes after it its variant; the others a fragment.
std::string spell(const std::uint8_t* data, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] < 64) {
            const std::string_view word = WORDS[data[i] % std::size(WORDS)];
            unsigned variant = 0;
            if (i + 1 < size) variant |= data[++i];
            if (i + 1 < size) variant |= static_cast<unsigned>(data[++i]) << 8;
            append_word(out, word, variant);
        } else {
            out.append(FRAGMENTS[(data[i] - 64) % std::size(FRAGMENTS)]);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    compare(raw);

    compare(spell(data, size));
    return 0;
}
