#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Byte tests eight bytes at a time: a 64-bit word of text is tested with a few
// integer operations instead of one look-up per byte, which is what makes the
// long runs of plain bytes in pages, style sheets and JSON strings cheap to
// pass. Each scan keeps its own set of stop bytes and joins these tests with |.
//
// A test answers flags: the high bit of each byte of the word that matches is
// set. The flags are non-zero exactly when some byte matches, and the lowest
// flag always marks a byte that matches. A flag above it may be false (a
// subtraction's borrow runs from the matching byte upwards), so a scan takes
// a position only from the lowest flag, or tests the word's bytes one by one.
namespace vantrel {

inline constexpr std::size_t WORD_BYTES = sizeof(std::uint64_t);
inline constexpr std::uint64_t LOW_BITS = 0x0101010101010101u;
inline constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;

// The eight bytes from bytes on, at any alignment.
inline std::uint64_t load_word(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

constexpr std::uint64_t repeat_byte(unsigned char byte) { return LOW_BITS * byte; }

// Bytes 0x80 and above: never a false flag.
constexpr std::uint64_t flag_non_ascii(std::uint64_t word) { return word & HIGH_BITS; }

constexpr std::uint64_t flag_zero_bytes(std::uint64_t word) { return (word - LOW_BITS) & ~word & HIGH_BITS; }

constexpr std::uint64_t flag_bytes_equal_to(std::uint64_t word, unsigned char byte) {
    return flag_zero_bytes(word ^ repeat_byte(byte));
}

// Bytes below limit, which is at most 0x80.
constexpr std::uint64_t flag_bytes_below(std::uint64_t word, unsigned char limit) {
    return (word - repeat_byte(limit)) & ~word & HIGH_BITS;
}

// Whether the lowest flag is the first of the word's bytes in memory, so that
// first_flagged_byte gives an offset: on a little-endian machine. Elsewhere
// the lowest flag is the last byte in memory.
inline constexpr bool LOWEST_FLAG_COMES_FIRST = std::endian::native == std::endian::little;

// The offset in the word of the byte the lowest of non-zero flags marks.
constexpr std::size_t first_flagged_byte(std::uint64_t flags) {
    return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
}

}  // namespace vantrel
