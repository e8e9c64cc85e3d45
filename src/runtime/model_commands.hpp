#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "gateway/gateway_client.hpp"
#include "gateway/rules/models.hpp"
#include "platform/cancel_signal.hpp"
#include "runtime/engine_runtime.hpp"
#include "runtime/runtime_snapshot.hpp"

// The two commands about the language model: choosing one of the offered
// models for the following turns, and the list of the offered models.
namespace vantrel {

// How long list_models waits for the gateway's catalogue.
inline constexpr std::chrono::seconds MODEL_LIST_LIMIT{5};

// Selects the model for the following turns. In order, each refusal ending
// the command: resources_ready, the permit taken without waiting, the
// identifier exactly as given (no trimming: its format, then whether it is
// offered); then the epoch advances ("model-change"); a failed key read, a
// failed connection check with the stored key (a gateway error; the
// connection state stays), a missing contract; the settings saved (a failure
// raises the local_state wall). Then the settings and a context for the model
// replace those in EngineState, and a passed check also connects and clears
// any wall; without a stored key no check is made and the wall stays.
Result<RuntimeSnapshot> set_model(EngineRuntime& runtime, std::string_view model);

// The offered models in their order, each with the context window the
// gateway's catalogue gives for its identifier, else none. The catalogue is
// fetched afresh, bounded by MODEL_LIST_LIMIT; a catalogue not obtained by
// then, for any reason, counts as empty. Takes no lock and never fails.
std::vector<ModelDescriptor> list_models(const EngineRuntime& runtime);

// The same with the catalogue bounded by the given deadline.
std::vector<ModelDescriptor> list_models_until(const GatewayClient& gateway, Deadline deadline);

// The answer of list_models as the page reads it: a compact JSON array of
// {"id", "name", "context_window" (a number or null)} objects.
std::string serialize_model_list(const std::vector<ModelDescriptor>& models);

}  // namespace vantrel
