#include "world_files/engine_contract.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <system_error>

#include "platform/file_faults.hpp"
#include "world_files/test_world.hpp"
#include "world_page/fixtures.hpp"
#include "world_page/title_page.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::folder_snapshot;
using testing::NoBlockingGuard;
using testing::TestWorld;
using testing::write_test_file;

const std::string CONTEXT = "\n\nThe world contract.\n";
const std::string TOP_LEVEL = "Vantrel Engine must remain in its top-level folder";
const std::string NO_FOLDER = "Vantrel Engine path does not exist: VantrelEngine";
const std::string ONLY_TWO_FILES =
    "Vantrel Engine's contract folder contains only context.txt and index.html; found ";
const std::string CONTEXT_TOO_LARGE =
    "Engine context exceeds Vantrel Engine's 2 MB limit: {contract}/context.txt";
const std::string PAGE_TOO_LARGE = "Vantrel Engine index.html exceeds its 4 MB safety limit";

// A valid world page of exactly size bytes: the base page padded with white
// space at the end of its body.
std::string world_page_of_size(std::size_t size) {
    const std::string page = fixtures::read_fixture("world_v2_base.html");
    const std::string anchor = "</body>";
    const auto at = page.find(anchor);
    EXPECT_NE(at, std::string::npos);
    std::string padded = page;
    padded.insert(at, std::string(size - page.size(), ' '));
    return padded;
}

TEST(LoadEngineContract, ChecksTheContractFolderInOrderAndWritesNothing) {
    using Edit = std::function<void(const fs::path& root)>;
    const auto file = [](std::string relative, std::string bytes) -> Edit {
        return [=](const fs::path& root) { write_test_file(root / relative, bytes); };
    };
    const auto folder = [](std::string relative) -> Edit {
        return [=](const fs::path& root) { fs::create_directories(root / relative); };
    };
    const auto removed = [](std::string relative) -> Edit {
        return [=](const fs::path& root) { fs::remove_all(root / relative); };
    };
    const auto renamed = [](std::string from, std::string to) -> Edit {
        return [=](const fs::path& root) { fs::rename(root / from, root / to); };
    };
    const auto linked = [](std::string relative, std::string target) -> Edit {
        return [=](const fs::path& root) {
            fs::remove_all(root / relative);
            fs::create_symlink(target, root / relative);
        };
    };
    const auto both = [](Edit first, Edit second) -> Edit {
        return [=](const fs::path& root) {
            first(root);
            second(root);
        };
    };
    const std::string title(TITLE_PAGE_HTML);
    const std::string layered_page = fixtures::read_fixture("legacy_field_layer_world.html");

    struct Row {
        const char* name;
        std::string program;
        Edit edit;                 // applied to the world root after a valid contract is written
        std::string error;         // "{contract}" stands for the contract folder's path
        std::string context = {};  // when loaded
        std::string page = {};
    };
    const Edit none = [](const fs::path&) {};
    const Row rows[] = {
        {"a valid contract", "VantrelEngine", none, "", CONTEXT, title},
        {".DS_Store is tolerated", "VantrelEngine", file("VantrelEngine/.DS_Store", "x"), "", CONTEXT, title},
        {"a world page", "VantrelEngine",
         file("VantrelEngine/index.html", fixtures::read_fixture("world_v2_base.html")), "", CONTEXT,
         fixtures::read_fixture("world_v2_base.html")},
        {"context of exactly 2 MiB", "VantrelEngine",
         file("VantrelEngine/context.txt", std::string(2'097'152, 'c')), "", std::string(2'097'152, 'c'),
         title},
        {"page of exactly 4 MiB", "VantrelEngine",
         file("VantrelEngine/index.html", world_page_of_size(4'194'304)), "", CONTEXT,
         world_page_of_size(4'194'304)},
        // 1. to 3. The program name.
        {"empty name", "", none, TOP_LEVEL},
        {"two components", "VantrelEngine/context.txt", none, TOP_LEVEL},
        {"a leading '.'", "./VantrelEngine", none, TOP_LEVEL},
        {"'..'", "..", none, TOP_LEVEL},
        {"absolute", "/VantrelEngine", none, TOP_LEVEL},
        {"not UTF-8",
         "Vantrel\xFF"
         "Engine",
         none, "Vantrel Engine folder names must be UTF-8"},
        {"another program", "OtherEngine", none, "Vantrel Engine has no secondary application folder"},
        {"another letter case", "vantrelengine", none, "Vantrel Engine has no secondary application folder"},
        {"a trailing separator", "VantrelEngine/", none,
         "Vantrel Engine has no secondary application folder"},
        // 4. to 7. The folder.
        {"no contract folder", "VantrelEngine", removed("VantrelEngine"), NO_FOLDER},
        {"the folder in another letter case", "VantrelEngine", renamed("VantrelEngine", "vantrelEngine"),
         NO_FOLDER},
        {"the folder is a link", "VantrelEngine",
         both(renamed("VantrelEngine", "real"), linked("VantrelEngine", "real")),
         "Symbolic links are not allowed inside Vantrel Engine"},
        {"the folder is a file", "VantrelEngine", both(removed("VantrelEngine"), file("VantrelEngine", "x")),
         "Vantrel Engine's contract folder is unavailable"},
        // 8. Its entries, case-sensitive.
        {"a stray file", "VantrelEngine", file("VantrelEngine/notes.txt", "x"), ONLY_TWO_FILES + "notes.txt"},
        {"a subfolder", "VantrelEngine", folder("VantrelEngine/old"), ONLY_TWO_FILES + "old"},
        {"context.txt with a capital C", "VantrelEngine",
         renamed("VantrelEngine/context.txt", "VantrelEngine/Context.txt"), ONLY_TWO_FILES + "Context.txt"},
        {"a name not UTF-8", "VantrelEngine", file("VantrelEngine/a\xFF", "x"), ONLY_TWO_FILES + "a\uFFFD"},
        {"a stray entry before a missing file", "VantrelEngine",
         both(removed("VantrelEngine/context.txt"), file("VantrelEngine/.ds_store", "x")),
         ONLY_TWO_FILES + ".ds_store"},
        // 9. context.txt.
        {"context.txt missing", "VantrelEngine", removed("VantrelEngine/context.txt"),
         "Vantrel Engine is missing context.txt"},
        {"context.txt a folder", "VantrelEngine",
         both(removed("VantrelEngine/context.txt"), folder("VantrelEngine/context.txt")),
         "Vantrel Engine context.txt must be a regular file"},
        {"context.txt a link", "VantrelEngine",
         both(file("elsewhere.txt", CONTEXT), linked("VantrelEngine/context.txt", "../elsewhere.txt")),
         "Vantrel Engine context.txt must be a regular file"},
        {"context one byte over 2 MiB", "VantrelEngine",
         file("VantrelEngine/context.txt", std::string(2'097'153, 'c')), CONTEXT_TOO_LARGE},
        {"context not UTF-8", "VantrelEngine", file("VantrelEngine/context.txt", "contract \xC0\xAF"),
         "Engine context is not UTF-8: {contract}/context.txt"},
        {"context of white space only", "VantrelEngine",
         file("VantrelEngine/context.txt", " \r\n\t\u3000\u00A0\n"),
         "Vantrel Engine context.txt cannot be empty"},
        {"context empty", "VantrelEngine", file("VantrelEngine/context.txt", ""),
         "Vantrel Engine context.txt cannot be empty"},
        {"a bad context before a bad page", "VantrelEngine",
         both(file("VantrelEngine/context.txt", ""), removed("VantrelEngine/index.html")),
         "Vantrel Engine context.txt cannot be empty"},
        // 10. index.html.
        {"index.html missing", "VantrelEngine", removed("VantrelEngine/index.html"),
         "Vantrel Engine is missing index.html"},
        {"index.html a folder", "VantrelEngine",
         both(removed("VantrelEngine/index.html"), folder("VantrelEngine/index.html")),
         "Vantrel Engine index.html must be a regular file"},
        {"page one byte over 4 MiB", "VantrelEngine",
         file("VantrelEngine/index.html", std::string(4'194'305, 'a')), PAGE_TOO_LARGE},
        {"page not UTF-8", "VantrelEngine", file("VantrelEngine/index.html", title + "\xFF"),
         "Vantrel Engine index.html is not valid UTF-8"},
        // 11. The page's canonical form.
        {"a carried field layer", "VantrelEngine", file("VantrelEngine/index.html", layered_page),
         "Vantrel Engine's current world requires startup reconciliation"},
        {"no acceptable page", "VantrelEngine", file("VantrelEngine/index.html", "<p>cut short"),
         "Model output must begin with <!doctype html>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestWorld world;
        write_test_file(world / "VantrelEngine/context.txt", CONTEXT);
        write_test_file(world / "VantrelEngine/index.html", title);
        row.edit(world.folder.root);
        const auto before = folder_snapshot(world.folder.root, 65536);

        const auto contract = load_engine_contract(world.folder, row.program);
        std::string expected = row.error;
        if (const auto at = expected.find("{contract}"); at != std::string::npos)
            expected.replace(at, 10, (world / "VantrelEngine").string());
        EXPECT_EQ(error_text(contract), expected);
        if (contract.ok() && row.error.empty()) {
            EXPECT_EQ(contract->program, "VantrelEngine");
            EXPECT_EQ(contract->context, row.context);  // untrimmed
            EXPECT_EQ(contract->page, row.page);
        }
        EXPECT_EQ(folder_snapshot(world.folder.root, 65536), before);
    }
}

TEST(LoadEngineContract, RefusesAFifoInPlaceOfAFileAtOnce) {
    NoBlockingGuard guard;
    for (const char* name : {"context.txt", "index.html"}) {
        SCOPED_TRACE(name);
        TestWorld world;
        write_test_file(world / "VantrelEngine/context.txt", CONTEXT);
        write_test_file(world / "VantrelEngine/index.html", TITLE_PAGE_HTML);
        fs::remove(world / "VantrelEngine" / name);
        testing::make_test_fifo(world / "VantrelEngine" / name);
        const auto contract = load_engine_contract(world.folder, "VantrelEngine");
        ASSERT_FALSE(contract.ok());
        EXPECT_TRUE(is_file_error(contract.error(), FileError::NotRegularFile)) << error_text(contract);
    }
}

// A load that follows an accepted one reads both files again and judges any
// byte that changed: the loads answer from their memory only for the exact
// bytes they accepted.
TEST(LoadEngineContract, ALoadAfterAnAcceptedOneJudgesWhatChanged) {
    const std::string title(TITLE_PAGE_HTML);
    const std::string world_page = fixtures::read_fixture("world_v2_base.html");
    const std::string layered_page = fixtures::read_fixture("legacy_field_layer_world.html");
    std::string context_not_utf8 = CONTEXT;
    context_not_utf8[5] = '\xFF';  // same length, one byte other
    std::string page_not_utf8 = title;
    page_not_utf8[page_not_utf8.size() - 1] = '\xFF';

    struct Row {
        const char* name;
        std::string context;  // written after the first load; empty: removed
        std::string page;     // likewise
        std::string error;    // "{contract}" stands for the contract folder's path
    };
    const Row rows[] = {
        {"nothing changed", CONTEXT, title, ""},
        {"another context", "Another world contract.\n", title, ""},
        {"another page", CONTEXT, world_page, ""},
        {"context.txt removed", "", title, "Vantrel Engine is missing context.txt"},
        {"index.html removed", CONTEXT, "", "Vantrel Engine is missing index.html"},
        {"a context byte no longer UTF-8", context_not_utf8, title,
         "Engine context is not UTF-8: {contract}/context.txt"},
        {"a context of white space", std::string(CONTEXT.size(), ' '), title,
         "Vantrel Engine context.txt cannot be empty"},
        {"a page byte no longer UTF-8", CONTEXT, page_not_utf8,
         "Vantrel Engine index.html is not valid UTF-8"},
        {"a page that is not canonical", CONTEXT, layered_page,
         "Vantrel Engine's current world requires startup reconciliation"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestWorld world;
        const fs::path context = world / "VantrelEngine/context.txt";
        const fs::path page = world / "VantrelEngine/index.html";
        write_test_file(context, CONTEXT);
        write_test_file(page, title);
        ASSERT_TRUE(load_engine_contract(world.folder, "VantrelEngine").ok());

        fs::remove(context);
        fs::remove(page);
        if (!row.context.empty()) write_test_file(context, row.context);
        if (!row.page.empty()) write_test_file(page, row.page);
        const auto second = load_engine_contract(world.folder, "VantrelEngine");
        std::string expected = row.error;
        if (const auto at = expected.find("{contract}"); at != std::string::npos)
            expected.replace(at, 10, (world / "VantrelEngine").string());
        EXPECT_EQ(error_text(second), expected);
        if (second.ok()) {
            EXPECT_EQ(second->context, row.context);
            EXPECT_EQ(second->page, row.page);
        }

        // The accepted bytes put back are accepted again, whatever was refused between.
        write_test_file(context, CONTEXT);
        write_test_file(page, title);
        const auto third = load_engine_contract(world.folder, "VantrelEngine");
        ASSERT_TRUE(third.ok()) << error_text(third);
        EXPECT_EQ(third->context, CONTEXT);
        EXPECT_EQ(third->page, title);
    }
}

// The memory of accepted bytes never stands in for reading: a read that fails
// after an accepted load fails the load.
TEST(LoadEngineContract, ReadsBothFilesOnEveryLoad) {
    TestWorld world;
    write_test_file(world / "VantrelEngine/context.txt", CONTEXT);
    write_test_file(world / "VantrelEngine/index.html", TITLE_PAGE_HTML);
    ASSERT_TRUE(load_engine_contract(world.folder, "VantrelEngine").ok());
    for (const char* file : {"VantrelEngine/context.txt", "VantrelEngine/index.html"}) {
        SCOPED_TRACE(file);
        ScopedFileFaults faults({{FileCall::Read, 1, EIO, false, file}});
        const auto contract = load_engine_contract(world.folder, "VantrelEngine");
        ASSERT_FALSE(contract.ok());
        EXPECT_TRUE(is_file_error(contract.error(), std::errc::io_error)) << error_text(contract);
        EXPECT_EQ(faults.fired(), 1U);
    }
}

}  // namespace
}  // namespace vantrel
