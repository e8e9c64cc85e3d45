#include "platform/file_paths.hpp"

#include <algorithm>
#include <string_view>

#include "base/utf8.hpp"

namespace vantrel {
namespace {

constexpr std::string_view ROOT = "/";

bool is_name(const std::string& component) { return component != ROOT && component != ".."; }

}  // namespace

std::vector<std::string> path_components(const std::filesystem::path& path) {
    const std::string_view text = path.native();
    std::vector<std::string> components;
    if (text.starts_with('/')) components.emplace_back(ROOT);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view name = text.substr(start, end - start);
        if (!name.empty() && name != ".") components.emplace_back(name);
        start = end + 1;
    }
    return components;
}

std::filesystem::path path_from_components(const std::vector<std::string>& components) {
    // The root, when present, is the first component and already ends in "/".
    std::string text;
    for (const std::string& component : components) {
        if (!text.empty() && text.back() != '/') text += '/';
        text += component;
    }
    return text;
}

bool is_absolute_path(const std::filesystem::path& path) { return path.native().starts_with('/'); }

bool starts_at_current_folder(const std::filesystem::path& path) {
    const std::string_view text = path.native();
    return text == "." || text.starts_with("./");
}

bool is_entry_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::optional<std::string> final_name(const std::filesystem::path& path) {
    const auto components = path_components(path);
    if (components.empty() || !is_name(components.back())) return std::nullopt;
    return components.back();
}

std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path) {
    auto components = path_components(path);
    if (components.empty() || components.back() == ROOT) return std::nullopt;
    components.pop_back();
    if (components.empty()) return std::filesystem::path(".");
    return path_from_components(components);
}

bool is_same_or_inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    const auto inner_components = path_components(inner);
    const auto outer_components = path_components(outer);
    return inner_components.size() >= outer_components.size() &&
           std::equal(outer_components.begin(), outer_components.end(), inner_components.begin());
}

std::optional<std::filesystem::path> path_below(const std::filesystem::path& inner,
                                                const std::filesystem::path& outer) {
    if (!is_same_or_inside(inner, outer)) return std::nullopt;
    std::vector<std::string> below = path_components(inner);
    below.erase(below.begin(), below.begin() + static_cast<std::ptrdiff_t>(path_components(outer).size()));
    return path_from_components(below);
}

std::string display_path(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

}  // namespace vantrel
