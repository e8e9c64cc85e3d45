#include "html/tokenizer.hpp"

#include <array>
#include <cstring>
#include <unordered_set>

#include "base/ascii.hpp"
#include "base/word_at_a_time.hpp"
#include "html/named_character_references.hpp"
#include "html/tokenizer_input.hpp"

namespace vantrel::html {

namespace {

constexpr int END_OF_FILE = -1;
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Bytes at which a run of plain text stops; everything else is copied as is.
// Sets of up to four bytes are also tested eight bytes at a time, which is what
// makes long text, style sheets and attribute values cheap.
struct ByteSet {
    std::array<bool, 256> member{};
    std::array<unsigned char, 4> word_stops{};
    bool word_scan = false;

    constexpr explicit ByteSet(std::string_view bytes) {
        for (const char b : bytes) member[static_cast<unsigned char>(b)] = true;
        word_scan = !bytes.empty() && bytes.size() <= word_stops.size();
        for (std::size_t i = 0; word_scan && i < word_stops.size(); ++i)
            word_stops[i] = static_cast<unsigned char>(bytes[i < bytes.size() ? i : 0]);
    }
    constexpr bool contains(char b) const { return member[static_cast<unsigned char>(b)]; }
    bool word_has_stop(std::uint64_t word) const {
        return (flag_bytes_equal_to(word, word_stops[0]) | flag_bytes_equal_to(word, word_stops[1]) |
                flag_bytes_equal_to(word, word_stops[2]) | flag_bytes_equal_to(word, word_stops[3])) != 0;
    }
};

using namespace std::string_view_literals;
constexpr ByteSet DATA_STOPS{"&<\0"sv};
constexpr ByteSet RAWTEXT_STOPS{"<\0"sv};
constexpr ByteSet PLAINTEXT_STOPS{"\0"sv};
constexpr ByteSet TAG_NAME_STOPS{"\t\n\f />\0ABCDEFGHIJKLMNOPQRSTUVWXYZ"sv};
constexpr ByteSet ATTRIBUTE_NAME_STOPS{"\t\n\f />=\"'<\0ABCDEFGHIJKLMNOPQRSTUVWXYZ"sv};
constexpr ByteSet DOUBLE_QUOTED_STOPS{"\"&\0"sv};
constexpr ByteSet SINGLE_QUOTED_STOPS{"'&\0"sv};
constexpr ByteSet UNQUOTED_STOPS{"\t\n\f &>\0\"'<=`"sv};
constexpr ByteSet COMMENT_STOPS{"<-\0"sv};
constexpr ByteSet BOGUS_COMMENT_STOPS{">\0"sv};
constexpr ByteSet CDATA_STOPS{"]"sv};
constexpr ByteSet SCRIPT_ESCAPED_STOPS{"-<\0"sv};

// The windows-1252 meanings that numeric references in 0x80..0x9F are given.
char32_t c1_replacement(char32_t code) {
    static constexpr std::array<char32_t, 32> C1_MEANINGS = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    return C1_MEANINGS[code - 0x80];
}

}  // namespace

struct Tokenizer::Impl {
    explicit Impl(std::string_view input)
        : text(input_stream(input, decoded, next_input_error)),
          data(text.data()),
          size(text.size()),
          in_place(text.data() == input.data()) {}

    // Declared before text: the decoder fills them while text is initialised.
    InputError next_input_error;
    std::string decoded;
    // The preprocessed input stream: valid UTF-8, LF line ends, no leading BOM;
    // the input itself when it is all that already.
    std::string_view text;
    const char* data;
    std::size_t size;
    bool in_place;  // text is the input itself
    std::size_t pos = 0;

    Tokenizer* owner = nullptr;
    TokenSink* sink = nullptr;
    bool done = false;
    bool stopped = false;  // a Stop answer ended the run: nothing more is delivered

    // The rider while it rides, what it answered to the token in hand, and the
    // state and CDATA permission its own run would be in.
    TokenSink* rider = nullptr;
    SinkAnswer rider_answer = SinkAnswer::Continue;
    State state_at_delivery = State::Data;
    bool rider_allow_cdata = false;
    RideEnd ride_end = RideEnd::Whole;

    State state = State::Data;
    State return_state = State::Data;

    TagToken tag;
    // Attributes of earlier tags, kept for their strings' buffers: most values
    // outgrow a string's inline room, and a page has one per element or more.
    std::vector<Attribute> spare_attributes;
    bool tag_is_end = false;
    std::size_t tag_begin = 0;  // the stream offset of the current tag's "<"
    // False once the attribute being read turned out to be a duplicate: its
    // value is still consumed but lands in the scratch strings.
    bool attribute_live = false;
    std::string scratch_name;
    std::string scratch_value;
    // Names of the current tag's attributes, kept only for tags with many of
    // them so that the duplicate check stays linear.
    std::unordered_set<std::string> seen_names;
    bool seen_names_used = false;

    DoctypeToken doctype;
    std::string comment;
    std::string temporary_buffer;
    std::string characters;  // the pending character run
    std::string last_start_tag;
    bool has_last_start_tag = false;
    bool allow_cdata = false;
    char32_t character_reference_code = 0;

    // ---- input ---------------------------------------------------------------

    int consume() {
        const std::size_t at = pos++;
        return at < size ? static_cast<unsigned char>(data[at]) : END_OF_FILE;
    }

    void reconsume_in(State next) {
        --pos;
        state = next;
    }

    // Advances over bytes outside stops and returns the skipped run.
    std::string_view scan(const ByteSet& stops) {
        const std::size_t start = pos;
        if (stops.word_scan) {
            while (pos + WORD_BYTES <= size && !stops.word_has_stop(load_word(data + pos))) pos += WORD_BYTES;
        }
        while (pos < size && !stops.contains(data[pos])) ++pos;
        return {data + start, pos - start};
    }

    bool next_is(std::string_view word) const {
        return pos + word.size() <= size && std::memcmp(data + pos, word.data(), word.size()) == 0;
    }

    // word is given in lower case.
    bool next_is_ascii_case_insensitive(std::string_view word) const {
        if (pos + word.size() > size) return false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (ascii_lower(static_cast<unsigned char>(data[pos + i])) != word[i]) return false;
        }
        return true;
    }

    // Input-stream errors are reported once the tokenizer has reached them (a
    // fast scan may have run a little past).
    void report_input_errors() {
        while (next_input_error.code != nullptr && next_input_error.offset <= pos) {
            error(next_input_error.code);
            next_input_error = find_input_error(text, next_input_error.offset + next_input_error.length);
        }
    }

    // ---- output --------------------------------------------------------------

    void emit_character(int c) { characters.push_back(static_cast<char>(c)); }
    void emit_characters(std::string_view run) { characters.append(run); }
    void emit_replacement_character() { characters.append(REPLACEMENT_CHARACTER); }

    void flush_characters() {
        if (characters.empty()) return;
        Token token;
        token.type = TokenType::Characters;
        token.text = characters;
        deliver(token);
        characters.clear();
    }

    SinkAnswer emit(const Token& token) {
        flush_characters();
        return deliver(token);
    }

    void stop() {
        stopped = true;
        done = true;
        if (rider) ride_end = RideEnd::Stopped;
    }

    void leave_rider() {
        rider = nullptr;
        ride_end = RideEnd::Left;
    }

    // Hands the token to the rider, then to the sink. For every token but a
    // start tag the rider's own run would stay in the state the token was
    // emitted in; a sink that changed it (or allowed CDATA sections) has made
    // the runs part. Start tags are compared once their answer is applied.
    SinkAnswer deliver(const Token& token) {
        if (stopped) return SinkAnswer::Continue;
        if (rider) {
            rider_answer = rider->process_token(*owner, token);
            if (rider_answer == SinkAnswer::Stop) {
                stop();
                return SinkAnswer::Continue;
            }
        }
        state_at_delivery = state;
        const SinkAnswer answer = sink->process_token(*owner, token);
        if (answer == SinkAnswer::Stop) {
            stop();
            return SinkAnswer::Continue;
        }
        if (rider && token.type != TokenType::StartTag &&
            (state != state_at_delivery || allow_cdata != rider_allow_cdata))
            leave_rider();
        return answer;
    }

    // After a start tag: the state the rider's own run would now be in.
    void check_ride_after_start_tag() {
        if (!rider || stopped) return;
        State wanted = state_at_delivery;
        if (rider_answer == SinkAnswer::SwitchToRawtext)
            wanted = State::Rawtext;
        else if (rider_answer == SinkAnswer::SwitchToRcdata)
            wanted = State::Rcdata;
        if (state != wanted || allow_cdata != rider_allow_cdata) leave_rider();
    }

    void error(const char* code) {
        Token token;
        token.type = TokenType::ParseError;
        token.text = code;
        emit(token);
    }

    void emit_null_character() {
        Token token;
        token.type = TokenType::NullCharacter;
        emit(token);
    }

    void emit_end_of_input() {
        // A fast scan may have run over the last input errors.
        pos = size;
        report_input_errors();
        Token token;
        token.type = TokenType::EndOfInput;
        emit(token);
        done = true;
    }

    void emit_comment() {
        Token token;
        token.type = TokenType::Comment;
        token.text = comment;
        emit(token);
    }

    void emit_doctype() {
        Token token;
        token.type = TokenType::Doctype;
        token.doctype = &doctype;
        emit(token);
    }

    // Callers switch state before emitting, so that a sink that sets the state
    // itself (the tree builder) has the last word.
    void emit_tag() {
        Token token;
        token.tag = &tag;
        // Every tag is emitted as its ">" is consumed.
        token.begin = tag_begin;
        token.end = pos;
        if (tag_is_end) {
            if (!tag.attributes.empty()) error("end-tag-with-attributes");
            if (tag.self_closing) error("end-tag-with-trailing-solidus");
            // End tags carry their name only.
            recycle_attributes();
            tag.self_closing = false;
            token.type = TokenType::EndTag;
            emit(token);
            return;
        }
        token.type = TokenType::StartTag;
        last_start_tag = tag.name;
        has_last_start_tag = true;
        // Only a start tag can switch the content model; an answer to any other
        // token would land in the middle of some other state and is ignored.
        switch (emit(token)) {
            case SinkAnswer::Continue:
            case SinkAnswer::Stop:  // already acted on
                break;
            case SinkAnswer::SwitchToRawtext:
                state = State::Rawtext;
                break;
            case SinkAnswer::SwitchToRcdata:
                state = State::Rcdata;
                break;
        }
        check_ride_after_start_tag();
    }

    // ---- token under construction -------------------------------------------

    // Called with the first letter of the name just consumed: "<" and, for an
    // end tag, "/" come right before it.
    void start_tag_token(bool is_end) {
        tag_begin = pos - (is_end ? 3 : 2);
        tag.name.clear();
        recycle_attributes();
        tag.self_closing = false;
        tag_is_end = is_end;
        attribute_live = false;
        if (seen_names_used) {
            seen_names = {};
            seen_names_used = false;
        }
    }

    void start_attribute() {
        if (spare_attributes.empty()) {
            tag.attributes.emplace_back();
        } else {
            Attribute& attribute = tag.attributes.emplace_back(std::move(spare_attributes.back()));
            spare_attributes.pop_back();
            attribute.name.clear();
            attribute.value.clear();
        }
        attribute_live = true;
    }

    void recycle_attributes() {
        for (Attribute& attribute : tag.attributes) spare_attributes.push_back(std::move(attribute));
        tag.attributes.clear();
    }

    std::string& attribute_name() { return attribute_live ? tag.attributes.back().name : scratch_name; }
    std::string& attribute_value() { return attribute_live ? tag.attributes.back().value : scratch_value; }

    // Run when leaving the attribute name state: a repeated name is a parse
    // error and the later attribute is dropped.
    void finish_attribute_name() {
        if (!attribute_live) return;
        auto& attributes = tag.attributes;
        const std::string& name = attributes.back().name;
        bool duplicate = false;
        if (seen_names_used || attributes.size() > 16) {
            if (!seen_names_used) {
                for (std::size_t i = 0; i + 1 < attributes.size(); ++i) seen_names.insert(attributes[i].name);
                seen_names_used = true;
            }
            duplicate = !seen_names.insert(name).second;
        } else {
            for (std::size_t i = 0; i + 1 < attributes.size(); ++i)
                duplicate = duplicate || attributes[i].name == name;
        }
        if (!duplicate) return;
        error("duplicate-attribute");
        spare_attributes.push_back(std::move(attributes.back()));
        attributes.pop_back();
        attribute_live = false;
        scratch_value.clear();
    }

    void start_doctype() { doctype = DoctypeToken{}; }

    void emit_force_quirks_doctype() {
        doctype.force_quirks = true;
        emit_doctype();
    }

    bool is_appropriate_end_tag() const {
        return tag_is_end && has_last_start_tag && tag.name == last_start_tag;
    }

    bool consumed_as_part_of_attribute() const {
        return return_state == State::AttributeValueDoubleQuoted ||
               return_state == State::AttributeValueSingleQuoted ||
               return_state == State::AttributeValueUnquoted;
    }

    void flush_code_points_consumed_as_character_reference() {
        if (consumed_as_part_of_attribute())
            attribute_value().append(temporary_buffer);
        else
            emit_characters(temporary_buffer);
    }

    // The "anything else" branch shared by the end tag name states of RCDATA,
    // RAWTEXT and script data (escaped or not).
    void emit_less_than_solidus_and_buffer(State text_state) {
        emit_characters("</");
        emit_characters(temporary_buffer);
        reconsume_in(text_state);
    }

    // The end tag name states of RCDATA, RAWTEXT and script data differ only in
    // the state they fall back to.
    void end_tag_name_state(State text_state) {
        const int c = consume();
        switch (c) {
            case '\t':
            case '\n':
            case '\f':
            case ' ':
                if (is_appropriate_end_tag()) {
                    state = State::BeforeAttributeName;
                    return;
                }
                break;
            case '/':
                if (is_appropriate_end_tag()) {
                    state = State::SelfClosingStartTag;
                    return;
                }
                break;
            case '>':
                if (is_appropriate_end_tag()) {
                    state = State::Data;
                    emit_tag();
                    return;
                }
                break;
            default:
                if (is_ascii_alpha(c)) {
                    tag.name.push_back(ascii_lower(c));
                    temporary_buffer.push_back(static_cast<char>(c));
                    return;
                }
                break;
        }
        emit_less_than_solidus_and_buffer(text_state);
    }

    // The four quoted doctype identifier states differ only in the quote, the
    // identifier they fill and the names that go with it.
    void doctype_identifier_state(std::optional<std::string>& identifier, char quote, State after,
                                  const char* abrupt_error) {
        std::string& value = identifier ? *identifier : identifier.emplace();
        const int c = consume();
        if (c == quote) {
            state = after;
        } else if (c == '\0') {
            error("unexpected-null-character");
            value.append(REPLACEMENT_CHARACTER);
        } else if (c == '>') {
            error(abrupt_error);
            state = State::Data;
            emit_force_quirks_doctype();
        } else if (c == END_OF_FILE) {
            error("eof-in-doctype");
            emit_force_quirks_doctype();
            emit_end_of_input();
        } else {
            value.push_back(static_cast<char>(c));
        }
    }

    void step();
    void named_character_reference_state();
    void numeric_character_reference_end_state();
};

// 13.2.5 Tokenization: one case per state, numbered and titled as in the HTML
// Standard, https://html.spec.whatwg.org/multipage/parsing.html
void Tokenizer::Impl::step() {
    switch (state) {
        // 13.2.5.1 Data state
        case State::Data: {
            emit_characters(scan(DATA_STOPS));
            switch (const int c = consume()) {
                case '&':
                    return_state = State::Data;
                    state = State::CharacterReference;
                    break;
                case '<':
                    state = State::TagOpen;
                    break;
                case '\0':
                    error("unexpected-null-character");
                    emit_null_character();
                    break;
                case END_OF_FILE:
                    emit_end_of_input();
                    break;
                default:
                    emit_character(c);
                    break;
            }
            break;
        }

        // 13.2.5.2 RCDATA state
        case State::Rcdata: {
            emit_characters(scan(DATA_STOPS));
            switch (const int c = consume()) {
                case '&':
                    return_state = State::Rcdata;
                    state = State::CharacterReference;
                    break;
                case '<':
                    state = State::RcdataLessThanSign;
                    break;
                case '\0':
                    error("unexpected-null-character");
                    emit_replacement_character();
                    break;
                case END_OF_FILE:
                    emit_end_of_input();
                    break;
                default:
                    emit_character(c);
                    break;
            }
            break;
        }

        // 13.2.5.3 RAWTEXT state
        case State::Rawtext: {
            emit_characters(scan(RAWTEXT_STOPS));
            switch (const int c = consume()) {
                case '<':
                    state = State::RawtextLessThanSign;
                    break;
                case '\0':
                    error("unexpected-null-character");
                    emit_replacement_character();
                    break;
                case END_OF_FILE:
                    emit_end_of_input();
                    break;
                default:
                    emit_character(c);
                    break;
            }
            break;
        }

        // 13.2.5.4 Script data state
        case State::ScriptData: {
            emit_characters(scan(RAWTEXT_STOPS));
            switch (const int c = consume()) {
                case '<':
                    state = State::ScriptDataLessThanSign;
                    break;
                case '\0':
                    error("unexpected-null-character");
                    emit_replacement_character();
                    break;
                case END_OF_FILE:
                    emit_end_of_input();
                    break;
                default:
                    emit_character(c);
                    break;
            }
            break;
        }

        // 13.2.5.5 PLAINTEXT state
        case State::Plaintext: {
            emit_characters(scan(PLAINTEXT_STOPS));
            switch (const int c = consume()) {
                case '\0':
                    error("unexpected-null-character");
                    emit_replacement_character();
                    break;
                case END_OF_FILE:
                    emit_end_of_input();
                    break;
                default:
                    emit_character(c);
                    break;
            }
            break;
        }

        // 13.2.5.6 Tag open state
        case State::TagOpen: {
            const int c = consume();
            if (c == '!') {
                state = State::MarkupDeclarationOpen;
            } else if (c == '/') {
                state = State::EndTagOpen;
            } else if (is_ascii_alpha(c)) {
                start_tag_token(false);
                reconsume_in(State::TagName);
            } else if (c == '?') {
                error("unexpected-question-mark-instead-of-tag-name");
                comment.clear();
                reconsume_in(State::BogusComment);
            } else if (c == END_OF_FILE) {
                error("eof-before-tag-name");
                emit_character('<');
                emit_end_of_input();
            } else {
                error("invalid-first-character-of-tag-name");
                emit_character('<');
                reconsume_in(State::Data);
            }
            break;
        }

        // 13.2.5.7 End tag open state
        case State::EndTagOpen: {
            const int c = consume();
            if (is_ascii_alpha(c)) {
                start_tag_token(true);
                reconsume_in(State::TagName);
            } else if (c == '>') {
                error("missing-end-tag-name");
                state = State::Data;
            } else if (c == END_OF_FILE) {
                error("eof-before-tag-name");
                emit_characters("</");
                emit_end_of_input();
            } else {
                error("invalid-first-character-of-tag-name");
                comment.clear();
                reconsume_in(State::BogusComment);
            }
            break;
        }

        // 13.2.5.8 Tag name state
        case State::TagName: {
            tag.name.append(scan(TAG_NAME_STOPS));
            const int c = consume();
            switch (c) {
                case '\t':
                case '\n':
                case '\f':
                case ' ':
                    state = State::BeforeAttributeName;
                    break;
                case '/':
                    state = State::SelfClosingStartTag;
                    break;
                case '>':
                    state = State::Data;
                    emit_tag();
                    break;
                case '\0':
                    error("unexpected-null-character");
                    tag.name.append(REPLACEMENT_CHARACTER);
                    break;
                case END_OF_FILE:
                    error("eof-in-tag");
                    emit_end_of_input();
                    break;
                default:
                    tag.name.push_back(ascii_lower(c));
                    break;
            }
            break;
        }

        // 13.2.5.9 RCDATA less-than sign state
        case State::RcdataLessThanSign: {
            if (consume() == '/') {
                temporary_buffer.clear();
                state = State::RcdataEndTagOpen;
            } else {
                emit_character('<');
                reconsume_in(State::Rcdata);
            }
            break;
        }

        // 13.2.5.10 RCDATA end tag open state
        case State::RcdataEndTagOpen: {
            if (is_ascii_alpha(consume())) {
                start_tag_token(true);
                reconsume_in(State::RcdataEndTagName);
            } else {
                emit_characters("</");
                reconsume_in(State::Rcdata);
            }
            break;
        }

        // 13.2.5.11 RCDATA end tag name state
        case State::RcdataEndTagName:
            end_tag_name_state(State::Rcdata);
            break;

        // 13.2.5.12 RAWTEXT less-than sign state
        case State::RawtextLessThanSign: {
            if (consume() == '/') {
                temporary_buffer.clear();
                state = State::RawtextEndTagOpen;
            } else {
                emit_character('<');
                reconsume_in(State::Rawtext);
            }
            break;
        }

        // 13.2.5.13 RAWTEXT end tag open state
        case State::RawtextEndTagOpen: {
            if (is_ascii_alpha(consume())) {
                start_tag_token(true);
                reconsume_in(State::RawtextEndTagName);
            } else {
                emit_characters("</");
                reconsume_in(State::Rawtext);
            }
            break;
        }

        // 13.2.5.14 RAWTEXT end tag name state
        case State::RawtextEndTagName:
            end_tag_name_state(State::Rawtext);
            break;

        // 13.2.5.15 Script data less-than sign state
        case State::ScriptDataLessThanSign: {
            const int c = consume();
            if (c == '/') {
                temporary_buffer.clear();
                state = State::ScriptDataEndTagOpen;
            } else if (c == '!') {
                state = State::ScriptDataEscapeStart;
                emit_characters("<!");
            } else {
                emit_character('<');
                reconsume_in(State::ScriptData);
            }
            break;
        }

        // 13.2.5.16 Script data end tag open state
        case State::ScriptDataEndTagOpen: {
            if (is_ascii_alpha(consume())) {
                start_tag_token(true);
                reconsume_in(State::ScriptDataEndTagName);
            } else {
                emit_characters("</");
                reconsume_in(State::ScriptData);
            }
            break;
        }

        // 13.2.5.17 Script data end tag name state
        case State::ScriptDataEndTagName:
            end_tag_name_state(State::ScriptData);
            break;

        // 13.2.5.18 Script data escape start state
        case State::ScriptDataEscapeStart: {
            if (consume() == '-') {
                state = State::ScriptDataEscapeStartDash;
                emit_character('-');
            } else {
                reconsume_in(State::ScriptData);
            }
            break;
        }

        // 13.2.5.19 Script data escape start dash state
        case State::ScriptDataEscapeStartDash: {
            if (consume() == '-') {
                state = State::ScriptDataEscapedDashDash;
                emit_character('-');
            } else {
                reconsume_in(State::ScriptData);
            }
            break;
        }

        // 13.2.5.20 Script data escaped state
        case State::ScriptDataEscaped: {
            emit_characters(scan(SCRIPT_ESCAPED_STOPS));
            switch (const int c = consume()) {
                case '-':
                    state = State::ScriptDataEscapedDash;
                    emit_character('-');
                    break;
                case '<':
                    state = State::ScriptDataEscapedLessThanSign;
                    break;
                case '\0':
                    error("unexpected-null-character");
                    emit_replacement_character();
                    break;
                case END_OF_FILE:
                    error("eof-in-script-html-comment-like-text");
                    emit_end_of_input();
                    break;
                default:
                    emit_character(c);
                    break;
            }
            break;
        }

        // 13.2.5.21 Script data escaped dash state
        case State::ScriptDataEscapedDash: {
            switch (const int c = consume()) {
                case '-':
                    state = State::ScriptDataEscapedDashDash;
                    emit_character('-');
                    break;
                case '<':
                    state = State::ScriptDataEscapedLessThanSign;
                    break;
                case '\0':
                    error("unexpected-null-character");
                    state = State::ScriptDataEscaped;
                    emit_replacement_character();
                    break;
                case END_OF_FILE:
                    error("eof-in-script-html-comment-like-text");
                    emit_end_of_input();
                    break;
                default:
                    state = State::ScriptDataEscaped;
                    emit_character(c);
                    break;
            }
            break;
        }

        // 13.2.5.22 Script data escaped dash dash state
        case State::ScriptDataEscapedDashDash: {
            switch (const int c = consume()) {
                case '-':
                    emit_character('-');
                    break;
                case '<':
                    state = State::ScriptDataEscapedLessThanSign;
                    break;
                case '>':
                    state = State::ScriptData;
                    emit_character('>');
                    break;
                case '\0':
                    error("unexpected-null-character");
                    state = State::ScriptDataEscaped;
                    emit_replacement_character();
                    break;
                case END_OF_FILE:
                    error("eof-in-script-html-comment-like-text");
                    emit_end_of_input();
                    break;
                default:
                    state = State::ScriptDataEscaped;
                    emit_character(c);
                    break;
            }
            break;
        }

        // 13.2.5.23 Script data escaped less-than sign state
        case State::ScriptDataEscapedLessThanSign: {
            const int c = consume();
            if (c == '/') {
                temporary_buffer.clear();
                state = State::ScriptDataEscapedEndTagOpen;
            } else if (is_ascii_alpha(c)) {
                temporary_buffer.clear();
                emit_character('<');
                reconsume_in(State::ScriptDataDoubleEscapeStart);
            } else {
                emit_character('<');
                reconsume_in(State::ScriptDataEscaped);
            }
            break;
        }

        // 13.2.5.24 Script data escaped end tag open state
        case State::ScriptDataEscapedEndTagOpen: {
            if (is_ascii_alpha(consume())) {
                start_tag_token(true);
                reconsume_in(State::ScriptDataEscapedEndTagName);
            } else {
                emit_characters("</");
                reconsume_in(State::ScriptDataEscaped);
            }
            break;
        }

        // 13.2.5.25 Script data escaped end tag name state
        case State::ScriptDataEscapedEndTagName:
            end_tag_name_state(State::ScriptDataEscaped);
            break;

        // 13.2.5.26 Script data double escape start state
        case State::ScriptDataDoubleEscapeStart: {
            const int c = consume();
            if (is_html_whitespace(c) || c == '/' || c == '>') {
                state =
                    temporary_buffer == "script" ? State::ScriptDataDoubleEscaped : State::ScriptDataEscaped;
                emit_character(c);
            } else if (is_ascii_alpha(c)) {
                temporary_buffer.push_back(ascii_lower(c));
                emit_character(c);
            } else {
                reconsume_in(State::ScriptDataEscaped);
            }
            break;
        }

        // 13.2.5.27 Script data double escaped state
        case State::ScriptDataDoubleEscaped: {
            emit_characters(scan(SCRIPT_ESCAPED_STOPS));
            switch (const int c = consume()) {
                case '-':
                    state = State::ScriptDataDoubleEscapedDash;
                    emit_character('-');
                    break;
                case '<':
                    state = State::ScriptDataDoubleEscapedLessThanSign;
                    emit_character('<');
                    break;
                case '\0':
                    error("unexpected-null-character");
                    emit_replacement_character();
                    break;
                case END_OF_FILE:
                    error("eof-in-script-html-comment-like-text");
                    emit_end_of_input();
                    break;
                default:
                    emit_character(c);
                    break;
            }
            break;
        }

        // 13.2.5.28 Script data double escaped dash state
        case State::ScriptDataDoubleEscapedDash: {
            switch (const int c = consume()) {
                case '-':
                    state = State::ScriptDataDoubleEscapedDashDash;
                    emit_character('-');
                    break;
                case '<':
                    state = State::ScriptDataDoubleEscapedLessThanSign;
                    emit_character('<');
                    break;
                case '\0':
                    error("unexpected-null-character");
                    state = State::ScriptDataDoubleEscaped;
                    emit_replacement_character();
                    break;
                case END_OF_FILE:
                    error("eof-in-script-html-comment-like-text");
                    emit_end_of_input();
                    break;
                default:
                    state = State::ScriptDataDoubleEscaped;
                    emit_character(c);
                    break;
            }
            break;
        }

        // 13.2.5.29 Script data double escaped dash dash state
        case State::ScriptDataDoubleEscapedDashDash: {
            switch (const int c = consume()) {
                case '-':
                    emit_character('-');
                    break;
                case '<':
                    state = State::ScriptDataDoubleEscapedLessThanSign;
                    emit_character('<');
                    break;
                case '>':
                    state = State::ScriptData;
                    emit_character('>');
                    break;
                case '\0':
                    error("unexpected-null-character");
                    state = State::ScriptDataDoubleEscaped;
                    emit_replacement_character();
                    break;
                case END_OF_FILE:
                    error("eof-in-script-html-comment-like-text");
                    emit_end_of_input();
                    break;
                default:
                    state = State::ScriptDataDoubleEscaped;
                    emit_character(c);
                    break;
            }
            break;
        }

        // 13.2.5.30 Script data double escaped less-than sign state
        case State::ScriptDataDoubleEscapedLessThanSign: {
            if (consume() == '/') {
                temporary_buffer.clear();
                state = State::ScriptDataDoubleEscapeEnd;
                emit_character('/');
            } else {
                reconsume_in(State::ScriptDataDoubleEscaped);
            }
            break;
        }

        // 13.2.5.31 Script data double escape end state
        case State::ScriptDataDoubleEscapeEnd: {
            const int c = consume();
            if (is_html_whitespace(c) || c == '/' || c == '>') {
                state =
                    temporary_buffer == "script" ? State::ScriptDataEscaped : State::ScriptDataDoubleEscaped;
                emit_character(c);
            } else if (is_ascii_alpha(c)) {
                temporary_buffer.push_back(ascii_lower(c));
                emit_character(c);
            } else {
                reconsume_in(State::ScriptDataDoubleEscaped);
            }
            break;
        }

        // 13.2.5.32 Before attribute name state
        case State::BeforeAttributeName: {
            const int c = consume();
            if (is_html_whitespace(c)) {
                // ignore
            } else if (c == '/' || c == '>' || c == END_OF_FILE) {
                reconsume_in(State::AfterAttributeName);
            } else if (c == '=') {
                error("unexpected-equals-sign-before-attribute-name");
                start_attribute();
                attribute_name().push_back('=');
                state = State::AttributeName;
            } else {
                start_attribute();
                reconsume_in(State::AttributeName);
            }
            break;
        }

        // 13.2.5.33 Attribute name state
        case State::AttributeName: {
            attribute_name().append(scan(ATTRIBUTE_NAME_STOPS));
            const int c = consume();
            if (is_html_whitespace(c) || c == '/' || c == '>' || c == END_OF_FILE) {
                finish_attribute_name();
                reconsume_in(State::AfterAttributeName);
            } else if (c == '=') {
                finish_attribute_name();
                state = State::BeforeAttributeValue;
            } else if (c == '\0') {
                error("unexpected-null-character");
                attribute_name().append(REPLACEMENT_CHARACTER);
            } else {
                if (c == '"' || c == '\'' || c == '<') error("unexpected-character-in-attribute-name");
                attribute_name().push_back(ascii_lower(c));
            }
            break;
        }

        // 13.2.5.34 After attribute name state
        case State::AfterAttributeName: {
            const int c = consume();
            if (is_html_whitespace(c)) {
                // ignore
            } else if (c == '/') {
                state = State::SelfClosingStartTag;
            } else if (c == '=') {
                state = State::BeforeAttributeValue;
            } else if (c == '>') {
                state = State::Data;
                emit_tag();
            } else if (c == END_OF_FILE) {
                error("eof-in-tag");
                emit_end_of_input();
            } else {
                start_attribute();
                reconsume_in(State::AttributeName);
            }
            break;
        }

        // 13.2.5.35 Before attribute value state
        case State::BeforeAttributeValue: {
            const int c = consume();
            if (is_html_whitespace(c)) {
                // ignore
            } else if (c == '"') {
                state = State::AttributeValueDoubleQuoted;
            } else if (c == '\'') {
                state = State::AttributeValueSingleQuoted;
            } else if (c == '>') {
                error("missing-attribute-value");
                state = State::Data;
                emit_tag();
            } else {
                reconsume_in(State::AttributeValueUnquoted);
            }
            break;
        }

        // 13.2.5.36 Attribute value (double-quoted) state
        case State::AttributeValueDoubleQuoted: {
            attribute_value().append(scan(DOUBLE_QUOTED_STOPS));
            switch (const int c = consume()) {
                case '"':
                    state = State::AfterAttributeValueQuoted;
                    break;
                case '&':
                    return_state = State::AttributeValueDoubleQuoted;
                    state = State::CharacterReference;
                    break;
                case '\0':
                    error("unexpected-null-character");
                    attribute_value().append(REPLACEMENT_CHARACTER);
                    break;
                case END_OF_FILE:
                    error("eof-in-tag");
                    emit_end_of_input();
                    break;
                default:
                    attribute_value().push_back(static_cast<char>(c));
                    break;
            }
            break;
        }

        // 13.2.5.37 Attribute value (single-quoted) state
        case State::AttributeValueSingleQuoted: {
            attribute_value().append(scan(SINGLE_QUOTED_STOPS));
            switch (const int c = consume()) {
                case '\'':
                    state = State::AfterAttributeValueQuoted;
                    break;
                case '&':
                    return_state = State::AttributeValueSingleQuoted;
                    state = State::CharacterReference;
                    break;
                case '\0':
                    error("unexpected-null-character");
                    attribute_value().append(REPLACEMENT_CHARACTER);
                    break;
                case END_OF_FILE:
                    error("eof-in-tag");
                    emit_end_of_input();
                    break;
                default:
                    attribute_value().push_back(static_cast<char>(c));
                    break;
            }
            break;
        }

        // 13.2.5.38 Attribute value (unquoted) state
        case State::AttributeValueUnquoted: {
            attribute_value().append(scan(UNQUOTED_STOPS));
            switch (const int c = consume()) {
                case '\t':
                case '\n':
                case '\f':
                case ' ':
                    state = State::BeforeAttributeName;
                    break;
                case '&':
                    return_state = State::AttributeValueUnquoted;
                    state = State::CharacterReference;
                    break;
                case '>':
                    state = State::Data;
                    emit_tag();
                    break;
                case '\0':
                    error("unexpected-null-character");
                    attribute_value().append(REPLACEMENT_CHARACTER);
                    break;
                case '"':
                case '\'':
                case '<':
                case '=':
                case '`':
                    error("unexpected-character-in-unquoted-attribute-value");
                    attribute_value().push_back(static_cast<char>(c));
                    break;
                case END_OF_FILE:
                    error("eof-in-tag");
                    emit_end_of_input();
                    break;
                default:
                    attribute_value().push_back(static_cast<char>(c));
                    break;
            }
            break;
        }

        // 13.2.5.39 After attribute value (quoted) state
        case State::AfterAttributeValueQuoted: {
            const int c = consume();
            if (is_html_whitespace(c)) {
                state = State::BeforeAttributeName;
            } else if (c == '/') {
                state = State::SelfClosingStartTag;
            } else if (c == '>') {
                state = State::Data;
                emit_tag();
            } else if (c == END_OF_FILE) {
                error("eof-in-tag");
                emit_end_of_input();
            } else {
                error("missing-whitespace-between-attributes");
                reconsume_in(State::BeforeAttributeName);
            }
            break;
        }

        // 13.2.5.40 Self-closing start tag state
        case State::SelfClosingStartTag: {
            const int c = consume();
            if (c == '>') {
                tag.self_closing = true;
                state = State::Data;
                emit_tag();
            } else if (c == END_OF_FILE) {
                error("eof-in-tag");
                emit_end_of_input();
            } else {
                error("unexpected-solidus-in-tag");
                reconsume_in(State::BeforeAttributeName);
            }
            break;
        }

        // 13.2.5.41 Bogus comment state
        case State::BogusComment: {
            comment.append(scan(BOGUS_COMMENT_STOPS));
            switch (const int c = consume()) {
                case '>':
                    state = State::Data;
                    emit_comment();
                    break;
                case END_OF_FILE:
                    emit_comment();
                    emit_end_of_input();
                    break;
                case '\0':
                    error("unexpected-null-character");
                    comment.append(REPLACEMENT_CHARACTER);
                    break;
                default:
                    comment.push_back(static_cast<char>(c));
                    break;
            }
            break;
        }

        // 13.2.5.42 Markup declaration open state
        case State::MarkupDeclarationOpen: {
            if (next_is("--")) {
                pos += 2;
                comment.clear();
                state = State::CommentStart;
            } else if (next_is_ascii_case_insensitive("doctype")) {
                pos += 7;
                state = State::Doctype;
            } else if (next_is("[CDATA[")) {
                pos += 7;
                // Hand over the text before "<!" first: the tree builder's answer
                // to it decides whether CDATA is allowed here.
                flush_characters();
                if (allow_cdata) {
                    state = State::CdataSection;
                } else {
                    error("cdata-in-html-content");
                    comment = "[CDATA[";
                    state = State::BogusComment;
                }
            } else {
                error("incorrectly-opened-comment");
                comment.clear();
                state = State::BogusComment;
            }
            break;
        }

        // 13.2.5.43 Comment start state
        case State::CommentStart: {
            const int c = consume();
            if (c == '-') {
                state = State::CommentStartDash;
            } else if (c == '>') {
                error("abrupt-closing-of-empty-comment");
                state = State::Data;
                emit_comment();
            } else {
                reconsume_in(State::Comment);
            }
            break;
        }

        // 13.2.5.44 Comment start dash state
        case State::CommentStartDash: {
            const int c = consume();
            if (c == '-') {
                state = State::CommentEnd;
            } else if (c == '>') {
                error("abrupt-closing-of-empty-comment");
                state = State::Data;
                emit_comment();
            } else if (c == END_OF_FILE) {
                error("eof-in-comment");
                emit_comment();
                emit_end_of_input();
            } else {
                comment.push_back('-');
                reconsume_in(State::Comment);
            }
            break;
        }

        // 13.2.5.45 Comment state
        case State::Comment: {
            comment.append(scan(COMMENT_STOPS));
            switch (const int c = consume()) {
                case '<':
                    comment.push_back('<');
                    state = State::CommentLessThanSign;
                    break;
                case '-':
                    state = State::CommentEndDash;
                    break;
                case '\0':
                    error("unexpected-null-character");
                    comment.append(REPLACEMENT_CHARACTER);
                    break;
                case END_OF_FILE:
                    error("eof-in-comment");
                    emit_comment();
                    emit_end_of_input();
                    break;
                default:
                    comment.push_back(static_cast<char>(c));
                    break;
            }
            break;
        }

        // 13.2.5.46 Comment less-than sign state
        case State::CommentLessThanSign: {
            const int c = consume();
            if (c == '!') {
                comment.push_back('!');
                state = State::CommentLessThanSignBang;
            } else if (c == '<') {
                comment.push_back('<');
            } else {
                reconsume_in(State::Comment);
            }
            break;
        }

        // 13.2.5.47 Comment less-than sign bang state
        case State::CommentLessThanSignBang: {
            if (consume() == '-')
                state = State::CommentLessThanSignBangDash;
            else
                reconsume_in(State::Comment);
            break;
        }

        // 13.2.5.48 Comment less-than sign bang dash state
        case State::CommentLessThanSignBangDash: {
            if (consume() == '-')
                state = State::CommentLessThanSignBangDashDash;
            else
                reconsume_in(State::CommentEndDash);
            break;
        }

        // 13.2.5.49 Comment less-than sign bang dash dash state
        case State::CommentLessThanSignBangDashDash: {
            const int c = consume();
            if (c != '>' && c != END_OF_FILE) error("nested-comment");
            reconsume_in(State::CommentEnd);
            break;
        }

        // 13.2.5.50 Comment end dash state
        case State::CommentEndDash: {
            const int c = consume();
            if (c == '-') {
                state = State::CommentEnd;
            } else if (c == END_OF_FILE) {
                error("eof-in-comment");
                emit_comment();
                emit_end_of_input();
            } else {
                comment.push_back('-');
                reconsume_in(State::Comment);
            }
            break;
        }

        // 13.2.5.51 Comment end state
        case State::CommentEnd: {
            const int c = consume();
            if (c == '>') {
                state = State::Data;
                emit_comment();
            } else if (c == '!') {
                state = State::CommentEndBang;
            } else if (c == '-') {
                comment.push_back('-');
            } else if (c == END_OF_FILE) {
                error("eof-in-comment");
                emit_comment();
                emit_end_of_input();
            } else {
                comment.append("--");
                reconsume_in(State::Comment);
            }
            break;
        }

        // 13.2.5.52 Comment end bang state
        case State::CommentEndBang: {
            const int c = consume();
            if (c == '-') {
                comment.append("--!");
                state = State::CommentEndDash;
            } else if (c == '>') {
                error("incorrectly-closed-comment");
                state = State::Data;
                emit_comment();
            } else if (c == END_OF_FILE) {
                error("eof-in-comment");
                emit_comment();
                emit_end_of_input();
            } else {
                comment.append("--!");
                reconsume_in(State::Comment);
            }
            break;
        }

        // 13.2.5.53 DOCTYPE state
        case State::Doctype: {
            const int c = consume();
            if (is_html_whitespace(c)) {
                state = State::BeforeDoctypeName;
            } else if (c == '>') {
                reconsume_in(State::BeforeDoctypeName);
            } else if (c == END_OF_FILE) {
                error("eof-in-doctype");
                start_doctype();
                emit_force_quirks_doctype();
                emit_end_of_input();
            } else {
                error("missing-whitespace-before-doctype-name");
                reconsume_in(State::BeforeDoctypeName);
            }
            break;
        }

        // 13.2.5.54 Before DOCTYPE name state
        case State::BeforeDoctypeName: {
            const int c = consume();
            if (is_html_whitespace(c)) {
                // ignore
            } else if (c == '\0') {
                error("unexpected-null-character");
                start_doctype();
                doctype.name.emplace(REPLACEMENT_CHARACTER);
                state = State::DoctypeName;
            } else if (c == '>') {
                error("missing-doctype-name");
                start_doctype();
                state = State::Data;
                emit_force_quirks_doctype();
            } else if (c == END_OF_FILE) {
                error("eof-in-doctype");
                start_doctype();
                emit_force_quirks_doctype();
                emit_end_of_input();
            } else {
                start_doctype();
                doctype.name.emplace(1, ascii_lower(c));
                state = State::DoctypeName;
            }
            break;
        }

        // 13.2.5.55 DOCTYPE name state
        case State::DoctypeName: {
            std::string& name = doctype.name ? *doctype.name : doctype.name.emplace();
            const int c = consume();
            if (is_html_whitespace(c)) {
                state = State::AfterDoctypeName;
            } else if (c == '>') {
                state = State::Data;
                emit_doctype();
            } else if (c == '\0') {
                error("unexpected-null-character");
                name.append(REPLACEMENT_CHARACTER);
            } else if (c == END_OF_FILE) {
                error("eof-in-doctype");
                emit_force_quirks_doctype();
                emit_end_of_input();
            } else {
                name.push_back(ascii_lower(c));
            }
            break;
        }

        // 13.2.5.56 After DOCTYPE name state
        case State::AfterDoctypeName: {
            const int c = consume();
            if (is_html_whitespace(c)) {
                // ignore
            } else if (c == '>') {
                state = State::Data;
                emit_doctype();
            } else if (c == END_OF_FILE) {
                error("eof-in-doctype");
                emit_force_quirks_doctype();
                emit_end_of_input();
            } else {
                --pos;  // the keyword check starts at the current input character
                if (next_is_ascii_case_insensitive("public")) {
                    pos += 6;
                    state = State::AfterDoctypePublicKeyword;
                } else if (next_is_ascii_case_insensitive("system")) {
                    pos += 6;
                    state = State::AfterDoctypeSystemKeyword;
                } else {
                    error("invalid-character-sequence-after-doctype-name");
                    doctype.force_quirks = true;
                    state = State::BogusDoctype;
                }
            }
            break;
        }

        // 13.2.5.57 After DOCTYPE public keyword state
        case State::AfterDoctypePublicKeyword: {
            const int c = consume();
            if (is_html_whitespace(c)) {
                state = State::BeforeDoctypePublicIdentifier;
            } else if (c == '"' || c == '\'') {
                error("missing-whitespace-after-doctype-public-keyword");
                doctype.public_identifier.emplace();
                state = c == '"' ? State::DoctypePublicIdentifierDoubleQuoted
                                 : State::DoctypePublicIdentifierSingleQuoted;
            } else if (c == '>') {
                error("missing-doctype-public-identifier");
                state = State::Data;
                emit_force_quirks_doctype();
            } else if (c == END_OF_FILE) {
                error("eof-in-doctype");
                emit_force_quirks_doctype();
                emit_end_of_input();
            } else {
                error("missing-quote-before-doctype-public-identifier");
                doctype.force_quirks = true;
                reconsume_in(State::BogusDoctype);
            }
            break;
        }

        // 13.2.5.58 Before DOCTYPE public identifier state
        case State::BeforeDoctypePublicIdentifier: {
            const int c = consume();
            if (is_html_whitespace(c)) {
                // ignore
            } else if (c == '"' || c == '\'') {
                doctype.public_identifier.emplace();
                state = c == '"' ? State::DoctypePublicIdentifierDoubleQuoted
                                 : State::DoctypePublicIdentifierSingleQuoted;
            } else if (c == '>') {
                error("missing-doctype-public-identifier");
                state = State::Data;
                emit_force_quirks_doctype();
            } else if (c == END_OF_FILE) {
                error("eof-in-doctype");
                emit_force_quirks_doctype();
                emit_end_of_input();
            } else {
                error("missing-quote-before-doctype-public-identifier");
                doctype.force_quirks = true;
                reconsume_in(State::BogusDoctype);
            }
            break;
        }

        // 13.2.5.59 DOCTYPE public identifier (double-quoted) state
        case State::DoctypePublicIdentifierDoubleQuoted:
            doctype_identifier_state(doctype.public_identifier, '"', State::AfterDoctypePublicIdentifier,
                                     "abrupt-doctype-public-identifier");
            break;

        // 13.2.5.60 DOCTYPE public identifier (single-quoted) state
        case State::DoctypePublicIdentifierSingleQuoted:
            doctype_identifier_state(doctype.public_identifier, '\'', State::AfterDoctypePublicIdentifier,
                                     "abrupt-doctype-public-identifier");
            break;

        // 13.2.5.61 After DOCTYPE public identifier state
        case State::AfterDoctypePublicIdentifier: {
            const int c = consume();
            if (is_html_whitespace(c)) {
                state = State::BetweenDoctypePublicAndSystemIdentifiers;
            } else if (c == '>') {
                state = State::Data;
                emit_doctype();
            } else if (c == '"' || c == '\'') {
                error("missing-whitespace-between-doctype-public-and-system-identifiers");
                doctype.system_identifier.emplace();
                state = c == '"' ? State::DoctypeSystemIdentifierDoubleQuoted
                                 : State::DoctypeSystemIdentifierSingleQuoted;
            } else if (c == END_OF_FILE) {
                error("eof-in-doctype");
                emit_force_quirks_doctype();
                emit_end_of_input();
            } else {
                error("missing-quote-before-doctype-system-identifier");
                doctype.force_quirks = true;
                reconsume_in(State::BogusDoctype);
            }
            break;
        }

        // 13.2.5.62 Between DOCTYPE public and system identifiers state
        case State::BetweenDoctypePublicAndSystemIdentifiers: {
            const int c = consume();
            if (is_html_whitespace(c)) {
                // ignore
            } else if (c == '>') {
                state = State::Data;
                emit_doctype();
            } else if (c == '"' || c == '\'') {
                doctype.system_identifier.emplace();
                state = c == '"' ? State::DoctypeSystemIdentifierDoubleQuoted
                                 : State::DoctypeSystemIdentifierSingleQuoted;
            } else if (c == END_OF_FILE) {
                error("eof-in-doctype");
                emit_force_quirks_doctype();
                emit_end_of_input();
            } else {
                error("missing-quote-before-doctype-system-identifier");
                doctype.force_quirks = true;
                reconsume_in(State::BogusDoctype);
            }
            break;
        }

        // 13.2.5.63 After DOCTYPE system keyword state
        case State::AfterDoctypeSystemKeyword: {
            const int c = consume();
            if (is_html_whitespace(c)) {
                state = State::BeforeDoctypeSystemIdentifier;
            } else if (c == '"' || c == '\'') {
                error("missing-whitespace-after-doctype-system-keyword");
                doctype.system_identifier.emplace();
                state = c == '"' ? State::DoctypeSystemIdentifierDoubleQuoted
                                 : State::DoctypeSystemIdentifierSingleQuoted;
            } else if (c == '>') {
                error("missing-doctype-system-identifier");
                state = State::Data;
                emit_force_quirks_doctype();
            } else if (c == END_OF_FILE) {
                error("eof-in-doctype");
                emit_force_quirks_doctype();
                emit_end_of_input();
            } else {
                error("missing-quote-before-doctype-system-identifier");
                doctype.force_quirks = true;
                reconsume_in(State::BogusDoctype);
            }
            break;
        }

        // 13.2.5.64 Before DOCTYPE system identifier state
        case State::BeforeDoctypeSystemIdentifier: {
            const int c = consume();
            if (is_html_whitespace(c)) {
                // ignore
            } else if (c == '"' || c == '\'') {
                doctype.system_identifier.emplace();
                state = c == '"' ? State::DoctypeSystemIdentifierDoubleQuoted
                                 : State::DoctypeSystemIdentifierSingleQuoted;
            } else if (c == '>') {
                error("missing-doctype-system-identifier");
                state = State::Data;
                emit_force_quirks_doctype();
            } else if (c == END_OF_FILE) {
                error("eof-in-doctype");
                emit_force_quirks_doctype();
                emit_end_of_input();
            } else {
                error("missing-quote-before-doctype-system-identifier");
                doctype.force_quirks = true;
                reconsume_in(State::BogusDoctype);
            }
            break;
        }

        // 13.2.5.65 DOCTYPE system identifier (double-quoted) state
        case State::DoctypeSystemIdentifierDoubleQuoted:
            doctype_identifier_state(doctype.system_identifier, '"', State::AfterDoctypeSystemIdentifier,
                                     "abrupt-doctype-system-identifier");
            break;

        // 13.2.5.66 DOCTYPE system identifier (single-quoted) state
        case State::DoctypeSystemIdentifierSingleQuoted:
            doctype_identifier_state(doctype.system_identifier, '\'', State::AfterDoctypeSystemIdentifier,
                                     "abrupt-doctype-system-identifier");
            break;

        // 13.2.5.67 After DOCTYPE system identifier state
        case State::AfterDoctypeSystemIdentifier: {
            const int c = consume();
            if (is_html_whitespace(c)) {
                // ignore
            } else if (c == '>') {
                state = State::Data;
                emit_doctype();
            } else if (c == END_OF_FILE) {
                error("eof-in-doctype");
                emit_force_quirks_doctype();
                emit_end_of_input();
            } else {
                // Unlike the other doctype errors, this one keeps no-quirks.
                error("unexpected-character-after-doctype-system-identifier");
                reconsume_in(State::BogusDoctype);
            }
            break;
        }

        // 13.2.5.68 Bogus DOCTYPE state
        case State::BogusDoctype: {
            const int c = consume();
            if (c == '>') {
                state = State::Data;
                emit_doctype();
            } else if (c == '\0') {
                error("unexpected-null-character");
            } else if (c == END_OF_FILE) {
                emit_doctype();
                emit_end_of_input();
            }
            break;
        }

        // 13.2.5.69 CDATA section state
        case State::CdataSection: {
            emit_characters(scan(CDATA_STOPS));
            const int c = consume();
            if (c == ']') {
                state = State::CdataSectionBracket;
            } else if (c == END_OF_FILE) {
                error("eof-in-cdata");
                emit_end_of_input();
            } else {
                emit_character(c);
            }
            break;
        }

        // 13.2.5.70 CDATA section bracket state
        case State::CdataSectionBracket: {
            if (consume() == ']') {
                state = State::CdataSectionEnd;
            } else {
                emit_character(']');
                reconsume_in(State::CdataSection);
            }
            break;
        }

        // 13.2.5.71 CDATA section end state
        case State::CdataSectionEnd: {
            const int c = consume();
            if (c == ']') {
                emit_character(']');
            } else if (c == '>') {
                state = State::Data;
            } else {
                emit_characters("]]");
                reconsume_in(State::CdataSection);
            }
            break;
        }

        // 13.2.5.72 Character reference state
        case State::CharacterReference: {
            temporary_buffer.assign(1, '&');
            const int c = consume();
            if (is_ascii_alphanumeric(c)) {
                reconsume_in(State::NamedCharacterReference);
            } else if (c == '#') {
                temporary_buffer.push_back('#');
                state = State::NumericCharacterReference;
            } else {
                flush_code_points_consumed_as_character_reference();
                reconsume_in(return_state);
            }
            break;
        }

        // 13.2.5.73 Named character reference state
        case State::NamedCharacterReference:
            named_character_reference_state();
            break;

        // 13.2.5.74 Ambiguous ampersand state
        case State::AmbiguousAmpersand: {
            const int c = consume();
            if (is_ascii_alphanumeric(c)) {
                if (consumed_as_part_of_attribute())
                    attribute_value().push_back(static_cast<char>(c));
                else
                    emit_character(c);
            } else if (c == ';') {
                error("unknown-named-character-reference");
                reconsume_in(return_state);
            } else {
                reconsume_in(return_state);
            }
            break;
        }

        // 13.2.5.75 Numeric character reference state
        case State::NumericCharacterReference: {
            character_reference_code = 0;
            const int c = consume();
            if (c == 'x' || c == 'X') {
                temporary_buffer.push_back(static_cast<char>(c));
                state = State::HexadecimalCharacterReferenceStart;
            } else {
                reconsume_in(State::DecimalCharacterReferenceStart);
            }
            break;
        }

        // 13.2.5.76 Hexadecimal character reference start state
        case State::HexadecimalCharacterReferenceStart: {
            if (is_ascii_hex_digit(consume())) {
                reconsume_in(State::HexadecimalCharacterReference);
            } else {
                error("absence-of-digits-in-numeric-character-reference");
                flush_code_points_consumed_as_character_reference();
                reconsume_in(return_state);
            }
            break;
        }

        // 13.2.5.77 Decimal character reference start state
        case State::DecimalCharacterReferenceStart: {
            if (is_ascii_digit(consume())) {
                reconsume_in(State::DecimalCharacterReference);
            } else {
                error("absence-of-digits-in-numeric-character-reference");
                flush_code_points_consumed_as_character_reference();
                reconsume_in(return_state);
            }
            break;
        }

        // 13.2.5.78 Hexadecimal character reference state
        case State::HexadecimalCharacterReference: {
            const int c = consume();
            int digit = -1;
            if (is_ascii_digit(c))
                digit = c - '0';
            else if (is_ascii_upper_hex_digit(c))
                digit = c - 'A' + 10;
            else if (is_ascii_lower_hex_digit(c))
                digit = c - 'a' + 10;
            if (digit >= 0) {
                // Saturate: any value past U+10FFFF is treated alike.
                if (character_reference_code <= 0x10FFFF)
                    character_reference_code = character_reference_code * 16 + static_cast<char32_t>(digit);
            } else if (c == ';') {
                state = State::NumericCharacterReferenceEnd;
            } else {
                error("missing-semicolon-after-character-reference");
                reconsume_in(State::NumericCharacterReferenceEnd);
            }
            break;
        }

        // 13.2.5.79 Decimal character reference state
        case State::DecimalCharacterReference: {
            const int c = consume();
            if (is_ascii_digit(c)) {
                if (character_reference_code <= 0x10FFFF)
                    character_reference_code = character_reference_code * 10 + static_cast<char32_t>(c - '0');
            } else if (c == ';') {
                state = State::NumericCharacterReferenceEnd;
            } else {
                error("missing-semicolon-after-character-reference");
                reconsume_in(State::NumericCharacterReferenceEnd);
            }
            break;
        }

        // 13.2.5.80 Numeric character reference end state
        case State::NumericCharacterReferenceEnd:
            numeric_character_reference_end_state();
            break;
    }
}

// 13.2.5.73 Named character reference state
void Tokenizer::Impl::named_character_reference_state() {
    const auto match = match_named_character_reference({data + pos, pos < size ? size - pos : 0});
    if (!match) {
        flush_code_points_consumed_as_character_reference();
        state = State::AmbiguousAmpersand;
        return;
    }
    pos += match->name.size();
    temporary_buffer.append(match->name);
    const bool ends_with_semicolon = match->name.back() == ';';
    if (consumed_as_part_of_attribute() && !ends_with_semicolon && pos < size &&
        (data[pos] == '=' || is_ascii_alphanumeric(static_cast<unsigned char>(data[pos])))) {
        // Legacy: "&copy=1" inside an attribute value stays as written.
        flush_code_points_consumed_as_character_reference();
        state = return_state;
        return;
    }
    if (!ends_with_semicolon) error("missing-semicolon-after-character-reference");
    temporary_buffer.assign(match->value);
    flush_code_points_consumed_as_character_reference();
    state = return_state;
}

// 13.2.5.80 Numeric character reference end state
void Tokenizer::Impl::numeric_character_reference_end_state() {
    char32_t code = character_reference_code;
    if (code == 0) {
        error("null-character-reference");
        code = 0xFFFD;
    } else if (code > 0x10FFFF) {
        error("character-reference-outside-unicode-range");
        code = 0xFFFD;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
        error("surrogate-character-reference");
        code = 0xFFFD;
    } else if ((code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE) {
        error("noncharacter-character-reference");
    } else if (code == 0x0D ||
               ((code < 0x20 || (code >= 0x7F && code <= 0x9F)) && !is_html_whitespace(code))) {
        error("control-character-reference");
        if (code >= 0x80 && code <= 0x9F) code = c1_replacement(code);
    }
    temporary_buffer.clear();
    append_utf8(temporary_buffer, code);
    flush_code_points_consumed_as_character_reference();
    state = return_state;
}

Tokenizer::Tokenizer(std::string_view input) : impl_(std::make_unique<Impl>(input)) { impl_->owner = this; }

Tokenizer::~Tokenizer() = default;

void Tokenizer::run(TokenSink& sink) {
    Impl& impl = *impl_;
    impl.sink = &sink;
    impl.done = false;
    impl.stopped = false;
    while (!impl.done) {
        if (impl.pos >= impl.next_input_error.offset) impl.report_input_errors();
        impl.step();
    }
    impl.sink = nullptr;
}

RideEnd Tokenizer::run(TokenSink& sink, TokenSink& rider) {
    Impl& impl = *impl_;
    impl.rider = &rider;
    impl.rider_allow_cdata = impl.allow_cdata;
    impl.ride_end = RideEnd::Whole;
    run(sink);
    impl.rider = nullptr;
    return impl.ride_end;
}

void Tokenizer::set_state(State state) { impl_->state = state; }
std::size_t Tokenizer::position() const { return std::min(impl_->pos, impl_->size); }
std::size_t Tokenizer::length() const { return impl_->size; }
bool Tokenizer::reads_input_in_place() const { return impl_->in_place; }

void Tokenizer::set_last_start_tag(std::string_view name) {
    impl_->last_start_tag.assign(name);
    impl_->has_last_start_tag = true;
}

void Tokenizer::set_allow_cdata(bool allow) { impl_->allow_cdata = allow; }

}  // namespace vantrel::html
