#pragma once

#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace vantrel::testing {

// Whether two values are the same down to the kind of each number (the
// library's == holds 1, 1u and 1.0 equal). No recursion, so a value nested
// as deep as a reader takes is compared too.
inline bool same_json(const nlohmann::json& first, const nlohmann::json& second) {
    std::vector<std::pair<const nlohmann::json*, const nlohmann::json*>> pending{{&first, &second}};
    while (!pending.empty()) {
        const auto [a, b] = pending.back();
        pending.pop_back();
        if (a->type() != b->type() || a->size() != b->size()) return false;
        if (a->is_object()) {
            auto other = b->begin();
            for (auto it = a->begin(); it != a->end(); ++it, ++other) {
                if (it.key() != other.key()) return false;
                pending.emplace_back(&it.value(), &other.value());
            }
        } else if (a->is_array()) {
            for (std::size_t i = 0; i < a->size(); ++i) pending.emplace_back(&(*a)[i], &(*b)[i]);
        } else if (a->is_number_float()) {
            // Bit for bit: -0.0 and 0.0 differ.
            const double x = a->get<double>();
            const double y = b->get<double>();
            if (std::memcmp(&x, &y, sizeof x) != 0) return false;
        } else if (*a != *b) {
            return false;
        }
    }
    return true;
}

}  // namespace vantrel::testing
