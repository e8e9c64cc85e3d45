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
        case FileError::NotRegularFile: return "not a regular file";
        case FileError::WriteZero: return "the write accepted no bytes";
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
    const auto modified = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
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

// An open folder, for fsync after a change of its entries.
class FolderHandle {
public:
    static Result<FolderHandle> open(const fs::path& path) {
        const int descriptor = through_seam(FileCall::Open, path, [&] {
            return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        });
        if (descriptor < 0) return failure("could not open the folder {}", path, errno);
        return FolderHandle(descriptor, path);
    }
    FolderHandle(FolderHandle&& other) noexcept
        : descriptor_(std::exchange(other.descriptor_, -1)), path_(std::move(other.path_)) {}
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    FolderHandle& operator=(FolderHandle&&) = delete;
    ~FolderHandle() { close_quietly(descriptor_); }

    Result<void> sync() {
        if (through_seam(FileCall::Fsync, path_, [&] { return ::fsync(descriptor_); }) != 0)
            return failure("could not flush the folder {} to disk", path_, errno);
        return success();
    }

private:
    FolderHandle(int descriptor, fs::path path) : descriptor_(descriptor), path_(std::move(path)) {}

    int descriptor_;
    fs::path path_;
};

// rename(2) or renameat2(2) with flags, with both folders opened before and
// fsynced after, so the new name and the old name's removal both survive.
Result<void> durable_rename(const fs::path& from, const fs::path& to, unsigned int flags) {
    const fs::path to_folder = containing_folder(to);
    const fs::path from_folder = containing_folder(from);
    const bool two_folders = path_components(to_folder) != path_components(from_folder);
    TRY(auto to_handle, FolderHandle::open(to_folder));
    std::optional<FolderHandle> from_handle;
    if (two_folders) {
        TRY(auto handle, FolderHandle::open(from_folder));
        from_handle.emplace(std::move(handle));
    }
    const int renamed = through_seam(FileCall::Rename, to, [&] {
        return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
    });
    if (renamed != 0) {
        return failure("could not rename " + display_path(from) + " to {}", to, errno);
    }
    TRY_VOID(to_handle.sync());
    if (from_handle) TRY_VOID(from_handle->sync());
    return success();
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

bool is_not_found(const AppError& error) { return is_file_error(error, std::errc::no_such_file_or_directory); }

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
    : descriptor_(std::exchange(other.descriptor_, -1)), path_(std::move(other.path_)), status_(other.status_) {}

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
        const ssize_t count = through_seam(FileCall::Read, path_, [&] { return ::read(descriptor_, buffer, size); });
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
        // be read in one call, with a second call seeing its end.
        const std::uint64_t expected_rest = reported >= bytes.size() ? reported - bytes.size() + 1 : 1;
        const std::uint64_t room = std::min(std::max(expected_rest, CHUNK), wanted - bytes.size());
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

WritableFile::WritableFile(int descriptor, fs::path path) : descriptor_(descriptor), path_(std::move(path)) {}

WritableFile::WritableFile(WritableFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), path_(std::move(other.path_)) {}

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
    if (this != &other) {
        close_quietly(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

WritableFile::~WritableFile() { close_quietly(descriptor_); }

Result<WritableFile> WritableFile::create_new(const fs::path& path) {
    const int descriptor = through_seam(FileCall::Open, path, [&] {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    });
    if (descriptor < 0) return failure("could not create {}", path, errno);
    return WritableFile(descriptor, path);
}

Result<WritableFile> WritableFile::open_for_append(const fs::path& path) {
    // As for reading: a FIFO without a reader fails at once (ENXIO), one with
    // a reader is refused by the fstat below before anything is written.
    const int descriptor = through_seam(FileCall::Open, path, [&] {
        return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                      0666);
    });
    if (descriptor < 0) return failure("could not open {}", path, errno);
    TRY_VOID(require_regular_file(descriptor, path));
    return WritableFile(descriptor, path);
}

Result<void> WritableFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = through_seam(FileCall::Write, path_, [&] {
            return ::write(descriptor_, bytes.data(), bytes.size());
        });
        if (count < 0) {
            if (errno == EINTR) continue;
            return failure("could not write {}", path_, errno);
        }
        if (count == 0) return failure("could not write {}", path_, make_error_code(FileError::WriteZero));
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return success();
}

Result<void> WritableFile::sync() {
    if (through_seam(FileCall::Fsync, path_, [&] { return ::fsync(descriptor_); }) != 0)
        return failure("could not flush {} to disk", path_, errno);
    return success();
}

Result<void> WritableFile::close() {
    const int descriptor = std::exchange(descriptor_, -1);
    const int fault = file_call_fault(FileCall::Close, path_.native());
    // The descriptor is released whatever happens: on Linux a close that
    // reports an error has still closed it, and EINTR must not be retried.
    const int result = ::close(descriptor);
    const int error = errno;
    if (fault > 0) return failure("could not close {}", path_, fault);
    if (result != 0 && error != EINTR) return failure("could not close {}", path_, error);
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

Result<std::optional<FileLock>> FileLock::try_lock(const fs::path& path) {
    // Read and write: an exclusive lock on a network file system is a write
    // lock, which needs a file open for writing. Non-blocking, so that a FIFO
    // in the file's place answers at once and is then refused by the fstat.
    const int descriptor = through_seam(FileCall::Open, path, [&] {
        return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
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

// ---- Renames and links

Result<void> replace_file(const fs::path& replacement, const fs::path& target) {
    return durable_rename(replacement, target, 0);
}

Result<void> rename_without_replacing(const fs::path& from, const fs::path& to) {
    return durable_rename(from, to, RENAME_NOREPLACE);
}

Result<void> publish_hard_link(const fs::path& existing, const fs::path& new_path) {
    TRY(auto folder, FolderHandle::open(containing_folder(new_path)));
    const int linked = through_seam(FileCall::Link, new_path, [&] {
        return ::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, new_path.c_str(), 0);
    });
    if (linked != 0) {
        return failure("could not publish " + display_path(existing) + " as {}", new_path, errno);
    }
    return folder.sync();
}

// ---- Folders

Result<void> sync_folder(const fs::path& path) {
    TRY(auto folder, FolderHandle::open(path));
    return folder.sync();
}

Result<void> create_folder(const fs::path& path) {
    if (through_seam(FileCall::MakeFolder, path, [&] { return ::mkdir(path.c_str(), 0777); }) != 0)
        return failure("could not create the folder {}", path, errno);
    return sync_folder(containing_folder(path));
}

Result<void> create_folders(const fs::path& path) {
    if (path.empty()) return success();
    const auto existing = file_status(path, Links::Follow);
    if (existing.ok()) {
        if (existing->kind == FileKind::Folder) return success();
        return failure("could not create the folder {}", path, EEXIST);
    }
    if (!is_not_found(existing.error())) return failure("could not create the folder {}", path, existing.error().io_error()->code);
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
    return sync_folder(containing_folder(path));
}

// ---- Removal

Result<void> remove_file(const fs::path& path) {
    if (through_seam(FileCall::Remove, path, [&] { return ::unlink(path.c_str()); }) != 0)
        return failure("could not remove {}", path, errno);
    return success();
}

Result<void> remove_folder(const fs::path& path) {
    if (through_seam(FileCall::Remove, path, [&] { return ::rmdir(path.c_str()); }) != 0)
        return failure("could not remove the folder {}", path, errno);
    return success();
}

Result<void> remove_tree(const fs::path& path) {
    TRY(const FileKind kind, path_kind(path));
    if (kind != FileKind::Folder) return remove_file(path);
    // Listed without following a link: a folder swapped for a link since the
    // check is refused instead of emptied through the link.
    TRY(const auto names, list_folder(path, Links::DoNotFollow));
    for (const std::string& name : names) TRY_VOID(remove_tree(path / name));
    return remove_folder(path);
}

// ---- Listing and resolving

Result<std::vector<std::string>> list_folder(const fs::path& path, Links links) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (links == Links::DoNotFollow) flags |= O_NOFOLLOW;
    const int descriptor = through_seam(FileCall::List, path, [&] { return ::open(path.c_str(), flags); });
    if (descriptor < 0) return failure("could not list the folder {}", path, errno);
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
        const ssize_t length = through_seam(FileCall::ReadLink, link, [&] {
            return ::readlink(link.c_str(), target.data(), target.size());
        });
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
