/*
 * Exercises opening a world folder, resolving relative paths inside it, reading its index page and
 * backing up seed files, against temporary folders. A state gate is written first, the folder is
 * opened through it, and the resulting WorldFolder is what the resolving, reading and backup calls
 * take. The opening tests do these steps by hand, while later ones mostly leave them to TestWorld.
 * Refusals are mostly compared by full error text, and snapshots before and after a call show
 * whether it changed the tree.
 */
#include "world_files/world_folder.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "platform/file_faults.hpp"
#include "support/file_fault_runs.hpp"
#include "world_files/test_world.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::folder_snapshot;
using testing::make_test_fifo;
using testing::memory_folder;
using testing::NoBlockingGuard;
using testing::read_test_file;
using testing::stamped_state_record;
using testing::TempFolder;
using testing::TestWorld;
using testing::write_test_file;
using testing::write_test_gate;

// Refusal texts that the tests below match in full, so a change of wording in the resolver has to
// be repeated here.
constexpr std::string_view NOT_RELATIVE = "Vantrel Engine paths must be relative";
constexpr std::string_view TRAVERSAL = "Vantrel Engine path traversal is not allowed";
constexpr std::string_view LINK_INSIDE = "Symbolic links are not allowed inside Vantrel Engine";
constexpr std::string_view ESCAPED = "Vantrel Engine path escaped its folder";

TEST(OpenWorldFolder, CreatesTheFolderAndItsChronologyButNoPage) {
    TempFolder temp(memory_folder());
    // The state folder reached through a linked folder above it (a linked
    // home folder): the root is the canonical path.
    fs::create_directories(temp / "real-home");
    fs::create_directory_symlink(temp / "real-home", temp / "home");
    const StateGate gate = write_test_gate(temp / "home" / "state-v2", stamped_state_record());

    const auto opened = open_world_folder(temp / "home" / "state-v2" / "World", gate);
    ASSERT_TRUE(opened.ok()) << error_text(opened);
    // The path goes in through home and comes out through real-home. The index and chronology
    // paths are built on that resolved root, so they do not pass through the link either.
    EXPECT_EQ(opened->root, temp / "real-home" / "state-v2" / "World");
    EXPECT_EQ(opened->index, temp / "real-home" / "state-v2" / "World" / "index.html");
    EXPECT_EQ(opened->chronology, temp / "real-home" / "state-v2" / "World" / "chronology");
    // The gate keeps the metadata path it was given; opening does not rewrite it along with the
    // root.
    EXPECT_EQ(opened->gate.metadata_path, gate.metadata_path);
    EXPECT_TRUE(fs::is_directory(opened->chronology));
    // The index member says where the page belongs. It is filled in even though no page exists
    // yet, so callers cannot take it as proof of one.
    EXPECT_FALSE(fs::exists(opened->index));

    // Opening again keeps what is there.
    write_test_file(opened->index, "page");
    // Taken after the page is written, so a second open that replaced or removed the page would
    // show up in the comparison below.
    const auto before = folder_snapshot(temp.path());
    const auto again = open_world_folder(temp / "home" / "state-v2" / "World", gate);
    ASSERT_TRUE(again.ok()) << error_text(again);
    EXPECT_EQ(again->root, opened->root);
    EXPECT_EQ(folder_snapshot(temp.path()), before);
}

TEST(OpenWorldFolder, RefusesALinkOrAGateRefusalAndCreatesNothing) {
    const std::string link_refusal = "The Vantrel Engine world folder cannot be a symbolic link";
    // The flags pick the one obstacle a row sets up; the path opened and the call are the same in
    // each row.
    struct Row {
        const char* name;
        bool link_to_folder;
        bool dangling_link;
        bool newer_build;
        std::string error;
    };
    const Row rows[] = {
        {"a link to a folder", true, false, false, link_refusal},
        {"a dangling link", false, true, false, link_refusal},
        {"a gate that refuses", false, false, true,
         testing::read_only_stop_text(
             "the local state requires reader build 75 but this executable is build 74")},
    };
    // A fresh temporary folder per row keeps one row's link or gate from affecting the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder temp(memory_folder());
        const StateGate gate =
            write_test_gate(temp / "state-v2",
                            row.newer_build ? testing::newer_build_state_record() : stamped_state_record());
        fs::create_directories(temp / "elsewhere");
        const fs::path world = temp / "state-v2" / "World";
        if (row.link_to_folder) fs::create_directory_symlink(temp / "elsewhere", world);
        // Nothing creates nowhere, so this link dangles. A test with fs::exists follows links and
        // would report that nothing is there, so this row needs the link itself to be noticed
        // before the folder is created.
        if (row.dangling_link) fs::create_directory_symlink(temp / "nowhere", world);
        // The obstacle is already in place here, so the comparison covers just what the open call
        // does. In the gate row that means no World folder may appear.
        const auto before = folder_snapshot(temp.path());
        EXPECT_EQ(error_text(open_world_folder(world, gate)), row.error);
        EXPECT_EQ(folder_snapshot(temp.path()), before);
    }
}

TEST(ResolveWorldPath, StaysInsideTheFolderAndPassesThroughNoLink) {
    TestWorld world;
    write_test_file(world / "VantrelEngine/context.txt", "contract");
    write_test_file(world / "deep/er/file.txt", "file");
    // On POSIX systems only the slash separates path parts, so this is a single file name directly
    // under the root.
    write_test_file(world / "back\\slash.txt", "a backslash is a byte of the name");
    // A relative link target is read from the folder that holds the link: linked leads to deep,
    // and deep/linked-er to deep/er. These targets lie inside the world, so their refusal shows
    // that a link is refused for being a link, not for where it leads.
    fs::create_directory_symlink("deep", world / "linked");
    fs::create_directory_symlink("er", world / "deep/linked-er");
    fs::create_symlink("file.txt", world / "deep/er/linked-file");
    fs::create_symlink("nowhere", world / "dangling");

    struct Row {
        const char* relative;
        bool allow_missing;
        std::string result;  // relative to the root, or the error
        bool error;
    };
    // Builds a row that must resolve. Unless the third argument is given, the path has to exist
    // already.
    const auto path = [](const char* relative, const char* result, bool allow_missing = false) {
        return Row{relative, allow_missing, result, false};
    };
    const auto refused = [](const char* relative, std::string_view error, bool allow_missing = false) {
        return Row{relative, allow_missing, std::string(error), true};
    };
    // A single dot or an empty part in the middle is dropped, but a leading dot is refused like a
    // double dot. Double dots are refused even where the result would stay inside, as in
    // deep/er/.. which would be deep. They count only as a whole part, so ..hidden is an ordinary
    // name. Allowing a missing path does not relax the link rule: linked/new.bak is refused
    // although new.bak does not exist. A path below a regular file is reported as missing.
    const Row rows[] = {
        path("VantrelEngine", "VantrelEngine"),
        path("VantrelEngine/context.txt", "VantrelEngine/context.txt"),
        path("VantrelEngine/./context.txt", "VantrelEngine/context.txt"),
        path("VantrelEngine//context.txt/", "VantrelEngine/context.txt"),
        path("back\\slash.txt", "back\\slash.txt"),
        path("..\\above.bak", "..\\above.bak", true),
        path(".DS_Store", ".DS_Store", true),
        path("..hidden", "..hidden", true),
        path("runtime/seed-backups/index.html.12345678.bak", "runtime/seed-backups/index.html.12345678.bak",
             true),
        refused("", NOT_RELATIVE),
        refused("", NOT_RELATIVE, true),
        refused("/etc/passwd", NOT_RELATIVE),
        refused("/", NOT_RELATIVE),
        refused("..", TRAVERSAL),
        refused("../state-metadata.json", TRAVERSAL),
        refused("VantrelEngine/../index.html", TRAVERSAL, true),
        refused("deep/er/..", TRAVERSAL),
        refused(".", TRAVERSAL),
        refused("./VantrelEngine", TRAVERSAL),
        refused("linked/er/file.txt", LINK_INSIDE),
        refused("deep/linked-er/file.txt", LINK_INSIDE),
        refused("deep/er/linked-file", LINK_INSIDE),
        refused("linked/new.bak", LINK_INSIDE, true),
        refused("dangling", LINK_INSIDE, true),
        refused("dangling/new.bak", LINK_INSIDE, true),
        refused("missing.txt", "Vantrel Engine path does not exist: missing.txt"),
        path("missing.txt", "missing.txt", true),
        refused("deep/er/file.txt/below", "Vantrel Engine path does not exist: deep/er/file.txt/below"),
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.relative) + (row.allow_missing ? " (may be missing)" : ""));
        const auto resolved = resolve_world_path(world.folder, row.relative, row.allow_missing);
        if (row.error) {
            EXPECT_EQ(error_text(resolved), row.result);
            // Testing ok() first keeps error() from being called on a successful result, since the
            // expectation above does not stop the test.
            EXPECT_TRUE(!resolved.ok() && resolved.error().is(AppError::Kind::Message));
        } else {
            ASSERT_TRUE(resolved.ok()) << error_text(resolved);
            // Compares the raw strings because fs::path equality works part by part and would
            // treat a doubled slash as a single one.
            EXPECT_EQ(resolved->native(), (world.folder.root / row.result).native());
        }
    }
    // Some rows above resolve paths under runtime with missing parts allowed; resolving must name
    // such a path without making its folders.
    EXPECT_FALSE(fs::exists(world / "runtime")) << "resolving created something";
}

// The root is stored as a path, so after the swap temp/a/World leads to temp/other/World. World
// itself is a real folder there and no part below it is a link, so checking the parts under the
// root finds nothing. The refusal has to come from comparing where the path really ends with the
// root recorded at opening. The second path has missing parts and must be refused as well.
TEST(ResolveWorldPath, RefusesAPathThatEscapesThroughALinkAboveTheRoot) {
    TempFolder temp(memory_folder());
    const StateGate gate = write_test_gate(temp / "state-v2", stamped_state_record());
    const WorldFolder folder = testing::open_test_world(temp / "a" / "World", gate);
    // Since opening, the folder above the root became a link to another world.
    write_test_file(temp / "other/World/index.html", "another world");
    fs::rename(temp / "a", temp / "moved");
    fs::create_directory_symlink(temp / "other", temp / "a");

    EXPECT_EQ(error_text(resolve_world_path(folder, "index.html", false)), ESCAPED);
    EXPECT_EQ(error_text(resolve_world_path(folder, "runtime/seed-backups/x.bak", true)), ESCAPED);
}

TEST(ReadWorldIndex, ReadsAUtf8PageUpTo4MiB) {
    const std::string too_large = "index.html exceeds Vantrel Engine's 4 MB safety limit";
    struct Row {
        const char* name;
        std::optional<std::string> bytes;  // none: no file
        std::string error;
    };
    // The limit is 4 * 1024 * 1024 = 4,194,304 bytes and is inclusive. Byte 80 can only continue a
    // UTF-8 sequence, not start one, and ED A0 80 would encode U+D800, a surrogate that UTF-8 does
    // not permit.
    const Row rows[] = {
        {"a page", "<!doctype html><p>Ünïcode</p>", ""},
        {"exactly 4 MiB", std::string(4'194'304, 'a'), ""},
        {"one byte more", std::string(4'194'305, 'a'), too_large},
        {"a lone continuation byte", "<p>\x80</p>", "index.html is not valid UTF-8"},
        {"an encoded surrogate", "<p>\xED\xA0\x80</p>", "index.html is not valid UTF-8"},
        {"missing", std::nullopt, "filesystem error: could not open {index}: No such file or directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestWorld world;
        if (row.bytes) write_test_file(world.folder.index, *row.bytes);
        const auto page = read_world_index(world.folder);
        std::string expected_error = row.error;
        // The index path differs per row because the world is made inside the loop, so the table
        // holds a placeholder. The 7 is the length of {index}.
        if (const auto at = expected_error.find("{index}"); at != std::string::npos)
            expected_error.replace(at, 7, world.folder.index.string());
        EXPECT_EQ(error_text(page), expected_error);
        if (row.error.empty() && page.ok()) {
            EXPECT_EQ(*page, *row.bytes);
        }
    }
}

TEST(ReadWorldIndex, RefusesAFifoOrFolderAtOnce) {
    // Opening a FIFO for reading normally waits for a writer, and none exists here. The guard is
    // declared first so that it covers both reads.
    NoBlockingGuard guard;
    TestWorld fifo;
    make_test_fifo(fifo.folder.index);
    const auto from_fifo = read_world_index(fifo.folder);
    ASSERT_FALSE(from_fifo.ok());
    EXPECT_TRUE(is_file_error(from_fifo.error(), FileError::NotRegularFile)) << error_text(from_fifo);

    TestWorld folder;
    fs::create_directory(folder.folder.index);
    const auto from_folder = read_world_index(folder.folder);
    ASSERT_FALSE(from_folder.ok());
    // A folder is refused with a different kind of error from a FIFO: a filesystem error and not
    // NotRegularFile.
    EXPECT_TRUE(from_folder.error().is(AppError::Kind::Filesystem)) << error_text(from_folder);
}

TEST(BackUpSeedFile, KeepsEachDistinctContentOnce) {
    TestWorld world;
    // SHA-256 of "abc" begins ba7816bf, of "abd" a52d159f.
    EXPECT_EQ(seed_backup_name("VantrelEngine/context.txt", "abc"),
              "VantrelEngine__context.txt.ba7816bf.bak");
    EXPECT_EQ(seed_backup_name("index.html", "abd"), "index.html.a52d159f.bak");

    const fs::path first = world / "runtime/seed-backups/VantrelEngine__context.txt.ba7816bf.bak";
    // No runtime folder exists yet, so this call also has to create the folders above the backup.
    ASSERT_TRUE(back_up_seed_file(world.folder, "VantrelEngine/context.txt", "abc").ok());
    EXPECT_EQ(read_test_file(first), "abc");

    // The same content again writes nothing: the backup there is left as it is.
    write_test_file(first, "left alone");
    ASSERT_TRUE(back_up_seed_file(world.folder, "VantrelEngine/context.txt", "abc").ok());
    EXPECT_EQ(read_test_file(first), "left alone");

    // Changed content gives a new suffix, so this backup lands beside the first and does not
    // replace it.
    ASSERT_TRUE(back_up_seed_file(world.folder, "VantrelEngine/context.txt", "abd").ok());
    EXPECT_EQ(read_test_file(world / "runtime/seed-backups/VantrelEngine__context.txt.a52d159f.bak"), "abd");

    // A refusing gate writes nothing and answers with the gate's own error.
    const WorldFolder refusing = world.refusing();
    const auto before = folder_snapshot(world.folder.root);
    // No backup of index.html exists yet, so the call cannot succeed by finding its work already
    // done; it has to meet the gate.
    const auto refused = back_up_seed_file(refusing, "index.html", "abc");
    EXPECT_EQ(error_text(refused), error_text(ensure_state_writable(refusing.gate)));
    EXPECT_TRUE(!refused.ok() && refused.error().is(AppError::Kind::LocalState));
    EXPECT_EQ(folder_snapshot(world.folder.root), before);

    // A link where the backups go is never written through.
    fs::create_directories(world / "runtime");
    // The link is made under a spare name because the real seed-backups folder still holds the
    // wanted one. Renaming moves the link itself, not its target. The target is an existing
    // folder, so without the link check the backup could be written into state-v2.
    fs::create_directory_symlink(world.temp / "state-v2", world / "runtime/seed-backups2");
    fs::rename(world / "runtime/seed-backups", world / "runtime/old-backups");
    fs::rename(world / "runtime/seed-backups2", world / "runtime/seed-backups");
    EXPECT_EQ(error_text(back_up_seed_file(world.folder, "index.html", "abc")), LINK_INSIDE);
}

}  // namespace
}  // namespace vantrel
