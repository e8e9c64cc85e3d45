#include "platform/http_client.hpp"

#include <cstdlib>
#include <initializer_list>

#include "base/ascii.hpp"

namespace vantrel {

const std::string* find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
    const std::string lower_name = ascii_lower(name);
    for (const HttpHeader& header : headers)
        if (equals_ascii_lower(header.name, lower_name)) return &header.value;
    return nullptr;
}

ProxySettings read_proxy_settings(const std::function<const char*(const char*)>& lookup) {
    const auto first_set = [&](std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* value = lookup(name);
            if (value != nullptr && *value != '\0') return std::string(value);
        }
        return std::string();
    };
    return ProxySettings{
        first_set({"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}),
        first_set({"NO_PROXY", "no_proxy"}),
    };
}

ProxySettings read_proxy_environment() {
    return read_proxy_settings([](const char* name) -> const char* { return std::getenv(name); });
}

}  // namespace vantrel
