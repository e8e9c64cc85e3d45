#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_files.hpp"

// Test-side helpers for tests on the real file system. They use the standard
// library directly, never the file layer under test, so that what a test
// prepares and inspects does not depend on the code it judges.
namespace vantrel::testing {

// A fresh folder below the system's temporary folder (or below base), removed
// with everything in it when the test ends. Its path is canonical (the
// temporary folder may be reached through a link).
class TempFolder {
public:
    explicit TempFolder(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
        std::string pattern = (base / "vantrel-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot create a temporary folder from " << pattern;
            std::abort();
        }
        path_ = std::filesystem::canonical(pattern);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes bytes to a new or existing file, creating missing folders.
inline void write_test_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}

// A memory-backed folder (tmpfs) when the system has one, else the temporary
// folder: for tests whose subject is not the disk but the order of steps, so
// that fsync costs nothing there.
inline std::filesystem::path memory_folder() {
    const std::filesystem::path shared_memory = "/dev/shm";
    if (std::filesystem::is_directory(shared_memory) && ::access(shared_memory.c_str(), W_OK) == 0)
        return shared_memory;
    return std::filesystem::temp_directory_path();
}

// Every entry of folder whose name begins with "." (where temporary files
// live); none when there is no folder.
inline std::vector<std::string> hidden_entries(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    if (!std::filesystem::is_directory(folder)) return found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("."))
            found.push_back(entry.path().filename().string());
    return found;
}

// A FIFO or device must be judged without ever blocking on it: should the
// code under test block, the alarm ends the run instead of hanging it.
class NoBlockingGuard {
public:
    NoBlockingGuard() { ::alarm(10); }
    ~NoBlockingGuard() { ::alarm(0); }
    NoBlockingGuard(const NoBlockingGuard&) = delete;
    NoBlockingGuard& operator=(const NoBlockingGuard&) = delete;
};

inline void make_test_fifo(const std::filesystem::path& path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << "cannot make a FIFO at " << path;
}

// Swaps the folder at path for a link to target, as a user or another program
// could while the program runs: the folder, when there is one, moves aside to
// path + "-swapped-out". swap_back puts it back in the link's place.
inline void swap_for_link(const std::filesystem::path& path, const std::filesystem::path& target) {
    if (std::filesystem::exists(std::filesystem::symlink_status(path)))
        std::filesystem::rename(path, path.string() + "-swapped-out");
    std::filesystem::create_directory_symlink(target, path);
}

inline void swap_back(const std::filesystem::path& path) {
    const std::filesystem::path moved = path.string() + "-swapped-out";
    if (std::filesystem::is_symlink(path)) std::filesystem::remove(path);
    if (std::filesystem::exists(std::filesystem::symlink_status(moved))) std::filesystem::rename(moved, path);
}

// At most count bytes of the file from offset on.
inline std::string read_test_file_part(const std::filesystem::path& path, std::uint64_t offset,
                                       std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// Everything below folder, links not followed: each entry's path relative to
// folder mapped to "file:" and its bytes, "folder", "link:" and its target, or
// "other". Two snapshots compare a folder byte for byte. A file larger than
// whole_file_limit is recorded by its size, its first and its last 4 KiB
// instead, which keeps snapshots of folders with files of megabytes cheap
// (each test says when that is enough to see a change).
inline std::map<std::string, std::string> folder_snapshot(const std::filesystem::path& folder,
                                                          std::uint64_t whole_file_limit = UINT64_MAX) {
    std::map<std::string, std::string> entries;
    for (auto it = std::filesystem::recursive_directory_iterator(folder);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::string name = std::filesystem::relative(it->path(), folder).string();
        const auto status = it->symlink_status();
        if (std::filesystem::is_symlink(status))
            entries[name] = "link:" + std::filesystem::read_symlink(it->path()).string();
        else if (std::filesystem::is_directory(status))
            entries[name] = "folder";
        else if (std::filesystem::is_regular_file(status) &&
                 std::filesystem::file_size(it->path()) > whole_file_limit) {
            const std::uint64_t size = std::filesystem::file_size(it->path());
            entries[name] = "file of " + std::to_string(size) +
                            " bytes:" + read_test_file_part(it->path(), 0, 4096) + "..." +
                            read_test_file_part(it->path(), size > 4096 ? size - 4096 : 0, 4096);
        } else if (std::filesystem::is_regular_file(status))
            entries[name] = "file:" + read_test_file(it->path());
        else
            entries[name] = "other";
    }
    return entries;
}

}  // namespace vantrel::testing
