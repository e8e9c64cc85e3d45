#include "platform/credentials.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.hpp"

namespace vantrel {
namespace {

constexpr std::string_view UNREACHABLE = "Couldn't access platform secure storage: ";
constexpr std::string_view FAILURE = "Platform secure storage failure: ";

constexpr std::string_view NO_SESSION_BUS = "no session message bus is reachable";
constexpr std::string_view NO_PROVIDER = "no Secret Service provider is running on the session bus";
constexpr std::string_view ENTRY_LOCKED = "the keyring holding the entry is locked";
constexpr std::string_view DEFAULT_COLLECTION_LOCKED = "the default keyring is locked";
constexpr std::string_view SECRET_NOT_LOADED = "the provider returned no secret for an unlocked entry";

AppError unreachable(std::string_view description) {
    return AppError::credential_storage(std::string(UNREACHABLE) + std::string(description));
}

AppError failure(std::string_view description) {
    return AppError::credential_storage(std::string(FAILURE) + std::string(description));
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

// libsecret keeps a value's bytes in its own non-pageable memory and wipes them
// when the last reference goes.
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct ObjectListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ObjectList = std::unique_ptr<GList, ObjectListFree>;

// Our own description of a library error, in place of its message: the D-Bus
// error name a provider answered with, else the GLib error domain and code.
std::string describe(const GError& error) {
    if (g_dbus_error_is_remote_error(&error)) {
        std::unique_ptr<gchar, decltype(&g_free)> name(g_dbus_error_get_remote_error(&error), g_free);
        return "D-Bus error " + std::string(name.get());
    }
    return std::string(g_quark_to_string(error.domain)) + " code " + std::to_string(error.code);
}

// An entry's item carries exactly these two attributes and no schema name, so
// it is found by service and account alone, as the Windows store finds a
// credential by its target name, and as other Secret Service tools name it.
std::unique_ptr<GHashTable, HashTableUnref> entry_attributes(const CredentialEntry& entry) {
    std::unique_ptr<GHashTable, HashTableUnref> attributes(
        g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(entry.service.c_str()));
    g_hash_table_insert(attributes.get(), g_strdup("account"), g_strdup(entry.account.c_str()));
    return attributes;
}

std::string object_path(gpointer proxy) { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(proxy)); }

// A new connection to the provider, with a session for passing secrets (the
// session's key exchange is most of what opening costs).
Result<ObjectPtr<SecretService>> open_secret_service() {
    GError* raw = nullptr;
    ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    if (!bus) {
        ErrorPtr error(raw);
        return unreachable(NO_SESSION_BUS);
    }
    // The shared session connection would end the whole process when the bus
    // goes away; a lost store must be an error here, not an exit.
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

    ObjectPtr<SecretService> service(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    if (!service) {
        ErrorPtr error(raw);
        if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
            g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
            return unreachable(NO_PROVIDER);
        }
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CLOSED)) return unreachable(NO_SESSION_BUS);
        return failure(describe(*error));
    }
    return service;
}

// The connection every store call shares, opened by the first call that needs
// one and kept for the life of the process. Only the connection is kept:
// every call still asks the provider, so a secret is read from the store each
// time. A call that fails on it drops it, and the next call opens another.
class SharedSecretService {
public:
    // The kept connection (reused true), else a new one, which is kept unless
    // another call kept one meanwhile.
    Result<std::pair<ObjectPtr<SecretService>, bool>> take() {
        {
            const std::lock_guard lock(mutex_);
            if (service_)
                return std::pair(ObjectPtr<SecretService>(SECRET_SERVICE(g_object_ref(service_.get()))),
                                 true);
        }
        TRY(ObjectPtr<SecretService> opened, open_secret_service());
        ObjectPtr<SecretService> kept(SECRET_SERVICE(g_object_ref(opened.get())));
        {
            const std::lock_guard lock(mutex_);
            if (!service_) service_.swap(kept);
        }
        return std::pair(std::move(opened), false);
    }

    // Drops the connection a call failed on, unless another call has already
    // replaced it.
    void drop(SecretService* failed) {
        ObjectPtr<SecretService> dropped;
        {
            const std::lock_guard lock(mutex_);
            if (service_.get() == failed) dropped.swap(service_);
        }
    }

private:
    // Guards service_ (the pointer, not the connection). Held only to copy or
    // replace it, never across a call to the provider (one libsecret proxy
    // serves calls from several threads at once); nothing else is locked or
    // called while it is held, so it comes last in any lock order. A
    // connection is released after it is unlocked.
    std::mutex mutex_;
    ObjectPtr<SecretService> service_;
};

// Never destroyed: a thread may still be in a store call while the process exits.
SharedSecretService& shared_secret_service() {
    static auto* shared = new SharedSecretService;
    return *shared;
}

// One store call on one connection. Records whether the provider or the bus
// failed, which may mean the connection is no longer good (the provider was
// restarted, the bus closed), as against an answer of the provider (a locked
// item) or of our own checks.
class StoreCall {
public:
    explicit StoreCall(SecretService& service) : service_(service) {}

    SecretService& service() { return service_; }

    // The error of a failed library call.
    AppError failed(const GError& error) {
        if (error.domain == SECRET_ERROR && error.code == SECRET_ERROR_IS_LOCKED)
            return unreachable(ENTRY_LOCKED);
        connection_failed_ = true;
        timed_out_ = g_error_matches(&error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                     g_error_matches(&error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                     g_error_matches(&error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
                     g_error_matches(&error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
        return failure(describe(error));
    }

    bool connection_failed() const { return connection_failed_; }
    bool timed_out() const { return timed_out_; }

private:
    SecretService& service_;
    bool connection_failed_ = false;
    bool timed_out_ = false;
};

// Runs a store call on the shared connection. When the provider or the bus
// fails it, the connection is dropped; when that connection was kept from an
// earlier call, the call runs once more on a new one, since a kept connection
// can have gone stale in between (a provider that waited out its reply time is
// not asked twice). Every call is one the store can take twice: a read, a
// replacing write, a delete.
template <typename Call>
auto with_secret_service(Call&& call) -> decltype(call(std::declval<StoreCall&>())) {
    SharedSecretService& shared = shared_secret_service();
    TRY(auto taken, shared.take());
    auto& [service, reused] = taken;
    StoreCall store(*service);
    auto result = call(store);
    if (result.ok() || !store.connection_failed()) return result;
    shared.drop(service.get());
    if (!reused || store.timed_out()) return result;

    TRY(auto fresh, shared.take());
    StoreCall again(*fresh.first);
    auto retried = call(again);
    if (!retried.ok() && again.connection_failed()) shared.drop(fresh.first.get());
    return retried;
}

// Every item of the entry, in any collection. With the unlock flag libsecret
// asks the provider to unlock locked ones (the provider prompts the user);
// those the user did not unlock come back still locked.
Result<std::vector<ObjectPtr<SecretItem>>> find_entry_items(StoreCall& store, const CredentialEntry& entry,
                                                            SecretSearchFlags flags) {
    const auto attributes = entry_attributes(entry);
    GError* raw = nullptr;
    ObjectList found(secret_service_search_sync(
        &store.service(), nullptr, attributes.get(),
        static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, &raw));
    if (raw != nullptr) return store.failed(*ErrorPtr(raw));
    std::vector<ObjectPtr<SecretItem>> items;
    for (GList* link = found.get(); link != nullptr; link = link->next) {
        items.emplace_back(SECRET_ITEM(g_object_ref(link->data)));
    }
    return items;
}

// The default collection, unlocked. libsecret does not unlock a collection
// before storing into it; asking first lets the user approve the write (the
// provider prompts) instead of meeting a bare refusal. A missing default
// collection is created, as the provider asks the user for its password.
Result<ObjectPtr<SecretCollection>> unlocked_default_collection(StoreCall& store) {
    SecretService& service = store.service();
    GError* raw = nullptr;
    ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        &service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    if (raw != nullptr) return store.failed(*ErrorPtr(raw));
    if (!collection) {
        collection.reset(secret_collection_create_sync(&service, "Default keyring", SECRET_COLLECTION_DEFAULT,
                                                       SECRET_COLLECTION_CREATE_NONE, nullptr, &raw));
        if (raw != nullptr) return store.failed(*ErrorPtr(raw));
        if (!collection) return unreachable(DEFAULT_COLLECTION_LOCKED);
    }
    if (!secret_collection_get_locked(collection.get())) return collection;

    GList objects{collection.get(), nullptr, nullptr};
    GList* unlocked_raw = nullptr;
    secret_service_unlock_sync(&service, &objects, nullptr, &unlocked_raw, &raw);
    ObjectList unlocked(unlocked_raw);
    if (raw != nullptr) return store.failed(*ErrorPtr(raw));
    if (unlocked == nullptr) return unreachable(DEFAULT_COLLECTION_LOCKED);
    return collection;
}

// Deletes an item; one already gone (removed by someone else meanwhile) is
// deleted as asked.
Result<void> delete_item(StoreCall& store, SecretItem& item) {
    GError* raw = nullptr;
    if (secret_item_delete_sync(&item, nullptr, &raw)) return success();
    ErrorPtr error(raw);
    if (g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) return success();
    return store.failed(*error);
}

Result<void> refuse_locked(const std::vector<ObjectPtr<SecretItem>>& items) {
    for (const auto& item : items) {
        if (secret_item_get_locked(item.get())) return unreachable(ENTRY_LOCKED);
    }
    return success();
}

Result<SecretText> decode_secret(SecretItem& item) {
    ValuePtr value(secret_item_get_secret(&item));
    if (!value) return failure(SECRET_NOT_LOADED);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    const std::string_view secret(bytes, length);
    if (!is_valid_utf8(secret)) return AppError::credential_storage("Data is not UTF-8 encoded");
    return SecretText(secret);
}

}  // namespace

Result<std::optional<SecretText>> read_credential(const CredentialEntry& entry) {
    return with_secret_service([&](StoreCall& store) -> Result<std::optional<SecretText>> {
        TRY(auto items, find_entry_items(store, entry, SECRET_SEARCH_LOAD_SECRETS));
        if (items.empty()) return std::optional<SecretText>();
        for (const auto& item : items) {
            if (secret_item_get_locked(item.get())) continue;
            TRY(auto secret, decode_secret(*item));
            return std::optional<SecretText>(std::move(secret));
        }
        return unreachable(ENTRY_LOCKED);
    });
}

// The entry ends as one item in the default collection. The provider replaces
// an item with exactly the same attributes in place; items of the entry that
// differ (another collection, an extra attribute from another tool) are removed
// once the new secret is stored, so no stale key can be read back.
Result<void> write_credential(const CredentialEntry& entry, std::string_view secret) {
    TRY_VOID(check_credential_secret(secret));
    return with_secret_service([&](StoreCall& store) -> Result<void> {
        TRY(auto collection, unlocked_default_collection(store));
        TRY(const auto previous, find_entry_items(store, entry, SECRET_SEARCH_NONE));
        TRY_VOID(refuse_locked(previous));

        const auto attributes = entry_attributes(entry);
        // The value is libsecret's own copy, wiped when released; ours is the
        // caller's buffer.
        ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        GError* raw = nullptr;
        ObjectPtr<SecretItem> stored(secret_item_create_sync(collection.get(), nullptr, attributes.get(),
                                                             entry.target_name.c_str(), value.get(),
                                                             SECRET_ITEM_CREATE_REPLACE, nullptr, &raw));
        if (raw != nullptr) return store.failed(*ErrorPtr(raw));
        const std::string stored_path = object_path(stored.get());
        for (const auto& item : previous) {
            if (object_path(item.get()) != stored_path) TRY_VOID(delete_item(store, *item));
        }
        return success();
    });
}

Result<void> delete_credential(const CredentialEntry& entry) {
    return with_secret_service([&](StoreCall& store) -> Result<void> {
        TRY(const auto items, find_entry_items(store, entry, SECRET_SEARCH_NONE));
        // Nothing is removed while any item stays locked, so a refused delete
        // leaves the store as it was.
        TRY_VOID(refuse_locked(items));
        for (const auto& item : items) TRY_VOID(delete_item(store, *item));
        return success();
    });
}

}  // namespace vantrel
