#include "gateway/rules/models.hpp"

#include <re2/re2.h>
#include <algorithm>

namespace vantrel {

Result<void> validate_model_id(std::string_view model) {
    // Built once: the pattern is fixed, and an RE2 may be shared between threads.
    static const RE2 pattern = [] {
        RE2::Options options;
        options.set_log_errors(false);
        return RE2(re2::StringPiece(MODEL_ID_PATTERN.data(), MODEL_ID_PATTERN.size()), options);
    }();
    // Without the multi-line option "$" matches only at the very end, so a
    // trailing line feed is refused too.
    if (!pattern.ok() || !RE2::FullMatch(re2::StringPiece(model.data(), model.size()), pattern))
        return new_message_error("Choose a valid Vercel provider/model identifier");
    return success();
}

bool is_allowed_model(std::string_view model) {
    return std::ranges::any_of(OFFERED_MODELS,
                               [model](const OfferedModel& offered) { return offered.id == model; });
}

Result<void> ensure_model_available(std::string_view model) {
    if (!is_allowed_model(model)) return new_message_error("That model is not available in Vantrel Engine");
    return success();
}

}  // namespace vantrel
