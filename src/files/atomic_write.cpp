#include "files/atomic_write.hpp"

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

Result<fs::path> temporary_file_path(const fs::path& folder, std::string_view stem) {
    TRY(const std::string uuid, new_uuid_v4());
    std::string name = ".";
    name += stem;
    name += '.';
    name += uuid;
    name += ".tmp";
    return folder / name;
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

Result<void> write_file_atomically(const fs::path& target, std::string_view bytes) {
    bool replaced = false;
    return write_file_atomically(target, bytes, replaced);
}

// What the disk holds when this stops, by a failure or by the process dying:
//   - while the folders are made: the target as it was; some folders of the
//     chain may be new.
//   - from the temporary file's creation to the rename: the target as it was,
//     and the temporary file beside it holding part or all of the bytes; a
//     failure removes it, a killed process leaves it behind.
//   - after the rename: the target holds the new bytes. The folder's fsync
//     follows; should it fail, its error is returned although the new bytes
//     are in place, since only that fsync makes the new name survive a power
//     loss (callers that roll back write the old bytes again).
namespace {

Result<void> write_through_temporary(const fs::path& target, std::string_view bytes,
                                     std::string_view temporary_stem, bool& replaced) {
    replaced = false;
    const auto folder = parent_folder(target);
    if (!folder) return new_message_error("Cannot write a path without a parent");
    TRY_VOID(create_folders(*folder));
    TRY(const fs::path temporary, temporary_file_path(*folder, temporary_stem));
    // Create-new: a name that exists already, even as a link, is never written through.
    TRY(WritableFile file, WritableFile::create_new(temporary));
    Result<void> written = fill_file_durably(std::move(file), bytes);
    const bool filled = written.ok();
    if (filled) written = replace_file(temporary, target);
    if (written.ok()) {
        replaced = true;
        return written;
    }
    // Only a file this call created is removed, and the first error is the one
    // returned: the removal's own failure is ignored. The temporary name is
    // this call's own, so finding it gone after the rename was tried means the
    // rename was done and only the folder's fsync failed.
    const auto removed = remove_file(temporary);
    replaced = filled && !removed.ok() && is_not_found(removed.error());
    return written;
}

}  // namespace

Result<void> write_file_atomically(const fs::path& target, std::string_view bytes,
                                   std::string_view temporary_stem) {
    bool replaced = false;
    return write_through_temporary(target, bytes, temporary_stem, replaced);
}

Result<void> write_file_atomically(const fs::path& target, std::string_view bytes, bool& replaced) {
    // The name as text; on Linux a name is bytes, so ill-formed UTF-8 is replaced.
    return write_through_temporary(target, bytes, to_utf8_lossy(final_name(target).value_or("")), replaced);
}

}  // namespace vantrel
