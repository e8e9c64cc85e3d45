#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_faults.hpp"
#include "runtime/engine_runtime.hpp"
#include "runtime/test_runtime.hpp"
#include "support/file_fault_runs.hpp"
#include "support/killed_children.hpp"
#include "support/scoped_environment.hpp"
#include "world_page/title_page.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::folder_snapshot;
using testing::read_test_file;
using testing::TempFolder;
using testing::write_test_file;

// A UUID version 4, as the atomic write puts in its temporary names.
constexpr const char* TEMPORARY_UUID = "1b4e28ba-2fa1-4d2b-883f-0016d3cca427";

// Start-up in a data folder of its own: the state root is
// {data}/Vantrel Labs/Vantrel Engine, as on a user's machine.
class RuntimeStart : public ::testing::Test {
protected:
    RuntimeStart() {
        fs::create_directories(temp / "data");
        environment.set("XDG_DATA_HOME", (temp / "data").string());
        environment.unset("VANTREL_ENGINE_STATE_DIR");
        environment.unset("VANTREL_ENGINE_HOME");
    }

    fs::path root() const { return temp / "data" / "Vantrel Labs" / "Vantrel Engine"; }
    fs::path state_dir() const { return root() / "state-v2"; }
    fs::path settings_path() const { return state_dir() / "settings.json"; }

    // A state folder as an earlier start of this build left it.
    void write_state(std::string_view record, std::string_view settings) const {
        write_test_file(state_dir() / "state-metadata.json", record);
        write_test_file(settings_path(), settings);
        write_test_file(state_dir() / "World/index.html", testing::world_page());
    }

    std::vector<std::string> set_aside_settings() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(state_dir()))
            if (entry.path().filename().string().starts_with("settings.corrupt."))
                names.push_back(read_test_file(entry.path()));
        return names;
    }

    TempFolder temp{testing::memory_folder()};
    testing::ScopedEnvironment environment;
};

TEST_F(RuntimeStart, FirstStartCreatesLocalStateAndStartsDisconnected) {
    auto started = initialize_runtime();
    ASSERT_TRUE(started.ok()) << error_text(started);
    const EngineRuntime& runtime = **started;

    EXPECT_EQ(read_test_file(state_dir() / "state-metadata.json"), testing::initial_state_record());
    EXPECT_EQ(read_test_file(state_dir() / "World/index.html"), TITLE_PAGE_HTML);
    EXPECT_TRUE(fs::is_directory(state_dir() / "World/chronology"));
    EXPECT_FALSE(fs::exists(settings_path()));

    EXPECT_EQ(runtime.settings_path, settings_path());
    EXPECT_EQ(runtime.world_folder.root, state_dir() / "World");
    EXPECT_EQ(runtime.state_gate.metadata_path, state_dir() / "state-metadata.json");
    EXPECT_FALSE(resources_are_ready(runtime));
    EXPECT_EQ(runtime.epoch.load(), 0u);
    auto& shared = const_cast<EngineRuntime&>(runtime);
    EXPECT_FALSE(shared.pending_turn.lock()->has_value());
    const auto state = shared.state.lock();
    EXPECT_EQ(state->settings, default_settings());
    EXPECT_EQ(state->settings.model, "openai/gpt-5.6-terra");
    ASSERT_TRUE(state->hard_wall.has_value());
    EXPECT_EQ(state->hard_wall->kind, "missing_credential");
    EXPECT_EQ(state->hard_wall->message, "Connect a working Vercel AI Gateway key to continue");
    EXPECT_FALSE(state->context.has_value());
    EXPECT_FALSE(state->connected);
}

TEST_F(RuntimeStart, InvalidSettingsAreSetAsideButAnUnreadableFileStopsStartUp) {
    const std::string stamped = testing::stamped_state_record();
    {
        SCOPED_TRACE("invalid JSON: moved aside, defaults written");
        write_state(stamped, "{\"model\": ");
        auto started = initialize_runtime();
        ASSERT_TRUE(started.ok()) << error_text(started);
        EXPECT_EQ(read_test_file(settings_path()), testing::TEST_SETTINGS_FILE);
        EXPECT_EQ(set_aside_settings(), std::vector<std::string>{"{\"model\": "});
        EXPECT_EQ((*started)->state.lock()->settings, default_settings());
    }
    fs::remove_all(root());
    {
        SCOPED_TRACE("a read error: start-up fails, the file stays where it is");
        write_state(stamped, testing::TEST_SETTINGS_FILE);
        // The compatibility gate's inspection opens the file first; fail only the load's open.
        std::uint64_t opens = 0;
        {
            const ScopedFileFaults probe;
            ASSERT_TRUE(initialize_runtime().ok());
            for (const FileCallRecord& call : probe.log())
                if (call.call == FileCall::Open && call.path.ends_with("state-v2/settings.json")) ++opens;
        }
        const auto before = folder_snapshot(root());
        ScopedFileFaults faults({FileFault{FileCall::Open, opens, EACCES, false, "state-v2/settings.json"}});
        const auto started = initialize_runtime();
        EXPECT_EQ(faults.fired(), 1u);
        EXPECT_EQ(error_text(started),
                  "filesystem error: could not open " + settings_path().string() + ": Permission denied");
        EXPECT_EQ(folder_snapshot(root()), before);
    }
}

TEST_F(RuntimeStart, StateOfANewerBuildStopsStartUpWithoutChangingAByte) {
    write_state(testing::newer_build_state_record(), testing::TEST_SETTINGS_FILE);
    auto expected = folder_snapshot(root());
    // The state root's lock file, empty, is taken before the record is read.
    expected["state-v2.lock"] = "file:";
    EXPECT_EQ(error_text(initialize_runtime()), testing::refused_write_text());
    EXPECT_EQ(folder_snapshot(root()), expected);
}

TEST_F(RuntimeStart, AStateRootAnotherStartHoldsStopsStartUpBeforeAnyWrite) {
    auto first = initialize_runtime();
    ASSERT_TRUE(first.ok()) << error_text(first);
    // What a second start would write if it went on: invalid settings set
    // aside with defaults written, a leftover temporary file removed.
    write_test_file(settings_path(), "{\"model\": ");
    const fs::path leftover = state_dir() / (".settings.json." + std::string(TEMPORARY_UUID) + ".tmp");
    write_test_file(leftover, "part of one");
    const auto before = folder_snapshot(root());
    EXPECT_EQ(error_text(initialize_runtime()),
              "Vantrel Engine is already running with this state folder and could not be reached");
    EXPECT_EQ(folder_snapshot(root()), before);

    // The lock lives as long as the runtime that took it.
    first->reset();
    EXPECT_TRUE(initialize_runtime().ok());
    EXPECT_FALSE(fs::exists(leftover));
}

TEST_F(RuntimeStart, StartUpRemovesTheTemporaryFilesOfInterruptedWrites) {
    write_state(testing::stamped_state_record(), testing::TEST_SETTINGS_FILE);
    std::vector<std::string> leftovers;
    for (const char* folder : {"state-v2/", "state-v2/World/", "state-v2/World/VantrelEngine/",
                               "state-v2/World/chronology/", "state-v2/World/runtime/seed-backups/"})
        leftovers.push_back(folder + std::string(".index.html.") + TEMPORARY_UUID + ".tmp");
    for (const std::string& name : leftovers) write_test_file(root() / name, "part of a write");
    auto expected = folder_snapshot(root());
    for (const std::string& name : leftovers) expected.erase(name);
    expected["state-v2.lock"] = "file:";

    ASSERT_TRUE(initialize_runtime().ok());
    EXPECT_EQ(folder_snapshot(root()), expected);
}

// A call that only looks at the disk: a kill just before it leaves what a
// kill just before the next call that may change the disk leaves.
bool only_looks(FileCall call) {
    return call == FileCall::Stat || call == FileCall::Read || call == FileCall::List ||
           call == FileCall::Canonicalize || call == FileCall::ReadLink;
}

// A first start killed (or its power lost) at any point must never lock the
// user out. An uninterrupted first start records its calls; then, for each
// of them that may change the disk, in turn, a forked child starts on a
// fresh machine and kills itself just before that call (a fork of this
// process, not a program start, keeps each run cheap, and the child finds
// the process as the recorded start did). The next start must then succeed,
// publish a valid record and reach the missing-credential wall, leaving the
// disk exactly as an uninterrupted first start does (leftover temporary
// files removed).
TEST_F(RuntimeStart, AFirstStartKilledBeforeAnyCallThatChangesTheDiskLeavesAStateTheNextStartOpens) {
    std::vector<FileCallRecord> calls;
    {
        const ScopedFileFaults probe;
        const auto first = initialize_runtime();
        ASSERT_TRUE(first.ok()) << error_text(first);
        calls = probe.log();
    }
    const auto uninterrupted = folder_snapshot(temp / "data");
    // The window where a kill used to leave a folder without its record: from
    // making state-v2 to the link that publishes the record.
    const auto made_state_dir = std::find_if(calls.begin(), calls.end(), [&](const FileCallRecord& call) {
        return call.call == FileCall::MakeFolder && call.path == state_dir().string();
    });
    ASSERT_LT(static_cast<std::size_t>(made_state_dir - calls.begin()),
              testing::first_call_of(calls, FileCall::Link));

    for (testing::SingleFault& each : testing::each_call_failing(calls, 0)) {
        if (only_looks(each.call.call)) continue;
        SCOPED_TRACE("killed before " + each.trace);
        fs::remove_all(temp / "data");
        fs::create_directories(temp / "data");
        each.fault.before = [] { ::raise(SIGKILL); };
        const testing::KilledChild child = testing::fork_killed_child([&](int) {
            ScopedFileFaults faults({each.fault});
            (void)initialize_runtime();
            // Not killed: the call was never made.
            return 3;
        });
        ASSERT_GE(child.pid, 0) << "cannot fork";
        ::close(child.ready);
        int status = 0;
        ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child was not killed before the call";

        const auto next = initialize_runtime();
        EXPECT_TRUE(next.ok()) << error_text(next);
        if (!next.ok()) continue;
        EXPECT_EQ(read_test_file(state_dir() / "state-metadata.json"), testing::initial_state_record());
        {
            const auto state = (*next)->state.lock();
            ASSERT_TRUE(state->hard_wall.has_value());
            EXPECT_EQ(state->hard_wall->kind, "missing_credential");
            EXPECT_FALSE(state->connected);
        }
        EXPECT_EQ(folder_snapshot(temp / "data"), uninterrupted);
    }
}

}  // namespace
}  // namespace vantrel
