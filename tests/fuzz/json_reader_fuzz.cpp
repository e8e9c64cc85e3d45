// Reads arbitrary bytes as JSON both ways: whatever the quick reader reads,
// the library must read too, with no key named twice in an object, to the
// same value down to the kind of each number.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_reader.hpp"
#include "support/same_json.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto plain = vantrel::read_plain_json(text);
    if (!plain) return 0;

    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    const auto watch_keys = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::object_start) open_objects.emplace_back();
        if (event == nlohmann::json::parse_event_t::object_end) open_objects.pop_back();
        if (event == nlohmann::json::parse_event_t::key)
            duplicate |= !open_objects.back().insert(parsed.get<std::string>()).second;
        return true;
    };
    const nlohmann::json library = nlohmann::json::parse(text.begin(), text.end(), watch_keys, false);
    check(!library.is_discarded());
    check(!duplicate);
    check(vantrel::testing::same_json(*plain, library));
    return 0;
}
