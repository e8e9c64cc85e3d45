#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/shell/webview_shell.hpp"

// What the application does when the web process behind window `main` ends
// under it (a renderer fault, the system's out-of-memory killer): as a
// desktop browser does, it logs the end and loads the shell page again.
// Every state lives on the native side, so the page's bootstrap brings the
// world back (cancelling a turn in flight, as any bootstrap does). A page
// whose process ends again soon after such a reload is not loaded again: a
// dialog offers to quit or to start again on the title page (a Reset), so no
// page can hold the user in a loop of crashes.
namespace vantrel {

struct Application;

// A web process that ends less than this after the last reload ends the reloads.
inline constexpr std::chrono::seconds RELOAD_GRACE{30};

inline constexpr std::string_view WEB_PROCESS_FAILURE_TITLE = "Vantrel Engine's window stopped working";
inline constexpr std::string_view WEB_PROCESS_FAILURE_SENTENCE =
    "The content of Vantrel Engine's window stopped working again less than 30 seconds after it was "
    "reloaded, so Vantrel Engine does not reload it again. Your world is kept on this computer. Quit "
    "Vantrel Engine, or start again on the title page, which ends the current world.";
// Put before the reset's error when starting again failed.
inline constexpr std::string_view START_AGAIN_FAILED =
    "Vantrel Engine could not start again on the title page: ";

// Whether the shell page is loaded again after its web process ended.
class ReloadGuard {
public:
    using Clock = std::chrono::steady_clock;

    // The web process ended at `now`: true when the page is to be loaded
    // again, which counts as a reload at `now`; false when the last reload
    // was less than RELOAD_GRACE before.
    bool allow_reload(Clock::time_point now);
    // A reload that the user asked for counts too.
    void count_reload(Clock::time_point now);

private:
    std::optional<Clock::time_point> last_reload_;
};

// The application's part, beside the shell.
struct WebProcessRecovery {
    ReloadGuard guard;
    // Set while the dialog is up or its Reset works: the window has no web
    // process then, and the user's answer decides what comes next.
    bool asking = false;
};

// On the main thread, when the shell reports the end of the web process:
// logs "shell.web_process_terminated" {reason, action} and reloads the shell
// page ("reload"), or shows the dialog ("error_dialog"). Its Quit closes the
// program as closing the window does; Start Again runs the reset_engine
// command and then reloads the page, or shows the dialog again with the
// reset's error. Nothing happens after a failed start, whose window is
// hidden.
void recover_web_process(Application& app, WebProcessTermination termination);

// The `reason` logged for a termination: "crashed", "exceeded_memory_limit"
// or "ended_by_program".
std::string_view termination_name(WebProcessTermination termination);

}  // namespace vantrel
