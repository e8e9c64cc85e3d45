#pragma once

// Compact text forms of tokens for the table tests.

#include <string>

#include "css/parser.hpp"

namespace vantrel::css::testing {

inline std::string describe(const Token& token) {
    std::string eof = token.unterminated ? "!eof" : "";
    switch (token.kind) {
        case TokenKind::Ident:
            return "ident(" + std::string(token.value) + ")";
        case TokenKind::Function:
            return "function(" + std::string(token.value) + ")";
        case TokenKind::AtKeyword:
            return "@" + std::string(token.value);
        case TokenKind::Hash:
            return "#" + std::string(token.value) + (token.hash_type == HashType::Id ? "/id" : "");
        case TokenKind::String:
            return "string(" + std::string(token.value) + ")" + eof;
        case TokenKind::BadString:
            return "bad-string";
        case TokenKind::Url:
            return "url(" + std::string(token.value) + ")" + eof;
        case TokenKind::BadUrl:
            return "bad-url";
        case TokenKind::Delim:
            return "delim(" + std::string(token.value) + ")";
        case TokenKind::Number:
            return "number(" + std::string(token.representation()) + ")";
        case TokenKind::Percentage:
            return "percentage(" + std::string(token.representation()) + ")";
        case TokenKind::Dimension:
            return "dimension(" + std::string(token.representation()) + "," + std::string(token.unit) + ")";
        case TokenKind::Whitespace:
            return "ws";
        case TokenKind::Comment:
            return "comment(" + std::string(token.value) + ")" + eof;
        case TokenKind::End:
            return "end" + eof;
        default:
            return std::string(token.text);
    }
}

}  // namespace vantrel::css::testing
