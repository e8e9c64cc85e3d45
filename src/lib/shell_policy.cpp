#include "lib/shell_policy.hpp"

#include <string_view>

#include "world_page/frame_bridge.hpp"

namespace vantrel {

std::string shell_content_security_policy() {
    struct Directive {
        std::string_view name;
        std::string sources;
    };
    // In this order, each with its sources separated by blanks. connect-src
    // names no command endpoint: commands travel through the webview's message
    // channel, which is no fetch.
    const Directive directives[] = {
        {"default-src", "'self'"},
        {"img-src", "'self' blob:"},
        {"style-src", "'self' 'unsafe-inline'"},
        {"script-src", "'self' '" + std::string(FRAME_BRIDGE_SCRIPT_HASH) + "'"},
        {"connect-src", "'self'"},
        {"frame-src", "'self'"},
        {"object-src", "'none'"},
        {"base-uri", "'none'"},
    };
    std::string policy;
    for (const Directive& directive : directives) {
        if (!policy.empty()) policy += "; ";
        policy += directive.name;
        policy += ' ';
        policy += directive.sources;
    }
    return policy;
}

}  // namespace vantrel
