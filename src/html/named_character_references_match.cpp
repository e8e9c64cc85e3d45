#include <algorithm>
#include <array>
#include <utility>

#include "html/named_character_references.hpp"

namespace vantrel::html {

namespace {

using Row = NamedCharacterReference;
using Range = std::pair<std::size_t, std::size_t>;

// The rows starting with each byte, so that the search starts on a few dozen
// rows instead of the whole table.
const std::array<Range, 256>& ranges_by_first_byte() {
    static const std::array<Range, 256> ranges = [] {
        std::array<Range, 256> result{};
        const auto table = named_character_references();
        for (std::size_t i = 0; i < table.size(); ++i) {
            auto& range = result[static_cast<unsigned char>(table[i].name[0])];
            if (range.first == range.second) range.first = i;
            range.second = i + 1;
        }
        return result;
    }();
    return ranges;
}

}  // namespace

// Longest match without backtracking: after each character the candidates are the
// table rows sharing the text read so far, a contiguous range of the sorted table,
// narrowed by two binary searches on the next character. A row whose whole name
// has been read sits at the front of its range.
std::optional<NamedCharacterReference> match_named_character_reference(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto table = named_character_references();
    const Range start = ranges_by_first_byte()[static_cast<unsigned char>(text[0])];
    auto first = table.begin() + static_cast<std::ptrdiff_t>(start.first);
    auto last = table.begin() + static_cast<std::ptrdiff_t>(start.second);
    std::optional<NamedCharacterReference> best;
    if (first == last) return best;
    if (first->name.size() == 1) best = *first;
    const std::size_t limit = std::min(text.size(), LONGEST_NAMED_CHARACTER_REFERENCE);
    for (std::size_t depth = 1; depth < limit; ++depth) {
        const auto c = static_cast<unsigned char>(text[depth]);
        first = std::partition_point(first, last, [&](const Row& row) {
            return row.name.size() <= depth || static_cast<unsigned char>(row.name[depth]) < c;
        });
        last = std::partition_point(
            first, last, [&](const Row& row) { return static_cast<unsigned char>(row.name[depth]) == c; });
        if (first == last) break;
        if (first->name.size() == depth + 1) best = *first;
    }
    return best;
}

}  // namespace vantrel::html
