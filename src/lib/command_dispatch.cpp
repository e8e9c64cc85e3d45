#include "lib/command_dispatch.hpp"

#include <array>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/json.hpp"
#include "platform/shell/url_opener.hpp"

namespace vantrel {
namespace {

// The body of an asynchronous command, with its arguments already read.
using CommandTask = std::function<Result<std::string>(CommandHandlers&)>;

constexpr std::array<std::string_view, 11> COMMAND_NAMES = {
    "bootstrap",
    "runtime_state",
    "list_models",
    "connect_gateway",
    "retry_gateway",
    "disconnect_gateway",
    "set_model",
    "interact",
    "reset_engine",
    "cancel_turn",
    "open_gateway_account",
};

bool is_command_name(std::string_view name) {
    for (std::string_view command : COMMAND_NAMES)
        if (command == name) return true;
    return false;
}

// Reads the arguments of one call, in the order the command lists them.
class ArgumentReader {
public:
    ArgumentReader(const std::string& command, nlohmann::json& args) : command_(command), args_(args) {}

    Result<SecretText> secret_text(std::string_view key) {
        TRY(nlohmann::json * value, required(key));
        if (!value->is_string()) return mistyped(key, "text");
        std::string& text = value->get_ref<std::string&>();
        SecretText secret(text);
        wipe_secret_bytes(text.data(), text.size());
        return secret;
    }

    Result<std::string> text(std::string_view key) {
        TRY(nlohmann::json * value, required(key));
        if (!value->is_string()) return mistyped(key, "text");
        return value->get<std::string>();
    }

    // Missing and null both mean none.
    Result<std::optional<std::string>> optional_text(std::string_view key) {
        const auto found = args_.find(key);
        if (found == args_.end() || found->is_null()) return std::optional<std::string>();
        if (!found->is_string()) return mistyped(key, "text or null");
        return std::optional<std::string>(found->get<std::string>());
    }

    Result<nlohmann::json> any(std::string_view key) {
        TRY(nlohmann::json * value, required(key));
        return std::move(*value);
    }

private:
    Result<nlohmann::json*> required(std::string_view key) {
        const auto found = args_.find(key);
        if (found == args_.end())
            return new_message_error("command " + command_ + " is missing its argument " + std::string(key));
        return &*found;
    }

    AppError mistyped(std::string_view key, std::string_view type) const {
        return new_message_error("command " + command_ + " needs its argument " + std::string(key) + " as " +
                                 std::string(type));
    }

    const std::string& command_;
    nlohmann::json& args_;
};

// The task of an asynchronous command, or the error of its arguments.
Result<CommandTask> command_task(const std::string& name, nlohmann::json& args) {
    ArgumentReader read(name, args);
    if (name == "bootstrap") return CommandTask([](CommandHandlers& h) { return h.bootstrap(); });
    if (name == "runtime_state") return CommandTask([](CommandHandlers& h) { return h.runtime_state(); });
    if (name == "list_models") return CommandTask([](CommandHandlers& h) { return h.list_models(); });
    if (name == "connect_gateway") {
        TRY(SecretText key, read.secret_text("key"));
        TRY(std::optional<std::string> model, read.optional_text("model"));
        // The task may be copied; the key is kept once, behind a shared pointer.
        auto shared_key = std::make_shared<SecretText>(std::move(key));
        return CommandTask([shared_key, model = std::move(model)](CommandHandlers& h) {
            return h.connect_gateway(std::move(*shared_key), model);
        });
    }
    if (name == "retry_gateway") return CommandTask([](CommandHandlers& h) { return h.retry_gateway(); });
    if (name == "disconnect_gateway")
        return CommandTask([](CommandHandlers& h) { return h.disconnect_gateway(); });
    if (name == "set_model") {
        TRY(std::string model, read.text("model"));
        return CommandTask([model = std::move(model)](CommandHandlers& h) { return h.set_model(model); });
    }
    if (name == "interact") {
        TRY(nlohmann::json interaction, read.any("interaction"));
        return CommandTask(
            [interaction = std::move(interaction)](CommandHandlers& h) { return h.interact(interaction); });
    }
    return CommandTask([](CommandHandlers& h) { return h.reset_engine(); });
}

AppError runtime_missing(const std::string& name) {
    return new_message_error("command " + name + " cannot run: Vantrel Engine's runtime is not ready");
}

void refuse(const InvokeResponder& respond, AppError error) {
    respond(InvokeAnswer::error(render_app_error(std::move(error))));
}

void answer(const InvokeResponder& respond, Result<std::string> result) {
    if (result.ok())
        respond(InvokeAnswer::value(std::move(result).value()));
    else
        refuse(respond, std::move(result).error());
}

void answer(const InvokeResponder& respond, Result<void> result) {
    if (result.ok())
        respond(InvokeAnswer::nothing());
    else
        refuse(respond, std::move(result).error());
}

Result<void> open_gateway_account_page() { return open_in_browser(GATEWAY_ACCOUNT_ADDRESS); }

}  // namespace

Result<void> CommandHandlers::open_gateway_account() { return open_gateway_account_page(); }

void dispatch_command(InvokeMessage message, CommandHandlers* handlers) {
    const std::string& name = message.command;
    const InvokeResponder& respond = message.respond;
    // The name is quoted: it came from the page and may hold anything.
    if (!is_command_name(name))
        return refuse(respond, new_message_error("Vantrel Engine has no command named " + json_quoted(name)));
    if (!message.args.is_object())
        return refuse(respond,
                      new_message_error("command " + name + " needs its arguments as one JSON object"));

    if (name == "cancel_turn") {
        if (!handlers) return refuse(respond, runtime_missing(name));
        handlers->cancel_turn();
        return answer(respond, success());
    }
    if (name == "open_gateway_account") {
        // The account page needs no runtime, so it opens even after a failed start-up.
        if (!handlers) return answer(respond, open_gateway_account_page());
        return answer(respond, handlers->open_gateway_account());
    }

    auto task = command_task(name, message.args);
    if (!task.ok()) return refuse(respond, std::move(task).error());
    if (!handlers) return refuse(respond, runtime_missing(name));
    try {
        std::thread([handlers, task = std::move(task).value(), respond] {
            answer(respond, task(*handlers));
        }).detach();
    } catch (const std::system_error&) {
        refuse(respond, new_message_error("Vantrel Engine could not start the command " + name));
    }
}

}  // namespace vantrel
