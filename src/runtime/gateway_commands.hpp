#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "gateway/gateway_client.hpp"
#include "platform/secret_text.hpp"
#include "runtime/engine_runtime.hpp"
#include "runtime/runtime_snapshot.hpp"

// The commands of the connection wall: storing a new gateway key after a
// passed connection check, checking the stored key again, and forgetting it.
// Each opens the same way (resources_ready, the turn permit taken without
// waiting, resources_ready again), holds the permit until it has answered,
// and answers with the snapshot or an error. The state lock is held only for
// short copies and updates, never across the check or a store.
namespace vantrel {

// The connection check with the key and the model, run to its own deadline;
// none when it passed. Nothing can cancel it.
std::optional<GatewayError> check_gateway_connection(const GatewayClient& gateway, std::string_view key,
                                                     std::string_view model);

// Tests the key with the model (the given one, else the selected one, trimmed
// of white space) and only then stores both. Refusals before the check (the
// model's format, a model not offered, the key's format, a failed read of the
// stored key) change nothing. A failed check stores nothing: while a stored
// key worked (connected, no wall) the engine stays connected and the answer
// is the gateway error; otherwise the check's wall is raised and the answer
// is the snapshot. After a passed check, a failure to store the key or the
// settings puts the previous key back and raises the local_state wall.
Result<RuntimeSnapshot> connect_gateway(EngineRuntime& runtime, const SecretText& key,
                                        const std::optional<std::string>& model);

// Checks the stored key with the selected model: no key raises the
// missing-credential wall, a failed check the check's wall, a passed one
// clears the wall and makes sure of the engine context. A failed key read is
// returned with the connection state untouched.
Result<RuntimeSnapshot> retry_gateway(EngineRuntime& runtime);

// Deletes the stored key (none stored counts as deleted) behind the
// compatibility gate and raises the missing-credential wall; the settings
// and the engine context stay.
Result<RuntimeSnapshot> disconnect_gateway(EngineRuntime& runtime);

}  // namespace vantrel
