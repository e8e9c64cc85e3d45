#include "css/tokenizer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "base/word_at_a_time.hpp"

namespace vantrel::css {

// Section numbers are those of CSS Syntax Module Level 3, and the routines
// stand in its order: https://www.w3.org/TR/css-syntax-3/

namespace {

// ---------------------------------------------------------------------------
// 3.2 The input byte stream, 3.3 Preprocessing the input stream

// Index of the first byte that preprocessing would change, or text.size().
std::size_t first_change(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Eight plain bytes at a time: none non-ASCII, NUL, CR or FF.
        while (i + WORD_BYTES <= text.size()) {
            const std::uint64_t word = load_word(text.data() + i);
            if ((flag_non_ascii(word) | flag_zero_bytes(word) | flag_bytes_equal_to(word, '\r') |
                 flag_bytes_equal_to(word, '\f')) != 0)
                break;
            i += WORD_BYTES;
        }
        if (i >= text.size()) break;
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (b == 0x00 || b == '\r' || b == '\f') return i;
            ++i;
            continue;
        }
        const Utf8Read read = read_utf8_sequence(text, i);
        if (!read.valid) return i;
        i += read.length;
    }
    return i;
}

constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";

template <typename Out>
void append_replacement(Out& out) {
    out.insert(out.end(), REPLACEMENT, REPLACEMENT + 3);
}

// Decodes text from `from` on into out: the WHATWG UTF-8 decoder with
// replacement, then the CSS filtering of code points.
template <typename Out>
void preprocess_tail(std::string_view text, std::size_t from, Out& out) {
    std::size_t i = from;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (b == '\r') {
                out.push_back('\n');
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            } else if (b == '\f') {
                out.push_back('\n');
            } else if (b == 0x00) {
                append_replacement(out);
            } else {
                out.push_back(static_cast<char>(b));
            }
            ++i;
            continue;
        }
        const Utf8Read read = read_utf8_sequence(text, i);
        if (read.valid)
            out.insert(out.end(), text.data() + i, text.data() + i + read.length);
        else
            append_replacement(out);
        i += read.length;
    }
}

}  // namespace

// 3.3 Preprocessing the input stream, as a copy.
std::string preprocess_css(std::string_view css) {
    const std::size_t change = first_change(css);
    std::string out(css.substr(0, change));
    preprocess_tail(css, change, out);
    return out;
}

// 3.3 Preprocessing the input stream, read in place when it changes nothing.
Tokenizer::Tokenizer(std::string_view css) {
    const std::size_t change = first_change(css);
    if (change == css.size()) {
        data_ = css.data();
        size_ = css.size();
        return;
    }
    owned_.reserve(css.size() + css.size() / 8 + 16);
    owned_.assign(css.data(), css.data() + change);
    preprocess_tail(css, change, owned_);
    data_ = owned_.data();
    size_ = owned_.size();
}

namespace {

// ---------------------------------------------------------------------------
// 4.2 Definitions
//
// Character classes. After preprocessing the text is valid UTF-8 without NUL,
// CR or FF, so every byte >= 0x80 belongs to a non-ASCII code point, and every
// non-ASCII code point is a name code point: names can be scanned bytewise.

enum : std::uint8_t {
    NAME_START = 1,
    NAME = 2,
    // Ends the fast scan of an unquoted URL: ) white space " ' ( \ and the
    // non-printable code points.
    URL_STOP = 4,
};

constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> classes{};
    for (int c = '0'; c <= '9'; ++c) classes[c] = NAME;
    for (int c = 'a'; c <= 'z'; ++c) classes[c] |= NAME_START | NAME;
    for (int c = 'A'; c <= 'Z'; ++c) classes[c] |= NAME_START | NAME;
    classes['_'] |= NAME_START | NAME;
    classes['-'] |= NAME;
    for (int c = 0x80; c <= 0xFF; ++c) classes[c] = NAME_START | NAME;
    classes[' '] = URL_STOP;
    classes['\t'] = URL_STOP;
    classes['\n'] = URL_STOP;
    for (int c = 0x00; c <= 0x08; ++c) classes[c] = URL_STOP;
    classes[0x0B] = URL_STOP;
    for (int c = 0x0E; c <= 0x1F; ++c) classes[c] = URL_STOP;
    classes[0x7F] = URL_STOP;
    classes[')'] = URL_STOP;
    classes['('] = URL_STOP;
    classes['"'] = URL_STOP;
    classes['\''] = URL_STOP;
    classes['\\'] = URL_STOP;
    return classes;
}

constexpr std::array<std::uint8_t, 256> CLASSES = make_classes();

inline bool has_class(char c, std::uint8_t mask) {
    return (CLASSES[static_cast<unsigned char>(c)] & mask) != 0;
}
inline bool is_name_start(char c) { return has_class(c, NAME_START); }
inline bool is_name(char c) { return has_class(c, NAME); }

}  // namespace

// ---------------------------------------------------------------------------
// 4.3 Tokenizer Algorithms

// 4.3.1 Consume a token
Token Tokenizer::consume_token() {
    Token token;
    const std::size_t start = pos_;
    token.offset = start;
    if (pos_ >= size_) {
        token.kind = TokenKind::End;
        token.text = std::string_view(data_ + size_, 0);
        return token;
    }
    const char c = data_[pos_];
    const auto delim = [&] {
        token.kind = TokenKind::Delim;
        ++pos_;
        token.value = std::string_view(data_ + start, 1);
    };
    const auto two_char = [&](TokenKind kind) {
        token.kind = kind;
        pos_ += 2;
    };
    switch (c) {
        case ' ':
        case '\t':
        case '\n':
            token.kind = TokenKind::Whitespace;
            ++pos_;
            while (pos_ < size_ && is_css_whitespace(data_[pos_])) ++pos_;
            break;
        case '"':
        case '\'':
            ++pos_;
            consume_string_token(token, c);
            break;
        case '#':
            if (is_name(at(pos_ + 1)) || is_valid_escape(pos_ + 1)) {
                ++pos_;
                token.kind = TokenKind::Hash;
                token.hash_type = would_start_ident_sequence(pos_) ? HashType::Id : HashType::Unrestricted;
                token.value = consume_ident_sequence();
            } else {
                delim();
            }
            break;
        case '$':
            if (at(pos_ + 1) == '=')
                two_char(TokenKind::SuffixMatch);
            else
                delim();
            break;
        case '(':
            token.kind = TokenKind::OpenParen;
            ++pos_;
            break;
        case ')':
            token.kind = TokenKind::CloseParen;
            ++pos_;
            break;
        case '*':
            if (at(pos_ + 1) == '=')
                two_char(TokenKind::SubstringMatch);
            else
                delim();
            break;
        case '+':
            if (would_start_number(pos_))
                consume_numeric_token(token);
            else
                delim();
            break;
        case ',':
            token.kind = TokenKind::Comma;
            ++pos_;
            break;
        case '-':
            if (would_start_number(pos_)) {
                consume_numeric_token(token);
            } else if (at(pos_ + 1) == '-' && at(pos_ + 2) == '>') {
                token.kind = TokenKind::Cdc;
                pos_ += 3;
            } else if (would_start_ident_sequence(pos_)) {
                consume_ident_like_token(token);
            } else {
                delim();
            }
            break;
        case '.':
            if (would_start_number(pos_))
                consume_numeric_token(token);
            else
                delim();
            break;
        case '/':
            if (at(pos_ + 1) == '*')
                consume_comment(token);
            else
                delim();
            break;
        case ':':
            token.kind = TokenKind::Colon;
            ++pos_;
            break;
        case ';':
            token.kind = TokenKind::Semicolon;
            ++pos_;
            break;
        case '<':
            if (at(pos_ + 1) == '!' && at(pos_ + 2) == '-' && at(pos_ + 3) == '-') {
                token.kind = TokenKind::Cdo;
                pos_ += 4;
            } else {
                delim();
            }
            break;
        case '@':
            if (would_start_ident_sequence(pos_ + 1)) {
                ++pos_;
                token.kind = TokenKind::AtKeyword;
                token.value = consume_ident_sequence();
            } else {
                delim();
            }
            break;
        case '[':
            token.kind = TokenKind::OpenSquare;
            ++pos_;
            break;
        case '\\':
            // An escape starts an ident; a backslash before a line feed is a parse
            // error and stands alone.
            if (is_valid_escape(pos_))
                consume_ident_like_token(token);
            else
                delim();
            break;
        case ']':
            token.kind = TokenKind::CloseSquare;
            ++pos_;
            break;
        case '^':
            if (at(pos_ + 1) == '=')
                two_char(TokenKind::PrefixMatch);
            else
                delim();
            break;
        case '{':
            token.kind = TokenKind::OpenCurly;
            ++pos_;
            break;
        case '}':
            token.kind = TokenKind::CloseCurly;
            ++pos_;
            break;
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            consume_numeric_token(token);
            break;
        case '|':
            if (at(pos_ + 1) == '=')
                two_char(TokenKind::DashMatch);
            else if (at(pos_ + 1) == '|')
                two_char(TokenKind::Column);
            else
                delim();
            break;
        case '~':
            if (at(pos_ + 1) == '=')
                two_char(TokenKind::IncludeMatch);
            else
                delim();
            break;
        default:
            if (is_name_start(c))
                consume_ident_like_token(token);
            else
                delim();
            break;
    }
    token.text = std::string_view(data_ + start, pos_ - start);
    return token;
}

// 4.3.2 Consume comments (kept as one token per comment)
void Tokenizer::consume_comment(Token& token) {
    token.kind = TokenKind::Comment;
    const std::size_t inside = pos_ + 2;
    const std::size_t close = input().find("*/", inside);
    if (close == std::string_view::npos) {
        token.value = std::string_view(data_ + inside, size_ - inside);
        token.unterminated = true;
        pos_ = size_;
        return;
    }
    token.value = std::string_view(data_ + inside, close - inside);
    pos_ = close + 2;
}

// 4.3.3 Consume a numeric token
void Tokenizer::consume_numeric_token(Token& token) {
    consume_number(token);
    if (would_start_ident_sequence(pos_)) {
        token.kind = TokenKind::Dimension;
        token.unit = consume_ident_sequence();
    } else if (at(pos_) == '%') {
        ++pos_;
        token.kind = TokenKind::Percentage;
    } else {
        token.kind = TokenKind::Number;
    }
}

// 4.3.4 Consume an ident-like token
void Tokenizer::consume_ident_like_token(Token& token) {
    const std::string_view name = consume_ident_sequence();
    if (at(pos_) != '(') {
        token.kind = TokenKind::Ident;
        token.value = name;
        return;
    }
    ++pos_;
    if (equals_ascii_lower(name, "url")) {
        while (is_css_whitespace(at(pos_)) && is_css_whitespace(at(pos_ + 1))) ++pos_;
        const char next = at(pos_);
        const bool quoted = next == '"' || next == '\'' ||
                            (is_css_whitespace(next) && (at(pos_ + 1) == '"' || at(pos_ + 1) == '\''));
        if (!quoted) {
            consume_url_token(token);
            return;
        }
    }
    token.kind = TokenKind::Function;
    token.value = name;
}

// 4.3.5 Consume a string token
void Tokenizer::consume_string_token(Token& token, char ending) {
    token.kind = TokenKind::String;
    const std::size_t start = pos_;
    // Fast path: no escape before the closing quote.
    while (pos_ < size_) {
        const char c = data_[pos_];
        if (c == ending || c == '\\' || c == '\n') break;
        ++pos_;
    }
    if (pos_ >= size_) {
        token.value = std::string_view(data_ + start, pos_ - start);
        token.unterminated = true;
        return;
    }
    if (data_[pos_] == ending) {
        token.value = std::string_view(data_ + start, pos_ - start);
        ++pos_;
        return;
    }
    if (data_[pos_] == '\n') {
        // The line feed is left for the next token.
        token.kind = TokenKind::BadString;
        return;
    }
    std::string& out = *out_;
    out.assign(data_ + start, pos_ - start);
    for (;;) {
        if (pos_ >= size_) {
            token.unterminated = true;
            break;
        }
        const char c = data_[pos_];
        if (c == ending) {
            ++pos_;
            break;
        }
        if (c == '\n') {
            token.kind = TokenKind::BadString;
            return;
        }
        if (c == '\\') {
            ++pos_;
            if (pos_ >= size_) continue;  // an escape at the end of the input adds nothing
            if (data_[pos_] == '\n') {
                ++pos_;  // an escaped line feed continues the string
                continue;
            }
            consume_escaped_code_point(out);
            continue;
        }
        out.push_back(c);
        ++pos_;
    }
    token.value = out;
}

// 4.3.6 Consume a url token
void Tokenizer::consume_url_token(Token& token) {
    token.kind = TokenKind::Url;
    while (pos_ < size_ && is_css_whitespace(data_[pos_])) ++pos_;
    const std::size_t start = pos_;
    bool owned = false;
    std::string& out = *out_;
    const auto finish = [&](std::size_t value_end) {
        if (owned) {
            token.value = out;
        } else {
            token.value = std::string_view(data_ + start, value_end - start);
        }
    };
    for (;;) {
        const std::size_t run = pos_;
        while (pos_ < size_ && !has_class(data_[pos_], URL_STOP)) ++pos_;
        if (owned) out.append(data_ + run, pos_ - run);
        if (pos_ >= size_) {
            token.unterminated = true;
            finish(pos_);
            return;
        }
        const char c = data_[pos_];
        if (c == ')') {
            finish(pos_);
            ++pos_;
            return;
        }
        if (is_css_whitespace(c)) {
            const std::size_t value_end = pos_;
            while (pos_ < size_ && is_css_whitespace(data_[pos_])) ++pos_;
            if (pos_ >= size_) {
                token.unterminated = true;
                finish(value_end);
                return;
            }
            if (data_[pos_] == ')') {
                ++pos_;
                finish(value_end);
                return;
            }
            consume_remnants_of_bad_url();
            token.kind = TokenKind::BadUrl;
            return;
        }
        if (c == '\\' && is_valid_escape(pos_)) {
            if (!owned) {
                out.assign(data_ + start, pos_ - start);
                owned = true;
            }
            ++pos_;
            consume_escaped_code_point(out);
            continue;
        }
        // " ' ( a non-printable code point, or a backslash before a line feed.
        consume_remnants_of_bad_url();
        token.kind = TokenKind::BadUrl;
        return;
    }
}

// 4.3.7 Consume an escaped code point (the backslash is already consumed)
void Tokenizer::consume_escaped_code_point(std::string& out) {
    if (pos_ >= size_) {
        append_utf8(out, 0xFFFD);
        return;
    }
    if (is_ascii_hex_digit(data_[pos_])) {
        std::uint32_t value = 0;
        int count = 0;
        while (count < 6 && pos_ < size_ && is_ascii_hex_digit(data_[pos_])) {
            value = value * 16 + static_cast<std::uint32_t>(ascii_hex_digit_value(data_[pos_]));
            ++pos_;
            ++count;
        }
        if (pos_ < size_ && is_css_whitespace(data_[pos_])) ++pos_;
        append_utf8(out, css_escaped_code_point(value));
        return;
    }
    std::size_t length = utf8_sequence_length(data_[pos_]);
    if (length > size_ - pos_) length = size_ - pos_;
    out.append(data_ + pos_, length);
    pos_ += length;
}

// 4.3.7 Consume an escaped code point, where only its length matters.
void Tokenizer::skip_escaped_code_point() {
    if (pos_ >= size_) return;
    if (is_ascii_hex_digit(data_[pos_])) {
        int count = 0;
        while (count < 6 && pos_ < size_ && is_ascii_hex_digit(data_[pos_])) {
            ++pos_;
            ++count;
        }
        if (pos_ < size_ && is_css_whitespace(data_[pos_])) ++pos_;
        return;
    }
    std::size_t length = utf8_sequence_length(data_[pos_]);
    if (length > size_ - pos_) length = size_ - pos_;
    pos_ += length;
}

// 4.3.8 Check if two code points are a valid escape
bool Tokenizer::is_valid_escape(std::size_t index) const {
    return at(index) == '\\' && at(index + 1) != '\n';
}

// 4.3.9 Check if three code points would start an ident sequence
bool Tokenizer::would_start_ident_sequence(std::size_t index) const {
    const char first = at(index);
    if (first == '-') {
        const char second = at(index + 1);
        return is_name_start(second) || second == '-' || is_valid_escape(index + 1);
    }
    if (is_name_start(first)) return true;
    if (first == '\\') return is_valid_escape(index);
    return false;
}

// 4.3.10 Check if three code points would start a number
bool Tokenizer::would_start_number(std::size_t index) const {
    const char first = at(index);
    if (first == '+' || first == '-') {
        const char second = at(index + 1);
        if (is_ascii_digit(second)) return true;
        return second == '.' && is_ascii_digit(at(index + 2));
    }
    if (first == '.') return is_ascii_digit(at(index + 1));
    return is_ascii_digit(first);
}

// 4.3.11 Consume an ident sequence
std::string_view Tokenizer::consume_ident_sequence() {
    const std::size_t start = pos_;
    while (pos_ < size_ && is_name(data_[pos_])) ++pos_;
    if (!is_valid_escape(pos_)) return std::string_view(data_ + start, pos_ - start);
    std::string& out = *out_;
    out.assign(data_ + start, pos_ - start);
    for (;;) {
        const std::size_t run = pos_;
        while (pos_ < size_ && is_name(data_[pos_])) ++pos_;
        out.append(data_ + run, pos_ - run);
        if (!is_valid_escape(pos_)) break;
        ++pos_;
        consume_escaped_code_point(out);
    }
    return out;
}

namespace {

// 4.3.13, below: the numbers consume_number cannot convert on the way.
double convert_long_number(std::string_view representation);

constexpr double POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

// 4.3.12 Consume a number (converting it on the way, as 4.3.13 would)
void Tokenizer::consume_number(Token& token) {
    const std::size_t start = pos_;
    NumericType type = NumericType::Integer;
    bool negative = false;
    if (data_[pos_] == '+' || data_[pos_] == '-') {
        negative = data_[pos_] == '-';
        ++pos_;
    }
    // The value is built on the way when it fits a double exactly (at most 15
    // digits, a power of ten up to 1e22): one multiplication or division is
    // then correctly rounded. Anything else goes to from_chars.
    std::uint64_t digits = 0;  // wraps harmlessly past 19 digits: then unused
    int digit_count = 0;
    int exponent = 0;
    while (pos_ < size_ && is_ascii_digit(data_[pos_])) {
        digits = digits * 10 + static_cast<std::uint64_t>(data_[pos_] - '0');
        ++digit_count;
        ++pos_;
    }
    if (at(pos_) == '.' && is_ascii_digit(at(pos_ + 1))) {
        type = NumericType::Number;
        ++pos_;
        while (pos_ < size_ && is_ascii_digit(data_[pos_])) {
            digits = digits * 10 + static_cast<std::uint64_t>(data_[pos_] - '0');
            ++digit_count;
            --exponent;
            ++pos_;
        }
    }
    const char e = at(pos_);
    if (e == 'e' || e == 'E') {
        const char after = at(pos_ + 1);
        const bool signed_exponent = (after == '+' || after == '-') && is_ascii_digit(at(pos_ + 2));
        if (is_ascii_digit(after) || signed_exponent) {
            type = NumericType::Number;
            pos_ += signed_exponent ? 2 : 1;
            int written = 0;
            while (pos_ < size_ && is_ascii_digit(data_[pos_])) {
                if (written < 1000000) written = written * 10 + (data_[pos_] - '0');
                ++pos_;
            }
            exponent += after == '-' ? -written : written;
        }
    }
    const std::string_view representation(data_ + start, pos_ - start);
    token.representation_length = static_cast<std::uint32_t>(representation.size());
    token.numeric_type = type;

    double value = 0;
    if (digit_count <= 15 && exponent >= -22 && exponent <= 22) {
        value = static_cast<double>(digits);
        value = exponent >= 0 ? value * POWERS_OF_TEN[exponent] : value / POWERS_OF_TEN[-exponent];
    } else {
        value = convert_long_number(representation);
    }
    token.numeric_value = negative ? -value : value;
}

namespace {

// 4.3.13 Convert a string to a number, for the numbers consume_number cannot
// convert on the way.
// The value of a number written with many digits or a large exponent;
// from_chars reports overflow and underflow without a value, so those are
// told apart by where the first significant digit stands.
double convert_long_number(std::string_view representation) {
    std::string_view text = representation;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    if (error == std::errc()) return value;
    if (error != std::errc::result_out_of_range) return 0;
    const std::string_view mantissa = text.substr(0, std::min(text.find_first_of("eE"), text.size()));
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_not_of("0.");
    if (first == std::string_view::npos) return 0;
    // Decimal position of the first significant digit: 0 for units, -1 for tenths.
    const long long position =
        first < point ? static_cast<long long>(point - first) - 1 : -static_cast<long long>(first - point);
    std::size_t i = mantissa.size();
    long long written = 0;
    if (i < text.size()) {
        bool minus = false;
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) minus = text[i++] == '-';
        for (; i < text.size(); ++i) {
            if (written < 100000000) written = written * 10 + (text[i] - '0');
        }
        if (minus) written = -written;
    }
    return position + written > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

}  // namespace

// 4.3.14 Consume the remnants of a bad url
void Tokenizer::consume_remnants_of_bad_url() {
    while (pos_ < size_) {
        const char c = data_[pos_];
        if (c == ')') {
            ++pos_;
            return;
        }
        if (is_valid_escape(pos_)) {
            ++pos_;
            skip_escaped_code_point();
            continue;
        }
        ++pos_;
    }
}

// ---------------------------------------------------------------------------
// For Parser, beside next(). None has a section of its own: each is a form of
// 4.3.1 (and 4.3.2) that Parser needs.

// The white space branch of 4.3.1, without building its token.
void Tokenizer::skip_whitespace() {
    while (pos_ < size_ && is_css_whitespace(data_[pos_])) ++pos_;
}

// 4.3.1 Consume a token, writing unescaped values to the second buffer.
Token Tokenizer::next_aside() {
    out_ = &aside_scratch_;
    return consume_token();
}

// Looks past white space (4.3.1) and comments (4.3.2) without consuming them.
char Tokenizer::peek_past_trivia() const {
    std::size_t i = pos_;
    for (;;) {
        if (i >= size_) return '\0';
        const char c = data_[i];
        if (is_css_whitespace(c)) {
            ++i;
        } else if (c == '/' && at(i + 1) == '*') {
            const std::size_t close = input().find("*/", i + 2);
            if (close == std::string_view::npos) return '\0';
            i = close + 2;
        } else {
            return c;
        }
    }
}

}  // namespace vantrel::css
