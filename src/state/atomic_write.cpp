#include "state/atomic_write.hpp"

#include <string>

#include "base/utf8.hpp"
#include "platform/crypto.hpp"
#include "platform/file_paths.hpp"
#include "platform/files.hpp"

namespace vantrel {
namespace fs = std::filesystem;

Result<void> fill_file_durably(WritableFile file, std::string_view bytes) {
    TRY_VOID(file.write_all(bytes));
    TRY_VOID(file.sync());
    return file.close();
}

Result<std::string> temporary_file_name(std::string_view stem) {
    TRY(const std::string uuid, new_uuid_v4());
    std::string name = ".";
    name += stem;
    name += '.';
    name += uuid;
    name += ".tmp";
    return name;
}

bool is_temporary_file_name(std::string_view name) {
    constexpr std::string_view SUFFIX = ".tmp";
    constexpr std::size_t UUID_LENGTH = 36;
    // Two dots at least: the leading one and the one before the UUID (the
    // stem between them may be empty).
    if (name.size() < 2 + UUID_LENGTH + SUFFIX.size() || !name.starts_with('.') || !name.ends_with(SUFFIX))
        return false;
    name.remove_suffix(SUFFIX.size());
    const std::string_view uuid = name.substr(name.size() - UUID_LENGTH);
    name.remove_suffix(UUID_LENGTH);
    return name.ends_with('.') && is_uuid_v4(uuid);
}

Result<WriteTarget> split_write_target(const fs::path& target) {
    auto folder = parent_folder(target);
    auto name = final_name(target);
    if (!folder || !name) return new_message_error("Cannot write a path without a parent");
    return WriteTarget{std::move(*folder), std::move(*name)};
}

Result<void> write_file_atomically(const OpenFolder& folder, std::string_view name, std::string_view bytes) {
    bool replaced = false;
    return write_file_atomically(folder, name, bytes, replaced);
}

// What the disk holds when this stops, by a failure or by the process dying:
//   - from the temporary file's creation to the rename: the target as it was,
//     and the temporary file beside it holding part or all of the bytes; a
//     failure removes it, a killed process leaves it behind.
//   - after the rename: the target holds the new bytes. The folder's fsync
//     follows; should it fail, its error is returned although the new bytes
//     are in place, since only that fsync makes the new name survive a power
//     loss (callers that roll back write the old bytes again).
// The folders on the way were made, when missing, by the caller's opening.
namespace {

Result<void> write_through_temporary(const OpenFolder& folder, std::string_view name, std::string_view bytes,
                                     std::string_view temporary_stem, bool& replaced) {
    replaced = false;
    if (!is_entry_name(name)) return new_message_error("Cannot write a path without a parent");
    // The file the user knows: every failure before and at the rename names it.
    const fs::path target = folder.path() / name;
    TRY(const std::string temporary, temporary_file_name(temporary_stem));
    // Create-new: a name that exists already, even as a link, is never written through.
    TRY(WritableFile file, folder.create_new(temporary, target));
    Result<void> written = fill_file_durably(std::move(file), bytes);
    const bool filled = written.ok();
    if (filled) written = replace_file(folder, temporary, name);
    if (written.ok()) {
        replaced = true;
        return written;
    }
    // Only a file this call created is removed, and the first error is the one
    // returned: the removal's own failure is ignored. The temporary name is
    // this call's own, so finding it gone after the rename was tried means the
    // rename was done and only the folder's fsync failed.
    const auto removed = folder.remove_file(temporary);
    replaced = filled && !removed.ok() && is_not_found(removed.error());
    return written;
}

}  // namespace

Result<void> write_file_atomically(const OpenFolder& folder, std::string_view name, std::string_view bytes,
                                   std::string_view temporary_stem) {
    bool replaced = false;
    return write_through_temporary(folder, name, bytes, temporary_stem, replaced);
}

Result<void> write_file_atomically(const OpenFolder& folder, std::string_view name, std::string_view bytes,
                                   bool& replaced) {
    // The name as text; on Linux a name is bytes, so ill-formed UTF-8 is replaced.
    return write_through_temporary(folder, name, bytes, to_utf8_lossy(name), replaced);
}

}  // namespace vantrel
