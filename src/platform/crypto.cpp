#include "platform/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <vector>

#include "base/ascii.hpp"

namespace vantrel {
namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_hex(std::string& out, const unsigned char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        out += HEX_DIGITS[bytes[i] >> 4];
        out += HEX_DIGITS[bytes[i] & 0x0F];
    }
}

constexpr std::size_t SHA256_SIZE = 32;

std::array<unsigned char, SHA256_SIZE> sha256(std::string_view bytes) {
    std::array<unsigned char, SHA256_SIZE> digest{};
    unsigned int digest_size = 0;
    // SHA-256 over memory fails only when OpenSSL cannot allocate its context;
    // there is no sensible value to return then.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) != 1 ||
        digest_size != SHA256_SIZE)
        std::abort();
    return digest;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    const auto digest = sha256(bytes);
    std::string out;
    out.reserve(digest.size() * 2);
    append_hex(out, digest.data(), digest.size());
    return out;
}

std::string sha256_base64(std::string_view bytes) {
    const auto digest = sha256(bytes);
    // Four characters for every three bytes, rounded up, and the terminating NUL.
    std::array<unsigned char, (SHA256_SIZE + 2) / 3 * 4 + 1> encoded{};
    const int length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest.size()));
    return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
}

Result<void> fill_random_bytes(unsigned char* buffer, std::size_t size) {
    while (size > 0) {
        const int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
        if (RAND_bytes(buffer, chunk) != 1)
            return new_message_error("Vantrel Engine could not read its cryptographic random source");
        buffer += chunk;
        size -= static_cast<std::size_t>(chunk);
    }
    return success();
}

Result<std::string> random_hex(std::size_t size) {
    std::vector<unsigned char> bytes(size);
    TRY_VOID(fill_random_bytes(bytes.data(), bytes.size()));
    std::string out;
    out.reserve(size * 2);
    append_hex(out, bytes.data(), bytes.size());
    return out;
}

Result<std::string> new_uuid_v4() {
    std::array<unsigned char, 16> bytes{};
    TRY_VOID(fill_random_bytes(bytes.data(), bytes.size()));
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string out;
    out.reserve(36);
    append_hex(out, bytes.data(), 4);
    out += '-';
    append_hex(out, bytes.data() + 4, 2);
    out += '-';
    append_hex(out, bytes.data() + 6, 2);
    out += '-';
    append_hex(out, bytes.data() + 8, 2);
    out += '-';
    append_hex(out, bytes.data() + 10, 6);
    return out;
}

bool is_uuid_v4(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_position = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_position ? text[i] != '-' : !is_ascii_lower_hex_digit(text[i])) return false;
    }
    if (text[14] != '4') return false;
    const char variant = text[19];
    return variant == '8' || variant == '9' || variant == 'a' || variant == 'b';
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vantrel
