#include "platform/known_folders.hpp"

#include <cstdlib>

#include "platform/file_paths.hpp"

namespace vantrel {

std::optional<std::filesystem::path> environment_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> local_data_folder() {
    // The XDG base directory rules: a relative (or empty) value is ignored.
    if (const auto data_home = environment_path("XDG_DATA_HOME"); data_home && is_absolute_path(*data_home))
        return *data_home;
    if (const auto home = environment_path("HOME"); home && is_absolute_path(*home))
        return *home / ".local" / "share";
    return std::nullopt;
}

}  // namespace vantrel
