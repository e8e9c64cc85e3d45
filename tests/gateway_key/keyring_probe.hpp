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

// Keyring daemons started by a test, each taking the Secret Service over
// from the daemon before it (which quits) and serving the same keyring file
// unlocked: every session the daemon before held is gone. The last one is
// ended when this goes, which leaves the test without a provider.
class ProviderReplacements {
public:
    ProviderReplacements() = default;
    ~ProviderReplacements();
    ProviderReplacements(const ProviderReplacements&) = delete;
    ProviderReplacements& operator=(const ProviderReplacements&) = delete;

    // Returns once the new daemon serves; a failure is the test's.
    void replace();

private:
    int serving_ = -1;  // the daemon this started last
};

}  // namespace vantrel::keyring_probe
