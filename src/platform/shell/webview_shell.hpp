#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace vantrel {

// The one window of the application, as the application configuration
// describes it.
struct WindowSettings {
    std::string label;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool fullscreen = false;
    bool center = true;
    // "#rrggbb": painted before the first page arrives, so start-up shows no flash.
    std::string background_color;
    bool decorations = true;
};

// One file served under the shell's address: its path there ("/index.html"),
// the Content-Type it is served with, and its bytes.
struct ShellAsset {
    std::string_view path;
    std::string_view content_type;
    std::string_view bytes;
};

// The single answer of one invoke call: a JSON value (given as its serialised
// text, so its member order is kept), no value (the page sees undefined), or an
// error text the call is rejected with.
class InvokeAnswer {
public:
    static InvokeAnswer value(std::string json_text) { return {Kind::Value, std::move(json_text)}; }
    static InvokeAnswer nothing() { return {Kind::Nothing, {}}; }
    static InvokeAnswer error(std::string text) { return {Kind::Error, std::move(text)}; }

    enum class Kind { Value, Nothing, Error };
    Kind kind() const { return kind_; }
    // The JSON text of a value, or the text of an error.
    const std::string& text() const { return text_; }

private:
    InvokeAnswer(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

// Sends the answer of one call. It may be called from any thread, once: the
// page's reply lives on the main thread, so the answer is handed to the main
// loop. Later calls are ignored; a responder dropped without an answer rejects
// the call, so the page never waits forever.
class InvokeResponder {
public:
    class Reply;
    explicit InvokeResponder(std::shared_ptr<Reply> reply) : reply_(std::move(reply)) {}

    void operator()(InvokeAnswer answer) const;

private:
    std::shared_ptr<Reply> reply_;
};

// One call of the shell page: the command name, its argument object and the
// responder for its answer. It reaches the application only after the shell
// has made sure the top-level shell page sent it.
struct InvokeMessage {
    std::string command;
    nlohmann::json args;
    InvokeResponder respond;
};

// Why the web process behind window `main` ended: a fault of its own, the
// webview's memory limit, or a request of the program. A process the system
// killed (the out-of-memory killer) counts as a fault.
enum class WebProcessTermination { Crashed, ExceededMemoryLimit, EndedByProgram };

// A native message dialog of kind error: its buttons' labels (a letter after
// "_" is the button's access key), the one Return activates, and the answer
// when it is closed without a button (Escape, the window's close).
struct ErrorDialog {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
    std::size_t default_button = 0;
    std::size_t dismissed_as = 0;
};

struct ShellOptions {
    WindowSettings window;
    // The identifier the desktop knows the program by: the windows' class
    // (WM_CLASS) and Wayland application id, which tie them to the desktop
    // entry of that name.
    std::string application_id;
    // PNG pictures of the program's icon, shown by every window, installed or
    // not.
    std::span<const std::string_view> window_icons;
    // Served as a response header with every asset.
    std::string content_security_policy;
    std::span<const ShellAsset> assets;
    // Called on the main thread for every call the check lets through.
    std::function<void(InvokeMessage)> on_invoke;
    // Lets a WebDriver session drive the window (tests only).
    bool automation = false;
    // When set, the file an error dialog's title and text are written to once
    // it is on screen (tests only: WebDriver cannot read native dialogs).
    std::string dialog_report;
    // Called on the main thread when the web process behind window `main` has
    // ended: the window then shows nothing until the shell page is loaded again.
    std::function<void(WebProcessTermination)> on_web_process_terminated;
};

// The desktop shell: the GTK main loop, window `main` with its webview, the
// shell's own address scheme and the invoke channel from the shell page.
//
// The shell page lives at SHELL_START_ADDRESS. Each launch injects, into the top
// frame only and before any page script runs, one function
// `window.__vantrelInvoke(command, args)` that returns a promise of the answer.
// It signs every call with a secret made for this launch, which only that
// function's closure holds: the message handler itself is visible to every
// frame, and a message does not say which frame sent it, so a call is let
// through only with the secret (compared in constant time) and while the top
// frame shows the shell page. Anything else is refused before it reaches
// `on_invoke`.
class WebviewShell {
public:
    // Connects to the display and builds window `main` (realised, not shown)
    // with its webview. Fails when there is no display to open.
    static Result<std::unique_ptr<WebviewShell>> open(ShellOptions options);
    ~WebviewShell();
    WebviewShell(const WebviewShell&) = delete;
    WebviewShell& operator=(const WebviewShell&) = delete;

    // Shows window `main` and loads the shell page.
    void show_and_load_start_page();
    void hide_main_window();
    // Unminimises, shows and focuses window `main`.
    void restore_main_window();
    // Loads the shell page again, as at start-up; after its web process ended
    // a new one is started for it.
    void reload_start_page();
    // Shows a modal error dialog with one OK button and calls on_dismissed on
    // the main loop once the user has dismissed it.
    void show_error_dialog(std::string title, std::string text, std::function<void()> on_dismissed);
    // Shows a modal error dialog with the dialog's buttons and calls on_answer
    // on the main loop with the index of the chosen one.
    void show_error_dialog(ErrorDialog dialog, std::function<void(std::size_t)> on_answer);

    // Runs the main loop until the window is closed or quit() is called;
    // returns the status quit() gave, else 0.
    int run();
    void quit(int status);

    struct Impl;

private:
    explicit WebviewShell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The address of the shell page.
inline constexpr std::string_view SHELL_START_ADDRESS = "vantrel://app/index.html";

// Runs the task on the main loop; callable from any thread.
void post_to_main_loop(std::function<void()> task);

}  // namespace vantrel
