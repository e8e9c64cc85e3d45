#pragma once

#include <string>
#include <string_view>
#include <vector>

// Direct access to the private Secret Service the key tests run against, to
// look at and arrange the store behind the code under test's back.
namespace vantrel::keyring_probe {

// "keyring", "bus-only" or "no-bus" under tests/keyring/with_private_keyring.sh;
// empty anywhere else, where no test may touch a store.
std::string secret_store_mode();

struct StoredItem {
    std::string label;
    std::string secret;
    std::string content_type;
    bool locked = false;
    bool in_default_collection = false;
};

// Every item carrying the gateway key's service and account attributes.
std::vector<StoredItem> gateway_key_items();

// Stores raw bytes as the gateway key's item, bypassing every check.
void store_raw_gateway_key(std::string_view bytes);

// Locks the default collection through the Secret Service interface, and
// unlocks it again with the private keyring's password (no prompt needed).
void lock_default_collection();
void unlock_default_collection();

}  // namespace vantrel::keyring_probe
