#include "lib/runtime_commands.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "runtime/bootstrap.hpp"
#include "runtime/gateway_commands.hpp"
#include "runtime/model_commands.hpp"
#include "runtime/reset_engine.hpp"
#include "runtime/runtime_snapshot.hpp"
#include "runtime/test_seams.hpp"
#include "runtime/turn_coordination.hpp"
#include "runtime/turn_driver.hpp"
#include "world_files/packaged_seed.hpp"

namespace vantrel {
namespace {

#ifdef VANTREL_TEST_SEAMS
// The cold-start benchmark waits for this line on standard output.
void announce_bootstrap_answered_for_tests() {
    if (std::getenv("VANTREL_ENGINE_TEST_ANNOUNCE") == nullptr) return;
    std::fputs("engine: bootstrap answered\n", stdout);
    std::fflush(stdout);
}
#endif

Result<std::string> answer_snapshot(Result<RuntimeSnapshot> snapshot) {
    TRY(RuntimeSnapshot built, std::move(snapshot));
    return serialize_runtime_snapshot(std::move(built));
}

class RuntimeCommands final : public CommandHandlers {
public:
    RuntimeCommands(std::unique_ptr<EngineRuntime> runtime, std::filesystem::path resource_folder)
        : runtime_(std::move(runtime)), resource_folder_(std::move(resource_folder)) {}

    Result<std::string> bootstrap() override {
        Result<std::string> answer = answer_snapshot(vantrel::bootstrap(*runtime_, resource_folder_));
#ifdef VANTREL_TEST_SEAMS
        announce_bootstrap_answered_for_tests();
#endif
        return answer;
    }

    Result<std::string> runtime_state() override { return vantrel::runtime_state(*runtime_); }

    Result<std::string> list_models() override {
        return serialize_model_list(vantrel::list_models(*runtime_));
    }

    Result<std::string> connect_gateway(SecretText key, std::optional<std::string> model) override {
        return answer_snapshot(vantrel::connect_gateway(*runtime_, key, model));
    }

    Result<std::string> retry_gateway() override {
        return answer_snapshot(vantrel::retry_gateway(*runtime_));
    }

    Result<std::string> disconnect_gateway() override {
        return answer_snapshot(vantrel::disconnect_gateway(*runtime_));
    }

    Result<std::string> set_model(std::string model) override {
        return answer_snapshot(vantrel::set_model(*runtime_, model));
    }

    Result<std::string> interact(nlohmann::json interaction) override {
        return answer_snapshot(run_interaction_turn(*runtime_, interaction));
    }

    Result<std::string> reset_engine() override { return answer_snapshot(vantrel::reset_engine(*runtime_)); }

    void cancel_turn() override { vantrel::cancel_turn(*runtime_); }

    void end_working_turn() override { end_turn_for_close(*runtime_); }

private:
    // Never destroyed while the program runs: command tasks on worker
    // threads use it until the process ends.
    std::unique_ptr<EngineRuntime> runtime_;
    // Where bootstrap looks for the packaged seed: the program's own folder.
    const std::filesystem::path resource_folder_;
};

#ifdef VANTREL_TEST_SEAMS
// Held for the whole run; the process ends without destroying it.
void shorten_turn_limit_for_tests() {
    const char* text = std::getenv("VANTREL_ENGINE_TEST_TURN_LIMIT_MS");
    if (text == nullptr || *text == '\0') return;
    static ScopedTimeLimits limits(STOP_WORKING_TURN_LIMIT, std::chrono::milliseconds(std::atoll(text)));
}
#endif

}  // namespace

std::unique_ptr<CommandHandlers> runtime_command_handlers(std::unique_ptr<EngineRuntime> runtime) {
    return std::make_unique<RuntimeCommands>(std::move(runtime), program_resource_folder());
}

Result<std::unique_ptr<CommandHandlers>> start_engine_runtime() {
#ifdef VANTREL_TEST_SEAMS
    shorten_turn_limit_for_tests();
#endif
    TRY(std::unique_ptr<EngineRuntime> runtime, initialize_runtime());
    return runtime_command_handlers(std::move(runtime));
}

}  // namespace vantrel
