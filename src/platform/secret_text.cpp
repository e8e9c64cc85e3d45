#include "platform/secret_text.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

namespace vantrel {

void wipe_secret_bytes(void* bytes, std::size_t size) noexcept {
    if (bytes != nullptr && size > 0) OPENSSL_cleanse(bytes, size);
}

SecretText::SecretText(std::string_view text) : size_(text.size()) {
    if (size_ == 0) return;
    bytes_ = std::make_unique_for_overwrite<char[]>(size_);
    std::copy(text.begin(), text.end(), bytes_.get());
}

SecretText::SecretText(SecretText&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecretText::~SecretText() { wipe(); }

void SecretText::wipe() noexcept {
    wipe_secret_bytes(bytes_.get(), size_);
    bytes_.reset();
    size_ = 0;
}

}  // namespace vantrel
