#include "platform/shell/url_opener.hpp"

#include <gio/gio.h>

#include <string>

namespace vantrel {

Result<void> open_in_browser(std::string_view address) {
    const std::string text(address);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return success();
    std::string reason = error ? error->message : "no browser is set up";
    if (error) g_error_free(error);
    return new_message_error("Vantrel Engine could not open " + text + " in the browser: " + reason);
}

}  // namespace vantrel
