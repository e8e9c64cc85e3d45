#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace vantrel::testing {

// Sets or removes environment variables for one test and puts the old values
// back when it ends.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    // No value removes the variable.
    void set(const std::string& name, const std::optional<std::string>& value) {
        remember(name);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    void unset(const std::string& name) { set(name, std::nullopt); }
    // No proxy variable at all, so loopback tests never go through one the machine names.
    void without_proxies() {
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY",
                                 "no_proxy", "HTTP_PROXY", "http_proxy"})
            unset(name);
    }

    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    void remember(const std::string& name) {
        if (saved_.contains(name)) return;
        const char* value = std::getenv(name.c_str());
        saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace vantrel::testing
