#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_faults.hpp"
#include "seed/seed.hpp"
#include "support/state_records.hpp"
#include "support/temp_folder.hpp"
#include "world_files/packaged_seed.hpp"
#include "world_files/test_world.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::make_test_fifo;
using testing::memory_folder;
using testing::NoBlockingGuard;
using testing::TempFolder;
using testing::write_test_file;

// A packaged seed made of the compiled tree's bytes.
void write_packaged_seed(const fs::path& folder) {
    for (const CompiledSeedFile& file : compiled_seed_tree()) write_test_file(folder / file.path, file.bytes);
}

std::string compiled_bytes(std::string_view path) {
    for (const CompiledSeedFile& file : compiled_seed_tree())
        if (file.path == path) return std::string(file.bytes);
    ADD_FAILURE() << "no compiled seed file " << path;
    return {};
}

void expect_compiled_seed_files(const Result<std::vector<SeedFile>>& files) {
    ASSERT_TRUE(files.ok()) << error_text(files);
    const auto tree = compiled_seed_tree();
    ASSERT_EQ(files->size(), tree.size());
    for (std::size_t i = 0; i < tree.size(); ++i) {
        EXPECT_EQ((*files)[i].path, tree[i].path);
        EXPECT_TRUE((*files)[i].bytes == tree[i].bytes) << tree[i].path;
    }
}

TEST(ValidatePackagedSeed, TheRepositorySeedAndTheCopyBesideTheBuiltProgramMatch) {
    expect_compiled_seed_files(validate_packaged_seed(testing::REPOSITORY_SEED_FOLDER));
    expect_compiled_seed_files(validate_packaged_seed(fs::path(VANTREL_PROGRAM_FOLDER) / "resources/seed"));
}

TEST(ValidatePackagedSeed, PassesOverDsStoreAtAnyDepth) {
    TempFolder temp(memory_folder());
    write_packaged_seed(temp.path());
    write_test_file(temp / ".DS_Store", "finder");
    write_test_file(temp / "VantrelEngine/.DS_Store", "finder");
    expect_compiled_seed_files(validate_packaged_seed(temp.path()));
}

// Each row edits a correct packaged seed; the first violation is the answer.
TEST(ValidatePackagedSeed, RefusesEverySeedThatDiffersFromTheCompiledTree) {
    const std::string tree_mismatch =
        "Vantrel Engine's packaged seed does not match the compiled current seed tree (";
    const std::string context = compiled_bytes(SEED_CONTEXT_PATH);
    const std::string page = compiled_bytes(SEED_INDEX_PATH);
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> edit;
        std::string error;  // "{seed}" stands for the seed folder
    };
    const Row rows[] = {
        {"no folder", [](const fs::path& seed) { fs::remove_all(seed); },
         "filesystem error: could not read the metadata of {seed}: No such file or directory"},
        {"a file in the folder's place",
         [](const fs::path& seed) {
             fs::remove_all(seed);
             write_test_file(seed, "seed");
         },
         "Vantrel Engine's packaged seed must be a regular directory"},
        {"a link to a correct seed in the folder's place",
         [](const fs::path& seed) {
             fs::rename(seed, seed.string() + "-real");
             fs::create_directory_symlink(seed.string() + "-real", seed);
         },
         "Vantrel Engine's packaged seed must be a regular directory"},
        {"a link among the entries",
         [](const fs::path& seed) { fs::create_symlink("context.txt", seed / "VantrelEngine/alias.txt"); },
         "Bundled Vantrel Engine seed contains a symbolic link at VantrelEngine/alias.txt"},
        {"a link to a correct file in a seed file's place",
         [&](const fs::path& seed) {
             write_test_file(seed.string() + "-context.txt", context);
             fs::remove(seed / "VantrelEngine/context.txt");
             fs::create_symlink(seed.string() + "-context.txt", seed / "VantrelEngine/context.txt");
         },
         "Bundled Vantrel Engine seed contains a symbolic link at VantrelEngine/context.txt"},
        {"a name that is not UTF-8",
         [](const fs::path& seed) { write_test_file(seed / "VantrelEngine/caf\xE9.txt", ""); },
         "Bundled Vantrel Engine seed paths must be valid UTF-8"},
        {"a missing context and an extra file beside it",
         [](const fs::path& seed) {
             fs::remove(seed / "VantrelEngine/context.txt");
             write_test_file(seed / "VantrelEngine/notes.txt", "notes");
         },
         tree_mismatch +
             "missing files: VantrelEngine/context.txt; unexpected files: VantrelEngine/notes.txt)"},
        {"all four items, paths in byte order",
         [](const fs::path& seed) {
             fs::remove_all(seed / "VantrelEngine");
             write_test_file(seed / "z.txt", "");
             write_test_file(seed / "\xC3\xA9.txt", "");
             write_test_file(seed / "Z.txt", "");
             write_test_file(seed / "extra/inner/a.txt", "");
         },
         tree_mismatch +
             "missing files: VantrelEngine/context.txt, VantrelEngine/index.html; unexpected files: Z.txt, "
             "extra/inner/a.txt, z.txt, \xC3\xA9.txt; missing directories: VantrelEngine; unexpected "
             "directories: "
             "extra, extra/inner)"},
        {"a folder in a seed file's place",
         [](const fs::path& seed) {
             fs::remove(seed / "VantrelEngine/index.html");
             fs::create_directory(seed / "VantrelEngine/index.html");
         },
         tree_mismatch +
             "missing files: VantrelEngine/index.html; unexpected directories: VantrelEngine/index.html)"},
        {"a context one byte longer",
         [&](const fs::path& seed) { write_test_file(seed / "VantrelEngine/context.txt", context + "\n"); },
         "Vantrel Engine's packaged seed file VantrelEngine/context.txt does not match the compiled current "
         "seed"},
        {"a context one byte shorter",
         [&](const fs::path& seed) {
             write_test_file(seed / "VantrelEngine/context.txt", context.substr(0, context.size() - 1));
         },
         "Vantrel Engine's packaged seed file VantrelEngine/context.txt does not match the compiled current "
         "seed"},
        {"a page of the same length with its last byte changed",
         [&](const fs::path& seed) {
             std::string changed = page;
             changed.back() = changed.back() == 'x' ? 'y' : 'x';
             write_test_file(seed / "VantrelEngine/index.html", changed);
         },
         "Vantrel Engine's packaged seed file VantrelEngine/index.html does not match the compiled current "
         "seed"},
        {"a changed manifest",
         [](const fs::path& seed) {
             write_test_file(seed / "seed-manifest.json", compiled_bytes(SEED_MANIFEST_PATH) + " ");
         },
         "Vantrel Engine's packaged seed manifest does not match the compiled current seed manifest"},
        {"a FIFO in a seed file's place is refused without blocking",
         [](const fs::path& seed) {
             fs::remove(seed / "VantrelEngine/context.txt");
             make_test_fifo(seed / "VantrelEngine/context.txt");
         },
         "filesystem error: could not open {seed}/VantrelEngine/context.txt: not a regular file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder temp(memory_folder());
        const fs::path seed = temp / "seed";
        write_packaged_seed(seed);
        row.edit(seed);
        std::string expected = row.error;
        if (const auto at = expected.find("{seed}"); at != std::string::npos)
            expected.replace(at, 6, seed.string());
        NoBlockingGuard guard;
        EXPECT_EQ(error_text(validate_packaged_seed(seed)), expected);
    }
}

TEST(ValidatePackagedSeed, AFailedWalkIsRefusedWithItsError) {
    TempFolder temp(memory_folder());
    write_packaged_seed(temp.path());
    ScopedFileFaults faults({{FileCall::List, 1, EIO, false, "VantrelEngine"}});
    EXPECT_EQ(error_text(validate_packaged_seed(temp.path())),
              "Could not inspect bundled Vantrel Engine seed: filesystem error: could not list the folder " +
                  (temp / "VantrelEngine").string() + ": Input/output error");
}

TEST(ListSeedRoots, NamesTheTwoFoldersBesideTheExecutableOrNone) {
    const fs::path program_folder = fs::read_symlink("/proc/self/exe").parent_path();
    EXPECT_EQ(list_seed_roots(),
              (std::vector<fs::path>{program_folder / "resources/seed", program_folder / "seed"}));

    ScopedFileFaults faults({{FileCall::ReadLink, 1, EACCES}});
    EXPECT_TRUE(list_seed_roots().empty());
}

}  // namespace
}  // namespace vantrel
