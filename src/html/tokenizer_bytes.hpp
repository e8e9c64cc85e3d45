#pragma once

#include <cstdint>
#include <cstring>

namespace vantrel::html {

// Word-at-a-time byte tests for the tokenizer's text scans: eight bytes are
// checked with a few integer operations instead of one table look-up each.

inline std::uint64_t load_word(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

inline constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

inline constexpr std::uint64_t repeat_byte(unsigned char byte) { return kLowBits * byte; }

// Non-zero exactly when some byte of word is zero.
inline constexpr std::uint64_t has_zero_byte(std::uint64_t word) {
    return (word - kLowBits) & ~word & kHighBits;
}

// Non-zero exactly when some byte of word equals byte.
inline constexpr std::uint64_t has_byte(std::uint64_t word, unsigned char byte) {
    return has_zero_byte(word ^ repeat_byte(byte));
}

// Non-zero exactly when some byte of word is below limit (limit at most 128).
inline constexpr std::uint64_t has_byte_below(std::uint64_t word, unsigned char limit) {
    return (word - repeat_byte(limit)) & ~word & kHighBits;
}

}  // namespace vantrel::html
