#include "gateway/gateway_key.hpp"

#include "base/utf8.hpp"
#include "world_page/text.hpp"

namespace vantrel {
namespace {

constexpr std::size_t KEY_MIN_BYTES = 16;
constexpr std::size_t KEY_MAX_BYTES = 4096;

}  // namespace

Result<CredentialEntry> open_gateway_key_entry() {
    return open_credential_entry(GATEWAY_KEY_SERVICE, GATEWAY_KEY_ACCOUNT);
}

Result<void> validate_gateway_key(std::string_view key) {
    const std::string_view trimmed = trim_unicode_whitespace(key);
    // Bytes that are not UTF-8 are no key at all, and would read back as
    // undecodable data.
    if (trimmed.size() < KEY_MIN_BYTES || trimmed.size() > KEY_MAX_BYTES ||
        trimmed.find_first_of("\r\n") != std::string_view::npos || !is_valid_utf8(trimmed)) {
        return new_message_error("Enter a valid Vercel AI Gateway key");
    }
    return success();
}

Result<std::optional<SecretText>> read_gateway_key() {
    TRY(const auto entry, open_gateway_key_entry());
    TRY(auto stored, read_credential(entry));
    // The key was stored trimmed, so it is handed back as it is; a value that
    // is empty or only white space is no key.
    if (!stored || trim_unicode_whitespace(stored->view()).empty()) return std::optional<SecretText>();
    return stored;
}

Result<void> save_gateway_key(std::string_view key) {
    TRY_VOID(validate_gateway_key(key));
    TRY(const auto entry, open_gateway_key_entry());
    // The trimmed key is a view of the caller's text, not a copy.
    return write_credential(entry, trim_unicode_whitespace(key));
}

Result<void> delete_gateway_key() {
    TRY(const auto entry, open_gateway_key_entry());
    return delete_credential(entry);
}

Result<void> set_gateway_key(const StateGate& gate, std::optional<std::string_view> key) {
    TRY_VOID(ensure_state_writable(gate));
    if (key) return save_gateway_key(*key);
    return delete_gateway_key();
}

}  // namespace vantrel
