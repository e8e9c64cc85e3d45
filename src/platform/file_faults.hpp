#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The fault seam of the file layer. Every system call the file layer makes
// passes file_call_fault() first, with its kind and its path; a test arms a
// ScopedFileFaults to make chosen calls fail on the real file system and to
// see which calls a routine made, in order. Nothing here imitates any logic:
// a failed call behaves exactly as if the system had refused it.
//
// The seam is compiled into every build. Disarmed it costs one atomic load
// per system call, which is nothing beside the call, and the code under test
// is the code that ships.
namespace vantrel {

// The kinds of call. Stat covers stat, lstat and fstat; Remove covers the
// removal of files and of empty folders; Fsync covers files and folders; Lock
// is the taking of a file lock (flock).
enum class FileCall {
    Open,
    Read,
    Write,
    Fsync,
    Close,
    Rename,
    Link,
    Remove,
    MakeFolder,
    Stat,
    List,
    Canonicalize,
    ReadLink,
    Lock,
};
inline constexpr std::size_t FILE_CALL_KINDS = 14;

// The name of a kind, for test traces.
std::string_view file_call_name(FileCall call);

// An error value meaning "the call transfers no bytes": a write that accepts
// nothing, or a read that meets the end of the file early. Only for Write and
// Read; every other fault is a real errno.
inline constexpr int FAULT_NO_BYTES = -1;

// One planned failure: the nth call (counted from 1 since arming) of the kind
// whose path contains path_contains (any path when empty) fails with error;
// with repeat, every later such call fails as well.
//
// before, when set, runs each time the fault fires, just before the call: a
// test that kills the process there, or changes the disk behind the routine's
// back (a folder swapped for a link), sees what the routine does next. With
// error 0 the call is then made as planned. It runs under the seam's lock, so
// it must not call the file layer itself.
struct FileFault {
    FileCall call;
    std::uint64_t nth = 1;
    int error = EIO;
    bool repeat = false;
    std::string path_contains = {};
    std::function<void()> before = {};
};

// One call seen while armed.
struct FileCallRecord {
    FileCall call;
    std::string path;
};

// Arms the seam for its lifetime: the faults fire as planned, and every call
// of the file layer, from any thread, is counted and recorded. Only one may
// exist at a time (a second one aborts the program: two would not know whose
// counts they see).
class ScopedFileFaults {
public:
    explicit ScopedFileFaults(std::vector<FileFault> faults = {});
    ~ScopedFileFaults();
    ScopedFileFaults(const ScopedFileFaults&) = delete;
    ScopedFileFaults& operator=(const ScopedFileFaults&) = delete;

    // Calls of the kind made since arming (failed ones included).
    std::uint64_t calls(FileCall call) const;
    // Every call since arming, in the order the seam saw them.
    std::vector<FileCallRecord> log() const;
    // How many calls the plan fired on (failed, or ran an action before).
    std::uint64_t fired() const;
};

// The seam itself, called by the file layer before each system call: 0 to
// make the call, else the errno to fail with (or FAULT_NO_BYTES).
int file_call_fault(FileCall call, std::string_view path);

}  // namespace vantrel
