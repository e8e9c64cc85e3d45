#include "runtime/commits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/file_faults.hpp"
#include "runtime/test_runtime.hpp"
#include "support/file_fault_runs.hpp"

namespace vantrel {
namespace {

using testing::error_text;
using testing::settings_remembering;
using testing::successor_page;
using testing::TestRuntime;
using testing::world_page;

// settings_remembering("t-1") as settings.json holds it.
const std::string NEW_SETTINGS_FILE =
    "{\n  \"schema_version\": 2,\n  \"model\": \"openai/gpt-5.6-terra\",\n  \"recent_interactions\": [\n    "
    "\"t-1\"\n"
    "  ]\n}";

// One of the two commits, run on a runtime.
struct CommitKind {
    const char* name;
    std::function<Result<void>(const EngineRuntime&)> commit;
    // The program's view after a successful commit.
    std::string committed_view;
};

std::vector<CommitKind> commit_kinds() {
    return {
        {"page with settings",
         [](const EngineRuntime& runtime) {
             return commit_page_with_settings(runtime, "VantrelEngine", successor_page(), "inference",
                                              settings_remembering("t-1"));
         },
         successor_page()},
        {"view with settings",
         [](const EngineRuntime& runtime) {
             return commit_view_with_settings(runtime, successor_page(), "reconcile-engine-view",
                                              settings_remembering("t-1"));
         },
         world_page()},
    };
}

TEST(CheckBasePageCurrent, RefusesWhenTheWorldOrTheProgramViewChanged) {
    struct Row {
        const char* name;
        const char* changed_file;  // relative to the world folder; none: nothing changed
        std::string expected;
    };
    const Row rows[] = {
        {"both still the base page", nullptr, ""},
        {"the world page changed", "index.html", std::string(WORLD_CHANGED)},
        {"the program's view changed", "VantrelEngine/index.html", std::string(WORLD_CHANGED)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestRuntime runtime;
        if (row.changed_file != nullptr)
            testing::write_test_file(runtime.world / row.changed_file, successor_page());
        const auto before = runtime.disk();
        EXPECT_EQ(error_text(check_base_page_current(*runtime, "VantrelEngine", world_page())), row.expected);
        EXPECT_EQ(runtime.disk(), before);
    }
    TestRuntime runtime;
    std::filesystem::remove(runtime.world / "VantrelEngine/context.txt");
    EXPECT_EQ(error_text(check_base_page_current(*runtime, "VantrelEngine", world_page())),
              "Vantrel Engine is missing context.txt");
}

TEST(CommitWithSettings, WritesThePageAndTheSettingsAsOneUnit) {
    for (const CommitKind& kind : commit_kinds()) {
        SCOPED_TRACE(kind.name);
        TestRuntime runtime;
        ASSERT_TRUE(kind.commit(*runtime).ok());
        EXPECT_EQ(runtime.index(), successor_page());
        EXPECT_EQ(runtime.program_view(), kind.committed_view);
        EXPECT_EQ(runtime.settings(), NEW_SETTINGS_FILE);
        EXPECT_TRUE(std::filesystem::is_empty(runtime.world / "chronology"));
    }
}

// Where the settings write of a commit's recorded calls renames its new file
// into place: the point after which settings.json holds the new settings.
std::size_t settings_rename(const std::vector<FileCallRecord>& calls) {
    return static_cast<std::size_t>(std::find_if(calls.begin(), calls.end(),
                                                 [](const FileCallRecord& call) {
                                                     return call.call == FileCall::Rename &&
                                                            call.path.ends_with("/settings.json");
                                                 }) -
                                    calls.begin());
}

// The plan that fails the settings write after its rename: the state
// folder's fsync that makes the new name durable.
FileFault settings_folder_flush(const std::vector<FileCallRecord>& calls,
                                const std::filesystem::path& state_dir) {
    const std::size_t renamed = settings_rename(calls);
    std::uint64_t nth = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].call != FileCall::Fsync) continue;
        ++nth;
        if (i > renamed && calls[i].path == state_dir.string()) break;
    }
    return FileFault{FileCall::Fsync, nth};
}

std::string folder_flush_text(const std::filesystem::path& state_dir) {
    return "filesystem error: could not flush the folder " + state_dir.string() +
           " to disk: Input/output error";
}

// Each call of a commit failed in turn leaves the disk as it was; only a
// failure in keeping the chronology folder small, after the commit is final,
// lets the commit succeed. A call of the settings write before its rename
// fails as on a full disk or a read-only folder, and so does every later such
// call on settings.json: the file was never replaced, so it is not rewritten,
// and the error names that failure alone, never a failed settings rollback.
// After the rename (the state folder's fsync) the new file is put back.
TEST(CommitWithSettings, AnyFailedCallLeavesTheDiskAsItWas) {
    const std::string no_space = std::strerror(ENOSPC);
    for (const CommitKind& kind : commit_kinds()) {
        SCOPED_TRACE(kind.name);
        TestRuntime committed;
        const auto before = committed.disk();
        const auto calls = testing::recorded_calls([&] { return kind.commit(*committed); });
        const auto after = committed.disk();
        const std::size_t renamed = settings_rename(calls);
        ASSERT_LT(renamed, calls.size());
        std::size_t settings_calls_failed = 0;
        for (const testing::SingleFault& each : testing::each_call_failing(calls)) {
            SCOPED_TRACE(each.trace);
            TestRuntime runtime;
            const auto result = testing::run_with_fault(each.fault, [&] { return kind.commit(*runtime); });
            EXPECT_EQ(runtime.disk(), result.ok() ? after : before);

            if (each.index >= renamed || each.call.path.find("settings.json") == std::string::npos) continue;
            SCOPED_TRACE("the disk keeps failing");
            ++settings_calls_failed;
            TestRuntime failing;
            ScopedFileFaults faults({testing::keeps_failing(calls, each.index, "settings.json", ENOSPC)});
            const std::string shown = error_text(kind.commit(*failing));
            EXPECT_EQ(shown.find(SETTINGS_ROLLBACK_JOINER), std::string::npos) << shown;
            EXPECT_TRUE(shown.ends_with(": " + no_space)) << shown;
            EXPECT_EQ(shown.find(no_space), shown.size() - no_space.size()) << shown;
            EXPECT_EQ(failing.disk(), before);
        }
        // The settings write's own calls were among them: its temporary file
        // is created, written, forced to disk and closed before the rename.
        EXPECT_GE(settings_calls_failed, 4u);
    }
}

// The settings write put a new file in place and then failed (flushing the
// state folder to disk): with no settings file before, the rollback removes it.
TEST(CommitWithSettings, RemovesASettingsFileThatWasNotThereBefore) {
    const auto without_settings = [](TestRuntime& runtime) {
        std::filesystem::remove(runtime.state_dir / "settings.json");
    };
    TestRuntime probed;
    without_settings(probed);
    const auto calls = testing::recorded_calls([&] { return commit_kinds()[0].commit(*probed); });

    TestRuntime runtime;
    without_settings(runtime);
    const auto before = runtime.disk();
    const auto result = testing::run_with_fault(settings_folder_flush(calls, probed.state_dir),
                                                [&] { return commit_kinds()[0].commit(*runtime); });
    EXPECT_EQ(error_text(result), folder_flush_text(runtime.state_dir));
    EXPECT_EQ(runtime.disk(), before);
}

// Every rollback text is shown by refusing chosen gate passes (each write
// and removal passes the gate, and its refusal's text is fixed). The settings
// write fails either at its gate, before anything was replaced, so only the
// pages are rolled back, or at the state folder's fsync after its rename, so
// settings.json is restored as well.
TEST(CommitWithSettings, ReportsEveryFailedRollbackTogetherWithTheFailure) {
    for (const CommitKind& kind : commit_kinds()) {
        SCOPED_TRACE(kind.name);
        const auto gate_fault = [](std::uint64_t pass) {
            return FileFault{FileCall::Open, pass, EIO, false, "state-metadata.json"};
        };
        const auto gate_passes = [](const std::vector<FileCallRecord>& calls, std::size_t end) {
            std::uint64_t passes = 0;
            for (std::size_t i = 0; i < end && i < calls.size(); ++i)
                if (calls[i].call == FileCall::Open && calls[i].path.ends_with("state-metadata.json"))
                    ++passes;
            return passes;
        };
        // The gate pass of the settings write: the one before its temporary file.
        std::uint64_t settings_write = 0;
        FileFault flush;
        {
            TestRuntime runtime;
            const auto calls = testing::recorded_calls([&] { return kind.commit(*runtime); });
            std::size_t temporary = 0;
            while (temporary < calls.size() &&
                   calls[temporary].path.find(".settings.json.") == std::string::npos)
                ++temporary;
            settings_write = gate_passes(calls, temporary);
            flush = settings_folder_flush(calls, runtime.state_dir);
        }
        // The rollbacks' passes, in their order: the settings restore (only
        // when the settings were replaced), then the pages.
        const std::uint64_t restore = settings_write + 1;
        const std::uint64_t rollback_after_restore = settings_write + 2;
        const std::uint64_t rollback_alone = settings_write + 1;
        const std::uint64_t finish = settings_write + 1;
        // After a refused finish the pages are rolled back first; the settings restore's pass is the last.
        std::uint64_t restore_after_finish = 0;
        {
            TestRuntime runtime;
            ScopedFileFaults probe({gate_fault(finish)});
            ASSERT_FALSE(kind.commit(*runtime).ok());
            restore_after_finish = gate_passes(probe.log(), probe.log().size());
        }

        enum class First { SettingsRefused, SettingsFlush, FinishRefused };
        struct Row {
            const char* name;
            First first;
            std::vector<std::uint64_t> refused_passes;  // besides the first failure's
            std::vector<const char*> joiners;           // each followed by the gate's refusal
            bool settings_stay_new;
        };
        const Row rows[] = {
            {"the settings write refused", First::SettingsRefused, {}, {}, false},
            {"the settings write refused and the page rollback",
             First::SettingsRefused,
             {rollback_alone},
             {"; index rollback also failed: "},
             false},
            {"the settings write's flush", First::SettingsFlush, {}, {}, false},
            {"the settings write's flush and the settings restore",
             First::SettingsFlush,
             {restore},
             {"; settings rollback also failed: "},
             true},
            {"the settings write's flush and the page rollback",
             First::SettingsFlush,
             {rollback_after_restore},
             {"; index rollback also failed: "},
             false},
            {"the settings write's flush and both rollbacks",
             First::SettingsFlush,
             {restore, rollback_after_restore},
             {"; settings rollback also failed: ", "; index rollback also failed: "},
             true},
            {"the finish", First::FinishRefused, {}, {}, false},
            {"the finish and the settings restore",
             First::FinishRefused,
             {restore_after_finish},
             {"; settings rollback after chronology cleanup failure also failed: "},
             true},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            TestRuntime runtime;
            const auto before = runtime.disk();
            const std::string refusal =
                "Vantrel Engine cannot write local state because its compatibility record is unavailable: "
                "filesystem error: could not open " +
                runtime.gate.metadata_path.string() + ": Input/output error";
            std::vector<FileFault> faults;
            std::string expected;
            switch (row.first) {
                case First::SettingsRefused:
                    faults.push_back(gate_fault(settings_write));
                    expected = refusal;
                    break;
                case First::SettingsFlush:
                    faults.push_back(flush);
                    expected = folder_flush_text(runtime.state_dir);
                    break;
                case First::FinishRefused:
                    faults.push_back(gate_fault(finish));
                    expected = refusal;
                    break;
            }
            for (const char* joiner : row.joiners) expected += joiner + refusal;
            for (const std::uint64_t pass : row.refused_passes) faults.push_back(gate_fault(pass));

            ScopedFileFaults armed(faults);
            const auto result = kind.commit(*runtime);
            EXPECT_EQ(armed.fired(), faults.size());
            EXPECT_EQ(error_text(result), expected);
            auto expected_disk = before;
            // A rollback that failed once is tried again when its record is disposed of.
            if (row.settings_stay_new) expected_disk["settings.json"] = "file:" + NEW_SETTINGS_FILE;
            EXPECT_EQ(runtime.disk(), expected_disk);
        }
    }
}

}  // namespace
}  // namespace vantrel
