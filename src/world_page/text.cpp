#include "world_page/text.hpp"

#include <string>

#include <re2/re2.h>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace vantrel {
namespace {

// The word characters outside ASCII, as one class: the circled letters are
// Alphabetic without being letters, and the joiners count as word characters.
constexpr std::string_view WORD_CLASSES =
    R"([\p{L}\p{Nl}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D}\x{24B6}-\x{24E9}\x{1F130}-\x{1F149}\x{1F150}-\x{1F169}\x{1F170}-\x{1F189}])";

}  // namespace

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        if (!is_unicode_whitespace(decode_utf8_at(text, next))) break;
        start = next;
    }
    // Only the end is read, backwards: a character begins at a byte that is
    // not a continuation byte, and a forward reading stops at every such byte
    // (an invalid sequence gives up one byte at a time), so a white space
    // character decoded from the last such bytes is the one a forward reading
    // would end with. White space is at most three bytes long.
    std::size_t end = text.size();
    while (end > start) {
        std::size_t begin = end - 1;
        while (begin > start && end - begin < 3 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80)
            --begin;
        std::size_t after = begin;
        if (!is_unicode_whitespace(decode_utf8_at(text, after)) || after != end) break;
        end = begin;
    }
    return text.substr(start, end - start);
}

std::size_t count_scalar_values(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t index = 0; index < text.size(); ++count) decode_utf8_at(text, index);
    return count;
}

std::size_t match_folded_word(std::string_view text, std::size_t at, std::string_view lower_word) {
    if (at > text.size()) return std::string_view::npos;
    for (const char c : lower_word) {
        if (at < text.size() && ascii_lower(text[at]) == c) {
            ++at;
        } else if (c == 's' && text.substr(at, 2) == "\u017F") {
            at += 2;
        } else if (c == 'k' && text.substr(at, 3) == "\u212A") {
            at += 3;
        } else {
            return std::string_view::npos;
        }
    }
    return at;
}

UnicodeWordChars::UnicodeWordChars() = default;
UnicodeWordChars::~UnicodeWordChars() = default;

bool UnicodeWordChars::contains(char32_t c) {
    if (c < 0x80) return is_ascii_alphanumeric(c) || c == '_';
    if (!classes_ && !failed_) {
        RE2::Options options;
        options.set_log_errors(false);
        auto compiled =
            std::make_unique<RE2>(re2::StringPiece(WORD_CLASSES.data(), WORD_CLASSES.size()), options);
        if (compiled->ok()) {
            classes_ = std::move(compiled);
        } else {
            failed_ = true;
        }
    }
    if (!classes_) return false;
    std::string utf8;
    append_utf8(utf8, c);
    return RE2::FullMatch(utf8, *classes_);
}

}  // namespace vantrel
