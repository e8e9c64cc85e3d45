#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

#include "gateway/engine_context.hpp"
#include "keyring_runtime.hpp"
#include "platform/file_faults.hpp"
#include "runtime/runtime_snapshot.hpp"
#include "runtime/test_seams.hpp"
#include "runtime/turn_coordination.hpp"
#include "runtime/turn_driver.hpp"

// Whole turns against a loopback gateway: what each ending answers, what it
// leaves on disk and in the runtime, and what it logs.
namespace vantrel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::advance_interaction;
using testing::chat_answer_with_content;
using testing::error_text;
using testing::fresh_interaction_id;
using testing::log_lines_with;
using testing::ScriptedAnswer;
using testing::successor_page;
using testing::world_page;
using testing::write_test_file;

using TurnDriver = testing::TurnRuntime;

// The runtime's connection state and the kind of its wall ("" for none).
struct Connection {
    bool connected;
    std::string wall_kind;
    friend bool operator==(const Connection&, const Connection&) = default;
};

Connection connection_of(EngineRuntime& runtime) {
    const auto state = runtime.state.lock();
    return {state->connected, state->hard_wall ? state->hard_wall->kind : ""};
}

ScriptedAnswer silent_answer() {
    ScriptedAnswer answer;
    answer.silent = true;
    return answer;
}

ScriptedAnswer closed_without_answer() {
    ScriptedAnswer answer;
    answer.close_without_answer = true;
    return answer;
}

std::string outcome_logged_for(const std::string& turn_id) {
    for (const json& line : log_lines_with(turn_id))
        if (line["event"] == "turn.inference.finish") return line["outcome"].get<std::string>();
    return "(no finish line)";
}

// The page the turn commits from an answer carrying the successor page: the
// reply is trimmed of white space, its final line feed too.
const std::string& committed_successor() {
    static const std::string page = successor_page().substr(0, successor_page().find_last_not_of('\n') + 1);
    return page;
}

TEST_F(TurnDriver, ASuccessfulTurnCommitsThePageWithItsIdAndAnswersTheNewSnapshot) {
    gateway->enqueue(chat_answer_with_content(successor_page()));
    const std::string id = fresh_interaction_id();

    const auto snapshot = run_interaction_turn(engine(), advance_interaction(id));
    ASSERT_TRUE(snapshot.ok()) << error_text(snapshot);
    EXPECT_EQ(files().index(), committed_successor());
    EXPECT_EQ(files().program_view(), committed_successor());
    EXPECT_EQ(files().settings(),
              "{\n  \"schema_version\": 2,\n  \"model\": \"openai/gpt-5.6-terra\",\n"
              "  \"recent_interactions\": [\n    \"" +
                  id + "\"\n  ]\n}");
    EXPECT_TRUE(std::filesystem::is_empty(files().world / "chronology"));
    EXPECT_EQ(snapshot->index_html, committed_successor());
    EXPECT_EQ(snapshot->revision, hash_page_revision(committed_successor()));
    EXPECT_TRUE(snapshot->connected);
    EXPECT_TRUE(snapshot->has_credential);
    {
        const auto state = engine().state.lock();
        EXPECT_EQ(state->settings.recent_interactions, std::vector<std::string>{id});
        ASSERT_TRUE(state->context.has_value());
        EXPECT_EQ(state->context->model, "openai/gpt-5.6-terra");
        ASSERT_EQ(state->context->messages.size(), 1u);
        EXPECT_EQ(state->context->messages[0].role, "system");
    }

    // Both lines in full, but for the time and the duration.
    const auto lines = log_lines_with(id);
    ASSERT_EQ(lines.size(), 2u);
    const ChatMessage system =
        build_engine_context("VantrelEngine", testing::TEST_CONTRACT, "openai/gpt-5.6-terra").messages.at(0);
    const auto context_bytes = json{{"role", system.role}, {"content", system.content}}.dump().size();
    json start = lines[0];
    EXPECT_TRUE(start["at"].is_string());
    start.erase("at");
    EXPECT_EQ(start, (json{{"event", "turn.inference.start"},
                           {"turn_id", id},
                           {"mode", "engine"},
                           {"model", "openai/gpt-5.6-terra"},
                           {"context_messages", 1},
                           {"context_bytes", context_bytes},
                           {"deadline_seconds", 240}}));
    json finish = lines[1];
    EXPECT_TRUE(finish["elapsed_ms"].is_number_unsigned());
    finish.erase("at");
    finish.erase("elapsed_ms");
    EXPECT_EQ(
        finish,
        (json{{"event", "turn.inference.finish"}, {"turn_id", id}, {"outcome", "ok"}, {"tool_calls", 0}}));

    // The same interaction again, on the page it was made for: refused as
    // applied (its revision is checked first, so it must still match).
    write_test_file(files().world / "index.html", world_page());
    write_test_file(files().world / "VantrelEngine/index.html", world_page());
    EXPECT_EQ(error_text(run_interaction_turn(engine(), advance_interaction(id))),
              INTERACTION_ALREADY_APPLIED);
    EXPECT_EQ(gateway->requests().size(), 1u);
}

// Each failing answer of the gateway: the turn's answer, the connection it
// leaves, the outcome logged, and nothing on disk.
TEST_F(TurnDriver, AGatewayFailureSetsTheConnectionByItsKindAndWritesNothing) {
    const char* invalid_page =
        "Vantrel Engine could not produce a valid next frame after an automatic repair attempt. The current "
        "world is unchanged.";
    const struct {
        const char* name;
        std::vector<ScriptedAnswer> answers;
        const char* answer;
        bool connected;
        const char* wall_kind;
        const char* outcome;
    } rows[] = {
        {"authentication",
         {ScriptedAnswer::json(401, "{}")},
         "Vercel AI Gateway rejected this key",
         false,
         "authentication",
         "authentication"},
        {"credits",
         {ScriptedAnswer::json(402, "{}")},
         "The Gateway account needs credits or billing attention",
         false,
         "credits",
         "credits"},
        {"rate limit",
         {ScriptedAnswer::json(429, "{}")},
         "The Gateway rate, quota, or budget limit was reached",
         false,
         "rate_limit",
         "ratelimit"},
        {"provider",
         {ScriptedAnswer::json(503, "{}")},
         "Vercel AI Gateway or the selected provider is unavailable",
         false,
         "provider",
         "provider"},
        {"model",
         {ScriptedAnswer::json(404, "{}")},
         "The selected model is unavailable or rejected this request",
         false,
         "model",
         "model"},
        {"a page refused twice",
         {chat_answer_with_content(world_page()), chat_answer_with_content(world_page())},
         invalid_page,
         true,
         "",
         "invalidresponse"},
        // Last: the HTTP client may send a request again once on a fresh
        // connection when a reused one closes without an answer.
        {"network",
         {closed_without_answer(), closed_without_answer()},
         "Vantrel Engine could not reach Vercel AI Gateway",
         false,
         "network",
         "network"},
    };
    const auto disk = files().disk();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each turn starts connected, as a turn must.
        set_connection_state(engine(), true, std::nullopt);
        for (const ScriptedAnswer& answer : row.answers) gateway->enqueue(answer);
        const std::string id = fresh_interaction_id();
        EXPECT_EQ(error_text(run_interaction_turn(engine(), advance_interaction(id))),
                  "gateway error: " + std::string(row.answer));
        EXPECT_EQ(connection_of(engine()), (Connection{row.connected, row.wall_kind}));
        EXPECT_EQ(outcome_logged_for(id), row.outcome);
        EXPECT_EQ(files().disk(), disk);
    }
}

TEST_F(TurnDriver, ACancelDuringTheRequestEndsTheTurnAtOnceAndAFailedIdMayBeSentAgain) {
    gateway->enqueue(silent_answer());
    const auto disk = files().disk();
    const json interaction = advance_interaction();
    auto turn = std::async(std::launch::async, [&] { return run_interaction_turn(engine(), interaction); });
    ASSERT_TRUE(gateway->wait_for_requests(1, 10s));

    const auto cancelled_at = std::chrono::steady_clock::now();
    cancel_turn(engine());
    const auto answer = turn.get();
    const auto took = std::chrono::steady_clock::now() - cancelled_at;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    EXPECT_LT(took, 1s);
#else
    EXPECT_LT(took, 100ms);
#endif
    EXPECT_EQ(error_text(answer), "gateway error: The turn was cancelled");
    EXPECT_EQ(connection_of(engine()), (Connection{true, ""}));
    EXPECT_EQ(outcome_logged_for(interaction["interaction_id"]), "cancelled");
    EXPECT_EQ(files().disk(), disk);

    gateway->enqueue(chat_answer_with_content(successor_page()));
    const auto again = run_interaction_turn(engine(), interaction);
    EXPECT_TRUE(again.ok()) << error_text(again);
    EXPECT_EQ(files().index(), committed_successor());
}

// The program's close ends the process right after it returns, so the
// cancelled request's finish line must be in the log by then; afterwards no
// turn starts a request, whose start line would have no finish.
TEST_F(TurnDriver, TheProgramsCloseReturnsOnceTheCancelledRequestHasLoggedItsFinish) {
    gateway->enqueue(silent_answer());
    const auto disk = files().disk();
    const json interaction = advance_interaction();
    auto turn = std::async(std::launch::async, [&] { return run_interaction_turn(engine(), interaction); });
    ASSERT_TRUE(gateway->wait_for_requests(1, 10s));

    const auto closed_at = std::chrono::steady_clock::now();
    end_turn_for_close(engine(), 10s);
    EXPECT_LT(std::chrono::steady_clock::now() - closed_at, 2s);
    EXPECT_EQ(outcome_logged_for(interaction["interaction_id"]), "cancelled");
    EXPECT_EQ(error_text(turn.get()), "gateway error: The turn was cancelled");

    const json later = advance_interaction();
    EXPECT_EQ(error_text(run_interaction_turn(engine(), later)), TURN_CANCELLED);
    EXPECT_TRUE(log_lines_with(later["interaction_id"].get<std::string>()).empty());
    EXPECT_EQ(gateway->requests().size(), 1u);
    EXPECT_EQ(files().disk(), disk);
}

// A request that does not end holds the close no longer than its limit; it
// still ends as cancelled when it goes on.
TEST_F(TurnDriver, TheProgramsCloseWaitsForARequestNoLongerThanItsLimit) {
    const json interaction = advance_interaction();
    std::future<Result<RuntimeSnapshot>> turn;
    {
        const ScopedPause before_request(PausePoint::TurnRequest);
        turn = std::async(std::launch::async, [&] { return run_interaction_turn(engine(), interaction); });
        ASSERT_TRUE(before_request.wait_until_reached(testing::deadline_in(10s)));
        const auto closed_at = std::chrono::steady_clock::now();
        end_turn_for_close(engine(), 300ms);
        const auto took = std::chrono::steady_clock::now() - closed_at;
        EXPECT_GE(took, 300ms);
        EXPECT_LT(took, 5s);
        EXPECT_EQ(outcome_logged_for(interaction["interaction_id"]), "(no finish line)");
    }
    EXPECT_EQ(error_text(turn.get()), "gateway error: The turn was cancelled");
    EXPECT_EQ(outcome_logged_for(interaction["interaction_id"]), "cancelled");
    EXPECT_TRUE(gateway->requests().empty());
}

TEST_F(TurnDriver, ARequestPastTheDeadlineEndsAsOutOfTime) {
    const ScopedTimeLimits limits(20s, 300ms);
    gateway->enqueue(silent_answer());
    engine().state.lock()->hard_wall = std::nullopt;
    const auto disk = files().disk();
    const json interaction = advance_interaction();
    EXPECT_EQ(error_text(run_interaction_turn(engine(), interaction)),
              "gateway error: The Engine turn did not complete within Vantrel Engine's time limit");
    EXPECT_EQ(connection_of(engine()), (Connection{true, ""}));
    EXPECT_EQ(outcome_logged_for(interaction["interaction_id"]), "turntimeout");
    EXPECT_EQ(files().disk(), disk);
}

TEST_F(TurnDriver, AWorldChangedDuringTheRequestIsNotOverwritten) {
    const struct {
        const char* name;
        std::string file;
    } rows[] = {{"the world page", "index.html"}, {"the program's view", "VantrelEngine/index.html"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        gateway->enqueue(chat_answer_with_content(successor_page()));
        const ScopedPause at_request(PausePoint::TurnRequest);
        auto turn = std::async(std::launch::async,
                               [&] { return run_interaction_turn(engine(), advance_interaction()); });
        ASSERT_TRUE(at_request.wait_until_reached(testing::deadline_in(10s)));
        // Another valid page: the program's view is checked as a page too.
        write_test_file(files().world / row.file, successor_page());
        const auto disk = files().disk();
        at_request.let_one_pass();
        EXPECT_EQ(error_text(turn.get()),
                  "The current world changed before this turn finished; retry from the latest page");
        EXPECT_EQ(files().disk(), disk);
        EXPECT_EQ(connection_of(engine()), (Connection{true, ""}));
        write_test_file(files().world / row.file, world_page());
    }
}

TEST_F(TurnDriver, AFailedSettingsWriteUnderTheGateRollsBackAndRaisesTheLocalStateWall) {
    gateway->enqueue(chat_answer_with_content(successor_page()));
    const auto disk = files().disk();
    const json interaction = advance_interaction();
    std::string answer;
    {
        const ScopedFileFaults faults({{FileCall::Write, 1, ENOSPC, false, "settings"}});
        answer = error_text(run_interaction_turn(engine(), interaction));
        EXPECT_TRUE(faults.fired());
    }
    EXPECT_TRUE(answer.starts_with("Vantrel Engine could not preserve its local state: filesystem error: "))
        << answer;
    EXPECT_NE(answer.find("No space left on device"), std::string::npos) << answer;
    EXPECT_EQ(files().disk(), disk);
    const auto state = engine().state.lock();
    EXPECT_FALSE(state->connected);
    ASSERT_TRUE(state->hard_wall.has_value());
    EXPECT_EQ(state->hard_wall->kind, "local_state");
    EXPECT_EQ(state->hard_wall->message, answer);
    EXPECT_TRUE(state->settings.recent_interactions.empty());
}

TEST_F(TurnDriver, ACancelDuringTheCommitWaitsForItAndTheTurnAnswersItsSnapshot) {
    gateway->enqueue(chat_answer_with_content(successor_page()));
    const ScopedPause at_gate(PausePoint::PersistenceGate);
    auto turn =
        std::async(std::launch::async, [&] { return run_interaction_turn(engine(), advance_interaction()); });
    ASSERT_TRUE(at_gate.wait_until_reached(testing::deadline_in(10s)));
    const std::uint64_t epoch = engine().epoch.load();
    auto cancel = std::async(std::launch::async, [&] { cancel_turn(engine()); });
    // The cancel waits for the commit, however long that takes.
    EXPECT_EQ(cancel.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(engine().epoch.load(), epoch);
    at_gate.let_one_pass();
    const auto snapshot = turn.get();
    cancel.get();
    ASSERT_TRUE(snapshot.ok()) << error_text(snapshot);
    EXPECT_EQ(snapshot->index_html, committed_successor());
    EXPECT_EQ(files().index(), committed_successor());
    EXPECT_EQ(engine().epoch.load(), epoch + 1);
}

// The page on disk is read last by the snapshot: failing that read after the
// commit answers the error, and the turn stays committed.
TEST_F(TurnDriver, ASnapshotFailureAfterTheCommitAnswersItsErrorWithTheTurnCommitted) {
    const auto reads_of_world_page = [](const ScopedFileFaults& faults) {
        std::uint64_t reads = 0;
        for (const FileCallRecord& call : faults.log())
            if (call.call == FileCall::Open && call.path.ends_with("World/index.html")) ++reads;
        return reads;
    };
    const auto run_turn = [&](const std::string& id, std::vector<FileFault> faults, std::uint64_t& reads) {
        write_test_file(files().world / "index.html", world_page());
        write_test_file(files().world / "VantrelEngine/index.html", world_page());
        gateway->enqueue(chat_answer_with_content(successor_page()));
        const ScopedFileFaults seam(std::move(faults));
        auto answer = run_interaction_turn(engine(), advance_interaction(id));
        reads = reads_of_world_page(seam);
        return answer;
    };
    std::uint64_t reads = 0;
    ASSERT_TRUE(run_turn(fresh_interaction_id(), {}, reads).ok());
    ASSERT_GT(reads, 0u);

    const std::string id = fresh_interaction_id();
    std::uint64_t reads_again = 0;
    const auto answer =
        run_turn(id, {{FileCall::Open, reads, EACCES, false, "World/index.html"}}, reads_again);
    const std::string text = error_text(answer);
    EXPECT_TRUE(text.starts_with("filesystem error: could not open ")) << text;
    EXPECT_TRUE(text.ends_with("World/index.html: Permission denied")) << text;
    EXPECT_EQ(files().index(), committed_successor());
    EXPECT_NE(files().settings().find(id), std::string::npos);
    EXPECT_EQ(engine().state.lock()->settings.recent_interactions.back(), id);
}

// The refusals before the request: none reaches the gateway or the disk.
TEST_F(TurnDriver, RefusesBeforeTheRequestWithoutTouchingAnything) {
    const auto disk = files().disk();
    {
        const auto permit = take_turn_permit(engine());
        EXPECT_EQ(error_text(run_interaction_turn(engine(), advance_interaction())), ALREADY_WORKING);
    }
    set_resources_ready(engine(), false);
    EXPECT_EQ(error_text(run_interaction_turn(engine(), advance_interaction())),
              "Vantrel Engine is unavailable because packaged resources have not completed validation");
    set_resources_ready(engine(), true);
    set_connection_state(engine(), false, build_missing_credential_wall());
    EXPECT_EQ(error_text(run_interaction_turn(engine(), advance_interaction())),
              "Connect a working Vercel AI Gateway key to continue");
    set_connection_state(engine(), false, std::nullopt);
    EXPECT_EQ(error_text(run_interaction_turn(engine(), advance_interaction())), GATEWAY_NOT_RESTORED);
    set_connection_state(engine(), true, std::nullopt);
    EXPECT_EQ(error_text(run_interaction_turn(engine(), json())),
              "Vantrel Engine received an invalid trusted interaction");

    // No key stored: the missing-credential wall goes up.
    ASSERT_TRUE(delete_gateway_key().ok());
    EXPECT_EQ(error_text(run_interaction_turn(engine(), advance_interaction())), GATEWAY_NOT_CONNECTED);
    EXPECT_EQ(connection_of(engine()), (Connection{false, "missing_credential"}));

    EXPECT_EQ(files().disk(), disk);
    EXPECT_TRUE(gateway->requests().empty());
}

}  // namespace
}  // namespace vantrel
