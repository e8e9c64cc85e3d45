#include "state/diagnostics_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "platform/file_faults.hpp"
#include "support/child_process.hpp"
#include "support/file_fault_runs.hpp"
#include "support/state_records.hpp"
#include "support/temp_folder.hpp"

// Every test that opens the log runs in a child process of its own: the log's
// path and gate are fixed once per process.
namespace vantrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::bytes_or_empty;
using testing::folder_snapshot;
using testing::make_test_fifo;
using testing::memory_folder;
using testing::read_test_file;
using testing::run_in_child_process;
using testing::stamped_state_record;
using testing::TempFolder;
using testing::write_test_file;
using testing::write_test_gate;

constexpr std::uint64_t BOUND = 4'194'304;

UtcTime december_14(int hour, int minute, int second, std::int64_t nanoseconds) {
    using namespace std::chrono;
    return sys_days{year{2026} / 12 / 14} + hours{hour} + minutes{minute} + seconds{second} +
           std::chrono::nanoseconds{nanoseconds};
}

const UtcTime AT = december_14(21, 51, 39, 123'456'700);
constexpr std::string_view AT_TEXT = "2026-12-14T21:51:39.123456700+00:00";

// A state folder whose record lets this build write, the settings path the
// log is opened with, and where the log and its rotated copy are.
struct LogFolder {
    TempFolder temp{memory_folder()};
    fs::path state_dir = temp / "state-v2";
    StateGate gate = write_test_gate(state_dir, stamped_state_record());
    fs::path settings = state_dir / "settings.json";
    fs::path log = state_dir / "vantrel-diagnostics.log";
    fs::path rotated = state_dir / "vantrel-diagnostics.log.1";
};

// Logs of megabytes are made without writing every byte and judged without
// reading every byte, which keeps these tests quick under the sanitizers.
//
// A log of size bytes: a first line, then zero bytes (a hole, where the file
// system has them).
void write_sized_log(const fs::path& path, std::uint64_t size) {
    write_test_file(path, "the first line\n");
    fs::resize_file(path, size);
}

// Whether the file is a log that write_sized_log made of size bytes, whole,
// followed by exactly the bytes after.
bool holds_sized_log_then(const fs::path& path, std::uint64_t size, std::string_view after) {
    return fs::is_regular_file(path) && fs::file_size(path) == size + after.size() &&
           testing::read_test_file_part(path, 0, 15) == "the first line\n" &&
           testing::read_test_file_part(path, size, after.size() + 1) == after;
}

// Snapshots record large files by their size and both ends only.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    return folder_snapshot(folder, 65'536);
}

// The line of an event at AT.
std::string line_at(std::string_view event, const json& detail) {
    return format_diagnostic_event(DiagnosticEvent{std::string(event), detail, AT});
}

TEST(FormatDiagnosticEvent, OneCompactLineWithMembersInByteOrder) {
    struct Row {
        const char* name;
        std::string event;
        json detail;
        UtcTime at;
        std::string line;
    };
    const std::string at = "\"at\":\"" + std::string(AT_TEXT) + "\"";
    const Row rows[] = {
        {"an epoch advance",
         "turn.epoch",
         {{"epoch", 4}, {"reason", "engine-reset"}},
         AT,
         "{" + at + R"(,"epoch":4,"event":"turn.epoch","reason":"engine-reset"})" + "\n"},
        {"nested members sorted too", "e", json::parse(R"({"b": 1, "a": {"z": 0, "y": 1}})"), AT,
         R"({"a":{"y":1,"z":0},)" + at + R"(,"b":1,"event":"e"})" + "\n"},
        {"byte order: capitals, underscore, then lower case, then beyond ASCII", "e",
         json::parse(R"({"\u00e9": 3, "a": 4, "_": 2, "Z": 1, "AT": 5})"), AT,
         R"({"AT":5,"Z":1,"_":2,"a":4,)" + at + R"(,"event":"e","é":3})" + "\n"},
        {"an empty object", "settings.migrated", json::object(), AT,
         "{" + at + R"(,"event":"settings.migrated"})" + "\n"},
        {"text goes under detail", "e", "x", AT, "{" + at + R"(,"detail":"x","event":"e"})" + "\n"},
        {"null goes under detail", "e", nullptr, AT, "{" + at + R"(,"detail":null,"event":"e"})" + "\n"},
        {"a number goes under detail", "e", 1.5, AT, "{" + at + R"(,"detail":1.5,"event":"e"})" + "\n"},
        {"a boolean goes under detail", "e", true, AT, "{" + at + R"(,"detail":true,"event":"e"})" + "\n"},
        {"an array keeps its order, its objects are sorted", "e", json::parse(R"([3, 1, {"b": 1, "a": 2}])"),
         AT, "{" + at + R"(,"detail":[3,1,{"a":2,"b":1}],"event":"e"})" + "\n"},
        {"event and at replace detail members of their names",
         "turn.epoch",
         {{"event", "forged"}, {"at", "yesterday"}, {"epoch", 5}},
         AT,
         "{" + at + R"(,"epoch":5,"event":"turn.epoch"})" + "\n"},
        {"escapes only what JSON requires",
         "e",
         {{"path", "a\"b\\c/\n\t\x01\x1F\x7F\u03A9"}},
         AT,
         "{" + at + R"(,"event":"e","path":"a\"b\\c/\n\t\u0001\u001f)" + "\x7F\u03A9\"}\n"},
        {"text that is not UTF-8 gets replacement characters",
         "seed.sync_skipped\xFE",
         {{"path", "World/bad\xFFname"}, {"k\xC3", "cut \xE2\x82"}},
         AT,
         "{" + at +
             ",\"event\":\"seed.sync_skipped\uFFFD\",\"k\uFFFD\":\"cut "
             "\uFFFD\",\"path\":\"World/bad\uFFFDname\"}\n"},
        {"a whole second", "e", json::object(), december_14(21, 51, 39, 0),
         R"({"at":"2026-12-14T21:51:39+00:00","event":"e"})"
         "\n"},
        {"milliseconds", "e", json::object(), december_14(0, 0, 0, 120'000'000),
         R"({"at":"2026-12-14T00:00:00.120+00:00","event":"e"})"
         "\n"},
        {"microseconds", "e", json::object(), december_14(9, 5, 1, 123'456'000),
         R"({"at":"2026-12-14T09:05:01.123456+00:00","event":"e"})"
         "\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(format_diagnostic_event(DiagnosticEvent{row.event, row.detail, row.at}), row.line);
    }
}

TEST(DiagnosticsLog, WritesNothingBeforeItIsOpenedAndKeepsTheFirstOpening) {
    run_in_child_process([] {
        LogFolder folder;
        LogFolder other;
        const auto before = folder_snapshot(folder.temp.path());
        {
            ScopedFileFaults seen;
            log_diagnostic_event(DiagnosticEvent{"turn.epoch", {{"epoch", 1}}, AT});
            log_diagnostic_event("turn.epoch", {{"epoch", 2}});
            EXPECT_TRUE(seen.log().empty()) << "the disk was touched before the log was opened";
        }
        EXPECT_EQ(folder_snapshot(folder.temp.path()), before);

        open_diagnostics_log(folder.settings, folder.gate);
        log_diagnostic_event(
            DiagnosticEvent{"turn.epoch", {{"epoch", 3}, {"reason", "bootstrap-boundary"}}, AT});
        // A second opening, elsewhere and with a gate that refuses, changes nothing.
        open_diagnostics_log(other.settings, StateGate{other.state_dir / "missing.json", 74});
        log_diagnostic_event(DiagnosticEvent{"seed.merged", {{"written_files", 2}}, AT});
        const std::string expected = line_at("turn.epoch", {{"epoch", 3}, {"reason", "bootstrap-boundary"}}) +
                                     line_at("seed.merged", {{"written_files", 2}});
        EXPECT_EQ(read_test_file(folder.log), expected);
        EXPECT_FALSE(fs::exists(other.log));

        // The current time, in its form.
        log_diagnostic_event("turn.cancel.requested", {{"pending_turn", false}});
        const std::string log = read_test_file(folder.log);
        ASSERT_TRUE(log.starts_with(expected));
        const std::string last = log.substr(expected.size());
        const json parsed = json::parse(last);
        const std::string now = parsed.at("at").get<std::string>();
        EXPECT_EQ(last, R"({"at":")" + now +
                            R"(","event":"turn.cancel.requested","pending_turn":false})"
                            "\n");
        EXPECT_TRUE(now.size() >= 25 && now.ends_with("+00:00") && now[10] == 'T') << now;
    });
}

TEST(DiagnosticsLog, ASettingsPathWithoutAParentMeansNoLog) {
    run_in_child_process([] {
        LogFolder folder;
        open_diagnostics_log("/", folder.gate);
        ScopedFileFaults seen;
        log_diagnostic_event(DiagnosticEvent{"turn.epoch", {{"epoch", 1}}, AT});
        EXPECT_TRUE(seen.log().empty());
    });
}

TEST(DiagnosticsLog, RotatesALogLargerThanTheBoundBeforeTheAppend) {
    run_in_child_process([] {
        struct Row {
            const char* name;
            std::uint64_t size_before;
            bool rotates;
        };
        const Row rows[] = {
            {"one byte under the bound", BOUND - 1, false},
            {"exactly the bound", BOUND, false},
            {"one byte past the bound", BOUND + 1, true},
        };
        LogFolder folder;
        open_diagnostics_log(folder.settings, folder.gate);
        const std::string line = line_at("turn.output.repairing", {{"attempt", 1}});
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            write_sized_log(folder.log, row.size_before);
            write_test_file(folder.rotated, "an earlier rotated copy");
            log_diagnostic_event(DiagnosticEvent{"turn.output.repairing", {{"attempt", 1}}, AT});
            if (row.rotates) {
                EXPECT_TRUE(holds_sized_log_then(folder.rotated, row.size_before, ""))
                    << "the old log replaces the rotated copy";
                EXPECT_EQ(read_test_file(folder.log), line);
            } else {
                EXPECT_EQ(read_test_file(folder.rotated), "an earlier rotated copy");
                EXPECT_TRUE(holds_sized_log_then(folder.log, row.size_before, line))
                    << "appended without rotation";
            }
        }

        // A log of exactly the bound takes one more line, then moves aside at the next event.
        write_sized_log(folder.log, BOUND);
        log_diagnostic_event(DiagnosticEvent{"turn.output.repairing", {{"attempt", 1}}, AT});
        log_diagnostic_event(DiagnosticEvent{"seed.merged", {{"written_files", 1}}, AT});
        EXPECT_TRUE(holds_sized_log_then(folder.rotated, BOUND, line));
        EXPECT_EQ(read_test_file(folder.log), line_at("seed.merged", {{"written_files", 1}}));
        EXPECT_EQ(snapshot(folder.state_dir).size(), 3u);
    });
}

TEST(DiagnosticsLog, AGateThatRefusesStopsTheEventAndTheCallerCarriesOn) {
    run_in_child_process([] {
        struct Row {
            const char* name;
            std::function<void(const LogFolder&)> prepare;
        };
        const Row rows[] = {
            {"record deleted", [](const LogFolder& f) { fs::remove(f.gate.metadata_path); }},
            {"record of a newer build",
             [](const LogFolder& f) {
                 write_test_file(f.gate.metadata_path, testing::newer_build_state_record());
             }},
            {"record of a newer schema",
             [](const LogFolder& f) {
                 write_test_file(f.gate.metadata_path, testing::state_record_text(1, 3, 2, 74));
             }},
            {"record unreadable", [](const LogFolder& f) { write_test_file(f.gate.metadata_path, "{"); }},
            {"record replaced by a link",
             [](const LogFolder& f) {
                 fs::rename(f.gate.metadata_path, f.state_dir / "elsewhere.json");
                 fs::create_symlink(f.state_dir / "elsewhere.json", f.gate.metadata_path);
             }},
        };
        LogFolder folder;
        open_diagnostics_log(folder.settings, folder.gate);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            for (const bool large_log : {false, true}) {
                SCOPED_TRACE(large_log ? "a log past the bound" : "no log yet");
                fs::remove_all(folder.state_dir);
                write_test_gate(folder.state_dir, stamped_state_record());
                if (large_log) write_sized_log(folder.log, BOUND + 1);
                row.prepare(folder);
                const auto before = snapshot(folder.temp.path());
                const auto caller = [] {
                    log_diagnostic_event(
                        DiagnosticEvent{"world.index_reseeded", {{"reason", "missing"}}, AT});
                    return 42;
                };
                EXPECT_EQ(caller(), 42);
                EXPECT_TRUE(snapshot(folder.temp.path()) == before) << "the disk changed";
            }
        }
    });
}

// The gate is asked again before the rotation and before the append: a
// record that turns bad in between stops the event at that step.
TEST(DiagnosticsLog, TheGateIsAskedBeforeEachStepThatChangesTheDisk) {
    run_in_child_process([] {
        struct Row {
            const char* name;
            bool large_log;
            std::uint64_t failing_gate_read;  // which reading of the record fails
            bool rotated;
            bool appended;
        };
        const Row rows[] = {
            {"small log: first check", false, 1, false, false},
            {"small log: check before the append", false, 2, false, false},
            {"small log: no third check", false, 3, false, true},
            {"large log: first check", true, 1, false, false},
            {"large log: check before the rotation", true, 2, false, false},
            {"large log: check before the append", true, 3, true, false},
        };
        LogFolder folder;
        open_diagnostics_log(folder.settings, folder.gate);
        const std::string line = line_at("world.index_normalized", {{"trusted_field_rebuilt", true}});
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            fs::remove(folder.rotated);
            const std::uint64_t old_size = row.large_log ? BOUND + 1 : 15;
            write_sized_log(folder.log, old_size);
            {
                ScopedFileFaults faults({{FileCall::Open, row.failing_gate_read, EIO, false,
                                          folder.gate.metadata_path.string()}});
                log_diagnostic_event(
                    DiagnosticEvent{"world.index_normalized", {{"trusted_field_rebuilt", true}}, AT});
            }
            EXPECT_EQ(fs::exists(folder.rotated), row.rotated);
            if (row.rotated) {
                EXPECT_TRUE(holds_sized_log_then(folder.rotated, old_size, ""));
                EXPECT_FALSE(fs::exists(folder.log));
            } else {
                EXPECT_TRUE(holds_sized_log_then(folder.log, old_size, row.appended ? line : ""));
            }
        }
    });
}

TEST(DiagnosticsLog, NeverWritesThroughALinkOrIntoAFifo) {
    run_in_child_process([] {
        LogFolder folder;
        write_test_file(folder.temp / "outside.txt", "not a log");
        struct Row {
            const char* name;
            std::function<void()> prepare;
        };
        const Row rows[] = {
            {"a link to a file", [&] { fs::create_symlink(folder.temp / "outside.txt", folder.log); }},
            {"a dangling link",
             [&] { fs::create_symlink(folder.temp / "created-through-link.txt", folder.log); }},
            {"a FIFO", [&] { make_test_fifo(folder.log); }},
            {"a folder", [&] { fs::create_directory(folder.log); }},
        };
        open_diagnostics_log(folder.settings, folder.gate);
        const testing::NoBlockingGuard guard;  // a FIFO must never block the log
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            fs::remove_all(folder.log);
            row.prepare();
            const auto before = folder_snapshot(folder.temp.path());
            log_diagnostic_event(DiagnosticEvent{"turn.epoch", {{"epoch", 9}}, AT});
            EXPECT_EQ(folder_snapshot(folder.temp.path()), before);
        }
    });
}

// The state folder swapped for a link to a folder outside while an event is
// logged: before the folder is opened the event is dropped; after it, the
// line goes to the real folder. Nothing ever reaches the link's target.
TEST(DiagnosticsLog, NeverAppendsOrRotatesThroughAStateFolderSwappedForALink) {
    run_in_child_process([] {
        struct Row {
            const char* name;
            bool large_log;
            std::string swapped_before;  // the end of the path whose opening the swap precedes
            bool appended;
        };
        const Row rows[] = {
            {"before the state folder is opened", false, "/state-v2", false},
            {"before the state folder is opened, to rotate", true, "/state-v2", false},
            {"before the log is opened", false, "/state-v2/vantrel-diagnostics.log", true},
            {"before the log is opened, rotated", true, "/state-v2/vantrel-diagnostics.log", true},
        };
        LogFolder folder;
        TempFolder outside(memory_folder());
        write_sized_log(outside / "vantrel-diagnostics.log", BOUND + 1);
        write_test_gate(outside.path(), stamped_state_record());
        const auto outside_before = snapshot(outside.path());
        open_diagnostics_log(folder.settings, folder.gate);
        const std::string line = line_at("turn.epoch", {{"epoch", 9}});
        const auto log_event = [] {
            log_diagnostic_event(DiagnosticEvent{"turn.epoch", {{"epoch", 9}}, AT});
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const std::uint64_t old_size = row.large_log ? BOUND + 1 : 15;
            const auto prepare = [&] {
                fs::remove(folder.rotated);
                write_sized_log(folder.log, old_size);
            };
            prepare();
            std::vector<FileCallRecord> calls;
            {
                ScopedFileFaults probe;
                log_event();
                calls = probe.log();
            }
            prepare();
            const auto swap = [&] { testing::swap_for_link(folder.state_dir, outside.path()); };
            const auto fault =
                testing::action_before_call_on(calls, FileCall::Open, row.swapped_before, 1, swap);
            ASSERT_TRUE(fault) << "no opening of " << row.swapped_before;
            {
                ScopedFileFaults faults({*fault});
                log_event();
                EXPECT_EQ(faults.fired(), 1u);
            }
            EXPECT_TRUE(snapshot(outside.path()) == outside_before) << "the event went through the link";
            testing::swap_back(folder.state_dir);
            if (!row.appended) {
                EXPECT_FALSE(fs::exists(folder.rotated));
                EXPECT_TRUE(holds_sized_log_then(folder.log, old_size, ""));
            } else if (row.large_log) {
                EXPECT_TRUE(holds_sized_log_then(folder.rotated, old_size, ""));
                EXPECT_EQ(read_test_file(folder.log), line);
            } else {
                EXPECT_TRUE(holds_sized_log_then(folder.log, old_size, line));
            }
        }
    });
}

TEST(DiagnosticsLog, AFailingDiskUnderTheLogNeverReachesTheCaller) {
    run_in_child_process([] {
        LogFolder folder;
        open_diagnostics_log(folder.settings, folder.gate);
        const json detail = {{"path", "World/index.html"}, {"reason", "unreadable"}};
        const std::string line = line_at("seed.sync_skipped", detail);
        const std::uint64_t old_size = BOUND + 1;  // past the bound: the event rotates the log
        const auto prepare = [&] {
            fs::remove(folder.rotated);
            write_sized_log(folder.log, old_size);
        };
        const auto caller = [&] {
            log_diagnostic_event(DiagnosticEvent{"seed.sync_skipped", detail, AT});
            return std::string("the caller's result");
        };

        prepare();
        std::vector<FileCallRecord> calls;
        {
            ScopedFileFaults probe;
            EXPECT_EQ(caller(), "the caller's result");
            calls = probe.log();
        }
        ASSERT_EQ(read_test_file(folder.log), line);
        for (const testing::SingleFault& each : testing::each_call_failing(calls)) {
            SCOPED_TRACE(each.trace);
            prepare();
            EXPECT_EQ(testing::run_with_fault(each.fault, caller), "the caller's result");
            // The record is untouched; the old log is whole, in place or
            // rotated; the line is there whole or not at all.
            EXPECT_EQ(read_test_file(folder.gate.metadata_path), stamped_state_record());
            if (fs::exists(folder.rotated)) {
                EXPECT_TRUE(holds_sized_log_then(folder.rotated, old_size, ""));
                EXPECT_TRUE(bytes_or_empty(folder.log).empty() || read_test_file(folder.log) == line);
            } else {
                EXPECT_TRUE(holds_sized_log_then(folder.log, old_size, "") ||
                            holds_sized_log_then(folder.log, old_size, line));
            }
            // Nothing stays broken: the next event is written.
            fs::remove(folder.rotated);
            write_test_file(folder.log, "");
            caller();
            EXPECT_EQ(read_test_file(folder.log), line);
        }
    });
}

TEST(DiagnosticsLog, LinesFromManyThreadsNeverInterleave) {
    run_in_child_process([] {
        LogFolder folder;
        open_diagnostics_log(folder.settings, folder.gate);
        constexpr int THREADS = 4;
        constexpr int EVENTS = 25;
        // Long enough that a torn write would show.
        const std::string padding(2'000, 'p');
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] {
                for (int n = 0; n < EVENTS; ++n)
                    log_diagnostic_event("thread.event", {{"thread", t}, {"n", n}, {"padding", padding}});
            });
        for (std::thread& thread : threads) thread.join();

        const std::string log = read_test_file(folder.log);
        std::set<std::pair<int, int>> seen;
        std::size_t lines = 0;
        std::size_t start = 0;
        while (start < log.size()) {
            const std::size_t end = log.find('\n', start);
            ASSERT_NE(end, std::string::npos);
            const json parsed = json::parse(log.substr(start, end - start));
            EXPECT_EQ(parsed.at("padding"), padding);
            seen.emplace(parsed.at("thread").get<int>(), parsed.at("n").get<int>());
            ++lines;
            start = end + 1;
        }
        EXPECT_EQ(lines, static_cast<std::size_t>(THREADS * EVENTS));
        EXPECT_EQ(seen.size(), lines) << "every event once";
    });
}

}  // namespace
}  // namespace vantrel
