// The process the kill test kills: replaces TARGET over and over through
// write_file_atomically, alternating the contents of the files FIRST and
// SECOND, until it is killed. Writes one byte to standard output once the
// first replacement is complete.
//
//     replace-forever TARGET FIRST SECOND
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/files.hpp"
#include "state/atomic_write.hpp"

int main(int argc, char** argv) {
    // Never outlive the test that started it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 4) return 64;
    std::string contents[2];
    for (int i = 0; i < 2; ++i) {
        const auto read = vantrel::read_regular_file(argv[2 + i], 1 << 20, vantrel::Links::Follow);
        if (!read.ok() || read->too_large) return 65;
        contents[i] = read->bytes;
    }
    // Far more replacements than fit before the kill; the bound only ends a
    // run whose killer failed.
    const std::filesystem::path target = argv[1];
    for (int i = 0; i < 100000; ++i) {
        // The folder is opened for each write, as the writers of local state open theirs.
        auto folder = vantrel::OpenFolder::open_anchor(target.parent_path(), vantrel::MissingFolders::Fail);
        if (!folder.ok()) return 2;
        if (!vantrel::write_file_atomically(*folder, target.filename().string(), contents[i % 2]).ok())
            return 2;
        if (i == 0 && ::write(STDOUT_FILENO, "r", 1) != 1) return 3;
    }
    return 0;
}
