#include "world_page/display_page.hpp"

#include "base/ascii.hpp"
#include "world_page/field_layer.hpp"

namespace vantrel {

namespace {

// No character outside ASCII lower-cases to a character of "<!doctype html", so
// this finds the same match a search in a Unicode lower-cased copy would, and at
// the page's own offset.
std::size_t find_doctype(std::string_view page) {
    constexpr std::string_view keyword = "<!doctype html";
    for (std::size_t start = page.find('<'); start != std::string_view::npos;
         start = page.find('<', start + 1))
        if (starts_with_ascii_lower(page.substr(start), keyword)) return start;
    return std::string_view::npos;
}

// The checks of the display page, in order; the offset just after the
// doctype's ">", where the bridge goes.
Result<std::size_t> find_display_insertion(std::string_view stored_page) {
    // The stored page is, as a rule, the page a check of this process has just
    // accepted (a turn's, a commit's): that one is not read again.
    TRY(const bool canonical, is_canonical_world_page(stored_page));
    if (!canonical) return new_message_error("Vantrel Engine's current page is not canonical");

    const std::size_t doctype = find_doctype(stored_page);
    if (doctype == std::string_view::npos) return new_message_error("index.html has no HTML doctype");
    const std::size_t close = stored_page.find('>', doctype);
    if (close == std::string_view::npos)
        return new_message_error("index.html has an incomplete HTML doctype");
    return close + 1;
}

}  // namespace

Result<void> check_display_page(std::string_view stored_page) {
    TRY_VOID(find_display_insertion(stored_page));
    return success();
}

Result<std::string> assemble_display_page(std::string_view stored_page, std::string_view bridge_script) {
    TRY(const std::size_t insertion, find_display_insertion(stored_page));

    constexpr std::string_view open_tag = "<script data-vantrel-transport>";
    constexpr std::string_view close_tag = "</script>";
    const std::string_view head = stored_page.substr(0, insertion);
    const std::string_view rest = stored_page.substr(insertion);

    std::string display;
    display.reserve(stored_page.size() + open_tag.size() + bridge_script.size() + close_tag.size());
    display.append(head).append(open_tag).append(bridge_script).append(close_tag).append(rest);
    return display;
}

}  // namespace vantrel
