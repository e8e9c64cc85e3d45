#include "base/word_at_a_time.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace vantrel {
namespace {

// Every test, and a union of them as a scan makes it, holds its promise for
// each pair of neighbouring bytes at each offset of the word, all 256 values
// of each: the flags are non-zero exactly when some byte matches, and the
// first flagged byte is the first that matches. Neighbours are where a false
// flag appears: a borrow out of a matching byte runs into the byte after it.
TEST(WordAtATime, FlagsTheFirstMatchingByteAtEveryOffset) {
    struct FlagRow {
        std::string_view name;
        std::uint64_t (*flags)(std::uint64_t);
        bool (*matches)(unsigned char);
        unsigned char filler;  // a byte that does not match, around the pair
    };
    const FlagRow rows[] = {
        {"non-ASCII", flag_non_ascii, [](unsigned char b) { return b >= 0x80; }, 'a'},
        {"zero", flag_zero_bytes, [](unsigned char b) { return b == 0; }, 'a'},
        {"equal to a quote", [](std::uint64_t w) { return flag_bytes_equal_to(w, '"'); },
         [](unsigned char b) { return b == '"'; }, 'a'},
        {"equal to DEL", [](std::uint64_t w) { return flag_bytes_equal_to(w, 0x7F); },
         [](unsigned char b) { return b == 0x7F; }, 'a'},
        {"equal to 0xFF", [](std::uint64_t w) { return flag_bytes_equal_to(w, 0xFF); },
         [](unsigned char b) { return b == 0xFF; }, 0x00},
        {"below a space", [](std::uint64_t w) { return flag_bytes_below(w, 0x20); },
         [](unsigned char b) { return b < 0x20; }, 'a'},
        {"below 1", [](std::uint64_t w) { return flag_bytes_below(w, 1); },
         [](unsigned char b) { return b == 0; }, 0xFF},
        {"below 0x80, the highest limit", [](std::uint64_t w) { return flag_bytes_below(w, 0x80); },
         [](unsigned char b) { return b < 0x80; }, 0x80},
        {"a JSON string's stops",
         [](std::uint64_t w) {
             return flag_bytes_below(w, 0x20) | flag_bytes_equal_to(w, '"') | flag_bytes_equal_to(w, '\\') |
                    flag_non_ascii(w);
         },
         [](unsigned char b) { return b < 0x20 || b == '"' || b == '\\' || b >= 0x80; }, 'a'},
    };
    for (const FlagRow& row : rows) {
        SCOPED_TRACE(row.name);
        for (std::size_t at = 0; at + 1 < WORD_BYTES; ++at) {
            for (int first = 0; first <= 0xFF; ++first) {
                for (int second = 0; second <= 0xFF; ++second) {
                    std::array<char, WORD_BYTES> bytes;
                    bytes.fill(static_cast<char>(row.filler));
                    bytes[at] = static_cast<char>(first);
                    bytes[at + 1] = static_cast<char>(second);
                    std::size_t expected = WORD_BYTES;
                    for (std::size_t k = 0; k < WORD_BYTES && expected == WORD_BYTES; ++k)
                        if (row.matches(static_cast<unsigned char>(bytes[k]))) expected = k;
                    const std::uint64_t flags = row.flags(load_word(bytes.data()));
                    ASSERT_EQ(flags != 0, expected != WORD_BYTES)
                        << "bytes " << first << " and " << second << " at " << at;
                    if constexpr (LOWEST_FLAG_COMES_FIRST) {
                        if (flags != 0) {
                            ASSERT_EQ(first_flagged_byte(flags), expected)
                                << "bytes " << first << " and " << second << " at " << at;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace vantrel
