#include "platform/credentials.hpp"

#include "base/utf8.hpp"

namespace vantrel {
namespace {

// Both attributes travel as C strings in UTF-8, so a NUL would cut them short.
Result<void> check_attribute(std::string_view name, std::string_view value) {
    if (value.empty() || value.find('\0') != std::string_view::npos || !is_valid_utf8(value)) {
        return AppError::credential_storage("Platform secure storage failure: the attribute '" +
                                            std::string(name) +
                                            "' must be non-empty UTF-8 text without NUL characters");
    }
    return success();
}

}  // namespace

Result<CredentialEntry> open_credential_entry(std::string_view service, std::string_view account) {
    TRY_VOID(check_attribute("service", service));
    TRY_VOID(check_attribute("account", account));
    std::string target_name(account);
    target_name += '.';
    target_name += service;
    return CredentialEntry{std::string(service), std::string(account), std::move(target_name)};
}

Result<void> check_credential_secret(std::string_view secret) {
    if (!is_valid_utf8(secret)) return AppError::credential_storage("Data is not UTF-8 encoded");
    if (count_utf16_code_units(secret) * 2 > CREDENTIAL_SECRET_LIMIT_BYTES) {
        return AppError::credential_storage(
            "Attribute 'password encoded as UTF-16' is longer than platform limit of " +
            std::to_string(CREDENTIAL_SECRET_LIMIT_BYTES) + " chars");
    }
    return success();
}

}  // namespace vantrel
