// Walks arbitrary bytes as CSS: every block is entered or skipped, as the
// input's first bytes choose, with exhaustion tests in between. Checks that
// the walk ends, that depth() follows the blocks entered and left, and that
// the flat token texts cover the preprocessed input exactly.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "css/parser.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool inside(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::css;
    // Up to 8 bytes of choices, the rest is the CSS.
    const std::size_t choice_bytes = size < 8 ? size : 8;
    std::uint64_t choices = 0;
    for (std::size_t i = 0; i < choice_bytes; ++i) choices = (choices << 8) | data[i];
    const std::string_view css(reinterpret_cast<const char*>(data) + choice_bytes, size - choice_bytes);

    {
        Tokenizer tokenizer(css);
        const std::string_view text = tokenizer.input();
        std::size_t covered = 0;
        for (;;) {
            const Token token = tokenizer.next();
            if (token.kind == TokenKind::End) break;
            check(token.offset == covered && !token.text.empty());
            check(token.text.data() == text.data() + covered);
            covered += token.text.size();
        }
        check(covered == text.size());
    }

    Parser parser(css);
    const std::string_view text = parser.input();
    std::size_t open = 0;
    std::uint64_t bits = choices;
    std::size_t steps = 0;
    for (;;) {
        const Token token = parser.next();
        // Every token but an End at the end of the input consumes text, and there
        // is one such End per open block, each of which consumed text.
        check(++steps <= 2 * text.size() + 1);
        check(inside(token.text, text));
        if (token.kind == TokenKind::End) {
            if (open == 0) break;
            --open;
        } else if (opens_block(token.kind)) {
            const bool enter = (bits & 1) != 0;
            bits = (bits >> 1) | (bits << 63);
            if (enter) {
                check(parser.enter_block());
                ++open;
            }
        }
        if ((bits & 6) == 6) {
            const bool exhausted = parser.is_exhausted();
            (void)exhausted;
        }
        check(parser.depth() == open);
    }
    check(parser.next().kind == TokenKind::End);
    return 0;
}
