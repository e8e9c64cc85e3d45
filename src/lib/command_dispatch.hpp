#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "platform/secret_text.hpp"
#include "platform/shell/webview_shell.hpp"

namespace vantrel {

// The bodies of the eleven commands of the shell page. The engine runtime
// implements them; dispatch_command reads each call's arguments and runs the
// body on the right thread.
//
// The nine asynchronous commands are called on a worker thread of their own
// and may block there (file work, the network, waiting for the turn permit);
// several may run at once. Each answers with its result serialised as JSON
// text (a snapshot keeps its member order that way) or an AppError, whose
// display text the page receives.
//
// cancel_turn and open_gateway_account are called on the main thread and must
// return at once: the event loop waits for them.
class CommandHandlers {
public:
    virtual ~CommandHandlers() = default;

    virtual Result<std::string> bootstrap() = 0;
    virtual Result<std::string> runtime_state() = 0;
    virtual Result<std::string> list_models() = 0;
    // `model` is nullopt when the call gave none, or null.
    virtual Result<std::string> connect_gateway(SecretText key, std::optional<std::string> model) = 0;
    virtual Result<std::string> retry_gateway() = 0;
    virtual Result<std::string> disconnect_gateway() = 0;
    virtual Result<std::string> set_model(std::string model) = 0;
    // Any JSON value, null included: the turn driver judges it.
    virtual Result<std::string> interact(nlohmann::json interaction) = 0;
    virtual Result<std::string> reset_engine() = 0;

    virtual void cancel_turn() = 0;
    // Called once on the main thread when the program closes, before the
    // process ends under the worker threads: stops the working turn (a commit
    // in progress finishes first) and gives it a short moment to log how it
    // ended. By default just cancel_turn.
    virtual void end_working_turn() { cancel_turn(); }
    // Opens the gateway's account page in the user's browser; needs no runtime.
    virtual Result<void> open_gateway_account();
};

// Where open_gateway_account takes the user: the gateway's own page, where keys
// are made and credits bought.
inline constexpr std::string_view GATEWAY_ACCOUNT_ADDRESS = "https://vercel.com/ai-gateway";

// Routes one call of the shell page (on the main thread): an unknown name, a
// missing or mistyped argument, or no handlers (start-up did not build them;
// open_gateway_account still works then) is answered with an error and runs
// no body; a synchronous command runs here
// and answers at once; any other starts on a worker thread of its own and
// answers when its body ends. Arguments are never logged: they hold the key.
void dispatch_command(InvokeMessage message, CommandHandlers* handlers);

}  // namespace vantrel
