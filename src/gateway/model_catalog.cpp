#include "gateway/model_catalog.hpp"

#include <algorithm>

#include "platform/json.hpp"

namespace vantrel {

std::optional<ModelCatalog> fetch_model_catalog(const GatewayClient& client, const CancelSignal& cancel,
                                                Deadline deadline) {
    HttpRequest request;
    request.url = client.models_url;
    request.body_limit = GATEWAY_BODY_LIMIT;
    HttpExchange exchange = client.http->perform(request, cancel, deadline);
    if (!exchange.head || exchange.head->status < 200 || exchange.head->status > 299) return std::nullopt;
    auto body = read_limited_body(exchange);
    if (!body.ok()) return std::nullopt;
    auto parsed = parse_json(body.value());
    if (!parsed) return std::nullopt;
    return ModelCatalog{std::move(parsed).value()};
}

std::vector<ModelDescriptor> catalog_descriptors(const std::optional<ModelCatalog>& catalog) {
    std::vector<ModelDescriptor> descriptors;
    if (!catalog || !catalog->document.is_object()) return descriptors;
    const auto data = catalog->document.find("data");
    if (data == catalog->document.end() || !data->is_array()) return descriptors;
    for (const nlohmann::json& entry : *data)
        if (auto descriptor = accept_catalog_entry(entry)) descriptors.push_back(std::move(*descriptor));
    return descriptors;
}

std::optional<ModelDescriptor> accept_catalog_entry(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto type = entry.find("type");
    if (type == entry.end() || !type->is_string() || type->get_ref<const std::string&>() != "language")
        return std::nullopt;
    const auto id = entry.find("id");
    if (id == entry.end() || !id->is_string()) return std::nullopt;
    return read_model_descriptor(entry);
}

std::optional<ModelDescriptor> read_model_descriptor(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto id = entry.find("id");
    if (id == entry.end() || !id->is_string()) return std::nullopt;
    ModelDescriptor descriptor;
    descriptor.id = id->get<std::string>();
    const auto name = entry.find("name");
    descriptor.name = name != entry.end() && name->is_string() ? name->get<std::string>() : descriptor.id;
    // The reader keeps an integer literal that fits 64 bits as an integer
    // ("-0" as a signed zero); fractions, exponents and larger numbers are floats.
    const auto context_window = entry.find("context_window");
    if (context_window != entry.end()) {
        if (context_window->is_number_unsigned())
            descriptor.context_window = context_window->get<std::uint64_t>();
        else if (context_window->is_number_integer() && context_window->get<std::int64_t>() == 0)
            descriptor.context_window = 0;
    }
    return descriptor;
}

std::vector<ModelDescriptor> merge_builtin_models(std::span<const OfferedModel> offered,
                                                  const std::vector<ModelDescriptor>& catalog) {
    std::vector<ModelDescriptor> merged;
    for (const OfferedModel& model : offered) {
        // The first catalogue entry decides, even when it has no context window.
        const auto first =
            std::ranges::find_if(catalog, [&](const ModelDescriptor& entry) { return entry.id == model.id; });
        merged.push_back(ModelDescriptor{
            std::string(model.id),
            std::string(model.name),
            first != catalog.end() ? first->context_window : std::nullopt,
        });
    }
    return merged;
}

nlohmann::ordered_json serialize_model_descriptor(const ModelDescriptor& descriptor) {
    nlohmann::ordered_json object;
    object["id"] = descriptor.id;
    object["name"] = descriptor.name;
    object["context_window"] =
        descriptor.context_window ? nlohmann::ordered_json(*descriptor.context_window) : nullptr;
    return object;
}

}  // namespace vantrel
