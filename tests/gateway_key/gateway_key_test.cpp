#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/gateway_key.hpp"
#include "keyring_probe.hpp"
#include "support/state_records.hpp"
#include "support/temp_folder.hpp"
#include "world_page/text.hpp"

namespace vantrel {
namespace {

constexpr std::string_view INVALID_KEY = "Enter a valid Vercel AI Gateway key";
constexpr std::string_view OVER_LIMIT =
    "credential storage error: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
constexpr std::string_view NOT_UTF8 = "credential storage error: Data is not UTF-8 encoded";
constexpr std::string_view UNREACHABLE = "credential storage error: Couldn't access platform secure storage: ";
const std::string GATE_REFUSAL =
    testing::read_only_stop_text("the local state requires reader build 75 but this executable is build 74");

// Real compatibility gates over records in a temporary folder: one this build
// may write under, one a newer build has stamped.
struct TestGates {
    testing::TempFolder temp;
    StateGate writable = testing::write_test_gate(temp / "writable", testing::stamped_state_record());
    StateGate refusing = testing::write_test_gate(temp / "refusing", testing::newer_build_state_record());
};

// ASCII keys of a given length, distinct enough that a leak into a message shows.
std::string ascii_key(std::size_t bytes) {
    std::string key = "vck_";
    for (std::size_t i = 0; key.size() < bytes; ++i) key += "Zq7Lm2Xp9Rt4Wv8N"[i % 16];
    return key.substr(0, bytes);
}

// Characters outside the Basic Multilingual Plane: four UTF-8 bytes and two
// UTF-16 code units each.
std::string astral_key(std::size_t characters) {
    std::string key;
    for (std::size_t i = 0; i < characters; ++i) key += i % 2 == 0 ? "\U0001F511" : "\U0001D11E";
    return key;
}

// Characters of three UTF-8 bytes and one UTF-16 code unit each.
std::string bmp_key(std::size_t characters) {
    std::string key;
    for (std::size_t i = 0; i < characters; ++i) key += "\u20AC";
    return key;
}

std::string text_of(const AppError& error) {
    std::string out;
    format_app_error_ref(error, out);
    return out;
}

// The display text of a result's error, or empty for success.
template <typename T>
std::string error_text(const Result<T>& result) {
    return result.ok() ? std::string() : text_of(result.error());
}

// What reading the key answers: the key, "none", or the error's display text.
std::string read_answer() {
    const auto read = read_gateway_key();
    if (!read.ok()) return text_of(read.error());
    return read.value() ? std::string(read.value()->view()) : std::string("none");
}

// No key may ever appear in an error text; the shortest keys are a few letters
// that could occur in any sentence, so only those of 12 bytes and more count.
void expect_no_key_in(std::string_view text, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        if (key.size() >= 12) {
            EXPECT_EQ(text.find(key), std::string_view::npos) << "a key leaked into: " << text;
        }
    }
}

class PrivateKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        if (keyring_probe::secret_store_mode() != "keyring")
            GTEST_SKIP() << "needs the private keyring of tests/keyring/with_private_keyring.sh (run it through ctest)";
        ASSERT_TRUE(delete_gateway_key().ok());
        ASSERT_TRUE(keyring_probe::gateway_key_items().empty());
    }
};

TEST(GatewayKeyEntry, IsTheFixedEntry) {
    const auto entry = open_gateway_key_entry();
    ASSERT_TRUE(entry.ok()) << error_text(entry);
    EXPECT_EQ(entry->service, "ai.rizovozorez.vantrel-engine.gateway");
    EXPECT_EQ(entry->account, "default");
    EXPECT_EQ(entry->target_name, "default.ai.rizovozorez.vantrel-engine.gateway");
    EXPECT_EQ(entry->target_name.size(), 45u);
}

TEST_F(PrivateKeyring, SavesReadsAndDeletesTheKeyByItsRules) {
    const std::string key16 = ascii_key(16);
    struct Row {
        const char* name = "";
        std::optional<std::string> stored_before = {};  // written straight into the store, bypassing every check
        std::optional<std::string> saved = {};          // handed to save_gateway_key
        std::string save_error = {};                    // display text of the save's failure; empty: it succeeds
        int deletes = 0;                                // delete_gateway_key calls afterwards, each succeeding
        std::string read = {};                          // what reading answers afterwards
    };
    const Row rows[] = {
        {.name = "15 bytes after trimming", .saved = "  " + ascii_key(15) + " ", .save_error = std::string(INVALID_KEY),
         .read = "none"},
        {.name = "16 bytes with spaces around, stored without them", .saved = "  " + key16 + "\t ", .read = key16},
        {.name = "Unicode white space around", .saved = "\u00A0\u3000" + key16 + "\u2003\u205F", .read = key16},
        {.name = "carriage return inside", .saved = ascii_key(10) + "\r" + ascii_key(10),
         .save_error = std::string(INVALID_KEY), .read = "none"},
        {.name = "line feed inside", .saved = ascii_key(10) + "\n" + ascii_key(10),
         .save_error = std::string(INVALID_KEY), .read = "none"},
        {.name = "line feed at the end is trimmed", .saved = key16 + "\r\n", .read = key16},
        {.name = "not UTF-8", .saved = ascii_key(20) + "\xC3", .save_error = std::string(INVALID_KEY), .read = "none"},
        {.name = "1,280 ASCII bytes", .saved = ascii_key(1280), .read = ascii_key(1280)},
        {.name = "1,281 ASCII bytes are over the store's limit", .saved = ascii_key(1281),
         .save_error = std::string(OVER_LIMIT), .read = "none"},
        {.name = "4,096 ASCII bytes pass validation but not the store", .saved = ascii_key(4096),
         .save_error = std::string(OVER_LIMIT), .read = "none"},
        {.name = "4,097 ASCII bytes", .saved = ascii_key(4097), .save_error = std::string(INVALID_KEY), .read = "none"},
        {.name = "640 characters outside the Basic Multilingual Plane", .saved = astral_key(640),
         .read = astral_key(640)},
        {.name = "641 characters outside the Basic Multilingual Plane", .saved = astral_key(641),
         .save_error = std::string(OVER_LIMIT), .read = "none"},
        {.name = "1,280 three-byte characters", .saved = bmp_key(1280), .read = bmp_key(1280)},
        {.name = "a refused save keeps the stored key", .stored_before = key16, .saved = ascii_key(4096),
         .save_error = std::string(OVER_LIMIT), .read = key16},
        {.name = "a save replaces the stored key", .stored_before = ascii_key(40), .saved = key16, .read = key16},
        {.name = "deleting twice", .saved = key16, .deletes = 2, .read = "none"},
        {.name = "reading when nothing is stored", .read = "none"},
        {.name = "a stored whitespace-only value", .stored_before = " \u3000\t ", .read = "none"},
        {.name = "a stored value is read as stored, not trimmed again", .stored_before = " " + key16 + " ",
         .read = " " + key16 + " "},
        {.name = "a stored value that is not UTF-8", .stored_before = key16 + "\xFF", .read = std::string(NOT_UTF8)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(delete_gateway_key().ok());
        std::vector<std::string> keys;
        if (row.stored_before) {
            keyring_probe::store_raw_gateway_key(*row.stored_before);
            keys.push_back(*row.stored_before);
        }
        if (row.saved) {
            keys.push_back(*row.saved);
            keys.push_back(std::string(trim_unicode_whitespace(*row.saved)));
            const auto saved = save_gateway_key(*row.saved);
            EXPECT_EQ(error_text(saved), row.save_error);
            expect_no_key_in(error_text(saved), keys);
        }
        for (int i = 0; i < row.deletes; ++i) EXPECT_EQ(error_text(delete_gateway_key()), "");
        const std::string read = read_answer();
        EXPECT_EQ(read, row.read);
        if (read.starts_with("credential storage error")) expect_no_key_in(read, keys);
        EXPECT_LE(keyring_probe::gateway_key_items().size(), 1u);
    }
}

TEST_F(PrivateKeyring, StoresTheTrimmedKeyAsTextUnderItsLabelInTheDefaultCollection) {
    const std::string key = ascii_key(48);
    ASSERT_TRUE(save_gateway_key("\u3000" + key + " ").ok());
    const auto items = keyring_probe::gateway_key_items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, "default.ai.rizovozorez.vantrel-engine.gateway");
    EXPECT_EQ(items[0].secret, key);
    EXPECT_EQ(items[0].content_type, "text/plain");
    EXPECT_TRUE(items[0].in_default_collection);
    EXPECT_FALSE(items[0].locked);
}

TEST_F(PrivateKeyring, SetPassesTheGateBeforeItWrites) {
    const TestGates gates;
    const std::string previous = ascii_key(24);
    const std::string next = ascii_key(32);
    struct Row {
        const char* name;
        const StateGate& gate;
        std::optional<std::string> key;
        std::string error;
        std::string read;  // after the call
    };
    const Row rows[] = {
        {"a key is saved", gates.writable, next, "", next},
        {"a key is saved trimmed", gates.writable, " " + next + "\u00A0", "", next},
        {"no key deletes the stored one", gates.writable, std::nullopt, "", "none"},
        {"an invalid key is refused after the gate", gates.writable, ascii_key(15), std::string(INVALID_KEY), previous},
        {"a refusing gate is met before the key is judged", gates.refusing, ascii_key(15), GATE_REFUSAL, previous},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(save_gateway_key(previous).ok());
        const auto set = set_gateway_key(row.gate, row.key ? std::optional<std::string_view>(*row.key) : std::nullopt);
        EXPECT_EQ(error_text(set), row.error);
        EXPECT_EQ(read_answer(), row.read);
    }
}

TEST_F(PrivateKeyring, GateRefusalLeavesTheStoreUntouched) {
    const TestGates gates;
    const std::filesystem::path missing_record = gates.temp / "deleted" / "state-metadata.json";
    const StateGate deleted_record{missing_record, 74};
    const std::string unavailable =
        "Vantrel Engine cannot write local state because its compatibility record is unavailable: filesystem error: "
        "could not read the metadata of " + missing_record.string() + ": No such file or directory";
    const std::string previous = ascii_key(24);
    const std::string next = ascii_key(32);
    struct Row {
        const char* name;
        const StateGate& gate;
        std::string error;
    };
    const Row rows[] = {
        {"a newer build's record", gates.refusing, GATE_REFUSAL},
        {"the record deleted while running", deleted_record, unavailable},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const std::optional<std::string_view> key : {std::optional<std::string_view>(next),
                                                           std::optional<std::string_view>()}) {
            SCOPED_TRACE(key ? "with a key" : "without a key");
            ASSERT_TRUE(save_gateway_key(previous).ok());
            const auto set = set_gateway_key(row.gate, key);
            EXPECT_EQ(error_text(set), row.error);
            EXPECT_EQ(read_answer(), previous);
            ASSERT_EQ(keyring_probe::gateway_key_items().size(), 1u);
            EXPECT_EQ(keyring_probe::gateway_key_items()[0].secret, previous);
        }
    }
}

// The user did not unlock the keyring (here no prompt can appear at all): the
// key is unreachable, never absent, and nothing is changed.
TEST_F(PrivateKeyring, LockedKeyringIsUnreachableNeverNone) {
    const std::string key = ascii_key(40);
    const std::string other = ascii_key(56);
    ASSERT_TRUE(save_gateway_key(key).ok());
    keyring_probe::lock_default_collection();
    const auto items = keyring_probe::gateway_key_items();
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items[0].locked);

    const auto read = read_gateway_key();
    ASSERT_FALSE(read.ok()) << "a locked key read as " << (read.value() ? "a key" : "none");
    const std::string entry_locked = std::string(UNREACHABLE) + "the keyring holding the entry is locked";
    EXPECT_EQ(text_of(read.error()), entry_locked);
    const std::string save_text = error_text(save_gateway_key(other));
    EXPECT_EQ(save_text, std::string(UNREACHABLE) + "the default keyring is locked");
    EXPECT_EQ(error_text(delete_gateway_key()), entry_locked);
    const TestGates gates;
    EXPECT_EQ(error_text(set_gateway_key(gates.writable, std::nullopt)), entry_locked);
    expect_no_key_in(text_of(read.error()), {key, other});
    expect_no_key_in(save_text, {key, other});

    keyring_probe::unlock_default_collection();
    EXPECT_EQ(read_answer(), key);
}

// The connection to the store is kept from call to call; a provider replaced
// in between (its sessions gone with it) is reached again on a new connection,
// and each call still goes to the store as it stands.
TEST_F(PrivateKeyring, ReachesAReplacedProviderAgain) {
    const std::string key = ascii_key(40);
    const std::string other = ascii_key(56);
    struct Row {
        const char* name;
        std::function<std::string()> call;  // what a read answers, or the display text of an error
        std::string answer;
        std::string read;  // afterwards
    };
    const Row rows[] = {
        {"read", [] { return read_answer(); }, key, key},
        {"save", [&] { return error_text(save_gateway_key(other)); }, "", other},
        {"delete", [] { return error_text(delete_gateway_key()); }, "", "none"},
    };
    keyring_probe::ProviderReplacements providers;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(save_gateway_key(key).ok());
        ASSERT_EQ(read_answer(), key);
        providers.replace();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(row.call(), row.answer);
        EXPECT_EQ(read_answer(), row.read);
        const auto items = keyring_probe::gateway_key_items();
        EXPECT_EQ(items.size(), row.read == "none" ? 0u : 1u);
        if (!items.empty()) {
            EXPECT_EQ(items[0].secret, row.read);
        }
    }
}

// Run by ctest with a bus that has no Secret Service provider, and with no bus.
TEST(UnreachableSecretService, EveryStoreCallIsUnreachableNeverNone) {
    const std::string mode = keyring_probe::secret_store_mode();
    if (mode != "bus-only" && mode != "no-bus")
        GTEST_SKIP() << "runs only under tests/keyring/with_private_keyring.sh --bus-only or --no-bus";
    const std::string unreachable =
        std::string(UNREACHABLE) + (mode == "no-bus" ? "no session message bus is reachable"
                                                     : "no Secret Service provider is running on the session bus");
    const std::string key = ascii_key(40);
    const TestGates gates;
    struct Row {
        const char* name;
        std::function<Result<void>(const std::string& key)> call;
        std::string error;
    };
    const Row rows[] = {
        {"read", [](const std::string&) -> Result<void> {
             TRY(const auto stored, read_gateway_key());
             // A key or none would both be wrong here; none shows as a refusal.
             if (!stored) return new_message_error("none");
             return success();
         }, unreachable},
        {"save", [](const std::string& k) { return save_gateway_key(k); }, unreachable},
        {"delete", [](const std::string&) { return delete_gateway_key(); }, unreachable},
        {"set without a key", [&](const std::string&) { return set_gateway_key(gates.writable, std::nullopt); },
         unreachable},
        {"an invalid key is refused before the store is asked", [](const std::string&) {
             return save_gateway_key("short");
         }, std::string(INVALID_KEY)},
        {"a key over the limit is refused before the store is asked", [](const std::string&) {
             return save_gateway_key(ascii_key(1281));
         }, std::string(OVER_LIMIT)},
        {"the gate is passed before the store is asked", [&](const std::string& k) {
             return set_gateway_key(gates.refusing, k);
         }, GATE_REFUSAL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string text = error_text(row.call(key));
        EXPECT_EQ(text, row.error);
        expect_no_key_in(text, {key});
    }
}

}  // namespace
}  // namespace vantrel
