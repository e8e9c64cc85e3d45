#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vantrel {
namespace {

// The check passes runs of ASCII several bytes at a time; wherever a sequence
// falls against those runs, its verdict must be the one a reading byte by
// byte gives.
TEST(Utf8Validity, JudgesEverySequenceWhereverItFalls) {
    const auto bytewise = [](std::string_view text) {
        for (std::size_t i = 0; i < text.size();) {
            if (static_cast<unsigned char>(text[i]) < 0x80) {
                ++i;
                continue;
            }
            const Utf8Read read = read_utf8_sequence(text, i);
            if (!read.valid) return false;
            i += read.length;
        }
        return true;
    };
    const std::string sequences[] = {
        "\u00E9",       "\u20AC",
        "\U0001F511",  // two, three and four bytes
        "\xC3",         "\xE2\x82",
        "\xF0\x9F\x94",  // cut short
        "\x80",         "\xFF",
        "\xC0\xAF",                          // a lone continuation, never a lead, overlong
        "\xED\xA0\x80", "\xF4\x90\x80\x80",  // a surrogate, past U+10FFFF
        "\u00E9\x80",   "\x7F",              // one continuation too many, DEL
    };
    for (const std::string& sequence : sequences) {
        for (std::size_t before = 0; before <= 17; ++before) {
            for (std::size_t after = 0; after <= 9; ++after) {
                const std::string text = std::string(before, 'a') + sequence + std::string(after, 'b');
                ASSERT_EQ(is_valid_utf8(text), bytewise(text))
                    << "sequence of " << sequence.size() << " bytes after " << before << " and before "
                    << after;
            }
        }
    }
}

}  // namespace
}  // namespace vantrel
