#include "platform/shell/gpu_probe.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include <unistd.h>
#include <webkit2/webkit2.h>

#include "base/ascii.hpp"

namespace vantrel {

namespace {

// Mesa's reading of a yes/no variable.
bool says_yes(const char* value) {
    if (value == nullptr) return false;
    const std::string_view text(value);
    for (const std::string_view yes : {"1", "true", "yes", "y"})
        if (equals_ascii_lower(text, yes)) return true;
    return false;
}

}  // namespace

bool gpu_rendering_available(const std::filesystem::path& dri_folder, const char* always_software) {
    if (says_yes(always_software)) return false;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(dri_folder, error), end; !error && entry != end;
         entry.increment(error)) {
        // WebKit opens the node for reading and writing; a user outside its
        // group has a GPU that WebKit cannot use.
        if (entry->path().filename().string().starts_with("renderD") &&
            access(entry->path().c_str(), R_OK | W_OK) == 0)
            return true;
    }
    return false;
}

bool gpu_rendering_available() {
    return gpu_rendering_available("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"));
}

void composite_only_on_gpu(WebKitSettings* settings) {
    if (!gpu_rendering_available())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace vantrel
