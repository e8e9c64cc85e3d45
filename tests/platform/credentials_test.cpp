#include <gtest/gtest.h>

#include <string>

#include "platform/credentials.hpp"

namespace vantrel {
namespace {

// Opening an entry touches no store, so it is checked here without one.
TEST(CredentialEntry, NamesTheTargetAndRefusesAttributesTheStoreCannotHold) {
    using namespace std::string_literals;
    struct Row {
        const char* name;
        std::string service;
        std::string account;
        std::string result;  // the target name, or the error's display text
    };
    const Row rows[] = {
        {"account, full stop, service", "ai.example.service", "default", "default.ai.example.service"},
        {"empty service", "", "default",
         "credential storage error: Platform secure storage failure: the attribute 'service' must be "
         "non-empty "
         "UTF-8 text without NUL characters"},
        {"NUL inside the account", "ai.example.service", "de\0fault"s,
         "credential storage error: Platform secure storage failure: the attribute 'account' must be "
         "non-empty "
         "UTF-8 text without NUL characters"},
        {"account not UTF-8", "ai.example.service",
         "d\xE9"
         "fault",
         "credential storage error: Platform secure storage failure: the attribute 'account' must be "
         "non-empty "
         "UTF-8 text without NUL characters"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto entry = open_credential_entry(row.service, row.account);
        EXPECT_EQ(entry.ok() ? entry->target_name : render_app_error(entry.error()), row.result);
    }
}

}  // namespace
}  // namespace vantrel
