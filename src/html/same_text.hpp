#pragma once

#include <cstddef>
#include <string_view>

namespace vantrel::html {

// Whether two texts are the same bytes. Tag and attribute names, class tokens
// and selector keys are a few bytes long and compared by the million on a large
// page: compared here in line, they cost less than the library call that
// std::string_view's == makes when neither length is known at compile time.
inline bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace vantrel::html
