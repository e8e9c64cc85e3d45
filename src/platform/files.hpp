#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "base/utc_time.hpp"

// The file layer: every operating-system call that local state makes on files
// and folders, and nothing else. Code above it never touches the disk another
// way, so every call here passes the fault seam (file_faults.hpp) and a test
// can fail any one of them on the real file system.
//
// Failures are Filesystem errors carrying the system's error code; their text
// names the action and the path, then the system's own words, for example
// "could not open /home/ann/.local/share/Vantrel Labs/Vantrel Engine/state-v2/settings.json: Permission
// denied".
//
// "Durable" below means that the change survives a power loss once the call
// returns: the data is fsynced, and so is the folder whose entries changed.
//
// Changes (creating, writing, renaming, removing) are made only through an
// OpenFolder, a folder reached from an anchor without following any link
// below it; reads may name paths.
namespace vantrel {

// Errors of the file layer that have no errno of their own.
enum class FileError {
    // A FIFO, socket, device or folder where a regular file is needed.
    NotRegularFile = 1,
    // A write that the system answered by accepting no bytes.
    WriteZero,
    // A link met where a folder of local state belongs: links there are
    // never followed, so nothing is written through one.
    LinkInPlaceOfFolder,
};
const std::error_category& file_error_category();
std::error_code make_error_code(FileError error);

}  // namespace vantrel

template <>
struct std::is_error_code_enum<vantrel::FileError> : std::true_type {};

namespace vantrel {

// Whether the path's own last component is followed when it is a symbolic link.
enum class Links { Follow, DoNotFollow };

enum class FileKind { Missing, RegularFile, Folder, Link, Other };

// What the metadata of an existing path says (kind is never Missing).
struct FileStatus {
    FileKind kind = FileKind::Other;
    std::uint64_t size = 0;
    UtcTime modified{};
};

// Whether the error is a Filesystem error of the given kind.
bool is_file_error(const AppError& error, std::errc kind);
bool is_file_error(const AppError& error, FileError kind);
// A path that does not exist.
bool is_not_found(const AppError& error);

// The metadata of the path (stat, or lstat with DoNotFollow).
Result<FileStatus> file_status(const std::filesystem::path& path, Links links);
// The kind of the path itself, a link not followed; a path that does not exist
// is Missing, any other failure an error.
Result<FileKind> path_kind(const std::filesystem::path& path);
// Whether the path's metadata can be read with links followed. Any failure
// counts as absence, the way the state rules ask "does it exist".
bool path_exists(const std::filesystem::path& path);

// An open regular file for reading. Opening never blocks and never reads
// anything but a regular file: the file is opened non-blocking, its descriptor
// is fstat-ed, and a FIFO, socket, device or folder is refused at once.
class ReadableFile {
public:
    static Result<ReadableFile> open(const std::filesystem::path& path, Links links);

    ReadableFile(ReadableFile&& other) noexcept;
    ReadableFile& operator=(ReadableFile&& other) noexcept;
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;
    ~ReadableFile();

    // The metadata of the opened file itself, read when it was opened.
    const FileStatus& status() const { return status_; }
    // Reads up to size bytes; 0 at the end of the file. An interrupted read is retried.
    Result<std::size_t> read_some(char* buffer, std::size_t size);

private:
    ReadableFile(int descriptor, std::filesystem::path path, FileStatus status);

    int descriptor_ = -1;
    std::filesystem::path path_;
    FileStatus status_;
};

// A bounded read of a whole file: its bytes, or the fact that it is larger
// than the limit (by the size its metadata reports, or by the bytes actually
// read, since a file can grow while it is read).
struct FileRead {
    std::string bytes;  // the whole file when too_large is false
    bool too_large = false;
};
// Opens as ReadableFile::open does and reads at most limit + 1 bytes.
Result<FileRead> read_regular_file(const std::filesystem::path& path, std::uint64_t limit, Links links);

class OpenFolder;

// An open file for writing, made by an OpenFolder.
class WritableFile {
public:
    WritableFile(WritableFile&& other) noexcept;
    WritableFile& operator=(WritableFile&& other) noexcept;
    WritableFile(const WritableFile&) = delete;
    WritableFile& operator=(const WritableFile&) = delete;
    // Closes a file still open (after an earlier failure), ignoring the result.
    ~WritableFile();

    // Writes every byte: an interrupted write is retried, a write that accepts
    // no bytes is the WriteZero error.
    Result<void> write_all(std::string_view bytes);
    // Forces the file's data to the disk (fsync).
    Result<void> sync();
    // Closes the file and reports what the close reports.
    Result<void> close();

private:
    friend class OpenFolder;
    WritableFile(int descriptor, std::filesystem::path path, std::filesystem::path shown);

    int descriptor_ = -1;
    std::filesystem::path path_;
    // The path failures name; path_ when empty.
    std::filesystem::path shown_;
};

// An exclusive lock on a lock file, taken with flock(2) and held until the
// object is destroyed. The lock belongs to the open file, so it also ends
// with the process, however the process ends; the file is close-on-exec, so
// no program this process starts keeps it held.
class FileLock {
public:
    // Opens the file name in folder for reading and writing (creating it
    // empty, readable and writable by this user only, when missing; a link in
    // its place is refused, not followed, and anything but a regular file is
    // refused before it is locked) and takes its lock without waiting. None
    // when another open of the file, in this process or another, holds the lock.
    static Result<std::optional<FileLock>> try_lock(const OpenFolder& folder, std::string_view name);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Closes the file, which releases the lock.
    ~FileLock();

private:
    explicit FileLock(int descriptor);

    int descriptor_ = -1;
};

// Whether an opening makes the folders it does not find.
enum class MissingFolders { Fail, Create };

// A folder held open for the changes of one operation. It is reached from an
// anchor, a folder of local state (the state root, or the state folder in
// it) whose own ancestors lie outside local state and may be links, such as
// a linked home folder: the anchor is opened without following a link in
// its own place, then each folder below it by its name in the folder above,
// never following a link. Every change then names an entry of this very
// folder through the open handle, so a folder swapped for a link after it
// was opened redirects nothing, and a link met on the way is refused with
// FileError::LinkInPlaceOfFolder before anything is written.
//
// Open folders are opened per operation and not kept: a later operation
// opens its folders again, and so sees a swap made in between. Every call
// passes the fault seam with the full path of what it touches.
class OpenFolder {
public:
    // Opens the anchor at path. With MissingFolders::Create a missing anchor
    // is made first, with its missing ancestors (as create_folders does).
    static Result<OpenFolder> open_anchor(const std::filesystem::path& path, MissingFolders missing);

    // Opens the folder at relative ("/"-separated names, none of them ".."; an
    // empty relative is this folder again) below this one, one name at a time.
    // With MissingFolders::Create each missing folder is made and its new
    // entry forced to disk in the folder above; an entry of the name that is
    // not a folder then fails with EEXIST.
    Result<OpenFolder> open_below(const std::filesystem::path& relative, MissingFolders missing) const;

    OpenFolder(OpenFolder&& other) noexcept;
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder();

    // The path the folder was opened by: the anchor's path joined with the
    // names below it. Failures name paths built from it.
    const std::filesystem::path& path() const { return path_; }

    // The metadata of the entry name: of the entry itself, a link not
    // followed, unless links says to follow one.
    Result<FileStatus> entry_status(std::string_view name, Links links = Links::DoNotFollow) const;
    // The names in the folder, in the order the file system lists them,
    // without "." and "..".
    Result<std::vector<std::string>> list() const;

    // Creates the new file name; an existing entry of that name, a link
    // included, is an error (EEXIST). Failures of the file name shown when
    // it is given (a temporary file is shown as the file it becomes).
    Result<WritableFile> create_new(std::string_view name, const std::filesystem::path& shown = {}) const;
    // Opens the regular file name for appending, creating it when missing; a
    // link in its place is not followed, and a FIFO or device is refused at once.
    Result<WritableFile> open_for_append(std::string_view name) const;
    // Durably creates the folder name; an existing entry of that name is an
    // error (EEXIST).
    Result<void> make_folder(std::string_view name) const;

    // Removes the file or link name (a link's target is untouched).
    Result<void> remove_file(std::string_view name) const;
    // Removes the empty folder name.
    Result<void> remove_folder(std::string_view name) const;
    // Removes the folder name and everything below it, never following a
    // link (a link inside is removed itself, a folder swapped for a link on
    // the way is refused); a file or link name is removed as remove_file does.
    Result<void> remove_tree(std::string_view name) const;

    // Forces the folder's entries to the disk (fsync of the folder).
    Result<void> sync() const;

private:
    friend class FileLock;
    friend Result<void> replace_file(const OpenFolder& folder, std::string_view replacement,
                                     std::string_view target);
    friend Result<void> rename_without_replacing(const OpenFolder& from_folder, std::string_view from,
                                                 const OpenFolder& to_folder, std::string_view to);
    friend Result<void> publish_hard_link(const OpenFolder& folder, std::string_view existing,
                                          std::string_view new_name);
    OpenFolder(int descriptor, std::filesystem::path path);

    int descriptor_ = -1;
    std::filesystem::path path_;
};

// Durably puts the file replacement in target's place, both in folder, which
// replaces an existing target atomically: a reader sees the old file or the
// new one, never neither. Once the rename is done only the folder's fsync can
// still fail. (A Windows backend chooses here between replacing a present
// target and moving onto an absent one; on Linux one rename does both.)
Result<void> replace_file(const OpenFolder& folder, std::string_view replacement, std::string_view target);
// Durably renames from in from_folder to to in to_folder, never replacing
// anything: an existing file or folder at to fails with EEXIST. Both folders
// are fsynced after the rename (one, when both are the same folder).
Result<void> rename_without_replacing(const OpenFolder& from_folder, std::string_view from,
                                      const OpenFolder& to_folder, std::string_view to);
// Durably publishes the existing file under a second name in the same
// folder; an existing entry at new_name fails with EEXIST and is left as it was.
Result<void> publish_hard_link(const OpenFolder& folder, std::string_view existing,
                               std::string_view new_name);

// Creates the folder and every missing ancestor, fsyncing the parent of each
// folder it creates; an existing folder (or a link to one) is fine. Only for
// anchors and the folders above them, which lie outside local state: below an
// anchor folders are made through OpenFolder.
Result<void> create_folders(const std::filesystem::path& path);

// The names in a folder, in the order the file system lists them, without "."
// and "..". With DoNotFollow, a link in place of the folder is refused.
Result<std::vector<std::string>> list_folder(const std::filesystem::path& path, Links links);

// The absolute path with every link, "." and ".." resolved (realpath); the
// path must exist.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// The folder holding the running executable (from /proc/self/exe).
Result<std::filesystem::path> executable_folder();

}  // namespace vantrel
