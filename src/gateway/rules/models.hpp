#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantrel {

struct OfferedModel {
    std::string_view id;
    std::string_view name;  // shown in place of any name the gateway's catalogue gives
};

// The only models this program offers, in the order the model list shows them.
inline constexpr std::array<OfferedModel, 4> OFFERED_MODELS{{
    {"openai/gpt-5.6-sol", "GPT-5.6 Sol (imaginative)"},
    {"openai/gpt-5.6-terra", "GPT-5.6 Terra (balanced)"},
    {"openai/gpt-5.6-luna", "GPT-5.6 Luna (affordable)"},
    {"openai/gpt-5.5", "GPT-5.5 (frontier)"},
}};

// The model of new settings.
constexpr std::string_view default_model() { return OFFERED_MODELS[1].id; }

// A provider, one slash, and a model name that may also hold colons. The shell
// checks identifiers with the same pattern.
inline constexpr std::string_view MODEL_ID_PATTERN = "^[A-Za-z0-9._-]+/[A-Za-z0-9._:-]+$";

// One entry of the model list. Its members are in the order of its JSON keys
// when written: "id", "name", "context_window" (null when unknown).
struct ModelDescriptor {
    std::string id;
    std::string name;
    std::optional<std::uint64_t> context_window;

    friend bool operator==(const ModelDescriptor&, const ModelDescriptor&) = default;
};

// Refuses an identifier that does not match MODEL_ID_PATTERN.
Result<void> validate_model_id(std::string_view model);

// True exactly when the identifier is one of the offered ids, byte for byte.
bool is_allowed_model(std::string_view model);

// Refuses an identifier that is not one of the offered models. Callers run
// validate_model_id first, so a malformed identifier gets that sentence.
Result<void> ensure_model_available(std::string_view model);

}  // namespace vantrel
