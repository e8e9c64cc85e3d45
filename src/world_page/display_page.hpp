#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

// The page the webview shows: the stored page with the frame-bridge script.
namespace vantrel {

// Inserts "<script data-vantrel-transport>", the bridge text verbatim and
// "</script>" right after the stored page's doctype. The page must already be
// canonical (no trusted field layer, passing the page checks); a page the checks
// of this process already know by its exact bytes is not read again.
Result<std::string> assemble_display_page(std::string_view stored_page, std::string_view bridge_script);

// The checks of assemble_display_page and their error, without building the
// display page: for callers that only need to know the page can be displayed.
Result<void> check_display_page(std::string_view stored_page);

}  // namespace vantrel
