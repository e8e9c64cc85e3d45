#pragma once

#include <string_view>

#include "base/result.hpp"

namespace vantrel {

// Opens the address in the user's default browser.
Result<void> open_in_browser(std::string_view address);

}  // namespace vantrel
