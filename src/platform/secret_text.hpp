#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace vantrel {

// Text that holds a secret (the gateway key). It owns one buffer that never
// grows, so no stale copy is left behind by a reallocation, and overwrites it
// with zeros before releasing it. It cannot be copied by accident; make a
// second one from view() when a copy is truly needed.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text);
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText();

    std::string_view view() const { return {bytes_.get(), size_}; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    void wipe() noexcept;

    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
};

// Overwrites memory that held a secret with zeros in a way the compiler cannot
// drop as a dead store.
void wipe_secret_bytes(void* bytes, std::size_t size) noexcept;

}  // namespace vantrel
