#include "world_files/world_commit.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <random>
#include <set>

#include "platform/file_faults.hpp"
#include "support/file_fault_runs.hpp"
#include "support/killed_children.hpp"
#include "world_files/engine_contract.hpp"
#include "world_files/test_world.hpp"
#include "world_page/fixtures.hpp"
#include "world_page/title_page.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using fixtures::read_fixture;
using testing::error_text;
using testing::folder_snapshot;
using testing::read_test_file;
using testing::TestWorld;
using testing::write_test_file;

const std::string TITLE_PAGE(TITLE_PAGE_HTML);
const std::string INDEX_ROLLBACK = "; index rollback also failed: ";
const std::string PROGRAM_ROLLBACK = "; program index rollback also failed: ";
const std::string PRIVACY_ROLLBACK = "; privacy-preserving index rollback also failed: ";

// The names in a folder, in byte order; none when there is no folder.
std::set<std::string> entry_names(const fs::path& folder) {
    std::set<std::string> names;
    if (!fs::is_directory(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A world folder holding a current page, the contract folder with its copy of
// the page and a context, and an empty chronology folder.
struct CommitWorld : TestWorld {
    fs::path copy = folder.root / "VantrelEngine" / "index.html";

    explicit CommitWorld(const std::string& page) { reset(page, page); }

    // Puts the world back to index_page and copy_page, everything else as new.
    void reset(const std::string& index_page, const std::string& copy_page) const {
        fs::remove_all(folder.root);
        fs::create_directories(folder.chronology);
        write_test_file(folder.index, index_page);
        write_test_file(copy, copy_page);
        write_test_file(folder.root / "VantrelEngine" / "context.txt", "The world contract.\n");
    }

    std::map<std::string, std::string> snapshot() const { return folder_snapshot(folder.root); }
};

TEST(SlugifyCommitSource, KeepsAsciiLettersAndDigitsAndMakesEveryOtherCharacterOneHyphen) {
    struct Row {
        const char* source;
        const char* slug;
    };
    const Row rows[] = {
        {"inference", "inference"},
        {"engine-reset", "engine-reset"},
        {"reconcile-engine-view", "reconcile-engine-view"},
        {"Turn 42!", "Turn-42-"},            // case kept, space and "!" become hyphens
        {"\xC3\x89lan", "-lan"},             // "É", two bytes, leads with a hyphen
        {"\xE6\x97\xA5\xE6\x9C\xAC", "--"},  // two characters of three bytes
        {"\xF0\x9F\x8C\x8A", "-"},           // one character of four bytes
        {"a__b..", "a--b--"},                // nothing collapsed or trimmed
        {"bad\xFF"
         "byte",
         "bad-byte"},  // an ill-formed byte counts as one character
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(slugify_commit_source(row.source), row.slug);
    }
}

TEST(SnapshotStem, JoinsTheUtcTimeToTheMicrosecondTheUuidWithoutHyphensAndTheSlug) {
    using namespace std::chrono;
    const auto at = [](int y, unsigned m, unsigned d, int h, int min, int s, long long ns) {
        return UtcTime(sys_days(year{y} / month{m} / day{d}) + hours(h) + minutes(min) + seconds(s) +
                       nanoseconds(ns));
    };
    const std::string uuid = "0f1e2d3c-4b5a-4697-8877-665544332211";
    struct Row {
        const char* name;
        UtcTime time;
        const char* source;
        const char* stem;
    };
    const Row rows[] = {
        {"microseconds", at(2026, 12, 14, 22, 2, 38, 26'490'000), "inference",
         "2026-12-14T22-02-38.026490Z_0f1e2d3c4b5a46978877665544332211_inference"},
        {"finer parts dropped, not rounded", at(2026, 1, 2, 3, 4, 5, 999'999'999), "engine-reset",
         "2026-01-02T03-04-05.999999Z_0f1e2d3c4b5a46978877665544332211_engine-reset"},
        {"a whole second keeps its six digits", at(2027, 7, 1, 0, 0, 0, 0), "reconcile-engine-view",
         "2027-07-01T00-00-00.000000Z_0f1e2d3c4b5a46978877665544332211_reconcile-engine-view"},
        {"an empty source ends the stem in _", at(2026, 12, 14, 22, 2, 38, 1'000), "",
         "2026-12-14T22-02-38.000001Z_0f1e2d3c4b5a46978877665544332211_"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(snapshot_stem(row.time, uuid, row.source), row.stem);
    }
}

// The stem of the snapshots in the chronology folder of an armed commit.
struct CommitSnapshots {
    std::string stem;
    std::string before;
    std::string after;
};

CommitSnapshots armed_snapshots(const WorldFolder& folder) {
    const auto names = entry_names(folder.chronology);
    EXPECT_EQ(names.size(), 2u) << "the chronology holds exactly the two snapshots";
    CommitSnapshots found;
    for (const std::string& name : names) {
        if (name.ends_with("_before_index.html")) {
            found.stem = name.substr(0, name.size() - 18);
            found.before = read_test_file(folder.chronology / name);
        } else if (name.ends_with("_after_index.html")) {
            found.after = read_test_file(folder.chronology / name);
        }
    }
    EXPECT_TRUE(names.count(found.stem + "_after_index.html")) << "both snapshots share one stem";
    return found;
}

TEST(WorldCommit, WritesBothSnapshotsAndThePageAndTheFinishErasesTheSnapshots) {
    const std::string world = read_fixture("world_v2_base.html");
    const std::string next = read_fixture("turn_current.html");
    const std::string legacy = read_fixture("legacy_running_world.html");
    struct Row {
        const char* name;
        bool generated;
        std::string old_page;
        std::string page;
        const char* source;
    };
    const Row rows[] = {
        {"a generated world page", true, world, next, "inference"},
        {"a generated title page, not validated", true, world, TITLE_PAGE, "engine-reset"},
        {"a world page", false, world, next, "reconcile-engine-view"},
        {"the title page", false, world, TITLE_PAGE, "reconcile-engine-view"},
        {"a stored legacy page", false, world, legacy, "reconcile-engine-view"},
        {"an unusual source", true, TITLE_PAGE, world, "Turn 1!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CommitWorld w(row.old_page);
        const UtcTime started = utc_now();
        auto commit = row.generated ? commit_generated_page(w.folder, "VantrelEngine", row.page, row.source)
                                    : commit_world_page(w.folder, row.page, row.source);
        const UtcTime ended = utc_now();
        ASSERT_TRUE(commit.ok()) << error_text(commit);
        EXPECT_TRUE(commit->armed);

        const CommitSnapshots snapshots = armed_snapshots(w.folder);
        EXPECT_EQ(snapshots.before, row.old_page);
        EXPECT_EQ(snapshots.after, row.page);
        EXPECT_EQ(commit->before_snapshot, w.folder.chronology / (snapshots.stem + "_before_index.html"));
        // Time, UUID and slug: the time lies within the call.
        ASSERT_EQ(snapshots.stem.size(), 27 + 1 + 32 + 1 + slugify_commit_source(row.source).size());
        const std::string time = snapshots.stem.substr(0, 27);
        EXPECT_LE(snapshot_stem(started, "", "").substr(0, 27), time);
        EXPECT_GE(snapshot_stem(ended, "", "").substr(0, 27), time);
        EXPECT_EQ(snapshots.stem.find_first_not_of("0123456789abcdef", 28), 60u);
        EXPECT_EQ(snapshots.stem.substr(61), slugify_commit_source(row.source));

        EXPECT_EQ(read_test_file(w.folder.index), row.page);
        EXPECT_EQ(read_test_file(w.copy), row.generated ? row.page : row.old_page);

        const auto finished = finish_world_commit(std::move(commit).value());
        ASSERT_TRUE(finished.ok()) << error_text(finished);
        EXPECT_EQ(entry_names(w.folder.chronology), std::set<std::string>{});
        EXPECT_EQ(read_test_file(w.folder.index), row.page);
        EXPECT_EQ(read_test_file(w.copy), row.generated ? row.page : row.old_page);
        EXPECT_EQ(testing::hidden_entries(w.folder.root), std::vector<std::string>{});
    }
}

TEST(WorldCommit, RefusesPagesAndContractsBeforeWritingAnything) {
    const std::string world = read_fixture("world_v2_base.html");
    const std::string layered = read_fixture("legacy_field_layer_world.html");
    using Edit = std::function<void(const CommitWorld&)>;
    const Edit none = [](const CommitWorld&) {};
    struct Row {
        const char* name;
        bool generated;
        std::string program;
        std::string page;
        Edit edit;
        std::string error;
    };
    const Row rows[] = {
        {"a carried field layer", false, "", layered, none,
         "Vantrel Engine commits require the trusted field layer"},
        {"a carried field layer, generated", true, "VantrelEngine", layered, none,
         "Vantrel Engine generated commits must use the canonical version 2 world"},
        {"a legacy page is no generated world", true, "VantrelEngine",
         read_fixture("legacy_running_world.html"), none,
         "Vantrel Engine output must contain exactly one valid version 2 world root"},
        {"a scene with a caption", true, "VantrelEngine", read_fixture("static_rules_base.html"), none,
         "Vantrel Engine's graphical scene cannot contain a title or description panel"},
        {"another program", true, "OtherEngine", world, none,
         "Vantrel Engine has no secondary application folder"},
        {"a stray file in the contract folder", true, "VantrelEngine", TITLE_PAGE,
         [](const CommitWorld& w) { write_test_file(w / "VantrelEngine/notes.txt", "x"); },
         "Vantrel Engine's contract folder contains only context.txt and index.html; found notes.txt"},
        {"a contract copy with a field layer", true, "VantrelEngine", TITLE_PAGE,
         [&](const CommitWorld& w) { write_test_file(w.copy, layered); },
         "Vantrel Engine's current world requires startup reconciliation"},
        {"a current page too large", false, "", TITLE_PAGE,
         [](const CommitWorld& w) {
             write_test_file(w.folder.index, std::string(WORLD_PAGE_LIMIT + 1, ' '));
         },
         "index.html exceeds Vantrel Engine's 4 MB safety limit"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CommitWorld w(world);
        row.edit(w);
        const auto before = w.snapshot();
        auto commit = row.generated ? commit_generated_page(w.folder, row.program, row.page, "inference")
                                    : commit_world_page(w.folder, row.page, "inference");
        EXPECT_EQ(error_text(commit), row.error);
        EXPECT_EQ(w.snapshot(), before);
    }
}

// A commit leaves the contract copy holding a page the checks know; the next
// commit must still judge what the copy holds by then.
TEST(WorldCommit, JudgesAContractCopyChangedSinceTheLastCommit) {
    const std::string world = read_fixture("world_v2_base.html");
    const std::string next = read_fixture("turn_current.html");
    struct Row {
        const char* name;
        std::string copy;
        std::string error;
    };
    const Row rows[] = {
        {"the committed page under a field layer",
         fixtures::replaced(next, "</title>", "</title><style data-vantrel-field>.f{}</style>"),
         "Vantrel Engine's current world requires startup reconciliation"},
        {"the committed page cut short", next.substr(0, next.size() - 20),
         "Model output is not a complete index.html; missing </html>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CommitWorld w(world);
        auto commit = commit_generated_page(w.folder, "VantrelEngine", next, "inference");
        ASSERT_TRUE(commit.ok()) << error_text(commit);
        ASSERT_TRUE(finish_world_commit(std::move(commit).value()).ok());

        write_test_file(w.copy, row.copy);
        const auto before = w.snapshot();
        EXPECT_EQ(error_text(commit_generated_page(w.folder, "VantrelEngine", world, "inference")),
                  row.error);
        EXPECT_EQ(error_text(load_engine_contract(w.folder, "VantrelEngine")), row.error);
        EXPECT_EQ(w.snapshot(), before);
    }
}

// A commit as the tests below run it: generated or not, of page, on w.
Result<WorldCommit> run_commit(const CommitWorld& w, bool generated, const std::string& page) {
    return generated ? commit_generated_page(w.folder, "VantrelEngine", page, "inference")
                     : commit_world_page(w.folder, page, "inference");
}

// Calls whose failure the commit reports as the call's own error.
bool is_mutating_call(FileCall call) {
    return call == FileCall::Write || call == FileCall::Fsync || call == FileCall::Rename ||
           call == FileCall::Close || call == FileCall::MakeFolder || call == FileCall::Remove;
}

// Whether the call is one of the gate's reads of the compatibility record
// after its first: each read the gate makes fails it the same way, so the
// fault runs fail only the first.
bool repeats_a_gate_read(const std::vector<FileCallRecord>& calls, std::size_t index, const StateGate& gate) {
    const auto on_record = [&](std::size_t i) { return calls[i].path == gate.metadata_path.string(); };
    return index > 0 && on_record(index) && on_record(index - 1);
}

// Every call of a commit failed in turn (a gate by its first read), one fault
// per run, on the real file system: each run must end with the world folder as it was (both pages byte
// for byte, no snapshot, no temporary file) and the failed call's own error.
TEST(WorldCommit, EachFailedCallLeavesBothPagesAsTheyWereAndNoSnapshot) {
    const std::string old_page = read_fixture("world_v2_base.html");
    const std::string new_page = read_fixture("turn_current.html");
    struct Scenario {
        const char* name;
        bool generated;
        bool chronology_missing;  // so that the commit creates the folder again
    };
    const Scenario scenarios[] = {
        {"a generated commit, the chronology folder made again", true, true},
        {"a commit of the world page", false, false},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        CommitWorld w(old_page);
        const auto prepare = [&] {
            w.reset(old_page, old_page);
            if (scenario.chronology_missing) fs::remove(w.folder.chronology);
        };
        prepare();
        auto before = w.snapshot();
        const auto calls = testing::recorded_calls([&] {
            auto commit = run_commit(w, scenario.generated, new_page);
            if (commit.ok()) commit->armed = false;  // this run only records the calls
            return commit;
        });
        ASSERT_LT(testing::first_call_of(calls, FileCall::Rename), calls.size());
        if (scenario.chronology_missing) {
            ASSERT_LT(testing::first_call_of(calls, FileCall::MakeFolder), calls.size());
            before.erase("chronology");  // made again, and left there empty
        }

        for (const testing::SingleFault& each : testing::each_call_failing(calls)) {
            if (repeats_a_gate_read(calls, each.index, w.gate)) continue;
            SCOPED_TRACE(each.trace);
            prepare();
            const auto commit = testing::run_with_fault(
                each.fault, [&] { return run_commit(w, scenario.generated, new_page); });
            ASSERT_FALSE(commit.ok());
            const std::string text = error_text(commit);
            EXPECT_EQ(text.find("rollback also failed"), std::string::npos) << text;
            if (is_mutating_call(each.call.call)) {
                EXPECT_TRUE(is_file_error(commit.error(), std::errc::io_error)) << text;
            }
            auto after = w.snapshot();
            if (scenario.chronology_missing && after.count("chronology") &&
                entry_names(w.folder.chronology).empty())
                after.erase("chronology");
            EXPECT_EQ(after, before);
        }
    }
}

// A failure that lasts (a full disk, a read-only remount, a refusing gate)
// before index.html is replaced: the rollback has nothing to put back, so it
// writes nothing, and the answer names the one failure that happened, never
// a rollback that failed only because it wrote again on the same full disk.
TEST(WorldCommit, AFailureThatLastsBeforeTheIndexIsReplacedNamesOnlyItself) {
    const std::string old_page = read_fixture("world_v2_base.html");
    const std::string new_page = read_fixture("turn_current.html");
    CommitWorld w(old_page);
    const auto prepare = [&] { w.reset(old_page, old_page); };
    const auto before = w.snapshot();
    const auto calls = testing::recorded_calls([&] {
        auto commit = run_commit(w, true, new_page);
        if (commit.ok()) commit->armed = false;
        return commit;
    });
    // The plan that fails the first call of kind on a path containing part,
    // and every call of that kind after it.
    const auto lasting = [&](FileCall kind, std::string_view part, int error) {
        std::uint64_t nth = 0;
        for (const FileCallRecord& call : calls) {
            if (call.call != kind) continue;
            ++nth;
            if (call.path.find(part) != std::string::npos) return FileFault{kind, nth, error, true};
        }
        ADD_FAILURE() << "no " << file_call_name(kind) << " on " << part;
        return FileFault{kind, 0, error, true};
    };
    struct Row {
        const char* name;
        FileFault fault;
        std::string error;  // the end of the answer
    };
    const Row rows[] = {
        {"the disk full from the before snapshot on", lasting(FileCall::Write, "_before_index.html", ENOSPC),
         "No space left on device"},
        {"the disk full from the after snapshot on", lasting(FileCall::Write, "_after_index.html", ENOSPC),
         "No space left on device"},
        {"the disk full from index.html's own write on", lasting(FileCall::Write, "/.index.html.", ENOSPC),
         "No space left on device"},
        {"read-only from the first new file on", lasting(FileCall::Open, "_before_index.html", EROFS),
         "Read-only file system"},
        {"read-only from index.html's rename on", lasting(FileCall::Rename, "/World/index.html", EROFS),
         "Read-only file system"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prepare();
        Result<WorldCommit> commit = AppError::message("not run");
        {
            ScopedFileFaults faults({row.fault});
            commit = run_commit(w, true, new_page);
        }
        const std::string text = error_text(commit);
        EXPECT_TRUE(text.ends_with(row.error)) << text;
        EXPECT_EQ(text.find("rollback also failed"), std::string::npos) << text;
        EXPECT_EQ(w.snapshot(), before);
    }

    // A gate that refuses the very first write: its sentence alone.
    prepare();
    const WorldFolder refusing = w.refusing();
    const std::string refused = error_text(commit_world_page(refusing, new_page, "inference"));
    EXPECT_TRUE(refused.starts_with("Vantrel Engine opened local state read-only")) << refused;
    EXPECT_EQ(refused.find("rollback also failed"), std::string::npos) << refused;
    EXPECT_EQ(w.snapshot(), before);
}

// The first failure is the commit's first replacement (the before snapshot),
// then its last (the program's copy), whose rollback also restores the copy;
// the second is each call of the rollback that follows (a gate by its first
// read). The answer joins both texts, and the disposal of the still-armed
// record, which tries the rollback once more, leaves the world as it was.
TEST(WorldCommit, ASecondFaultDuringTheRollbackJoinsBothTextsAndTheDisposalRestoresTheWorld) {
    const std::string old_page = read_fixture("world_v2_base.html");
    const std::string new_page = read_fixture("turn_current.html");
    CommitWorld w(old_page);
    const auto prepare = [&] { w.reset(old_page, old_page); };
    const auto before = w.snapshot();
    const auto commit_calls = testing::recorded_calls([&] {
        auto commit = run_commit(w, true, new_page);
        if (commit.ok()) commit->armed = false;
        return commit;
    });

    int joined = 0;
    for (const std::uint64_t rename : {1, 4}) {
        const FileFault first{FileCall::Rename, rename, EIO};
        // The target of this replacement decides the joining text.
        const std::size_t at = static_cast<std::size_t>(
            std::find_if(commit_calls.begin(), commit_calls.end(),
                         [&, seen = std::uint64_t{0}](const FileCallRecord& call) mutable {
                             return call.call == FileCall::Rename && ++seen == rename;
                         }) -
            commit_calls.begin());
        ASSERT_LT(at, commit_calls.size());
        const bool program_write = commit_calls[at].path == w.copy.string();
        EXPECT_EQ(program_write, rename == 4) << "the copy is replaced last";
        SCOPED_TRACE(std::string("first fault: rename of ") + commit_calls[at].path);

        // The first error's text names the target, not its temporary file;
        // a snapshot's stem differs from run to run.
        const fs::path target = commit_calls[at].path;
        const std::string target_end =
            target.parent_path() == w.folder.chronology
                ? target.string().substr(target.string().rfind('_', target.string().size() - 12))
                : target.string();
        const std::string first_end =
            target_end + ": Input/output error" + (program_write ? PROGRAM_ROLLBACK : INDEX_ROLLBACK);

        prepare();
        std::vector<FileCallRecord> faulted_calls;
        {
            ScopedFileFaults faults({first});
            EXPECT_FALSE(run_commit(w, true, new_page).ok());
            faulted_calls = faults.log();
        }
        // After the failed rename, the failed write removes its own temporary
        // file; every later call belongs to the rollback, which puts back only
        // what the commit replaced.
        const std::size_t rollback_from = at + 2;
        ASSERT_EQ(faulted_calls[at + 1].call, FileCall::Remove);
        for (std::size_t second_at = rollback_from; second_at < faulted_calls.size(); ++second_at) {
            if (repeats_a_gate_read(faulted_calls, second_at, w.gate)) continue;
            const FileCall kind = faulted_calls[second_at].call;
            const auto nth = static_cast<std::uint64_t>(std::count_if(
                faulted_calls.begin(), faulted_calls.begin() + static_cast<std::ptrdiff_t>(second_at) + 1,
                [&](const FileCallRecord& call) { return call.call == kind; }));
            SCOPED_TRACE("second fault: " + std::string(file_call_name(kind)) + " #" + std::to_string(nth) +
                         " on " + faulted_calls[second_at].path);
            prepare();
            Result<WorldCommit> commit = AppError::message("not run");
            {
                ScopedFileFaults faults({first, {kind, nth, EIO}});
                commit = run_commit(w, true, new_page);
                EXPECT_EQ(faults.fired(), 2u);
            }
            ASSERT_FALSE(commit.ok());
            EXPECT_TRUE(commit.error().is(AppError::Kind::LocalState));
            const std::string text = error_text(commit);
            const auto joint = text.find(first_end);
            ASSERT_NE(joint, std::string::npos) << text;
            EXPECT_TRUE(text.starts_with("filesystem error: could not replace ")) << text;
            EXPECT_GT(text.size(), joint + first_end.size()) << "the rollback's own error follows";
            EXPECT_EQ(w.snapshot(), before);
            ++joined;
        }
    }
    EXPECT_GT(joined, 0);
}

// A folder of the state swapped for a link to a folder outside it while a
// turn's commit runs (between two of its calls): nothing may be written,
// renamed or removed through the link. Each write and removal opens its
// folder afresh, name by name, so a swap before an opening is refused with
// the sentence that link gets at start-up and the commit rolls back what it
// can reach; a swap after an opening changes nothing, since the open folder
// is the real one. The swap comes just before the chosen opening of the
// folder, in a commit followed by its finish.
TEST(WorldCommit, AFolderSwappedForALinkDuringACommitIsNeverWrittenThrough) {
    const std::string old_page = read_fixture("world_v2_base.html");
    const std::string new_page = read_fixture("turn_current.html");
    const std::string links = "Symbolic links are not allowed inside Vantrel Engine";
    const std::string state_link = testing::read_only_stop_text("the state folder is a symbolic link");
    const std::string world_link = testing::read_only_stop_text("the world folder is a symbolic link");
    enum Swapped { Chronology, World, StateFolder };
    struct Row {
        const char* name;
        Swapped swapped;
        std::uint64_t opening;  // which opening of that folder the swap precedes
        std::string error;      // empty: the commit is final
        std::size_t stranded;   // snapshots left in the real chronology folder
    };
    const Row rows[] = {
        {"chronology, before the before snapshot", Chronology, 1, links, 0},
        {"chronology, between the two snapshots", Chronology, 2, links + INDEX_ROLLBACK + links, 1},
        {"chronology, before the finish removes the snapshots", Chronology, 3,
         links + PRIVACY_ROLLBACK + links, 2},
        {"chronology, between the two removals", Chronology, 4, links + PRIVACY_ROLLBACK + links, 1},
        {"chronology, when the finish bounds the folder", Chronology, 5, "", 0},
        {"the world folder, before the first write", World, 1, world_link, 0},
        {"the world folder, before index.html is replaced", World, 3,
         world_link + INDEX_ROLLBACK + world_link, 2},
        {"the state folder, before the first write", StateFolder, 1, state_link, 0},
    };
    testing::TempFolder outside(testing::memory_folder());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CommitWorld w(old_page);
        const fs::path folder = row.swapped == Chronology ? w.folder.chronology
                                : row.swapped == World    ? w.folder.root
                                                          : w.state_dir;
        const auto commit_and_finish = [&]() -> Result<void> {
            TRY(WorldCommit commit, commit_generated_page(w.folder, "VantrelEngine", new_page, "inference"));
            return finish_world_commit(std::move(commit));
        };
        const auto calls = testing::recorded_calls(commit_and_finish);
        w.reset(old_page, old_page);
        const auto before = w.snapshot();
        const auto swap = [&] { testing::swap_for_link(folder, outside.path()); };
        const auto fault =
            testing::action_before_call_on(calls, FileCall::Open, folder.string(), row.opening, swap);
        ASSERT_TRUE(fault) << "no such opening of " << folder;

        const auto finished = testing::run_with_fault(*fault, commit_and_finish);
        EXPECT_EQ(error_text(finished), row.error);
        EXPECT_TRUE(fs::is_empty(outside.path())) << "something was written through the link";

        // The folder back in its place: the world is as it was, but for the
        // snapshots the rollback could not reach through the link.
        testing::swap_back(folder);
        auto after = w.snapshot();
        std::size_t stranded = 0;
        for (auto entry = after.begin(); entry != after.end();) {
            const bool snapshot =
                entry->first.starts_with("chronology/") && entry->first.ends_with("index.html");
            stranded += snapshot ? 1 : 0;
            entry = snapshot ? after.erase(entry) : std::next(entry);
        }
        EXPECT_EQ(stranded, row.stranded);
        if (row.error.empty()) {
            EXPECT_EQ(read_test_file(w.folder.index), new_page);
            EXPECT_EQ(read_test_file(w.copy), new_page);
        } else {
            EXPECT_EQ(after, before);
        }
    }
}

TEST(WorldCommit, RollbackAttemptsEveryStepInOrderAndReturnsTheFirstError) {
    const std::string old_page = read_fixture("world_v2_base.html");
    const std::string new_page = read_fixture("turn_current.html");
    CommitWorld w(old_page);
    auto commit = commit_generated_page(w.folder, "VantrelEngine", new_page, "inference");
    ASSERT_TRUE(commit.ok()) << error_text(commit);
    const fs::path before_snapshot = commit->before_snapshot;
    const fs::path after_snapshot = commit->after_snapshot;
    {
        // The first step, the copy's restore, fails at its rename.
        ScopedFileFaults faults({{FileCall::Rename, 1, EIO}});
        const auto rolled = roll_back_world_commit(*commit);
        ASSERT_FALSE(rolled.ok());
        EXPECT_TRUE(is_file_error(rolled.error(), std::errc::io_error));
        EXPECT_NE(error_text(rolled).find(w.copy.string()), std::string::npos) << error_text(rolled);

        std::vector<std::string> steps;  // the targets of the renames and removals, in order
        for (const FileCallRecord& call : faults.log())
            if (call.call == FileCall::Rename || call.call == FileCall::Remove) steps.push_back(call.path);
        EXPECT_EQ(steps.back(), after_snapshot.string());
        EXPECT_EQ(steps[steps.size() - 2], before_snapshot.string());
        EXPECT_EQ(steps[steps.size() - 3], w.folder.index.string());
        EXPECT_EQ(steps.front(), w.copy.string());
    }
    // The later steps ran all the same; the record stays armed.
    EXPECT_TRUE(commit->armed);
    EXPECT_EQ(read_test_file(w.folder.index), old_page);
    EXPECT_EQ(read_test_file(w.copy), new_page);
    EXPECT_EQ(entry_names(w.folder.chronology), std::set<std::string>{});
    EXPECT_EQ(testing::hidden_entries(w.copy.parent_path()), std::vector<std::string>{});

    // Disposed of while armed, the record rolls back once more.
    commit = AppError::message("disposed");
    EXPECT_EQ(read_test_file(w.copy), old_page);
}

TEST(WorldCommit, ARecordNeitherFinishedNorRolledBackIsRolledBackWhenDisposedOf) {
    const std::string old_page = read_fixture("world_v2_base.html");
    const std::string new_page = read_fixture("turn_current.html");
    struct Row {
        const char* name;
        std::function<void(WorldCommit&&)> dispose;
    };
    const Row rows[] = {
        {"goes out of scope", [](WorldCommit&& commit) { WorldCommit gone = std::move(commit); }},
        {"dropped", [](WorldCommit&& commit) { drop_world_commit(commit); }},
        {"replaced by another record",
         [](WorldCommit&& commit) {
             WorldCommit held = std::move(commit);
             held = WorldCommit();
             EXPECT_FALSE(held.armed);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CommitWorld w(old_page);
        const auto before = w.snapshot();
        {
            auto commit = commit_generated_page(w.folder, "VantrelEngine", new_page, "inference");
            ASSERT_TRUE(commit.ok()) << error_text(commit);
            WorldCommit moved = std::move(commit).value();
            EXPECT_TRUE(moved.armed);
            // The moved-from record is disarmed: the commit stands until its owner goes.
            commit = AppError::message("moved");
            EXPECT_EQ(read_test_file(w.folder.index), new_page);
            row.dispose(std::move(moved));
            EXPECT_EQ(w.snapshot(), before);
        }
        EXPECT_EQ(w.snapshot(), before);
    }
}

TEST(FinishWorldCommit, AFailedSnapshotRemovalRollsTheCommitBack) {
    const std::string old_page = read_fixture("world_v2_base.html");
    const std::string new_page = read_fixture("turn_current.html");
    struct Row {
        const char* name;
        FileFault fault;
        bool before_fails;  // which removal's error is returned
        bool rollback_fails;
    };
    const Row rows[] = {
        {"the before snapshot", {FileCall::Remove, 1, EIO}, true, false},
        {"the after snapshot", {FileCall::Remove, 2, EIO}, false, false},
        {"every removal", {FileCall::Remove, 1, EIO, true}, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CommitWorld w(old_page);
        auto commit = commit_generated_page(w.folder, "VantrelEngine", new_page, "inference");
        ASSERT_TRUE(commit.ok()) << error_text(commit);
        const fs::path failing = row.before_fails ? commit->before_snapshot : commit->after_snapshot;
        Result<void> finished = success();
        {
            ScopedFileFaults faults({row.fault});
            finished = finish_world_commit(std::move(commit).value());
        }
        ASSERT_FALSE(finished.ok());
        const std::string removal =
            "filesystem error: could not remove " + failing.string() + ": Input/output error";
        if (row.rollback_fails) {
            // Both pages are back; the snapshots could not be removed.
            EXPECT_EQ(error_text(finished), removal + PRIVACY_ROLLBACK + removal);
            EXPECT_EQ(entry_names(w.folder.chronology).size(), 2u);
        } else {
            EXPECT_TRUE(is_file_error(finished.error(), std::errc::io_error));
            EXPECT_EQ(error_text(finished), removal);
            EXPECT_EQ(entry_names(w.folder.chronology), std::set<std::string>{});
        }
        EXPECT_EQ(read_test_file(w.folder.index), old_page);
        EXPECT_EQ(read_test_file(w.copy), old_page);
        EXPECT_EQ(testing::hidden_entries(w.folder.root), std::vector<std::string>{});
    }
}

TEST(FinishWorldCommit, AMissingSnapshotIsFineAndAGateRefusalStopsAtOnce) {
    const std::string old_page = read_fixture("world_v2_base.html");
    const std::string new_page = read_fixture("turn_current.html");
    {
        CommitWorld w(old_page);
        auto commit = commit_generated_page(w.folder, "VantrelEngine", new_page, "inference");
        ASSERT_TRUE(commit.ok()) << error_text(commit);
        fs::remove(commit->after_snapshot);
        EXPECT_EQ(error_text(finish_world_commit(std::move(commit).value())), "");
        EXPECT_EQ(read_test_file(w.folder.index), new_page);
        EXPECT_EQ(entry_names(w.folder.chronology), std::set<std::string>{});
    }
    {
        // A newer build took the state over: nothing more is written or
        // removed, not even by the rollback of the still-armed record.
        CommitWorld w(old_page);
        auto commit = commit_generated_page(w.folder, "VantrelEngine", new_page, "inference");
        ASSERT_TRUE(commit.ok()) << error_text(commit);
        write_test_file(w.gate.metadata_path, testing::newer_build_state_record());
        const auto before = w.snapshot();
        const auto finished = finish_world_commit(std::move(commit).value());
        EXPECT_TRUE(finished.ok() ? false : finished.error().is(AppError::Kind::LocalState));
        EXPECT_NE(error_text(finished).find("read-only"), std::string::npos) << error_text(finished);
        EXPECT_EQ(w.snapshot(), before);
    }
}

TEST(FinishWorldCommit, KeepsTheChronologyWithinItsBoundsByRemovingWholeGroupsOldestFirst) {
    const std::string page = read_fixture("world_v2_base.html");
    struct Leftover {
        std::string name;
        int age;                 // in hours: the larger, the older
        std::uint64_t size = 1;  // a sparse file when large
    };
    // n leftover snapshot pairs "p000".."p{n-1}", the first the oldest.
    const auto pairs = [](int n) {
        std::vector<Leftover> files;
        for (int i = 0; i < n; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "p%03d", i);
            files.push_back({std::string(key) + "_before_index.html", 1000 - i});
            files.push_back({std::string(key) + "_after_index.html", 1000 - i});
        }
        return files;
    };
    const auto with = [](std::vector<Leftover> files, std::vector<Leftover> more) {
        files.insert(files.end(), more.begin(), more.end());
        return files;
    };
    constexpr std::uint64_t MIB = 1024 * 1024;
    struct Row {
        const char* name;
        std::vector<Leftover> leftovers;
        std::set<std::string> removed;
    };
    const Row rows[] = {
        {"400 files: nothing removed", pairs(200), {}},
        {"401 files: the oldest file goes", with(pairs(200), {{"old.txt", 5000}}), {"old.txt"}},
        {"401 files: a pair goes whole",
         with(pairs(200), {{"new.txt", 1}}),
         {"p000_before_index.html", "p000_after_index.html"}},
        {"the same time: the smaller key goes first", with(pairs(200), {{"a.txt", 1000}}), {"a.txt"}},
        {"a pair's oldest file dates the pair",
         with(pairs(200), {{"p199_before_index.html", 9000}, {"zz.txt", 8000}}),
         {"p199_before_index.html", "p199_after_index.html"}},
        {"names that are not UTF-8 share the empty key",
         with(pairs(199), {{"\xFF"
                            "a",
                            3000},
                           {"\xFE"
                            "b",
                            1},
                           {"c.txt", 2000}}),
         {"\xFF"
          "a",
          "\xFE"
          "b"}},
        {"more than 256 MiB: oldest first until the bytes fit",
         {{"a.txt", 30, 10}, {"b.bin", 20, 256 * MIB}, {"c.txt", 10, 10}},
         {"a.txt", "b.bin"}},
        {"exactly 256 MiB: nothing removed",
         {{"a.txt", 30, 10}, {"b.bin", 20, 256 * MIB - 20}, {"c.txt", 10, 10}},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CommitWorld w(page);
        const auto now = fs::file_time_type::clock::now();
        std::set<std::string> expected;
        for (const Leftover& file : row.leftovers) {
            const fs::path path = w.folder.chronology / file.name;
            write_test_file(path, "x");
            if (file.size != 1) fs::resize_file(path, file.size);
            fs::last_write_time(path, now - std::chrono::hours(file.age));
            if (!row.removed.count(file.name)) expected.insert(file.name);
        }
        // Folders and links are neither counted nor removed.
        fs::create_directory(w.folder.chronology / "folder_before_index.html");
        fs::create_symlink("p000_before_index.html", w.folder.chronology / "link_before_index.html");
        expected.insert({"folder_before_index.html", "link_before_index.html"});

        auto commit = commit_generated_page(w.folder, "VantrelEngine", page, "inference");
        ASSERT_TRUE(commit.ok()) << error_text(commit);
        ASSERT_TRUE(finish_world_commit(std::move(commit).value()).ok());
        EXPECT_EQ(entry_names(w.folder.chronology), expected);
    }
}

TEST(FinishWorldCommit, FailuresWhileBoundingTheChronologyNeverFailTheFinish) {
    const std::string old_page = read_fixture("world_v2_base.html");
    const std::string new_page = read_fixture("turn_current.html");
    for (const FileFault& fault : {FileFault{FileCall::List, 1, EIO}, FileFault{FileCall::Remove, 3, EIO}}) {
        SCOPED_TRACE(file_call_name(fault.call));
        CommitWorld w(old_page);
        for (int i = 0; i < 401; ++i) write_test_file(w.folder.chronology / std::to_string(i), "x");
        auto commit = commit_generated_page(w.folder, "VantrelEngine", new_page, "inference");
        ASSERT_TRUE(commit.ok()) << error_text(commit);
        ScopedFileFaults faults({fault});
        EXPECT_EQ(error_text(finish_world_commit(std::move(commit).value())), "");
        EXPECT_EQ(faults.fired(), 1u);
        EXPECT_EQ(read_test_file(w.folder.index), new_page);
        EXPECT_EQ(entry_names(w.folder.chronology).size(), 401u);
    }
}

TEST(SnapshotGroup, KeysOldestTimesAndSaturatingSizes) {
    struct KeyRow {
        const char* name;
        const char* key;
    };
    const KeyRow keys[] = {
        {"2026-12-14T22-02-38.026490Z_0f1e_inference_before_index.html",
         "2026-12-14T22-02-38.026490Z_0f1e_inference"},
        {"2026-12-14T22-02-38.026490Z_0f1e_inference_after_index.html",
         "2026-12-14T22-02-38.026490Z_0f1e_inference"},
        {"_before_index.html", ""},
        {"notes.txt", "notes.txt"},
        {"x_before_index.html.bak", "x_before_index.html.bak"},
        {"\xFF_before_index.html", ""},
    };
    for (const KeyRow& row : keys) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(snapshot_group_key(row.name), row.key);
    }

    const UtcTime t0{};
    const auto at = [&](int seconds) { return t0 + std::chrono::seconds(seconds); };
    const SnapshotGroup group =
        snapshot_group("k", {{"a", at(5), UINT64_MAX - 1}, {"b", at(3), 1}, {"c", at(4), 7}});
    EXPECT_EQ(group.oldest, at(3));
    EXPECT_EQ(group.bytes, UINT64_MAX);

    const auto groups = group_chronology_files({{"b_after_index.html", at(9), 1},
                                                {"c.txt", at(2), 1},
                                                {"b_before_index.html", at(2), 1},
                                                {"a.txt", at(4), 1}});
    std::vector<std::string> order;
    for (const SnapshotGroup& each : groups)
        order.push_back(each.key + ":" + std::to_string(each.files.size()));
    EXPECT_EQ(order, (std::vector<std::string>{"b:2", "c.txt:1", "a.txt:1"}));
}

TEST(PurgeChronology, RemovesOnlyRegularFilesWithTheExtensionHtmlInAnyCase) {
    CommitWorld w(TITLE_PAGE);
    const fs::path& chronology = w.folder.chronology;
    for (const char* name : {"Page.HTML", "x_before_index.html", "y.hTmL", "notes.txt", ".html", "page.htm",
                             "page.html.tmp", ".x_after_index.html.0f1e.tmp"})
        write_test_file(chronology / name, "x");
    fs::create_directory(chronology / "folder.html");
    fs::create_symlink("notes.txt", chronology / "link.html");
    fs::create_symlink("/nowhere", chronology / "dangling.html");

    const auto purged = purge_chronology(w.folder);
    ASSERT_TRUE(purged.ok()) << error_text(purged);
    EXPECT_EQ(*purged, 3u);
    EXPECT_EQ(entry_names(chronology), (std::set<std::string>{"notes.txt", ".html", "page.htm",
                                                              "page.html.tmp", ".x_after_index.html.0f1e.tmp",
                                                              "folder.html", "link.html", "dangling.html"}));
    EXPECT_EQ(purge_chronology(w.folder).ok() ? *purge_chronology(w.folder) : 99u, 0u);
}

TEST(PurgeChronology, StopsAtTheFirstFailureAndKeepsWhatItRemoved) {
    struct Row {
        const char* name;
        std::function<void(const CommitWorld&)> edit;
        std::vector<FileFault> faults;
        std::string error;  // "{chronology}" stands for the folder's path
        std::size_t left;   // of the two html files
    };
    const Row rows[] = {
        {"the listing fails",
         [](const CommitWorld&) {},
         {{FileCall::List, 1, EIO}},
         "filesystem error: could not list the folder {chronology}: Input/output error",
         2},
        {"a link in place of the folder is refused, not followed",
         [](const CommitWorld& w) {
             fs::rename(w.folder.chronology, w / "elsewhere");
             fs::create_symlink(w / "elsewhere", w.folder.chronology);
         },
         {},
         "Symbolic links are not allowed inside Vantrel Engine",
         2},
        {"the second entry's metadata cannot be read",
         [](const CommitWorld&) {},
         {{FileCall::Stat, 2, EIO, false, "/chronology/"}},
         "filesystem error: could not read the metadata of {entry}: Input/output error",
         1},
        {"the gate refuses",
         [](const CommitWorld& w) {
             write_test_file(w.gate.metadata_path, testing::newer_build_state_record());
         },
         {},
         "",
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CommitWorld w(TITLE_PAGE);
        write_test_file(w.folder.chronology / "a.html", "x");
        write_test_file(w.folder.chronology / "b.html", "x");
        row.edit(w);
        Result<std::uint64_t> purged = 0u;
        std::vector<FileCallRecord> calls;
        {
            ScopedFileFaults faults(row.faults);
            purged = purge_chronology(w.folder);
            calls = faults.log();
        }
        ASSERT_FALSE(purged.ok());
        std::string expected = row.error;
        if (const auto at = expected.find("{chronology}"); at != std::string::npos)
            expected.replace(at, 12, w.folder.chronology.string());
        if (const auto at = expected.find("{entry}"); at != std::string::npos) {
            std::string entry;
            for (const FileCallRecord& call : calls)
                if (call.call == FileCall::Stat && call.path.find("/chronology/") != std::string::npos)
                    entry = call.path;
            expected.replace(at, 7, entry);
        }
        if (row.error.empty())
            EXPECT_NE(error_text(purged).find("read-only"), std::string::npos) << error_text(purged);
        else
            EXPECT_EQ(error_text(purged), expected);
        // Where the two files really are; a link in place of the folder led nowhere.
        const fs::path holder = fs::is_symlink(w.folder.chronology) ? w / "elsewhere" : w.folder.chronology;
        EXPECT_EQ(entry_names(holder).size(), row.left);
    }
}

// What a lane of the kill test holds after a kill, besides the two pages:
// snapshots of the interrupted commit and temporary files of its interrupted
// write, nothing else.
void expect_only_commit_leftovers(const fs::path& world, const std::set<std::string>& pages) {
    for (const auto& entry : fs::recursive_directory_iterator(world)) {
        const std::string name = entry.path().filename().string();
        const std::string relative = fs::relative(entry.path(), world).string();
        if (entry.is_directory() || relative == "index.html" || relative == "VantrelEngine/index.html" ||
            relative == "VantrelEngine/context.txt")
            continue;
        if (name.starts_with(".") && name.ends_with(".tmp")) continue;
        ASSERT_EQ(entry.path().parent_path().filename(), "chronology") << "an unexpected entry " << relative;
        ASSERT_TRUE(name.ends_with("_before_index.html") || name.ends_with("_after_index.html")) << relative;
        ASSERT_TRUE(pages.count(read_test_file(entry.path()))) << "a torn snapshot " << relative;
    }
}

// Child processes commit two world pages in turn, each commit finished
// before the next, and are killed at random moments; 200 kills in all.
// Afterwards index.html and the program's copy must each hold the whole of
// one page, never a mixture or a truncation. The two files are written one
// after the other, so after a kill they can disagree (index.html new, the
// copy still old): the next start's reconciliation and the seed merge settle
// that, so this test does not ask them to agree. Before the next round the
// lane is cleaned as a start would clean it (purge_chronology), and the
// temporary files are removed.
//
// The children are forks of this test process running the commit code it
// holds: a separate program would need nearly all of the code base (the page
// checks) compiled once more without sanitizers, or would take a tenth of a
// second to start with them. Each is killed at a random time within two
// commits' length (measured here first) after its first commit, so the kills
// fall on every step of the next commit. Four lanes run side by side in a
// memory-backed folder, as in the kill test of the atomic write.
//
// The sanitizer builds kill 32 times instead of 200: there a forked child
// commits ten times slower than its parent (every page the sanitizer's
// bookkeeping writes is copied first), and what the kills prove, that no
// file is ever torn, does not depend on the build; the 32 kills still run the
// killed commits under the sanitizers.
TEST(WorldCommit, AProcessKilledWhileCommittingLeavesEachPageWholeOldOrWholeNew) {
    testing::TempFolder temp(testing::memory_folder());
    const std::string first_page = read_fixture("world_v2_base.html");
    const std::string second_page = read_fixture("turn_current.html");
    const std::set<std::string> pages = {first_page, second_page};
    constexpr int LANES = 4;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int ROUNDS = 8;
#else
    constexpr int ROUNDS = 50;
#endif
    std::vector<WorldFolder> worlds;
    for (int lane = 0; lane < LANES; ++lane) {
        const fs::path state_dir = temp / ("lane" + std::to_string(lane));
        const StateGate gate = testing::write_test_gate(state_dir, testing::stamped_state_record());
        worlds.push_back(testing::open_test_world(state_dir / "World", gate));
        for (const char* page : {"index.html", "VantrelEngine/index.html"})
            write_test_file(worlds.back().root / page, first_page);
        write_test_file(worlds.back().root / "VantrelEngine" / "context.txt", "The world contract.\n");
    }
    // Commits first_page, second_page, first_page... until killed.
    const auto commit_forever = [&](const WorldFolder& world) {
        return [&](int ready) {
            for (int i = 0; i < 100000; ++i) {
                auto commit = commit_generated_page(world, "VantrelEngine", i % 2 ? second_page : first_page,
                                                    "inference");
                if (!commit.ok()) return 2;
                if (!finish_world_commit(std::move(commit).value()).ok()) return 3;
                if (i == 0 && ::write(ready, "c", 1) != 1) return 4;
            }
            return 0;
        };
    };

    const auto window = testing::kill_window([&](int i) -> Result<void> {
        TRY(WorldCommit commit,
            commit_generated_page(worlds[0], "VantrelEngine", i % 2 ? first_page : second_page, "inference"));
        return finish_world_commit(std::move(commit));
    });

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int kills = 0;
    int index_new = 0;
    int disagreeing = 0;
    std::uint64_t snapshots_left = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<testing::KilledChild> children;
        for (const WorldFolder& world : worlds) {
            children.push_back(testing::fork_killed_child(commit_forever(world)));
            ASSERT_GE(children.back().pid, 0) << "cannot fork";
        }
        testing::kill_each_once_started(children, random, window);

        for (int lane = 0; lane < LANES; ++lane) {
            SCOPED_TRACE("lane " + std::to_string(lane));
            ASSERT_NO_FATAL_FAILURE(testing::expect_killed_after_start(children[lane]));
            ++kills;
            const WorldFolder& world = worlds[lane];
            const std::string index = read_test_file(world.index);
            const std::string copy = read_test_file(world.root / "VantrelEngine" / "index.html");
            ASSERT_TRUE(pages.count(index)) << "a torn index.html of " << index.size() << " bytes";
            ASSERT_TRUE(pages.count(copy)) << "a torn copy of " << copy.size() << " bytes";
            ASSERT_NO_FATAL_FAILURE(expect_only_commit_leftovers(world.root, pages));
            if (index == second_page) ++index_new;
            if (index != copy) ++disagreeing;

            const auto purged = purge_chronology(world);
            ASSERT_TRUE(purged.ok()) << error_text(purged);
            snapshots_left += *purged;
            for (const auto& entry : fs::recursive_directory_iterator(world.root))
                if (entry.path().filename().string().ends_with(".tmp")) fs::remove(entry.path());
        }
    }
    // Where the kills fell is left to chance; shown for the curious.
    std::cout << kills << " kills within " << window.count()
              << " us after a first commit: index.html holding the "
              << "second page " << index_new << ", index.html and the copy disagreeing " << disagreeing
              << ", snapshots left " << snapshots_left << '\n';
}
}  // namespace
}  // namespace vantrel
