#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::html {

struct Attribute {
    std::string name;  // ASCII-lower-cased
    std::string value;
};

struct DoctypeToken {
    std::optional<std::string> name;  // ASCII-lower-cased; absent when the doctype had none
    std::optional<std::string> public_identifier;
    std::optional<std::string> system_identifier;
    bool force_quirks = false;
};

struct TagToken {
    std::string name;                   // ASCII-lower-cased
    std::vector<Attribute> attributes;  // source order; a later duplicate name is dropped
    bool self_closing = false;
};

enum class TokenType {
    Doctype,
    StartTag,
    EndTag,
    Comment,
    Characters,     // a run of characters, never containing the U+0000 of the data state
    NullCharacter,  // a U+0000 in the data state (elsewhere it is decoded as U+FFFD or kept as text)
    EndOfInput,
    ParseError,
};

// One token; the views and pointers are valid only during the sink call.
struct Token {
    TokenType type = TokenType::EndOfInput;
    const DoctypeToken* doctype = nullptr;  // Doctype
    const TagToken* tag = nullptr;          // StartTag, EndTag
    std::string_view text;                  // Comment and Characters: UTF-8 text; ParseError: the error code
    // StartTag and EndTag: where the tag stands in the input stream (the decoded
    // text the states read), from its "<" to just past its ">";
    // input_byte_offset (tokenizer_input.hpp) turns these into offsets of the input bytes.
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The tokenization states of the WHATWG HTML standard, in its order: 13.2.5.1
// (Data) to 13.2.5.80 (Numeric character reference end); tokenizer.cpp labels
// each with its section.
enum class State : std::uint8_t {
    Data,
    Rcdata,
    Rawtext,
    ScriptData,
    Plaintext,
    TagOpen,
    EndTagOpen,
    TagName,
    RcdataLessThanSign,
    RcdataEndTagOpen,
    RcdataEndTagName,
    RawtextLessThanSign,
    RawtextEndTagOpen,
    RawtextEndTagName,
    ScriptDataLessThanSign,
    ScriptDataEndTagOpen,
    ScriptDataEndTagName,
    ScriptDataEscapeStart,
    ScriptDataEscapeStartDash,
    ScriptDataEscaped,
    ScriptDataEscapedDash,
    ScriptDataEscapedDashDash,
    ScriptDataEscapedLessThanSign,
    ScriptDataEscapedEndTagOpen,
    ScriptDataEscapedEndTagName,
    ScriptDataDoubleEscapeStart,
    ScriptDataDoubleEscaped,
    ScriptDataDoubleEscapedDash,
    ScriptDataDoubleEscapedDashDash,
    ScriptDataDoubleEscapedLessThanSign,
    ScriptDataDoubleEscapeEnd,
    BeforeAttributeName,
    AttributeName,
    AfterAttributeName,
    BeforeAttributeValue,
    AttributeValueDoubleQuoted,
    AttributeValueSingleQuoted,
    AttributeValueUnquoted,
    AfterAttributeValueQuoted,
    SelfClosingStartTag,
    BogusComment,
    MarkupDeclarationOpen,
    CommentStart,
    CommentStartDash,
    Comment,
    CommentLessThanSign,
    CommentLessThanSignBang,
    CommentLessThanSignBangDash,
    CommentLessThanSignBangDashDash,
    CommentEndDash,
    CommentEnd,
    CommentEndBang,
    Doctype,
    BeforeDoctypeName,
    DoctypeName,
    AfterDoctypeName,
    AfterDoctypePublicKeyword,
    BeforeDoctypePublicIdentifier,
    DoctypePublicIdentifierDoubleQuoted,
    DoctypePublicIdentifierSingleQuoted,
    AfterDoctypePublicIdentifier,
    BetweenDoctypePublicAndSystemIdentifiers,
    AfterDoctypeSystemKeyword,
    BeforeDoctypeSystemIdentifier,
    DoctypeSystemIdentifierDoubleQuoted,
    DoctypeSystemIdentifierSingleQuoted,
    AfterDoctypeSystemIdentifier,
    BogusDoctype,
    CdataSection,
    CdataSectionBracket,
    CdataSectionEnd,
    CharacterReference,
    NamedCharacterReference,
    AmbiguousAmpersand,
    NumericCharacterReference,
    HexadecimalCharacterReferenceStart,
    DecimalCharacterReferenceStart,
    HexadecimalCharacterReference,
    DecimalCharacterReference,
    NumericCharacterReferenceEnd,
};

// The sink's answer to a token: go on, switch the tokenizer to the RAWTEXT or
// RCDATA state with the start tag just seen as the appropriate end tag (only a
// start tag can switch), or stop the run at once: no further token, not even
// EndOfInput, reaches any sink.
enum class SinkAnswer { Continue, SwitchToRawtext, SwitchToRcdata, Stop };

// How a rider's ride through a run ended (see Tokenizer::run with a rider).
enum class RideEnd {
    Whole,    // it saw every token of the run, EndOfInput included
    Stopped,  // a Stop answer (its own or the sink's) ended the run
    Left,     // the stream parted from the one it would have read alone
};

class Tokenizer;

class TokenSink {
public:
    virtual ~TokenSink() = default;
    // The tokenizer is passed so that a tree builder can also switch to the
    // script data or PLAINTEXT state and allow CDATA sections in foreign content.
    virtual SinkAnswer process_token(Tokenizer& tokenizer, const Token& token) = 0;
};

// The WHATWG HTML tokenizer over UTF-8 bytes. Invalid UTF-8 is decoded as the
// WHATWG encoding standard's decoder does; CR and CRLF become LF; a U+FEFF at the
// very start is skipped. Runs in time linear in the input and without recursion.
class Tokenizer {
public:
    // The input must outlive the tokenizer: a clean page is read in place.
    explicit Tokenizer(std::string_view input);
    ~Tokenizer();
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    // Feeds the whole input to the sink, ending with one EndOfInput token.
    void run(TokenSink& sink);

    // The same, with a rider: a second reader handed each token just before the
    // sink, for as long as the tokens are the ones a run of its own (a fresh
    // tokenizer over the same input, driven by the rider's answers) would give
    // it. A tree builder switches the tokenizer for more elements than a plain
    // sink does; after the first token whose handling makes the two runs part,
    // the rider is left behind and sees nothing more. So one tokenization can
    // serve a tree and a token view wherever they read the page alike. The
    // rider must not change the tokenizer; its Stop ends the whole run.
    RideEnd run(TokenSink& sink, TokenSink& rider);

    // For the tree builder (from inside process_token) and the conformance tests.
    void set_state(State state);
    void set_last_start_tag(std::string_view name);
    // True while the adjusted current node is in foreign content, where
    // "<![CDATA[" opens a CDATA section instead of a bogus comment.
    void set_allow_cdata(bool allow);
    // How far the tokenizer has read, out of how much: bytes of the input stream
    // (after decoding), for sinks that size their storage ahead.
    std::size_t position() const;
    std::size_t length() const;
    // True when the input stream is the input itself (a clean page, read in
    // place): the stream offsets of tokens are then offsets of the input bytes.
    bool reads_input_in_place() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::html
