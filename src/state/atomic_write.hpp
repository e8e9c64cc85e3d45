#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/files.hpp"

namespace vantrel {

// Replaces the whole file name in folder with bytes (written unchanged) so
// that a reader or a crash sees either the complete old file (or none) or the
// complete new one: the bytes go to a fresh temporary file beside the target
// named ".{name}.{uuid}.tmp", are forced to disk, and only then take the
// target's place. Everything happens through the open folder, so a folder
// swapped for a link meanwhile redirects nothing. Failures name the target
// (folder / name), never the temporary file. A name that is not one entry
// of a folder is refused with "Cannot write a path without a parent". Takes
// no lock and knows nothing of the compatibility gate: callers pass the gate
// first.
Result<void> write_file_atomically(const OpenFolder& folder, std::string_view name, std::string_view bytes);

// The same steps with the temporary file named ".{temporary_stem}.{uuid}.tmp"
// whatever the target's name, for a record whose temporary name is fixed.
Result<void> write_file_atomically(const OpenFolder& folder, std::string_view name, std::string_view bytes,
                                   std::string_view temporary_stem);

// The same steps, telling also whether the target now holds the new bytes,
// which a failure can leave true: once the rename is done, only the folder's
// fsync is left to fail. A caller that undoes its writes restores only what
// was replaced.
Result<void> write_file_atomically(const OpenFolder& folder, std::string_view name, std::string_view bytes,
                                   bool& replaced);

// The folder and the name of a file to write: a path that has no parent
// folder or no final name ("/", "") is refused with "Cannot write a path
// without a parent", before anything is touched.
struct WriteTarget {
    std::filesystem::path folder;
    std::string name;
};
Result<WriteTarget> split_write_target(const std::filesystem::path& target);

// Writes every byte to a file just created, forces them to disk and closes
// it: the part of an atomic write before the file takes its name.
Result<void> fill_file_durably(WritableFile file, std::string_view bytes);

// A fresh temporary file name: "." + stem + "." + a new UUID version 4 + ".tmp".
Result<std::string> temporary_file_name(std::string_view stem);

// Whether a file name is one temporary_file_name makes: ".", any stem, ".",
// a UUID version 4 in lowercase hyphenated form, ".tmp". Only such names are
// taken for leftovers of interrupted writes.
bool is_temporary_file_name(std::string_view name);

}  // namespace vantrel
