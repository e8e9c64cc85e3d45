#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantrel {

// SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of the bytes in base64 with padding (44 characters), the form a
// content security policy hash source uses.
std::string sha256_base64(std::string_view bytes);

// The revision of a page: the SHA-256 of its UTF-8 bytes.
inline std::string page_revision(std::string_view page) { return sha256_hex(page); }

// Fills the buffer from the cryptographic random source.
Result<void> fill_random_bytes(unsigned char* buffer, std::size_t size);

// `size` bytes from the cryptographic random source as twice as many
// lowercase hexadecimal digits.
Result<std::string> random_hex(std::size_t size);

// A fresh UUID version 4, lowercase and hyphenated.
Result<std::string> new_uuid_v4();

// Compares two secrets in time that depends only on their lengths, so a caller
// cannot learn a secret from how long a wrong guess took to refuse.
bool equal_in_constant_time(std::string_view a, std::string_view b);

// True only for a lowercase hyphenated UUID of version 4 with the RFC 4122 variant.
bool is_uuid_v4(std::string_view text);

}  // namespace vantrel
