#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "platform/file_faults.hpp"
#include "platform/file_paths.hpp"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

class FileErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "vantrel file"; }
    std::string message(int value) const override {
        switch (static_cast<FileError>(value)) {
            case FileError::NotRegularFile:
                return "not a regular file";
            case FileError::WriteZero:
                return "the write accepted no bytes";
            case FileError::LinkInPlaceOfFolder:
                return "a symbolic link in place of a folder, not followed";
        }
        return "unknown file error";
    }
};

std::error_code errno_code(int error) { return {error, std::system_category()}; }

// The action with the path in place of its (last) "{}", then the system's
// words: "could not open /a/b: Permission denied".
AppError failure(std::string action, const fs::path& path, std::error_code code) {
    const auto at = action.rfind("{}");
    if (at != std::string::npos) action.replace(at, 2, display_path(path));
    action += ": ";
    action += code.message();
    return AppError::filesystem(IoError{code, std::move(action)});
}

AppError failure(std::string action, const fs::path& path, int error) {
    return failure(std::move(action), path, errno_code(error));
}

// Makes one system call through the fault seam: a planned fault answers in
// the call's place, the way the system would (-1 and errno, or 0 bytes).
template <typename Call>
auto through_seam(FileCall kind, const fs::path& path, Call&& call) -> decltype(call()) {
    const int fault = file_call_fault(kind, path.native());
    if (fault == FAULT_NO_BYTES) return 0;
    if (fault != 0) {
        errno = fault;
        return -1;
    }
    return call();
}

// The folder whose entry for path a change touches.
fs::path containing_folder(const fs::path& path) { return parent_folder(path).value_or(path); }

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::RegularFile;
    if (S_ISDIR(mode)) return FileKind::Folder;
    if (S_ISLNK(mode)) return FileKind::Link;
    return FileKind::Other;
}

FileStatus status_of(const struct stat& info) {
    const auto modified =
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    return FileStatus{kind_of(info.st_mode), static_cast<std::uint64_t>(info.st_size), UtcTime(modified)};
}

// Closes a descriptor whose close has nothing to report: one that was only
// read, or one given up after an earlier failure.
void close_quietly(int descriptor) {
    if (descriptor >= 0) ::close(descriptor);
}

// The metadata of an opened descriptor, which must be a regular file; on any
// failure the descriptor is closed, before anything was read or written.
Result<FileStatus> require_regular_file(int descriptor, const fs::path& path) {
    struct stat info {};
    if (through_seam(FileCall::Stat, path, [&] { return ::fstat(descriptor, &info); }) != 0) {
        const int error = errno;
        close_quietly(descriptor);
        return failure("could not read the metadata of {}", path, error);
    }
    if (!S_ISREG(info.st_mode)) {
        close_quietly(descriptor);
        return failure("could not open {}", path, make_error_code(FileError::NotRegularFile));
    }
    return status_of(info);
}

// A folder opened by its path, for the fsync after a change of its entries
// by create_folders (anchors and the folders above them only).
Result<void> sync_folder_at(const fs::path& path) {
    const int descriptor = through_seam(
        FileCall::Open, path, [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (descriptor < 0) return failure("could not open the folder {}", path, errno);
    const int synced = through_seam(FileCall::Fsync, path, [&] { return ::fsync(descriptor); });
    const int error = errno;
    close_quietly(descriptor);
    if (synced != 0) return failure("could not flush the folder {} to disk", path, error);
    return success();
}

// The flags of every folder opened for changes: a link in the folder's place
// is not followed. (With O_DIRECTORY Linux answers ENOTDIR for a link, ELOOP
// without; both are told apart from a file by the entry's own metadata.)
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The answer to a folder that could not be opened with FOLDER_FLAGS because
// of what is in its place (ENOTDIR or ELOOP): a link there is refused as
// such; another entry is an error of its own, EEXIST when the folder was to
// be made. at and name name the entry as the *at calls take it.
AppError not_a_folder(int at, const char* name, const fs::path& path, int error, MissingFolders missing) {
    struct stat info {};
    const int looked =
        through_seam(FileCall::Stat, path, [&] { return ::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW); });
    if (looked == 0 && S_ISLNK(info.st_mode))
        return failure("could not open the folder {}", path, make_error_code(FileError::LinkInPlaceOfFolder));
    if (looked == 0 && missing == MissingFolders::Create)
        return failure("could not create the folder {}", path, EEXIST);
    return failure("could not open the folder {}", path, error);
}

// The names of an open folder, read from a descriptor of its own, which the
// listing takes over.
Result<std::vector<std::string>> read_names(int descriptor, const fs::path& path) {
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::fdopendir(descriptor), ::closedir);
    if (!folder) {
        const int error = errno;
        close_quietly(descriptor);
        return failure("could not list the folder {}", path, error);
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(folder.get());
        if (entry == nullptr) {
            if (errno != 0) return failure("could not list the folder {}", path, errno);
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

// The failure of a call given a name that is no entry name: a caller's
// mistake, refused before anything is touched.
AppError not_an_entry(const char* action, const fs::path& folder, std::string_view name) {
    return failure(action, folder / name, EINVAL);
}

}  // namespace

const std::error_category& file_error_category() {
    static const FileErrorCategory category;
    return category;
}

std::error_code make_error_code(FileError error) { return {static_cast<int>(error), file_error_category()}; }

bool is_file_error(const AppError& error, std::errc kind) {
    const IoError* io = error.io_error();
    return io != nullptr && io->code == kind;
}

bool is_file_error(const AppError& error, FileError kind) {
    const IoError* io = error.io_error();
    return io != nullptr && io->code == make_error_code(kind);
}

bool is_not_found(const AppError& error) {
    return is_file_error(error, std::errc::no_such_file_or_directory);
}

Result<FileStatus> file_status(const fs::path& path, Links links) {
    struct stat info {};
    const int result = through_seam(FileCall::Stat, path, [&] {
        return links == Links::Follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    });
    if (result != 0) return failure("could not read the metadata of {}", path, errno);
    return status_of(info);
}

Result<FileKind> path_kind(const fs::path& path) {
    auto status = file_status(path, Links::DoNotFollow);
    if (!status.ok()) {
        if (is_not_found(status.error())) return FileKind::Missing;
        return std::move(status).error();
    }
    return status->kind;
}

bool path_exists(const fs::path& path) { return file_status(path, Links::Follow).ok(); }

// ---- Reading

ReadableFile::ReadableFile(int descriptor, fs::path path, FileStatus status)
    : descriptor_(descriptor), path_(std::move(path)), status_(status) {}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      path_(std::move(other.path_)),
      status_(other.status_) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
    if (this != &other) {
        close_quietly(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        path_ = std::move(other.path_);
        status_ = other.status_;
    }
    return *this;
}

ReadableFile::~ReadableFile() { close_quietly(descriptor_); }

Result<ReadableFile> ReadableFile::open(const fs::path& path, Links links) {
    // Non-blocking, so that opening a FIFO without a writer or a device
    // answers at once; nothing is read before fstat has shown a regular file.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == Links::DoNotFollow) flags |= O_NOFOLLOW;
    const int descriptor = through_seam(FileCall::Open, path, [&] { return ::open(path.c_str(), flags); });
    if (descriptor < 0) return failure("could not open {}", path, errno);
    TRY(const FileStatus status, require_regular_file(descriptor, path));
    return ReadableFile(descriptor, path, status);
}

Result<std::size_t> ReadableFile::read_some(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t count =
            through_seam(FileCall::Read, path_, [&] { return ::read(descriptor_, buffer, size); });
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) return failure("could not read {}", path_, errno);
    }
}

Result<FileRead> read_regular_file(const fs::path& path, std::uint64_t limit, Links links) {
    TRY(auto file, ReadableFile::open(path, links));
    const std::uint64_t reported = file.status().size;
    if (reported > limit) return FileRead{{}, true};
    // One byte past the limit is enough to know the file is too large.
    const std::uint64_t wanted = limit == UINT64_MAX ? limit : limit + 1;
    constexpr std::uint64_t CHUNK = 65536;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(std::min(reported + 1, wanted)));
    while (bytes.size() < wanted) {
        // Room for the reported size and one byte more lets an unchanged file
        // be read in one call, with a second call seeing its end. That call
        // asks for the one byte already reserved: asking for a chunk there
        // would copy the whole file into a larger buffer on every read.
        const std::uint64_t expected_rest = reported >= bytes.size() ? reported - bytes.size() + 1 : 1;
        const std::uint64_t room =
            bytes.size() == reported ? 1 : std::min(std::max(expected_rest, CHUNK), wanted - bytes.size());
        const std::size_t before = bytes.size();
        bytes.resize(before + static_cast<std::size_t>(room));
        auto count = file.read_some(bytes.data() + before, static_cast<std::size_t>(room));
        if (!count.ok()) return std::move(count).error();
        bytes.resize(before + *count);
        if (*count == 0) break;
    }
    if (bytes.size() > limit) return FileRead{{}, true};
    return FileRead{std::move(bytes), false};
}

// ---- Writing

WritableFile::WritableFile(int descriptor, fs::path path, fs::path shown)
    : descriptor_(descriptor), path_(std::move(path)), shown_(std::move(shown)) {
    if (shown_.empty()) shown_ = path_;
}

WritableFile::WritableFile(WritableFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      path_(std::move(other.path_)),
      shown_(std::move(other.shown_)) {}

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
    if (this != &other) {
        close_quietly(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        path_ = std::move(other.path_);
        shown_ = std::move(other.shown_);
    }
    return *this;
}

WritableFile::~WritableFile() { close_quietly(descriptor_); }

Result<void> WritableFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = through_seam(FileCall::Write, path_,
                                           [&] { return ::write(descriptor_, bytes.data(), bytes.size()); });
        if (count < 0) {
            if (errno == EINTR) continue;
            return failure("could not write {}", shown_, errno);
        }
        if (count == 0) return failure("could not write {}", shown_, make_error_code(FileError::WriteZero));
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return success();
}

Result<void> WritableFile::sync() {
    if (through_seam(FileCall::Fsync, path_, [&] { return ::fsync(descriptor_); }) != 0)
        return failure("could not flush {} to disk", shown_, errno);
    return success();
}

Result<void> WritableFile::close() {
    const int descriptor = std::exchange(descriptor_, -1);
    const int fault = file_call_fault(FileCall::Close, path_.native());
    // The descriptor is released whatever happens: on Linux a close that
    // reports an error has still closed it, and EINTR must not be retried.
    const int result = ::close(descriptor);
    const int error = errno;
    if (fault > 0) return failure("could not close {}", shown_, fault);
    if (result != 0 && error != EINTR) return failure("could not close {}", shown_, error);
    return success();
}

// ---- Locks

FileLock::FileLock(int descriptor) : descriptor_(descriptor) {}

FileLock::FileLock(FileLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        close_quietly(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

FileLock::~FileLock() { close_quietly(descriptor_); }

Result<std::optional<FileLock>> FileLock::try_lock(const OpenFolder& folder, std::string_view name) {
    if (!is_entry_name(name)) return not_an_entry("could not open {}", folder.path(), name);
    const fs::path path = folder.path() / name;
    const std::string entry(name);
    // Read and write: an exclusive lock on a network file system is a write
    // lock, which needs a file open for writing. Non-blocking, so that a FIFO
    // in the file's place answers at once and is then refused by the fstat.
    const int descriptor = through_seam(FileCall::Open, path, [&] {
        return ::openat(folder.descriptor_, entry.c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    });
    if (descriptor < 0) return failure("could not open {}", path, errno);
    TRY_VOID(require_regular_file(descriptor, path));
    for (;;) {
        if (through_seam(FileCall::Lock, path, [&] { return ::flock(descriptor, LOCK_EX | LOCK_NB); }) == 0)
            return std::optional<FileLock>(FileLock(descriptor));
        const int error = errno;
        if (error == EINTR) continue;
        close_quietly(descriptor);
        if (error == EWOULDBLOCK) return std::optional<FileLock>();
        return failure("could not lock {}", path, error);
    }
}

// ---- Open folders

OpenFolder::OpenFolder(int descriptor, fs::path path) : descriptor_(descriptor), path_(std::move(path)) {}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), path_(std::move(other.path_)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    if (this != &other) {
        close_quietly(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

OpenFolder::~OpenFolder() { close_quietly(descriptor_); }

Result<OpenFolder> OpenFolder::open_anchor(const fs::path& path, MissingFolders missing) {
    for (bool made = false;; made = true) {
        const int descriptor =
            through_seam(FileCall::Open, path, [&] { return ::open(path.c_str(), FOLDER_FLAGS); });
        if (descriptor >= 0) return OpenFolder(descriptor, path);
        const int error = errno;
        if (error == ENOENT && missing == MissingFolders::Create && !made) {
            TRY_VOID(create_folders(path));
            continue;
        }
        if (error == ENOTDIR || error == ELOOP)
            return not_a_folder(AT_FDCWD, path.c_str(), path, error, missing);
        return failure("could not open the folder {}", path, error);
    }
}

Result<OpenFolder> OpenFolder::open_below(const fs::path& relative, MissingFolders missing) const {
    const std::vector<std::string> names = path_components(relative);
    for (const std::string& name : names)
        if (!is_entry_name(name))
            return not_an_entry("could not open the folder {}", path_, relative.native());
    if (names.empty()) {
        // This folder again, with a descriptor of its own.
        const int descriptor =
            through_seam(FileCall::Open, path_, [&] { return ::openat(descriptor_, ".", FOLDER_FLAGS); });
        if (descriptor < 0) return failure("could not open the folder {}", path_, errno);
        return OpenFolder(descriptor, path_);
    }
    std::optional<OpenFolder> current;
    for (const std::string& name : names) {
        const OpenFolder& above = current ? *current : *this;
        const fs::path path = above.path_ / name;
        for (bool made = false;; made = true) {
            const int descriptor = through_seam(FileCall::Open, path, [&] {
                return ::openat(above.descriptor_, name.c_str(), FOLDER_FLAGS);
            });
            if (descriptor >= 0) {
                current = OpenFolder(descriptor, path);
                break;
            }
            const int error = errno;
            if (error == ENOENT && missing == MissingFolders::Create && !made) {
                const int created = through_seam(FileCall::MakeFolder, path, [&] {
                    return ::mkdirat(above.descriptor_, name.c_str(), 0777);
                });
                // Made by someone else since the open: fine, it is opened as it is.
                if (created != 0 && errno != EEXIST)
                    return failure("could not create the folder {}", path, errno);
                if (created == 0) TRY_VOID(above.sync());
                continue;
            }
            if (error == ENOTDIR || error == ELOOP)
                return not_a_folder(above.descriptor_, name.c_str(), path, error, missing);
            return failure("could not open the folder {}", path, error);
        }
    }
    return std::move(*current);
}

Result<FileStatus> OpenFolder::entry_status(std::string_view name, Links links) const {
    if (!is_entry_name(name)) return not_an_entry("could not read the metadata of {}", path_, name);
    const fs::path path = path_ / name;
    const std::string entry(name);
    struct stat info {};
    if (through_seam(FileCall::Stat, path, [&] {
            return ::fstatat(descriptor_, entry.c_str(), &info,
                             links == Links::Follow ? 0 : AT_SYMLINK_NOFOLLOW);
        }) != 0)
        return failure("could not read the metadata of {}", path, errno);
    return status_of(info);
}

Result<std::vector<std::string>> OpenFolder::list() const {
    // A descriptor of its own: the listing reads from its own position.
    const int descriptor =
        through_seam(FileCall::List, path_, [&] { return ::openat(descriptor_, ".", FOLDER_FLAGS); });
    if (descriptor < 0) return failure("could not list the folder {}", path_, errno);
    return read_names(descriptor, path_);
}

Result<WritableFile> OpenFolder::create_new(std::string_view name, const fs::path& shown) const {
    if (!is_entry_name(name)) return not_an_entry("could not create {}", path_, name);
    const fs::path path = path_ / name;
    const std::string entry(name);
    const int descriptor = through_seam(FileCall::Open, path, [&] {
        return ::openat(descriptor_, entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    });
    if (descriptor < 0) return failure("could not create {}", shown.empty() ? path : shown, errno);
    return WritableFile(descriptor, path, shown);
}

Result<WritableFile> OpenFolder::open_for_append(std::string_view name) const {
    if (!is_entry_name(name)) return not_an_entry("could not open {}", path_, name);
    const fs::path path = path_ / name;
    const std::string entry(name);
    // As for reading: a FIFO without a reader fails at once (ENXIO), one with
    // a reader is refused by the fstat below before anything is written.
    const int descriptor = through_seam(FileCall::Open, path, [&] {
        return ::openat(descriptor_, entry.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
    });
    if (descriptor < 0) return failure("could not open {}", path, errno);
    TRY_VOID(require_regular_file(descriptor, path));
    return WritableFile(descriptor, path, {});
}

Result<void> OpenFolder::make_folder(std::string_view name) const {
    if (!is_entry_name(name)) return not_an_entry("could not create the folder {}", path_, name);
    const fs::path path = path_ / name;
    const std::string entry(name);
    if (through_seam(FileCall::MakeFolder, path,
                     [&] { return ::mkdirat(descriptor_, entry.c_str(), 0777); }) != 0)
        return failure("could not create the folder {}", path, errno);
    return sync();
}

Result<void> OpenFolder::remove_file(std::string_view name) const {
    if (!is_entry_name(name)) return not_an_entry("could not remove {}", path_, name);
    const fs::path path = path_ / name;
    const std::string entry(name);
    if (through_seam(FileCall::Remove, path, [&] { return ::unlinkat(descriptor_, entry.c_str(), 0); }) != 0)
        return failure("could not remove {}", path, errno);
    return success();
}

Result<void> OpenFolder::remove_folder(std::string_view name) const {
    if (!is_entry_name(name)) return not_an_entry("could not remove the folder {}", path_, name);
    const fs::path path = path_ / name;
    const std::string entry(name);
    if (through_seam(FileCall::Remove, path,
                     [&] { return ::unlinkat(descriptor_, entry.c_str(), AT_REMOVEDIR); }) != 0)
        return failure("could not remove the folder {}", path, errno);
    return success();
}

Result<void> OpenFolder::remove_tree(std::string_view name) const {
    TRY(const FileStatus status, entry_status(name));
    if (status.kind != FileKind::Folder) return remove_file(name);
    // Opened without following a link: a folder swapped for a link since the
    // check is refused instead of emptied through the link.
    TRY(const OpenFolder inside, open_below(fs::path(std::string(name)), MissingFolders::Fail));
    TRY(const auto names, inside.list());
    for (const std::string& each : names) TRY_VOID(inside.remove_tree(each));
    return remove_folder(name);
}

Result<void> OpenFolder::sync() const {
    if (through_seam(FileCall::Fsync, path_, [&] { return ::fsync(descriptor_); }) != 0)
        return failure("could not flush the folder {} to disk", path_, errno);
    return success();
}

// ---- Renames and links

Result<void> replace_file(const OpenFolder& folder, std::string_view replacement, std::string_view target) {
    const fs::path to = folder.path() / target;
    if (!is_entry_name(replacement) || !is_entry_name(target))
        return not_an_entry("could not replace {}", folder.path(), target);
    const std::string from_name(replacement);
    const std::string to_name(target);
    // The replacement is ours (a temporary file); the target is the file
    // a reader knows, so a failure names it alone.
    if (through_seam(FileCall::Rename, to, [&] {
            return ::renameat(folder.descriptor_, from_name.c_str(), folder.descriptor_, to_name.c_str());
        }) != 0)
        return failure("could not replace {}", to, errno);
    return folder.sync();
}

Result<void> rename_without_replacing(const OpenFolder& from_folder, std::string_view from,
                                      const OpenFolder& to_folder, std::string_view to) {
    const fs::path from_path = from_folder.path() / from;
    const fs::path to_path = to_folder.path() / to;
    if (!is_entry_name(from) || !is_entry_name(to))
        return not_an_entry("could not rename to {}", to_folder.path(), to);
    const std::string from_name(from);
    const std::string to_name(to);
    if (through_seam(FileCall::Rename, to_path, [&] {
            return ::renameat2(from_folder.descriptor_, from_name.c_str(), to_folder.descriptor_,
                               to_name.c_str(), RENAME_NOREPLACE);
        }) != 0)
        return failure("could not rename " + display_path(from_path) + " to {}", to_path, errno);
    // Both folders' entries changed: the new name and the old name's removal
    // both have to survive.
    TRY_VOID(to_folder.sync());
    if (path_components(from_folder.path()) != path_components(to_folder.path()))
        TRY_VOID(from_folder.sync());
    return success();
}

Result<void> publish_hard_link(const OpenFolder& folder, std::string_view existing,
                               std::string_view new_name) {
    const fs::path new_path = folder.path() / new_name;
    if (!is_entry_name(existing) || !is_entry_name(new_name))
        return not_an_entry("could not publish {}", folder.path(), new_name);
    const std::string from_name(existing);
    const std::string to_name(new_name);
    if (through_seam(FileCall::Link, new_path, [&] {
            return ::linkat(folder.descriptor_, from_name.c_str(), folder.descriptor_, to_name.c_str(), 0);
        }) != 0)
        return failure("could not publish {}", new_path, errno);
    return folder.sync();
}

// ---- Folders of anchors

Result<void> create_folders(const fs::path& path) {
    if (path.empty()) return success();
    const auto existing = file_status(path, Links::Follow);
    if (existing.ok()) {
        if (existing->kind == FileKind::Folder) return success();
        return failure("could not create the folder {}", path, EEXIST);
    }
    if (!is_not_found(existing.error()))
        return failure("could not create the folder {}", path, existing.error().io_error()->code);
    const auto parent = parent_folder(path);
    if (parent) TRY_VOID(create_folders(*parent));
    if (through_seam(FileCall::MakeFolder, path, [&] { return ::mkdir(path.c_str(), 0777); }) != 0) {
        const int error = errno;
        // Made by someone else since the check: fine when it is a folder.
        if (error == EEXIST) {
            const auto now = file_status(path, Links::Follow);
            if (now.ok() && now->kind == FileKind::Folder) return success();
        }
        return failure("could not create the folder {}", path, error);
    }
    return sync_folder_at(containing_folder(path));
}

// ---- Listing and resolving

Result<std::vector<std::string>> list_folder(const fs::path& path, Links links) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (links == Links::DoNotFollow) flags |= O_NOFOLLOW;
    const int descriptor = through_seam(FileCall::List, path, [&] { return ::open(path.c_str(), flags); });
    if (descriptor < 0) return failure("could not list the folder {}", path, errno);
    return read_names(descriptor, path);
}

Result<fs::path> canonical_path(const fs::path& path) {
    char* resolved = nullptr;
    const int result = through_seam(FileCall::Canonicalize, path, [&] {
        resolved = ::realpath(path.c_str(), nullptr);
        return resolved == nullptr ? -1 : 0;
    });
    if (result != 0) return failure("could not resolve {}", path, errno);
    const std::unique_ptr<char, void (*)(void*)> owned(resolved, std::free);
    return fs::path(owned.get());
}

Result<fs::path> executable_folder() {
    const fs::path link = "/proc/self/exe";
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = through_seam(
            FileCall::ReadLink, link, [&] { return ::readlink(link.c_str(), target.data(), target.size()); });
        if (length < 0) return failure("could not locate the running executable through {}", link, errno);
        // readlink truncates silently; a full buffer may have been cut short.
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            break;
        }
        target.resize(target.size() * 2);
    }
    const auto folder = parent_folder(target);
    if (!folder) return failure("could not locate the running executable through {}", link, ENOENT);
    return *folder;
}

}  // namespace vantrel
