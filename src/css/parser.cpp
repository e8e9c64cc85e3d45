#include "css/parser.hpp"

namespace vantrel::css {

// Section numbers are those of CSS Syntax Module Level 3:
// https://www.w3.org/TR/css-syntax-3/
// The parser walks the component values its algorithms would build, one level
// at a time, without building them; routines that serve only that walk have no
// section of their own.

namespace {

// 5.4.8 Consume a simple block, 5.4.9 Consume a function: the token that ends
// a block, the mirror variant of its opening token (")" for a function).
TokenKind closer_of(TokenKind opener) {
    switch (opener) {
        case TokenKind::OpenSquare:
            return TokenKind::CloseSquare;
        case TokenKind::OpenCurly:
            return TokenKind::CloseCurly;
        default:
            return TokenKind::CloseParen;  // OpenParen and Function
    }
}

// No section: the character a closing token starts with, for is_exhausted.
char closer_char(TokenKind closer) {
    switch (closer) {
        case TokenKind::CloseSquare:
            return ']';
        case TokenKind::CloseCurly:
            return '}';
        default:
            return ')';
    }
}

// No section: a closing token ends a block only when it mirrors the block's opener.
bool is_closer(TokenKind kind) {
    return kind == TokenKind::CloseParen || kind == TokenKind::CloseSquare || kind == TokenKind::CloseCurly;
}

}  // namespace

// 5.3.10 Parse a list of component values: the whole text is the list (level
// 0). Its tokens are read as the walk needs them, not first gathered into a
// stream.
Parser::Parser(std::string_view css) : tokenizer_(css) {}

// 5.4.7 Consume a component value, one token at a time. A block's opening
// token starts 5.4.8 Consume a simple block (5.4.9 Consume a function for a
// function token), whose inside follows once entered; its ending token, or the
// end of the input (a parse error), comes back as End. Any other token, an
// unmatched closing one too, is itself the component value.
Token Parser::next() {
    if (block_pending_) skip_pending_block();
    Token token = tokenizer_.next();
    if (token.kind == TokenKind::End) {
        if (level_ > 0) {
            closers_.pop_back();
            --level_;
            token.unterminated = true;
        }
        return token;
    }
    if (opens_block(token.kind)) {
        closers_.push_back(closer_of(token.kind));
        block_pending_ = true;
        return token;
    }
    if (is_closer(token.kind) && level_ > 0 && token.kind == closers_.back()) {
        closers_.pop_back();
        --level_;
        token.kind = TokenKind::End;
    }
    return token;
}

// No section: next() for readers to which white space means nothing.
Token Parser::next_past_whitespace() {
    if (block_pending_) skip_pending_block();
    tokenizer_.skip_whitespace();
    return next();
}

// No section: the walk descends into the block of 5.4.8 or 5.4.9 that next()
// has just started, instead of skipping it.
bool Parser::enter_block() {
    if (!block_pending_) return false;
    block_pending_ = false;
    level_ = closers_.size();
    return true;
}

// No section: a look-ahead past white space and comments to the end of the level.
bool Parser::is_exhausted() {
    if (block_pending_) skip_pending_block();
    const char next = tokenizer_.peek_past_trivia();
    if (next == '\0') return true;
    return level_ > 0 && next == closer_char(closers_.back());
}

// 5.4.8 Consume a simple block (or 5.4.9 Consume a function) for a block
// returned but not entered, dropping what it consumes. The blocks inside it are
// tracked on the same stack: a closing bracket that matches none of them is an
// ordinary token in there and closes nothing.
void Parser::skip_pending_block() {
    block_pending_ = false;
    while (closers_.size() > level_) {
        const Token token = tokenizer_.next_aside();
        if (token.kind == TokenKind::End) {
            closers_.resize(level_);
            return;
        }
        if (opens_block(token.kind)) {
            closers_.push_back(closer_of(token.kind));
        } else if (is_closer(token.kind) && token.kind == closers_.back()) {
            closers_.pop_back();
        }
    }
}

}  // namespace vantrel::css
