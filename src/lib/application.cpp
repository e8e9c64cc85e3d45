#include "lib/application.hpp"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "lib/shell_assets.hpp"
#include "lib/shell_policy.hpp"
#include "platform/app_config.hpp"
#include "platform/json.hpp"
#include "platform/shell/single_instance.hpp"

namespace vantrel {
namespace {

constexpr std::string_view STARTUP_FAILURE_TITLE = "Vantrel Engine could not start";
constexpr std::string_view STARTUP_FAILURE_SENTENCE =
    "Vantrel Engine could not open its world folder. Check that its Application Support folder is available "
    "and writable, then reopen Vantrel Engine.";

// What the compiled-in configuration says about this build and its window.
struct ApplicationContext {
    std::string identifier;
    WindowSettings window;
};

Result<ApplicationContext> read_application_context(std::string_view config_json) {
    TRY(const nlohmann::json config, parse_json(config_json));
    const auto text_at = [&](std::string_view pointer) -> Result<std::string> {
        const nlohmann::json* value = find_json_pointer(config, pointer);
        if (!value || !value->is_string())
            return new_message_error("the application configuration has no text at " + std::string(pointer));
        return value->get<std::string>();
    };
    const auto number_at = [&](std::string_view pointer) -> Result<int> {
        const nlohmann::json* value = find_json_pointer(config, pointer);
        if (!value || !value->is_number_integer())
            return new_message_error("the application configuration has no whole number at " +
                                     std::string(pointer));
        return value->get<int>();
    };
    const auto flag_at = [&](std::string_view pointer) -> Result<bool> {
        const nlohmann::json* value = find_json_pointer(config, pointer);
        if (!value || !value->is_boolean())
            return new_message_error("the application configuration has no flag at " + std::string(pointer));
        return value->get<bool>();
    };
    ApplicationContext context;
    TRY(context.identifier, text_at("/identifier"));
    WindowSettings& window = context.window;
    TRY(window.label, text_at("/app/windows/0/label"));
    TRY(window.title, text_at("/app/windows/0/title"));
    TRY(window.width, number_at("/app/windows/0/width"));
    TRY(window.height, number_at("/app/windows/0/height"));
    TRY(window.min_width, number_at("/app/windows/0/minWidth"));
    TRY(window.min_height, number_at("/app/windows/0/minHeight"));
    TRY(window.resizable, flag_at("/app/windows/0/resizable"));
    TRY(window.fullscreen, flag_at("/app/windows/0/fullscreen"));
    TRY(window.center, flag_at("/app/windows/0/center"));
    TRY(window.background_color, text_at("/app/windows/0/backgroundColor"));
    TRY(window.decorations, flag_at("/app/windows/0/decorations"));
    return context;
}

bool environment_is(std::string_view name, std::string_view value) {
    const char* found = std::getenv(std::string(name).c_str());
    return found && value == found;
}

// Ends the process without running destructors: command tasks may still be
// running on worker threads and must not see the objects they use destroyed.
[[noreturn]] void end_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

[[noreturn]] void exit_before_runtime(const AppError& error) {
    std::string text = "Vantrel Engine exited before its runtime was ready: ";
    format_app_error(error, text);
    text += '\n';
    std::fputs(text.c_str(), stderr);
    end_process(1);
}

std::string current_folder() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? std::string() : folder.string();
}

}  // namespace

std::string startup_failure_message(const AppError& error) {
    std::string message(STARTUP_FAILURE_SENTENCE);
    message += "\n\n";
    format_app_error(error, message);
    return message;
}

void setup_application(Application& app, const InitializeRuntime& initialize) {
    Result<std::unique_ptr<CommandHandlers>> runtime = initialize();
    if (runtime.ok()) {
        app.handlers = std::move(runtime).value();
        app.shell->show_and_load_start_page();
        return;
    }
    app.start_failed = true;
    app.shell->hide_main_window();
    // GTK shows dialogs only from the main loop, which runs once setup returns.
    post_to_main_loop([&app, message = startup_failure_message(runtime.error())]() mutable {
        show_startup_failure(app, std::move(message));
    });
}

void show_startup_failure(Application& app, std::string message) {
    app.shell->show_error_dialog(std::string(STARTUP_FAILURE_TITLE), std::move(message),
                                 [&app] { app.shell->quit(1); });
}

void restore_main_window(Application& app, const std::vector<std::string>&, const std::string&) {
    app.shell->restore_main_window();
}

void run_application(int argc, char** argv, InitializeRuntime initialize) {
    Result<ApplicationContext> context = read_application_context(APP_CONFIG_JSON);
    if (!context.ok()) {
        std::string text = "Vantrel Engine could not prepare its application context: ";
        format_app_error(context.error(), text);
        text += '\n';
        std::fputs(text.c_str(), stderr);
        end_process(101);
    }

    LaunchRequest launch;
    for (int index = 1; index < argc; ++index) launch.arguments.emplace_back(argv[index]);
    launch.working_folder = current_folder();
    Result<std::optional<SingleInstance>> instance = SingleInstance::claim(context->identifier, launch);
    if (!instance.ok()) exit_before_runtime(instance.error());
    if (!instance->has_value()) end_process(0);

    // Static: the application outlives every callback, and the process ends
    // without destroying it.
    static Application app;
    ShellOptions options;
    options.window = context->window;
    options.application_id = context->identifier;
    options.window_icons = window_icons();
    options.content_security_policy = shell_content_security_policy();
    options.assets = shell_assets();
    options.on_invoke = [](InvokeMessage message) {
        dispatch_command(std::move(message), app.handlers.get());
    };
    options.on_web_process_terminated = [](WebProcessTermination termination) {
        recover_web_process(app, termination);
    };
    if (environment_is(AUTOMATION_VARIABLE, "1")) {
        for (const std::string& argument : launch.arguments)
            if (argument == "--automation") options.automation = true;
        if (const char* report = std::getenv(std::string(DIALOG_REPORT_VARIABLE).c_str()))
            options.dialog_report = report;
    }
    Result<std::unique_ptr<WebviewShell>> shell = WebviewShell::open(std::move(options));
    if (!shell.ok()) exit_before_runtime(shell.error());
    app.shell = std::move(shell).value();

    (*instance)->listen(
        [](LaunchRequest request) { restore_main_window(app, request.arguments, request.working_folder); });
    setup_application(app, initialize);
    int status = app.shell->run();
    // Closing the window stops the working turn; a commit in progress
    // finishes first, and a cancelled request logs its finish.
    if (app.handlers) app.handlers->end_working_turn();
    if (app.start_failed) status = 1;
    end_process(status);
}

}  // namespace vantrel
