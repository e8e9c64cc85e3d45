// The application with stub command handlers in place of the engine runtime,
// for the end-to-end tests of the shell itself and the start-up benchmark: the
// shell, start-up, dispatch and process behaviour are the program's own.
//
// The stub records every call it receives; runtime_state answers with that
// record, so a test can see through the shell itself what ran, on which thread
// and with which arguments. Each call is also announced on standard output
// ("stub: NAME"), for tests that watch the process from outside; "stub:
// bootstrap answered" tells them the shell page is about to get its first
// snapshot (the title page).
//
// Start-up opens the state folders, the compatibility gate with its record and
// the diagnostics log as the program's own start-up does, so a test can see
// that a refused call leaves local state alone.
//
// Environment:
//   VANTREL_ENGINE_TEST_SLOW_MS=N         retry_gateway works for N ms (default 1500)
//   VANTREL_ENGINE_TEST_BOOTSTRAP_MS=N    bootstrap works for N ms first (default 0)
//   VANTREL_ENGINE_TEST_PAGE=FILE         bootstrap answers with the page in FILE, read at
//                                         each call and displayed without the native page
//                                         checks, so the shell's own securing alone stands
//                                         between it and a frame (default: the title page)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "lib/application.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "state/diagnostics_log.hpp"
#include "state/state_gate.hpp"
#include "state/state_roots.hpp"
#include "world_files/world_folder.hpp"
#include "world_page/display_page.hpp"
#include "world_page/frame_bridge.hpp"
#include "world_page/title_page.hpp"

namespace vantrel {
namespace {

std::thread::id main_thread_id;

int environment_number(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text ? std::atoi(text) : fallback;
}

// A stored page and its display page.
struct StubPage {
    std::string stored;
    std::string display;
};

// The test's page, which begins with its doctype, with its display page built
// as the native assembly builds it (the bridge element right after the
// doctype) but without the page checks that assembly runs first.
Result<StubPage> test_page(const char* path) {
    TRY(FileRead read, read_regular_file(path, WORLD_PAGE_LIMIT, Links::Follow));
    if (read.too_large) return new_message_error("The stub's test page is too large");
    const std::size_t doctype_end = read.bytes.find('>');
    if (doctype_end == std::string::npos) return new_message_error("The stub's test page has no doctype");
    std::string display = read.bytes.substr(0, doctype_end + 1);
    display.append("<script data-vantrel-transport>").append(FRAME_BRIDGE_SCRIPT).append("</script>");
    display.append(read.bytes, doctype_end + 1);
    return StubPage{std::move(read.bytes), std::move(display)};
}

Result<StubPage> bootstrap_page() {
    if (const char* path = std::getenv("VANTREL_ENGINE_TEST_PAGE")) return test_page(path);
    TRY(std::string display, assemble_display_page(TITLE_PAGE_HTML, FRAME_BRIDGE_SCRIPT));
    return StubPage{std::string(TITLE_PAGE_HTML), std::move(display)};
}

class StubHandlers final : public CommandHandlers {
public:
    // A snapshot of a fresh start: the title page (or the test's page), no
    // key, the missing-key wall.
    Result<std::string> bootstrap() override {
        record("bootstrap", nullptr);
        std::this_thread::sleep_for(
            std::chrono::milliseconds(environment_number("VANTREL_ENGINE_TEST_BOOTSTRAP_MS", 0)));
        TRY(const StubPage page, bootstrap_page());
        const nlohmann::ordered_json snapshot = {
            {"model", "openai/gpt-5.6-terra"},
            {"connected", false},
            {"has_credential", false},
            {"connection_error", "Connect a working Vercel AI Gateway key to continue"},
            {"hard_wall",
             {{"kind", "missing_credential"},
              {"message", "Connect a working Vercel AI Gateway key to continue"},
              {"occurred_at", "2026-01-01T00:00:00Z"}}},
            {"revision", page_revision(page.stored)},
            {"index_html", page.stored},
            {"rendered_index_html", page.display},
        };
        announce("bootstrap answered");
        return snapshot.dump();
    }

    Result<std::string> runtime_state() override {
        record("runtime_state", nullptr);
        std::lock_guard lock(mutex_);
        return nlohmann::json{{"calls", calls_}}.dump();
    }

    Result<std::string> list_models() override {
        record("list_models", nullptr);
        nlohmann::json models = nlohmann::json::array();
        for (const char* id :
             {"openai/gpt-5.6-sol", "openai/gpt-5.6-terra", "openai/gpt-5.6-luna", "openai/gpt-5.5"})
            models.push_back({{"id", id}, {"name", id}, {"context_window", nullptr}});
        return models.dump();
    }

    Result<std::string> connect_gateway(SecretText key, std::optional<std::string> model) override {
        const nlohmann::json args = {{"key", key.view()},
                                     {"model", model ? nlohmann::json(*model) : nlohmann::json()}};
        record("connect_gateway", args);
        return args.dump();
    }

    Result<std::string> retry_gateway() override {
        record("retry_gateway", nullptr);
        const int milliseconds = environment_number("VANTREL_ENGINE_TEST_SLOW_MS", 1500);
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return nlohmann::json{{"worked_ms", milliseconds}}.dump();
    }

    Result<std::string> disconnect_gateway() override {
        record("disconnect_gateway", nullptr);
        return AppError::gateway("The stub gateway refused to disconnect.");
    }

    Result<std::string> set_model(std::string model) override {
        record("set_model", {{"model", model}});
        return nlohmann::json{{"model", model}}.dump();
    }

    Result<std::string> interact(nlohmann::json interaction) override {
        record("interact", {{"interaction", interaction}});
        return nlohmann::json{{"interaction", interaction}}.dump();
    }

    Result<std::string> reset_engine() override {
        record("reset_engine", nullptr);
        return new_message_error("The stub cannot reset the engine.");
    }

    void cancel_turn() override { record("cancel_turn", nullptr); }

    Result<void> open_gateway_account() override {
        record("open_gateway_account", nullptr);
        return success();
    }

private:
    void record(const char* command, nlohmann::json args) {
        const bool on_main_thread = std::this_thread::get_id() == main_thread_id;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(
                {{"command", command}, {"main_thread", on_main_thread}, {"args", std::move(args)}});
        }
        announce(command);
    }

    static void announce(const char* what) {
        std::printf("stub: %s\n", what);
        std::fflush(stdout);
    }

    std::mutex mutex_;
    nlohmann::json calls_ = nlohmann::json::array();
};

Result<std::unique_ptr<CommandHandlers>> initialize_stub() {
    // Only the copy that holds the single-instance lock gets here.
    std::printf("stub: started %ld\n", static_cast<long>(getpid()));
    std::fflush(stdout);
    TRY(const StateRoots roots, resolve_state_roots());
    TRY(const StateGate gate, open_state_gate(roots.settings, roots.world));
    TRY_VOID(ensure_state_metadata(gate));
    open_diagnostics_log(roots.settings, gate);
    return std::unique_ptr<CommandHandlers>(std::make_unique<StubHandlers>());
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
    vantrel::main_thread_id = std::this_thread::get_id();
    vantrel::run_application(argc, argv, vantrel::initialize_stub);
}
