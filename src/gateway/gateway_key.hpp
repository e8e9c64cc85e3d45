#pragma once

#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "platform/credentials.hpp"
#include "platform/secret_text.hpp"
#include "state/state_gate.hpp"

// The user's gateway key in the system credential store. It is validated
// before it is stored, stored trimmed, and never reaches the diagnostics log
// or any message.
namespace vantrel {

inline constexpr std::string_view GATEWAY_KEY_SERVICE = "ai.rizovozorez.vantrel-engine.gateway";
inline constexpr std::string_view GATEWAY_KEY_ACCOUNT = "default";

// The fixed credential entry of the key (target name "default." and the service).
Result<CredentialEntry> open_gateway_key_entry();

// A valid key, once Unicode white space is trimmed from both ends: 16 to 4,096
// bytes of UTF-8 without a line feed or carriage return. Else the Message
// "Enter a valid Vercel AI Gateway key".
Result<void> validate_gateway_key(std::string_view key);

// The stored key exactly as stored, or none when nothing (or only white space)
// is stored. A failure is a CredentialStorage error, never none.
Result<std::optional<SecretText>> read_gateway_key();

// Validates the key, then stores it trimmed, replacing any stored key.
Result<void> save_gateway_key(std::string_view key);

// Removes the stored key; removing a key that is not there succeeds.
Result<void> delete_gateway_key();

// Passes the compatibility gate (ensure_state_writable), then saves the key,
// or deletes the stored one when there is none. Puts the previous key back (or
// removes a new one) after a failed connect.
Result<void> set_gateway_key(const StateGate& gate, std::optional<std::string_view> key);

}  // namespace vantrel
