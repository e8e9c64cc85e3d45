#pragma once

#include <filesystem>
#include <optional>

// Folders the system names for the application.
namespace vantrel {

// The user's folder for application data: on Linux $XDG_DATA_HOME when it is
// set and absolute, else $HOME/.local/share when $HOME is absolute; none when
// neither gives an absolute folder.
std::optional<std::filesystem::path> local_data_folder();

// The value of an environment variable as the raw operating-system string,
// none when it is unset. A variable set to the empty string is set.
std::optional<std::filesystem::path> environment_path(const char* name);

}  // namespace vantrel
