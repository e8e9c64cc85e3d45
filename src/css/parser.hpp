#pragma once

// Walks a CSS text as nested blocks, one level at a time, without recursion:
// the open blocks are kept on an explicit stack, so any nesting depth the
// input can hold is safe.
//
//     Parser parser(css);
//     std::vector<LevelState> levels(1);      // the caller's own state per level
//     for (;;) {
//         const Token token = parser.next();
//         if (token.kind == TokenKind::End) {
//             if (levels.size() == 1) break;  // the whole text is done
//             levels.pop_back();              // back at the enclosing level
//             continue;
//         }
//         if (opens_block(token.kind)) {
//             ... judge the token itself at this level (a Function's name) ...
//             parser.enter_block();           // a block not entered is skipped by the next next()
//             levels.push_back(...);
//             continue;
//         }
//         ... handle the token with levels.back() ...
//     }
//
// Levels: the whole text is level 0. A block token (Function, OpenParen,
// OpenSquare, OpenCurly) opens a block; after enter_block() the tokens of its
// inside follow, then one End when its matching closing bracket is consumed
// or the input ends, and the walk continues at the enclosing level. A closing
// bracket that does not close the current block (for example "]" inside "(")
// is returned as an ordinary CloseParen, CloseSquare or CloseCurly token: an
// unmatched closing token. A Function's block is closed by ")".
//
// At the end of the input every entered level still open gets one End, the
// innermost first (those Ends have unterminated set); level 0 then returns End
// on every further call. depth() tells the levels apart: it is the number of
// entered blocks still open, and an End leaves depth() one lower (or 0).

#include <cstddef>
#include <string_view>
#include <vector>

#include "css/tokenizer.hpp"

namespace vantrel::css {

class Parser {
public:
    // css must stay alive as long as the parser (see Tokenizer).
    explicit Parser(std::string_view css);

    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    Parser(Parser&&) noexcept = default;
    Parser& operator=(Parser&&) noexcept = default;

    // The next token at the current level, white space and comments included;
    // End when the level is over (see above). If the previous token opened a
    // block that was not entered, that whole block is skipped first. The views
    // of the previous token may become invalid.
    Token next();
    // The same, past any white space token: for readers to which white space
    // means nothing, whose tokens are then not built at all.
    Token next_past_whitespace();

    // Descends into the block whose opening token next() just returned; its
    // inside becomes the current level. Returns false, and does nothing, when
    // the last token was not a block opener or was already entered.
    bool enter_block();

    // True when the rest of the current level holds nothing but white space
    // and comments (so next() would return only those and then End). Consumes
    // nothing, except that a block returned but not entered is skipped as next()
    // would. The views of the last token stay valid.
    bool is_exhausted();

    // The number of entered blocks not yet left.
    std::size_t depth() const { return level_; }

    // The preprocessed input the tokens point into.
    std::string_view input() const { return tokenizer_.input(); }

private:
    void skip_pending_block();

    Tokenizer tokenizer_;
    // The closing kinds of the open blocks, innermost last: the entered ones,
    // then at most one returned but not entered.
    std::vector<TokenKind> closers_;
    std::size_t level_ = 0;
    bool block_pending_ = false;
};

}  // namespace vantrel::css
