#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "lib/command_dispatch.hpp"
#include "lib/web_process_recovery.hpp"
#include "platform/shell/webview_shell.hpp"

namespace vantrel {

// Builds what the commands run on: the engine runtime. Called once, on the
// main thread, before the shell page is loaded, so no command can race it.
using InitializeRuntime = std::function<Result<std::unique_ptr<CommandHandlers>>()>;

// The running application: the shell and, once start-up has built them, the
// command handlers. It lives until the process ends.
struct Application {
    std::unique_ptr<WebviewShell> shell;
    std::unique_ptr<CommandHandlers> handlers;
    bool start_failed = false;
    // Main thread only.
    WebProcessRecovery recovery;
};

// Environment variables that let the end-to-end tests drive the program. They
// take effect only when VANTREL_ENGINE_AUTOMATION is "1": then a WebDriver
// session may drive window `main` when the program is started with
// --automation, and VANTREL_ENGINE_DIALOG_REPORT names a file the shell writes
// the start-up failure dialog's title and text to once it is on screen.
inline constexpr std::string_view AUTOMATION_VARIABLE = "VANTREL_ENGINE_AUTOMATION";
inline constexpr std::string_view DIALOG_REPORT_VARIABLE = "VANTREL_ENGINE_DIALOG_REPORT";

// The process entry. Claims the single-instance lock (a later launch hands its
// command line to the running copy and ends with status 0), opens window
// `main`, runs start-up and the event loop, and ends the process:
//   0   after window `main` was closed, and for a later launch;
//   1   after the start-up failure dialog, or when the application could not be
//       built or run (the reason on standard error);
//   101 when the compiled-in configuration cannot be read.
// It ends the process itself, without running destructors, because command
// tasks may still be running on their worker threads.
[[noreturn]] void run_application(int argc, char** argv, InitializeRuntime initialize);

// The setup hook: runs `initialize`; on success keeps the handlers and loads
// the shell page, on failure hides window `main` and shows the start-up
// failure dialog from the main loop.
void setup_application(Application& app, const InitializeRuntime& initialize);

// Shows "Vantrel Engine could not start" with the message; dismissing it ends
// the process with status 1.
void show_startup_failure(Application& app, std::string message);

// A later launch of the program: brings window `main` back. Its command line
// and working folder are not used.
void restore_main_window(Application& app, const std::vector<std::string>& arguments,
                         const std::string& working_folder);

// The text of the start-up failure dialog for the error that stopped start-up.
std::string startup_failure_message(const AppError& error);

}  // namespace vantrel
