#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <vector>

#include "gateway/gateway_client.hpp"
#include "gateway/rules/models.hpp"

namespace vantrel {

// The catalogue's answer: an object whose `data` member is an array of
// entries; everything else in it is ignored.
struct ModelCatalog {
    nlohmann::json document;
};

// GET of the catalogue, without authorization. Every failure gives none and
// nothing is logged: a transport failure, a status outside 200 to 299, a body
// over the limit or not JSON, the cancel signal or the caller's deadline.
std::optional<ModelCatalog> fetch_model_catalog(const GatewayClient& client, const CancelSignal& cancel,
                                                Deadline deadline);

// The descriptors of the catalogue's accepted entries in its order; empty when
// there is no catalogue or its `data` member is not an array.
std::vector<ModelDescriptor> catalog_descriptors(const std::optional<ModelCatalog>& catalog);

// An entry whose `type` is the string "language" and whose `id` is a string,
// read by read_model_descriptor; none for anything else.
std::optional<ModelDescriptor> accept_catalog_entry(const nlohmann::json& entry);

// `id` (a string, else none), `name` (the id unless a string), `context_window`
// (only a JSON integer from 0 to 2^64 - 1).
std::optional<ModelDescriptor> read_model_descriptor(const nlohmann::json& entry);

// The offered models in their order, with their own names and the context
// window of the first catalogue descriptor of the same id.
std::vector<ModelDescriptor> merge_builtin_models(std::span<const OfferedModel> offered,
                                                  const std::vector<ModelDescriptor>& catalog);

// {"id": ..., "name": ..., "context_window": number or null}, in that order.
nlohmann::ordered_json serialize_model_descriptor(const ModelDescriptor& descriptor);

}  // namespace vantrel
