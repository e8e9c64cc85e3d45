// Feeds arbitrary bytes to the HTML tokenizer. The first bytes pick the initial
// state, the CDATA flag and how the sink answers, so that state switches made
// from inside the sink (as the tree builder does) are exercised as well.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "html/tokenizer.hpp"
#include "html/tokenizer_input.hpp"

namespace {

using vantrel::html::SinkAnswer;
using vantrel::html::State;
using vantrel::html::Token;
using vantrel::html::Tokenizer;
using vantrel::html::TokenSink;
using vantrel::html::TokenType;

constexpr int STATE_COUNT = static_cast<int>(State::NumericCharacterReferenceEnd) + 1;

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (lead >= 0xF0)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
        else if (lead >= 0x80)
            return false;
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

void require(bool condition) {
    if (!condition) std::abort();
}

class FuzzSink : public TokenSink {
public:
    FuzzSink(std::string_view script, bool from_usual_state)
        : script_(script), usual_states_(from_usual_state) {}

    SinkAnswer process_token(Tokenizer& tokenizer, const Token& token) override {
        require(!ended_);
        switch (token.type) {
            case TokenType::EndOfInput:
                ended_ = true;
                return SinkAnswer::Continue;
            case TokenType::Characters:
                require(!token.text.empty());
                require(is_valid_utf8(token.text));
                return SinkAnswer::Continue;
            case TokenType::Comment:
                require(is_valid_utf8(token.text));
                return SinkAnswer::Continue;
            case TokenType::Doctype:
                require(token.doctype != nullptr);
                require(!token.doctype->name || is_valid_utf8(*token.doctype->name));
                return SinkAnswer::Continue;
            case TokenType::EndTag:
                require(token.tag != nullptr && token.tag->attributes.empty());
                require(!usual_states_ || !token.tag->name.empty());
                require(is_valid_utf8(token.tag->name));
                return SinkAnswer::Continue;
            case TokenType::StartTag:
                break;
            case TokenType::NullCharacter:
            case TokenType::ParseError:
                return SinkAnswer::Continue;
        }
        // A tag name can only be empty when a tag state was entered from outside.
        require(token.tag != nullptr && is_valid_utf8(token.tag->name));
        require(!usual_states_ || !token.tag->name.empty());
        for (const auto& attribute : token.tag->attributes)
            require(is_valid_utf8(attribute.name) && is_valid_utf8(attribute.value));
        if (script_.empty()) return SinkAnswer::Continue;
        const auto move = static_cast<unsigned char>(script_[next_++ % script_.size()]);
        switch (move % 8) {
            case 0:
                return SinkAnswer::SwitchToRawtext;
            case 1:
                return SinkAnswer::SwitchToRcdata;
            case 2:
                tokenizer.set_state(State::ScriptData);
                return SinkAnswer::Continue;
            case 3:
                tokenizer.set_allow_cdata((move & 0x80) != 0);
                return SinkAnswer::Continue;
            case 4:
                usual_states_ = false;
                tokenizer.set_state(static_cast<State>((move >> 3) % STATE_COUNT));
                return SinkAnswer::Continue;
            default:
                return SinkAnswer::Continue;
        }
    }

    bool ended() const { return ended_; }

private:
    std::string_view script_;
    std::size_t next_ = 0;
    bool usual_states_;
    bool ended_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto setup = static_cast<unsigned char>(bytes[0]);
    const auto script_length = static_cast<unsigned char>(bytes[1]) % 16;
    const std::string_view script = bytes.substr(2, std::min<std::size_t>(script_length, size - 2));
    const std::string_view input = bytes.substr(2 + script.size());

    Tokenizer tokenizer(input);
    // Mostly the states a tree builder starts in, sometimes any state at all.
    static constexpr State COMMON_STATES[] = {State::Data,       State::Rcdata,    State::Rawtext,
                                              State::ScriptData, State::Plaintext, State::CdataSection};
    if (setup & 0x80)
        tokenizer.set_state(static_cast<State>(setup % STATE_COUNT));
    else
        tokenizer.set_state(COMMON_STATES[setup % 6]);
    tokenizer.set_allow_cdata((setup & 0x40) != 0);
    if (setup & 0x20) tokenizer.set_last_start_tag("script");
    FuzzSink sink(script, (setup & 0x80) == 0);
    tokenizer.run(sink);
    require(sink.ended());

    // A clean input is read in place: the same stream and first error as decoded.
    vantrel::html::InputError decoded_error{};
    vantrel::html::InputError stream_error{};
    std::string owned;
    require(vantrel::html::input_stream(input, owned, stream_error) ==
            vantrel::html::decode_input(input, decoded_error));
    require(stream_error.offset == decoded_error.offset && stream_error.length == decoded_error.length &&
            std::string_view(stream_error.code ? stream_error.code : "") ==
                std::string_view(decoded_error.code ? decoded_error.code : ""));
    return 0;
}
