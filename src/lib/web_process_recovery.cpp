#include "lib/web_process_recovery.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/application.hpp"
#include "state/diagnostics_log.hpp"

namespace vantrel {
namespace {

enum DialogButton : std::size_t { START_AGAIN = 0, QUIT = 1 };

void ask_what_next(Application& app, const std::string& failure);

// The Reset goes through the runtime's own command, off the main loop: it
// waits for a working turn to stop.
void start_again(Application& app) {
    const auto reload_or_ask = [&app](std::optional<std::string> failure) {
        post_to_main_loop([&app, failure = std::move(failure)] {
            if (failure) return ask_what_next(app, std::string(START_AGAIN_FAILED) + *failure);
            app.recovery.asking = false;
            app.recovery.guard.count_reload(ReloadGuard::Clock::now());
            app.shell->reload_start_page();
        });
    };
    try {
        std::thread([&app, reload_or_ask] {
            Result<std::string> reset = app.handlers->reset_engine();
            reload_or_ask(reset.ok() ? std::nullopt
                                     : std::optional(render_app_error(std::move(reset).error())));
        }).detach();
    } catch (const std::system_error&) {
        ask_what_next(app, std::string(START_AGAIN_FAILED) + "its reset could not be started");
    }
}

void ask_what_next(Application& app, const std::string& failure) {
    app.recovery.asking = true;
    std::string text(WEB_PROCESS_FAILURE_SENTENCE);
    if (!failure.empty()) text += "\n\n" + failure;
    // Quitting is the default: the world stays as it is, while a Reset ends it.
    ErrorDialog dialog{
        std::string(WEB_PROCESS_FAILURE_TITLE), std::move(text), {"_Start Again", "_Quit"}, QUIT, QUIT};
    app.shell->show_error_dialog(std::move(dialog), [&app](std::size_t chosen) {
        if (chosen == START_AGAIN)
            start_again(app);
        else
            app.shell->quit(0);
    });
}

}  // namespace

bool ReloadGuard::allow_reload(Clock::time_point now) {
    if (last_reload_ && now - *last_reload_ < RELOAD_GRACE) return false;
    last_reload_ = now;
    return true;
}

void ReloadGuard::count_reload(Clock::time_point now) { last_reload_ = now; }

std::string_view termination_name(WebProcessTermination termination) {
    switch (termination) {
        case WebProcessTermination::Crashed:
            return "crashed";
        case WebProcessTermination::ExceededMemoryLimit:
            return "exceeded_memory_limit";
        case WebProcessTermination::EndedByProgram:
            break;
    }
    return "ended_by_program";
}

void recover_web_process(Application& app, WebProcessTermination termination) {
    if (app.start_failed || !app.handlers || app.recovery.asking) return;
    const bool reload = app.recovery.guard.allow_reload(ReloadGuard::Clock::now());
    log_diagnostic_event("shell.web_process_terminated",
                         nlohmann::json{{"reason", termination_name(termination)},
                                        {"action", reload ? "reload" : "error_dialog"}});
    if (reload)
        app.shell->reload_start_page();
    else
        ask_what_next(app, "");
}

}  // namespace vantrel
