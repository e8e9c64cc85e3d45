#pragma once

// CSS tokenizer following CSS Syntax Level 3, with the attribute matcher and
// column tokens of its 2013 draft, and with comments kept as tokens (the world
// page checks must see everything the model wrote). It has no unicode-range
// token, as the current Level 3 has none in ordinary tokenizing: "u+0-7f" is an
// identifier "u" followed by a "+" and the rest, so no name hides inside a range.
//
// The input is preprocessed first: invalid UTF-8 is decoded as the WHATWG
// decoder does (each maximal bad subsequence becomes one U+FFFD), CR, CRLF and
// FF become LF, U+0000 becomes U+FFFD. The tokens then describe that
// preprocessed text.
//
// Tokenizer yields the flat token stream (opening and closing brackets as
// separate tokens). Most callers want Parser (parser.hpp), which pairs the
// brackets into nested blocks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::css {

enum class TokenKind : std::uint8_t {
    Ident,      // value: the name, unescaped
    Function,   // value: the name, unescaped; text ends with "("
    AtKeyword,  // value: the name without "@", unescaped
    Hash,       // value: the name without "#", unescaped; hash_type
    String,     // value: the contents without quotes, unescaped; unterminated when the input ended inside
    BadString,  // a string broken by a raw line feed; the line feed is not part of it
    // "url(" (in any case, also escaped) with an unquoted argument is one Url
    // token up to its ")"; with a quoted argument it is a Function named url.
    Url,             // value: the unquoted URL, unescaped; unterminated when the input ended inside
    BadUrl,          // an unquoted URL holding white space, a quote, "(" or a control character
    Delim,           // value: the one character
    Number,          // representation(), numeric_value, numeric_type
    Percentage,      // the same, for the number before "%"
    Dimension,       // the same, plus unit (unescaped)
    IncludeMatch,    // ~=
    DashMatch,       // |=
    PrefixMatch,     // ^=
    SuffixMatch,     // $=
    SubstringMatch,  // *=
    Column,          // ||
    Whitespace,      // a maximal run of white space
    Comment,         // value: the text between "/*" and "*/"; unterminated when the input ended inside
    Cdo,             // <!--
    Cdc,             // -->
    Colon,
    Semicolon,
    Comma,
    OpenSquare,
    CloseSquare,
    OpenParen,
    CloseParen,
    OpenCurly,
    CloseCurly,
    // Tokenizer: the input has ended. Parser: the current nesting level has
    // ended (its closing bracket was consumed, or the input ended).
    End,
};

enum class NumericType : std::uint8_t { Integer, Number };
enum class HashType : std::uint8_t { Unrestricted, Id };

// One token. The views point into the preprocessed input (valid while the
// Tokenizer or Parser lives, also across a move) or, when unescaping changed a
// value, into a buffer of the Tokenizer or Parser that stays valid only until
// its next next() and while it is not moved.
// (Kept within 80 bytes: one is built per token, and larger ones are cleared
// with a slow string instruction.)
struct Token {
    TokenKind kind = TokenKind::End;
    NumericType numeric_type = NumericType::Integer;  // Number, Percentage, Dimension
    HashType hash_type = HashType::Unrestricted;      // Hash
    // String, Url, Comment: the input ended before the closing quote,
    // parenthesis or "*/". Parser's End: the input ended before the block's
    // closing bracket.
    bool unterminated = false;
    std::uint32_t representation_length = 0;  // see representation()
    std::string_view text;                    // the token's own text in the preprocessed input
    std::string_view value;                   // see TokenKind
    std::string_view unit;                    // Dimension
    double numeric_value = 0;                 // Number, Percentage, Dimension
    std::size_t offset = 0;                   // byte offset of text in the preprocessed input

    // Number, Percentage, Dimension: the number as written (sign, digits,
    // fraction and exponent), without the unit or "%".
    std::string_view representation() const { return text.substr(0, representation_length); }
};

// True for the tokens that open a block: Function, OpenParen, OpenSquare, OpenCurly.
inline bool opens_block(TokenKind kind) {
    return kind == TokenKind::Function || kind == TokenKind::OpenParen || kind == TokenKind::OpenSquare ||
           kind == TokenKind::OpenCurly;
}

// The preprocessed form of a CSS text (see the top of this file); always valid UTF-8.
std::string preprocess_css(std::string_view css);

class Parser;

class Tokenizer {
public:
    // css must stay alive as long as the tokenizer: when it needs no
    // preprocessing it is read in place.
    explicit Tokenizer(std::string_view css);

    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;
    Tokenizer(Tokenizer&&) noexcept = default;
    Tokenizer& operator=(Tokenizer&&) noexcept = default;

    // The next token of the flat stream; End (repeatedly) once the input is used up.
    Token next() {
        out_ = &scratch_;
        return consume_token();
    }

    // The preprocessed input the tokens point into.
    std::string_view input() const { return {data_, size_}; }
    // Byte offset of the next token in input().
    std::size_t position() const { return pos_; }

private:
    friend class Parser;

    // Like next(), but writes unescaped values to a second buffer so that the
    // values of the last token returned by next() stay valid.
    Token next_aside();
    // Consumes a white space token, if one comes next, without building it.
    void skip_whitespace();
    // The first byte after any white space and comments from the current
    // position, without consuming anything; '\0' at the end of the input.
    char peek_past_trivia() const;

    // The tokenizer algorithms in CSS Syntax Level 3's order; tokenizer.cpp
    // heads each with its section.
    Token consume_token();
    void consume_comment(Token& token);
    void consume_numeric_token(Token& token);
    void consume_ident_like_token(Token& token);
    void consume_string_token(Token& token, char ending);
    void consume_url_token(Token& token);
    void consume_escaped_code_point(std::string& out);
    void skip_escaped_code_point();
    bool is_valid_escape(std::size_t index) const;
    bool would_start_ident_sequence(std::size_t index) const;
    bool would_start_number(std::size_t index) const;
    std::string_view consume_ident_sequence();
    void consume_number(Token& token);
    void consume_remnants_of_bad_url();

    char at(std::size_t index) const { return index < size_ ? data_[index] : '\0'; }

    // Holds the preprocessed text when it differs from the input; a vector
    // keeps its buffer across moves, so data_ stays valid.
    std::vector<char> owned_;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
    std::string scratch_;
    std::string aside_scratch_;
    std::string* out_ = &scratch_;  // reset by every next() and next_aside()
};

}  // namespace vantrel::css
