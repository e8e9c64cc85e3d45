#include "world_page/forbidden_markup.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "base/ascii.hpp"
#include "world_page/text.hpp"

namespace vantrel {
namespace {

// In alphabetical order, so that only the names with the initial at hand are tried.
constexpr std::array<std::string_view, 27> FORBIDDEN_NAMES = {
    "a",         "applet", "area",   "audio",  "base",    "canvas",   "embed",    "frame",  "frameset",
    "iframe",    "img",    "link",   "math",   "noembed", "noframes", "noscript", "object", "picture",
    "plaintext", "portal", "script", "source", "svg",     "template", "track",    "video",  "xmp",
};
static_assert(std::is_sorted(FORBIDDEN_NAMES.begin(), FORBIDDEN_NAMES.end()));

// For each letter, the first name that does not begin with an earlier letter.
constexpr std::array<std::size_t, 27> FIRST_NAME_BY_INITIAL = [] {
    std::array<std::size_t, 27> first{};
    std::size_t name = 0;
    for (std::size_t letter = 0; letter < first.size(); ++letter) {
        while (name < FORBIDDEN_NAMES.size() &&
               static_cast<std::size_t>(FORBIDDEN_NAMES[name].front() - 'a') < letter)
            ++name;
        first[letter] = name;
    }
    return first;
}();

// The search is written out by hand rather than compiled: a pattern with
// Unicode white space and word classes costs more to build than to run on a
// whole page, and the word classes are needed only when a non-ASCII character
// follows a name. Every step is linear in the text.
class ForbiddenMarkupSearch {
public:
    explicit ForbiddenMarkupSearch(std::string_view text) : text_(text) {}

    bool found() {
        for (std::size_t at = text_.find('<'); at != std::string_view::npos; at = text_.find('<', at + 1)) {
            const std::size_t name = skip_white_space(at + 1);
            if (has_forbidden_name(name) || has_http_equiv_meta(name)) return true;
        }
        return false;
    }

    bool failed() const { return word_chars_.failed(); }

private:
    std::size_t skip_white_space(std::size_t index) const {
        while (index < text_.size()) {
            std::size_t next = index;
            if (!is_unicode_whitespace(decode_utf8_at(text_, next))) break;
            index = next;
        }
        return index;
    }

    // \b after a name: every name ends in a word character, so the boundary is
    // the end of the text or a character that is not a word character.
    bool word_ends_at(std::size_t index) {
        if (index >= text_.size()) return true;
        return !word_chars_.contains(decode_utf8_at(text_, index));
    }

    // Names that are prefixes of others (a, frame) fail at their boundary and
    // leave the longer name its own try.
    bool has_forbidden_name(std::size_t at) {
        if (at >= text_.size()) return false;
        // The long s is the one initial outside ASCII.
        const char initial = text_.substr(at, 2) == "\u017F" ? 's' : ascii_lower(text_[at]);
        if (initial < 'a' || initial > 'z') return false;
        const auto letter = static_cast<std::size_t>(initial - 'a');
        for (std::size_t name = FIRST_NAME_BY_INITIAL[letter]; name < FIRST_NAME_BY_INITIAL[letter + 1];
             ++name) {
            const std::size_t end = match_folded_word(text_, at, FORBIDDEN_NAMES[name]);
            if (end != std::string_view::npos && word_ends_at(end)) return true;
        }
        return false;
    }

    // "meta", a boundary, then "http-equiv", white space and "=" before the
    // next '>'. The boundary and the search need at least one character
    // between them that is neither a word character nor '>'.
    bool has_http_equiv_meta(std::size_t at) {
        const std::size_t end = match_folded_word(text_, at, "meta");
        if (end == std::string_view::npos || end >= text_.size()) return false;
        std::size_t from = end;
        const char32_t first = decode_utf8_at(text_, from);
        if (first == '>' || word_chars_.contains(first)) return false;
        // Every meta tag up to the same '>' searches the same stretch or a tail
        // of it, so a stretch that held no declaration is not searched again.
        if (from < searched_until_) return false;
        const std::size_t close = std::min(text_.find('>', from), text_.size());
        for (std::size_t index = from; index < close; ++index) {
            const std::size_t after = match_ascii_folded(index, "http-equiv");
            if (after == std::string_view::npos) continue;
            const std::size_t sign = skip_white_space(after);
            if (sign < text_.size() && text_[sign] == '=') return true;
        }
        searched_until_ = close;
        return false;
    }

    // None of the letters of "http-equiv" folds to a character outside ASCII.
    std::size_t match_ascii_folded(std::size_t at, std::string_view lower_word) const {
        if (text_.size() - at < lower_word.size()) return std::string_view::npos;
        for (std::size_t i = 0; i < lower_word.size(); ++i)
            if (ascii_lower(text_[at + i]) != lower_word[i]) return std::string_view::npos;
        return at + lower_word.size();
    }

    std::string_view text_;
    UnicodeWordChars word_chars_;
    std::size_t searched_until_ = 0;
};

}  // namespace

bool has_forbidden_markup(std::string_view text) {
    ForbiddenMarkupSearch search(text);
    return search.found() || search.failed();
}

}  // namespace vantrel
