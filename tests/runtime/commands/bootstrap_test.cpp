#include "runtime/bootstrap.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "gateway/engine_context.hpp"
#include "platform/file_faults.hpp"
#include "runtime/commands/command_runtime.hpp"
#include "runtime/gateway_commands.hpp"
#include "runtime/test_seams.hpp"
#include "runtime/turn_coordination.hpp"
#include "state/diagnostics_log.hpp"
#include "support/child_process.hpp"
#include "support/logged_events.hpp"
#include "world_files/world_folder.hpp"
#include "world_page/title_page.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::check_passes;
using testing::CommandRuntime;
using testing::error_text;
using testing::read_test_file;
using testing::ScriptedAnswer;
using testing::world_page;
using testing::write_test_file;

// A runtime as start-up leaves it (resources not ready, the missing-credential
// wall up), with the packaged seed installed in its program folder.
struct StartedRuntime : CommandRuntime {
    StartedRuntime() {
        set_resources_ready(**this, false);
        set_connection(false, build_missing_credential_wall());
        testing::install_packaged_seed(program_folder());
    }

    fs::path program_folder() const { return files.temp / "program"; }
    fs::path seed_folder() const { return program_folder() / "resources/seed"; }

    Result<RuntimeSnapshot> bootstrap() const { return vantrel::bootstrap(**this, program_folder()); }

    // Settings, context and connection state, as one text.
    std::string state_view() const { return models() + ", " + connection(); }
};

TEST(Bootstrap, MergesTheSeedReconcilesThePageStampsTheRecordAndConnects) {
    SKIP_WITHOUT_PRIVATE_KEYRING();
    StartedRuntime runtime;
    testing::store_key(testing::WORKING_KEY);
    runtime.answer_check(check_passes());
    // The stored page differs from the program's copy, a crash left a
    // snapshot behind, and an older build wrote the compatibility record.
    write_test_file(runtime.files.world / "index.html", TITLE_PAGE_HTML);
    write_test_file(runtime.files.world / "chronology/20260101T000000000Z_before_index.html", "left behind");
    write_test_file(runtime.files.gate.metadata_path, testing::initial_state_record());

    const auto answer = runtime.bootstrap();
    ASSERT_TRUE(answer.ok()) << error_text(answer);
    EXPECT_TRUE(answer->connected);
    EXPECT_TRUE(answer->has_credential);
    EXPECT_FALSE(answer->hard_wall.has_value());
    EXPECT_EQ(answer->index_html, world_page());

    EXPECT_TRUE(resources_are_ready(*runtime));
    EXPECT_EQ(runtime->epoch.load(), 1u);
    EXPECT_EQ(runtime.files.index(), world_page());
    EXPECT_EQ(runtime.files.program_view(), world_page());
    EXPECT_EQ(read_test_file(runtime.files.world / "VantrelEngine/context.txt"), SEED_CONTEXT_TEXT);
    EXPECT_EQ(read_test_file(runtime.files.world / "seed-manifest.json"), SEED_MANIFEST_JSON);
    EXPECT_TRUE(fs::is_empty(runtime.files.world / "chronology"));
    EXPECT_EQ(read_test_file(runtime.files.gate.metadata_path), testing::stamped_state_record());
    EXPECT_EQ(runtime.files.settings(), testing::TEST_SETTINGS_FILE);
    {
        auto state = runtime->state.lock();
        ASSERT_TRUE(state->context.has_value());
        EXPECT_EQ(state->context->messages,
                  build_engine_context("VantrelEngine", SEED_CONTEXT_TEXT, testing::SELECTED).messages);
    }
    // The check went out with the stored key and the selected model.
    const auto requests = runtime.gateway().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].head.find("Bearer " + std::string(testing::WORKING_KEY)), std::string::npos);
    EXPECT_NE(requests[0].body.find(R"("model":"openai/gpt-5.6-terra")"), std::string::npos);
}

TEST(Bootstrap, ASecondRunChangesNothing) {
    SKIP_WITHOUT_PRIVATE_KEYRING();
    StartedRuntime runtime;
    testing::forget_key();
    ASSERT_TRUE(runtime.bootstrap().ok());
    const auto disk = runtime.files.disk();
    const std::string view = runtime.state_view();
    const auto again = runtime.bootstrap();
    ASSERT_TRUE(again.ok()) << error_text(again);
    EXPECT_EQ(runtime.files.disk(), disk);
    EXPECT_EQ(runtime.state_view(), view);
    EXPECT_EQ(runtime->epoch.load(), 2u);
}

// How the stored key and the gateway's answer settle the connection; none
// of these ends the command.
TEST(Bootstrap, SettlesTheConnectionWithTheStoredKey) {
    SKIP_WITHOUT_PRIVATE_KEYRING();
    struct Row {
        const char* name;
        std::optional<std::string_view> key;
        std::optional<ScriptedAnswer> answer;
        std::string connection;
    };
    const Row rows[] = {
        {"no key: the missing-credential wall, no request", std::nullopt, std::nullopt,
         "wall missing_credential: Connect a working Vercel AI Gateway key to continue"},
        {"a key the gateway refuses: its wall", testing::OTHER_KEY, testing::key_refused(),
         "wall authentication: Vercel AI Gateway rejected this key"},
        {"a model the gateway refuses: its wall", testing::WORKING_KEY, ScriptedAnswer::json(404, "{}"),
         "wall model: The selected model is unavailable or rejected this request"},
        {"a key that works: connected, the wall cleared", testing::WORKING_KEY, check_passes(), "connected"},
    };
    StartedRuntime runtime;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.key)
            testing::store_key(*row.key);
        else
            testing::forget_key();
        if (row.answer) runtime.answer_check(*row.answer);
        const std::size_t before = runtime.requests();
        const auto answer = runtime.bootstrap();
        ASSERT_TRUE(answer.ok()) << error_text(answer);
        EXPECT_EQ(runtime.connection(), row.connection);
        EXPECT_EQ(answer->connected, row.connection == "connected");
        EXPECT_EQ(answer->has_credential, row.key.has_value());
        EXPECT_EQ(runtime.requests() - before, row.answer ? 1u : 0u);
        EXPECT_TRUE(resources_are_ready(*runtime));
    }
}

// Each failure ends the command with its error; turns stay refused until a
// later run succeeds. "{world}" and "{state}" in an error stand for the world
// and the state folder.
TEST(Bootstrap, AFailureLeavesTheResourcesUnvalidated) {
    SKIP_WITHOUT_PRIVATE_KEYRING();
    const std::string missing(PACKAGED_RESOURCES_MISSING);
    const std::string not_preserved(LOCAL_STATE_NOT_PRESERVED);
    struct Row {
        const char* name;
        std::function<void(const StartedRuntime&)> arrange;
        std::vector<FileFault> faults;
        std::string error;
        // Where it stopped: before the world's steps (the disk untouched, the
        // wall of start-up kept), inside them (the local_state wall, nothing
        // stored in EngineState), or at the compatibility record (the
        // local_state wall, the settings and the new context stored).
        enum { BeforeTheWorld, InTheWorld, AtTheRecord } stopped;
    };
    const Row rows[] = {
        {"no seed folder",
         [](const StartedRuntime& r) { fs::remove_all(r.program_folder()); },
         {},
         missing,
         Row::BeforeTheWorld},
        {"only a file where a seed folder belongs",
         [](const StartedRuntime& r) {
             fs::remove_all(r.program_folder());
             write_test_file(r.program_folder() / "seed", "not a folder");
         },
         {},
         missing,
         Row::BeforeTheWorld},
        {"no resource folder could be named", {}, {}, missing, Row::BeforeTheWorld},
        {"a seed that differs from the compiled one",
         [](const StartedRuntime& r) { write_test_file(r.seed_folder() / "seed-manifest.json", "{}"); },
         {},
         std::string(PACKAGED_RESOURCES_NOT_MERGED) +
             "Vantrel Engine's packaged seed manifest does not match the compiled current seed manifest",
         Row::BeforeTheWorld},
        {"leftover snapshots that cannot be listed",
         [](const StartedRuntime&) {},
         {{FileCall::List, 1, EIO, false, "chronology"}},
         not_preserved + "filesystem error: could not list the folder {world}/chronology: Input/output error",
         Row::InTheWorld},
        {"a stored page that is not UTF-8",
         [](const StartedRuntime& r) { write_test_file(r.files.world / "index.html", "\xff not UTF-8"); },
         {},
         not_preserved + "index.html is not valid UTF-8",
         Row::InTheWorld},
        {"a compatibility record that cannot be written",
         [](const StartedRuntime& r) {
             write_test_file(r.files.gate.metadata_path, testing::initial_state_record());
         },
         {{FileCall::Rename, 1, EIO, false, "state-metadata.json"}},
         not_preserved +
             "filesystem error: could not replace {state}/state-metadata.json: Input/output error",
         Row::AtTheRecord},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartedRuntime runtime;
        const fs::path resource_folder = row.arrange ? runtime.program_folder() : fs::path();
        if (row.arrange) row.arrange(runtime);
        const auto disk = runtime.files.disk();
        const std::string models = runtime.models();
        std::string error = row.error;
        if (const auto at = error.find("{world}"); at != std::string::npos)
            error.replace(at, 7, runtime.files.world.string());
        if (const auto at = error.find("{state}"); at != std::string::npos)
            error.replace(at, 7, runtime.files.state_dir.string());

        std::optional<Result<RuntimeSnapshot>> answer;
        {
            const ScopedFileFaults faults(row.faults);
            answer = vantrel::bootstrap(*runtime, resource_folder);
        }
        const std::string answered = error_text(*answer);
        EXPECT_EQ(answered, error);
        EXPECT_EQ(runtime->epoch.load(), 1u);
        EXPECT_FALSE(resources_are_ready(*runtime));
        if (row.stopped == Row::BeforeTheWorld) {
            EXPECT_EQ(runtime.files.disk(), disk);
            EXPECT_EQ(runtime.connection(), testing::MISSING_CREDENTIAL_WALL);
        } else {
            EXPECT_EQ(runtime.connection(), "wall local_state: " + answered);
        }
        EXPECT_EQ(runtime.models(), row.stopped == Row::AtTheRecord
                                        ? "openai/gpt-5.6-terra, context openai/gpt-5.6-terra"
                                        : models);
        EXPECT_EQ(error_text(build_runtime_snapshot(*runtime)), RESOURCES_NOT_READY);
        // The permit was returned.
        EXPECT_TRUE(take_turn_permit(*runtime).ok());
    }
}

// A bootstrap during a turn cancels the turn, waits for it to end and then runs.
TEST(Bootstrap, CancelsAWorkingTurnAndWaitsForIt) {
    SKIP_WITHOUT_PRIVATE_KEYRING();
    StartedRuntime runtime;
    set_resources_ready(*runtime, true);
    testing::WaitingTurn turn(runtime);
    runtime.answer_check(check_passes());
    const auto answer = runtime.bootstrap();
    EXPECT_EQ(turn.answer(), "gateway error: The turn was cancelled");
    ASSERT_TRUE(answer.ok()) << error_text(answer);
    EXPECT_TRUE(answer->connected);
    EXPECT_EQ(runtime.files.index(), world_page());
    EXPECT_TRUE(resources_are_ready(*runtime));
}

// A connection command holds the permit and no cancel stops it: past the
// stop limit bootstrap gives up, having changed nothing.
TEST(Bootstrap, GivesUpWhenTheHolderOfThePermitDoesNotStopInTime) {
    SKIP_WITHOUT_PRIVATE_KEYRING();
    const ScopedTimeLimits limits(100ms, 240s);
    StartedRuntime runtime;
    testing::store_key(testing::WORKING_KEY);
    set_resources_ready(*runtime, true);
    runtime.set_connection(true, std::nullopt);
    ScriptedAnswer slow = check_passes();
    slow.delay = 600ms;
    runtime.answer_check(slow);
    const auto disk = runtime.files.disk();

    std::optional<Result<RuntimeSnapshot>> retried;
    std::thread retry([&] { retried = retry_gateway(*runtime); });
    ASSERT_TRUE(runtime.gateway().wait_for_requests(1, 10s));
    const std::uint64_t epoch = runtime->epoch.load();
    EXPECT_EQ(error_text(runtime.bootstrap()), STOP_TIMED_OUT);
    // Only the cancel's own advance; no "bootstrap-boundary".
    EXPECT_EQ(runtime->epoch.load(), epoch + 1);
    EXPECT_TRUE(resources_are_ready(*runtime));
    EXPECT_EQ(runtime.files.disk(), disk);
    retry.join();
    ASSERT_TRUE(retried->ok()) << error_text(*retried);
    EXPECT_EQ(runtime.connection(), "connected");
}

// Under a session bus without a Secret Service, or without a bus at all.
TEST(UnreachableSecretService, BootstrapRaisesTheKeychainWallAndStillAnswers) {
    if (testing::private_store_mode() != "bus-only" && testing::private_store_mode() != "no-bus")
        GTEST_SKIP() << "runs only under tests/keyring/with_private_keyring.sh --bus-only or --no-bus";
    StartedRuntime runtime;
    const auto answer = runtime.bootstrap();
    ASSERT_TRUE(answer.ok()) << error_text(answer);
    EXPECT_FALSE(answer->has_credential);
    EXPECT_FALSE(answer->connected);
    ASSERT_TRUE(answer->hard_wall.has_value());
    EXPECT_EQ(answer->hard_wall->kind, "authentication");
    EXPECT_TRUE(
        answer->hard_wall->message.starts_with("Vantrel Engine could not read the stored Gateway key from "
                                               "the system keychain (credential storage error: "))
        << answer->hard_wall->message;
    EXPECT_EQ(runtime.requests(), 0u);
    EXPECT_TRUE(resources_are_ready(*runtime));
}

// Start-up never leaves the user's world only in memory. A program's copy
// that is missing or damaged is recovered from World/index.html; when neither
// page is acceptable the title page goes in, with both old pages backed up;
// and whenever the reconcile replaces World/index.html, the bytes it replaces
// are backed up first.
TEST(Bootstrap, StartsOnTheUsersWorldWhateverHappenedToTheProgramsCopy) {
    SKIP_WITHOUT_PRIVATE_KEYRING();
    const std::string& world = world_page();
    const std::string other_world = testing::successor_page();
    const std::string scripted = "<!doctype html><script>alert(1)</script>";
    const std::string title(TITLE_PAGE_HTML);
    const auto backup = [](std::string_view relative, std::string_view bytes) {
        return "World/runtime/seed-backups/" + seed_backup_name(relative, bytes);
    };
    struct Row {
        const char* name;
        std::optional<std::string> copy;  // none: removed
        std::string index;
        std::string shown;                           // both pages afterwards
        std::map<std::string, std::string> backups;  // path below the state folder, bytes
        std::vector<std::string> recovered;          // reasons logged with "seed.live_state_recovered"
    };
    const Row rows[] = {
        {"the copy removed", std::nullopt, world, world, {}, {"missing"}},
        {"the copy emptied", "", world, world, {{backup("VantrelEngine/index.html", ""), ""}}, {"*"}},
        {"a script in the copy",
         scripted,
         world,
         world,
         {{backup("VantrelEngine/index.html", scripted), scripted}},
         {"*"}},
        {"neither page acceptable",
         scripted,
         scripted,
         title,
         {{backup("VantrelEngine/index.html", scripted), scripted},
          {backup("index.html", scripted), scripted}},
         {}},
        {"an acceptable copy that differs from the stored page",
         other_world,
         world,
         other_world,
         {{backup("index.html", world), world}},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The log's place is fixed once per process: a child process per row.
        testing::run_in_child_process([&] {
            StartedRuntime runtime;
            testing::forget_key();
            const fs::path log = runtime.files.state_dir / "vantrel-diagnostics.log";
            open_diagnostics_log(runtime.files.state_dir / "settings.json", runtime.files.gate);
            const fs::path copy = runtime.files.world / "VantrelEngine/index.html";
            if (row.copy)
                write_test_file(copy, *row.copy);
            else
                fs::remove(copy);
            write_test_file(runtime.files.world / "index.html", row.index);
            const std::size_t logged = testing::logged_events(log).size();

            // As the program starts: the stored page is reconciled, then the shell bootstraps.
            ASSERT_TRUE(reconcile_world_index(runtime->world_folder, TITLE_PAGE_HTML).ok());
            const auto answer = runtime.bootstrap();
            ASSERT_TRUE(answer.ok()) << error_text(answer);
            EXPECT_EQ(answer->index_html, row.shown);
            EXPECT_EQ(runtime.files.index(), row.shown);
            EXPECT_EQ(runtime.files.program_view(), row.shown);
            const auto disk = runtime.files.disk();
            for (const auto& [path, bytes] : row.backups) {
                ASSERT_TRUE(disk.count(path)) << path;
                EXPECT_EQ(disk.at(path), "file:" + bytes) << path;
            }

            std::vector<std::string> reasons;
            const auto events = testing::logged_events(log);
            for (std::size_t i = logged; i < events.size(); ++i) {
                if (events[i]["event"] != "seed.live_state_recovered") continue;
                EXPECT_EQ(events[i]["path"], "VantrelEngine/index.html");
                const std::string reason = events[i]["reason"];
                reasons.push_back(row.recovered.empty() || row.recovered[0] != "*" ? reason : "*");
            }
            EXPECT_EQ(reasons, row.recovered);
        });
    }
}

// "seed.merged" only when the merge wrote files.
TEST(Bootstrap, LogsTheMergeOnlyWhenItWroteFiles) {
    SKIP_WITHOUT_PRIVATE_KEYRING();
    testing::run_in_child_process([] {
        StartedRuntime runtime;
        testing::forget_key();
        open_diagnostics_log(runtime.files.state_dir / "settings.json", runtime.files.gate);
        ASSERT_TRUE(runtime.bootstrap().ok());
        ASSERT_TRUE(runtime.bootstrap().ok());
        using nlohmann::json;
        const std::vector<json> expected = {
            {{"event", "turn.epoch"}, {"epoch", 1}, {"reason", "bootstrap-boundary"}},
            {{"event", "seed.merged"}, {"written_files", 2}},
            {{"event", "turn.epoch"}, {"epoch", 2}, {"reason", "bootstrap-boundary"}},
        };
        auto events = testing::logged_events(runtime.files.state_dir / "vantrel-diagnostics.log");
        // Only the events of bootstrap itself: the seed merge's and the
        // commits' own events are their own suites' business.
        std::erase_if(events, [](const json& event) {
            const std::string name = event["event"];
            return name != "turn.epoch" && name != "seed.merged";
        });
        EXPECT_EQ(events, expected);
    });
}

}  // namespace
}  // namespace vantrel
