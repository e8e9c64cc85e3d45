#include "keyring_probe.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "gateway/gateway_key.hpp"

namespace vantrel::keyring_probe {
namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// True when the call succeeded; else records the failure and frees the error.
bool succeeded(GError* error, const char* what) {
    if (error == nullptr) return true;
    ADD_FAILURE() << what << ": " << error->message;
    g_error_free(error);
    return false;
}

// A schema of the two attributes under another name than the code under test
// uses: items are matched by the attributes alone.
SecretSchema probe_schema() {
    SecretSchema schema{};
    schema.name = "keyring-probe";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

std::unique_ptr<GHashTable, HashTableUnref> key_attributes(const SecretSchema& schema) {
    const std::string service(GATEWAY_KEY_SERVICE);
    const std::string account(GATEWAY_KEY_ACCOUNT);
    return std::unique_ptr<GHashTable, HashTableUnref>(
        secret_attributes_build(&schema, "service", service.c_str(), "account", account.c_str(), nullptr));
}

ObjectPtr<SecretService> open_service() {
    GError* error = nullptr;
    ObjectPtr<SecretService> service(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    succeeded(error, "opening the Secret Service");
    return service;
}

ObjectPtr<SecretCollection> default_collection(SecretService& service) {
    GError* error = nullptr;
    ObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(&service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    succeeded(error, "finding the default collection");
    if (!collection) ADD_FAILURE() << "the private keyring has no default collection";
    return collection;
}

std::string object_path(gpointer proxy) { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(proxy)); }

}  // namespace

std::string secret_store_mode() {
    const char* mode = std::getenv("VANTREL_TEST_SECRET_STORE");
    return mode == nullptr ? std::string() : std::string(mode);
}

std::vector<StoredItem> gateway_key_items() {
    std::vector<StoredItem> items;
    const auto service = open_service();
    if (!service) return items;
    const auto collection = default_collection(*service);
    const std::string collection_prefix = collection ? object_path(collection.get()) + "/" : std::string("?");

    const SecretSchema schema = probe_schema();
    const auto attributes = key_attributes(schema);
    GError* error = nullptr;
    std::unique_ptr<GList, ListFree> found(
        secret_service_search_sync(service.get(), &schema, attributes.get(),
                                   static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                   nullptr, &error));
    if (!succeeded(error, "searching the store")) return items;
    for (GList* link = found.get(); link != nullptr; link = link->next) {
        auto* item = SECRET_ITEM(link->data);
        StoredItem stored;
        std::unique_ptr<gchar, decltype(&g_free)> label(secret_item_get_label(item), g_free);
        stored.label = label ? label.get() : "";
        stored.locked = secret_item_get_locked(item);
        stored.in_default_collection = object_path(item).starts_with(collection_prefix);
        if (std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item)); value) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            stored.secret.assign(bytes, length);
            stored.content_type = secret_value_get_content_type(value.get());
        }
        items.push_back(std::move(stored));
    }
    return items;
}

void store_raw_gateway_key(std::string_view bytes) {
    const auto service = open_service();
    if (!service) return;
    const SecretSchema schema = probe_schema();
    const auto attributes = key_attributes(schema);
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain"));
    GError* error = nullptr;
    secret_service_store_sync(service.get(), &schema, attributes.get(), SECRET_COLLECTION_DEFAULT, "raw test value",
                              value.get(), nullptr, &error);
    succeeded(error, "storing a raw value");
}

void lock_default_collection() {
    const auto service = open_service();
    if (!service) return;
    const auto collection = default_collection(*service);
    if (!collection) return;
    GList objects{collection.get(), nullptr, nullptr};
    GList* locked = nullptr;
    GError* error = nullptr;
    secret_service_lock_sync(service.get(), &objects, nullptr, &locked, &error);
    if (!succeeded(error, "locking the default collection")) return;
    EXPECT_NE(locked, nullptr) << "the default collection did not lock";
    g_list_free_full(locked, g_object_unref);
}

// gnome-keyring unlocks a collection without a prompt when given its password
// in a plain session on its own interface; the Secret Service interface alone
// can only prompt, which no test can answer.
void unlock_default_collection() {
    const char* password = std::getenv("VANTREL_TEST_KEYRING_PASSWORD");
    ASSERT_NE(password, nullptr);
    const auto service = open_service();
    ASSERT_TRUE(service);
    const auto collection = default_collection(*service);
    ASSERT_TRUE(collection);
    GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get()));

    GError* error = nullptr;
    VariantPtr opened(g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &error));
    ASSERT_TRUE(succeeded(error, "opening a plain session"));
    const gchar* session = nullptr;
    VariantPtr output(nullptr);
    {
        GVariant* raw_output = nullptr;
        g_variant_get(opened.get(), "(v&o)", &raw_output, &session);
        output.reset(raw_output);
    }
    const std::string_view secret(password);
    GVariant* master = g_variant_new("(o@ay@ays)", session,
                                     g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                     g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secret.data(), secret.size(), 1),
                                     "text/plain");
    const std::string path = object_path(collection.get());
    VariantPtr unlocked(g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", path.c_str(), master), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
    ASSERT_TRUE(succeeded(error, "unlocking the default collection with its password"));
}

namespace {

// The unique bus name that owns the Secret Service's name, or empty.
std::string secret_service_owner() {
    GError* error = nullptr;
    ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!succeeded(error, "reaching the session bus")) return {};
    VariantPtr owner(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetNameOwner",
                                                 g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(s)"),
                                                 G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
    if (error != nullptr) {
        g_error_free(error);
        return {};
    }
    const gchar* name = nullptr;
    g_variant_get(owner.get(), "(&s)", &name);
    return name;
}

// Whether the Secret Service serves an unlocked default collection, asked
// without a word on failure: the daemon may still be starting.
bool serves_unlocked_default() {
    GError* error = nullptr;
    ObjectPtr<SecretService> service(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &error));
    if (error != nullptr) g_clear_error(&error);
    if (!service) return false;
    ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error != nullptr) g_clear_error(&error);
    return collection && !secret_collection_get_locked(collection.get());
}

}  // namespace

void ProviderReplacements::replace() {
    const char* password = std::getenv("VANTREL_TEST_KEYRING_PASSWORD");
    ASSERT_NE(password, nullptr);
    const std::string first = secret_service_owner();
    ASSERT_FALSE(first.empty()) << "no keyring daemon serves the Secret Service";

    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    // The daemon reports every replacement it makes; nobody reads that here.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* const argv[] = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--replace"),
                          const_cast<char*>("--foreground"), const_cast<char*>("--unlock"),
                          const_cast<char*>("--components=secrets"), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    const int before = serving_;
    if (spawned == 0) {
        serving_ = pid;
        const std::string_view secret(password);
        EXPECT_EQ(write(input[1], secret.data(), secret.size()), static_cast<ssize_t>(secret.size()));
    }
    close(input[1]);
    ASSERT_EQ(spawned, 0) << "gnome-keyring-daemon could not be started";

    // A loaded machine may need a few seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const std::string owner = secret_service_owner();
        if (!owner.empty() && owner != first && serves_unlocked_default()) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the replacing daemon did not serve in time";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The daemon replaced has quit, or is about to.
    if (before > 0) {
        kill(before, SIGTERM);
        waitpid(before, nullptr, 0);
    }
}

ProviderReplacements::~ProviderReplacements() {
    if (serving_ <= 0) return;
    kill(serving_, SIGTERM);
    waitpid(serving_, nullptr, 0);
}

}  // namespace vantrel::keyring_probe
