#include "platform/crypto.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vantrel {
namespace {

TEST(Sha256, KnownDigests) {
    struct Row {
        const char* name;
        std::string_view bytes;
        const char* digest;
    };
    const Row rows[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"NUL and 0xFF", std::string_view("\0\xff", 2),
         "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
        {"UTF-8", "\xC3\x9Cn\xC3\xAF\x63\xC3\xB6\x64\xC3\xA9",
         "39af95d07d82b5d68b6639fea9557192025b64fcc79d700c4cce10f94c16bfc8"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sha256_hex(row.bytes), row.digest);
    }
    EXPECT_EQ(page_revision("abc"), sha256_hex("abc"));
}

TEST(Sha256, Base64Digests) {
    struct Row {
        const char* name;
        std::string_view bytes;
        const char* digest;
    };
    const Row rows[] = {
        {"empty", "", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
        {"abc", "abc", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
        {"NUL and 0xFF", std::string_view("\0\xff", 2), "But9amnuGeX733SQGNPSq/oEvL0TZdsxLrhtxxaTibg="},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sha256_base64(row.bytes), row.digest);
    }
}

TEST(Uuid, GeneratedValuesAreValidAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto uuid = new_uuid_v4();
        ASSERT_TRUE(uuid.ok());
        EXPECT_TRUE(is_uuid_v4(*uuid)) << *uuid;
        seen.insert(*uuid);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(RandomHex, LowercaseDigitsTwicePerByteAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto token = random_hex(32);
        ASSERT_TRUE(token.ok());
        ASSERT_EQ(token->size(), 64u);
        EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
        seen.insert(*token);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(Uuid, Validator) {
    struct Row {
        const char* text;
        bool valid;
    };
    const Row rows[] = {
        {"3f2b8c1e-9d4a-4b6e-8f01-23456789abcd", true},    {"3f2b8c1e-9d4a-4b6e-9f01-23456789abcd", true},
        {"3f2b8c1e-9d4a-4b6e-af01-23456789abcd", true},    {"3f2b8c1e-9d4a-4b6e-bf01-23456789abcd", true},
        {"3F2B8C1E-9D4A-4B6E-8F01-23456789ABCD", false},  // uppercase
        {"3f2b8c1e-9d4a-4b6e-8f01-23456789abcD", false},  // one uppercase digit
        {"3f2b8c1e-9d4a-1b6e-8f01-23456789abcd", false},  // version 1
        {"3f2b8c1e-9d4a-7b6e-8f01-23456789abcd", false},  // version 7
        {"3f2b8c1e-9d4a-4b6e-7f01-23456789abcd", false},  // NCS variant
        {"3f2b8c1e-9d4a-4b6e-cf01-23456789abcd", false},  // Microsoft variant
        {"3f2b8c1e9d4a4b6e8f0123456789abcd", false},      // not hyphenated
        {"{3f2b8c1e-9d4a-4b6e-8f01-23456789abcd}", false}, {"3f2b8c1e-9d4a-4b6e-8f01-23456789abc", false},
        {"3f2b8c1e-9d4a-4b6e-8f01-23456789abcde", false},  {"3f2b8c1e-9d4a-4b6e-8f01_23456789abcd", false},
        {"3f2b8c1g-9d4a-4b6e-8f01-23456789abcd", false},   {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(is_uuid_v4(row.text), row.valid);
    }
}

TEST(Crypto, ConstantTimeEqualityComparesWholeSecrets) {
    struct Row {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    using namespace std::string_view_literals;
    const Row rows[] = {
        {"0123456789abcdef", "0123456789abcdef", true},
        {"0123456789abcdef", "0123456789abcdee", false},  // last byte
        {"0123456789abcdef", "1123456789abcdef", false},  // first byte
        {"0123456789abcdef", "0123456789abcde", false},   // a prefix
        {"0123456789abcdef", "0123456789abcdef0", false},
        {"a\0b"sv, "a\0c"sv, false},  // bytes after a NUL count
        {"", "", true},
        {"", "0", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " / " + std::string(row.b));
        EXPECT_EQ(equal_in_constant_time(row.a, row.b), row.equal);
    }
}

}  // namespace
}  // namespace vantrel
