#include "css/parser.hpp"

namespace vantrel::css {

namespace {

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

bool is_closer(TokenKind kind) {
    return kind == TokenKind::CloseParen || kind == TokenKind::CloseSquare || kind == TokenKind::CloseCurly;
}

}  // namespace

Parser::Parser(std::string_view css) : tokenizer_(css) {}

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

Token Parser::next_past_whitespace() {
    if (block_pending_) skip_pending_block();
    tokenizer_.skip_whitespace();
    return next();
}

bool Parser::enter_block() {
    if (!block_pending_) return false;
    block_pending_ = false;
    level_ = closers_.size();
    return true;
}

bool Parser::is_exhausted() {
    if (block_pending_) skip_pending_block();
    const char next = tokenizer_.peek_past_trivia();
    if (next == '\0') return true;
    return level_ > 0 && next == closer_char(closers_.back());
}

// Walks past the block just returned, tracking the blocks inside it on the
// same stack: a closing bracket that matches none of them is an ordinary token
// in there and closes nothing.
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
