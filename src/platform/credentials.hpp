#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/secret_text.hpp"

// The system credential store: one secret per entry, found by a service and an
// account. On Linux the entry is a Secret Service item (libsecret) with the two
// as its attributes, labelled with the target name and kept in the default
// collection; on Windows it is a generic credential named by the target name.
//
// Failures are CredentialStorage errors. A store that cannot be reached (no
// session bus, no Secret Service provider, a keyring the user did not unlock)
// reads "Couldn't access platform secure storage: " and a description; any
// other failure "Platform secure storage failure: " and a description. No
// error text ever contains a secret.
//
// Every call asks the store; only the connection to it is kept between calls
// (any thread may make them), and opened anew after a call fails on it.
namespace vantrel {

struct CredentialEntry {
    std::string service;
    std::string account;
    // The account, a full stop, then the service.
    std::string target_name;
};

// The store keeps at most this many bytes of a secret encoded as UTF-16 (the
// Windows generic credential's limit, kept on every platform so a key stored
// on one is storable on the other).
inline constexpr std::size_t CREDENTIAL_SECRET_LIMIT_BYTES = 2560;

// The entry for a service and an account; refuses an attribute the store
// cannot hold (empty, not UTF-8, or with a NUL character). Touches no store.
Result<CredentialEntry> open_credential_entry(std::string_view service, std::string_view account);

// Refuses a secret the store cannot hold: not UTF-8 ("Data is not UTF-8
// encoded"), or a UTF-16 encoding over the limit ("Attribute 'password encoded
// as UTF-16' is longer than platform limit of 2560 chars"). Every platform's
// write runs it before it touches the store.
Result<void> check_credential_secret(std::string_view secret);

// The stored secret, or none when the entry does not exist. A locked entry is
// never none: it is the unreachable error once the user declined to unlock it.
// A stored secret that is not UTF-8 is "Data is not UTF-8 encoded".
Result<std::optional<SecretText>> read_credential(const CredentialEntry& entry);

// Creates the entry or replaces its secret. A secret that is not UTF-8, or
// whose UTF-16 encoding exceeds the limit above, is refused before the store
// is touched.
Result<void> write_credential(const CredentialEntry& entry, std::string_view secret);

// Removes the entry; a missing entry counts as success. Nothing is removed
// when any matching item stays locked.
Result<void> delete_credential(const CredentialEntry& entry);

}  // namespace vantrel
