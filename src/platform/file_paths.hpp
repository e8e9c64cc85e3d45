#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Lexical path rules of the state code: how a path splits into components, its
// parent and final name, and containment. Nothing here touches the disk.
// std::filesystem keeps "." components and a trailing empty name, which the
// state rules drop, so the rules are spelt out here once.
namespace vantrel {

// The root ("/") when the path has one, then each name in order. Empty names
// (repeated or trailing separators) and "." are dropped; ".." is kept.
std::vector<std::string> path_components(const std::filesystem::path& path);

// The path made of components as path_components returns them.
std::filesystem::path path_from_components(const std::vector<std::string>& components);

// An absolute path starts at the root: "/" on Linux.
bool is_absolute_path(const std::filesystem::path& path);

// Whether the path begins with a "." component ("." or "./name"), which
// path_components drops.
bool starts_at_current_folder(const std::filesystem::path& path);

// Whether name names one entry of a folder: not empty, no separator, not
// "." or "..".
bool is_entry_name(std::string_view name);

// The last component when it is a name (not the root, not ".."), else none.
std::optional<std::string> final_name(const std::filesystem::path& path);

// The path without its last component: none for an empty path or a bare root;
// a lone relative name has "." (the current folder) as its parent.
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path);

// Whether inner equals outer or lies below it, component by component.
bool is_same_or_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);
// The components of inner below outer (an empty path when they are the same
// folder); none when inner does not lie there.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& inner,
                                                const std::filesystem::path& outer);

// The path as text for messages: file names are bytes here, so an ill-formed
// UTF-8 sequence shows as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace vantrel
