// What the html5lib suite leaves out: the sink's answers and the tree builder's
// hooks, decoding of raw bytes, error tokens, long runs and hostile inputs.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "html/tokenizer.hpp"
#include "html/tokenizer_input.hpp"

namespace vantrel::html {
namespace {

// One token, owned, in a form that is easy to compare.
struct Seen {
    TokenType type;
    std::string text;  // tag name, comment, characters or error code
    std::vector<Attribute> attributes;
    bool self_closing = false;
};

class CollectingSink : public TokenSink {
public:
    std::vector<Seen> tokens;
    // Called for each start tag; its answer is passed back to the tokenizer.
    std::function<SinkAnswer(Tokenizer&, const TagToken&)> on_start_tag;

    SinkAnswer process_token(Tokenizer& tokenizer, const Token& token) override {
        Seen seen{token.type, std::string(token.text), {}, false};
        if (token.tag) {
            seen.text = token.tag->name;
            seen.attributes = token.tag->attributes;
            seen.self_closing = token.tag->self_closing;
        }
        tokens.push_back(seen);
        if (token.type == TokenType::StartTag && on_start_tag) return on_start_tag(tokenizer, *token.tag);
        return SinkAnswer::Continue;
    }

    // All character data in order, U+0000 tokens included, errors left out.
    std::string text() const {
        std::string out;
        for (const Seen& t : tokens) {
            if (t.type == TokenType::Characters)
                out += t.text;
            else if (t.type == TokenType::NullCharacter)
                out.push_back('\0');
        }
        return out;
    }

    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const Seen& t : tokens) {
            if (t.type == TokenType::ParseError) out.push_back(t.text);
        }
        return out;
    }

    // A compact picture of the stream without errors: S:name E:name C:text #:comment 0 for U+0000.
    std::string outline() const {
        std::string out;
        for (const Seen& t : tokens) {
            switch (t.type) {
                case TokenType::StartTag:
                    out += "[S:" + t.text + "]";
                    break;
                case TokenType::EndTag:
                    out += "[E:" + t.text + "]";
                    break;
                case TokenType::Characters:
                    out += "[C:" + t.text + "]";
                    break;
                case TokenType::Comment:
                    out += "[#:" + t.text + "]";
                    break;
                case TokenType::NullCharacter:
                    out += "[0]";
                    break;
                case TokenType::Doctype:
                    out += "[D]";
                    break;
                case TokenType::EndOfInput:
                    out += "[EOF]";
                    break;
                case TokenType::ParseError:
                    break;
            }
        }
        return out;
    }
};

CollectingSink tokenize(std::string_view input, State initial = State::Data) {
    Tokenizer tokenizer(input);
    tokenizer.set_state(initial);
    CollectingSink sink;
    tokenizer.run(sink);
    return sink;
}

SinkAnswer switch_like_a_page_sink(Tokenizer&, const TagToken& tag) {
    if (tag.name == "style") return SinkAnswer::SwitchToRawtext;
    if (tag.name == "title") return SinkAnswer::SwitchToRcdata;
    return SinkAnswer::Continue;
}

TEST(TokenizerSinkAnswers, SwitchToRawtextAndRcdataUseTheStartTagAsEndTag) {
    struct Row {
        const char* name;
        const char* input;
        const char* outline;
    };
    const Row rows[] = {
        {"style content stays text", "<style>a<b>c</b></style><b>",
         "[S:style][C:a<b>c</b>][E:style][S:b][EOF]"},
        {"style does not decode references", "<style>&amp;</style>", "[S:style][C:&amp;][E:style][EOF]"},
        {"a longer end tag name does not close style", "<style></styles></STYLE >x",
         "[S:style][C:</styles>][E:style][C:x][EOF]"},
        {"title decodes references but not tags", "<title>a &amp; <b>b</b></title>",
         "[S:title][C:a & <b>b</b>][E:title][EOF]"},
        {"title left open runs to the end", "<title>x</tit", "[S:title][C:x</tit][EOF]"},
        {"other tags continue in data", "<p>&amp;<b>", "[S:p][C:&][S:b][EOF]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tokenizer tokenizer(row.input);
        CollectingSink sink;
        sink.on_start_tag = switch_like_a_page_sink;
        tokenizer.run(sink);
        EXPECT_EQ(sink.outline(), row.outline);
    }
}

TEST(TokenizerSinkAnswers, TreeBuilderHooksTakeEffectFromInsideTheSink) {
    {
        SCOPED_TRACE("script data with an escaped end tag look-alike");
        Tokenizer tokenizer("<script><!--<script></script>--></script>x");
        CollectingSink sink;
        sink.on_start_tag = [](Tokenizer& t, const TagToken& tag) {
            if (tag.name == "script") t.set_state(State::ScriptData);
            return SinkAnswer::Continue;
        };
        tokenizer.run(sink);
        EXPECT_EQ(sink.outline(), "[S:script][C:<!--<script></script>-->][E:script][C:x][EOF]");
    }
    {
        SCOPED_TRACE("plaintext swallows the rest");
        Tokenizer tokenizer("<plaintext></plaintext><b>");
        CollectingSink sink;
        sink.on_start_tag = [](Tokenizer& t, const TagToken&) {
            t.set_state(State::Plaintext);
            return SinkAnswer::Continue;
        };
        tokenizer.run(sink);
        EXPECT_EQ(sink.outline(), "[S:plaintext][C:</plaintext><b>][EOF]");
    }
    {
        SCOPED_TRACE("CDATA is a section only where allowed");
        Tokenizer tokenizer("<svg><![CDATA[a<b]]></svg><p><![CDATA[c]]>");
        CollectingSink sink;
        sink.on_start_tag = [](Tokenizer& t, const TagToken& tag) {
            t.set_allow_cdata(tag.name == "svg");
            return SinkAnswer::Continue;
        };
        tokenizer.run(sink);
        EXPECT_EQ(sink.outline(), "[S:svg][C:a<b][E:svg][S:p][#:[CDATA[c]]][EOF]");
    }
    {
        SCOPED_TRACE("a last start tag set by hand makes an end tag appropriate");
        Tokenizer tokenizer("a</textarea>b");
        tokenizer.set_state(State::Rcdata);
        tokenizer.set_last_start_tag("textarea");
        CollectingSink sink;
        tokenizer.run(sink);
        EXPECT_EQ(sink.outline(), "[C:a][E:textarea][C:b][EOF]");
    }
}

// A rider reads the stream of a run of its own for as long as the sink's
// handling keeps the run on it, and not one token past the token that parts them.
TEST(TokenizerRiders, RideWhileTheStreamIsTheirOwn) {
    using Answer = std::function<SinkAnswer(Tokenizer&, const TagToken&)>;
    const Answer script_data = [](Tokenizer& t, const TagToken& tag) {
        if (tag.name == "script") t.set_state(State::ScriptData);
        return switch_like_a_page_sink(t, tag);
    };
    const Answer cdata_in_svg = [](Tokenizer& t, const TagToken& tag) {
        t.set_allow_cdata(tag.name == "svg");
        return switch_like_a_page_sink(t, tag);
    };
    const Answer no_switch = [](Tokenizer&, const TagToken&) { return SinkAnswer::Continue; };
    const Answer stop_at_b = [](Tokenizer& t, const TagToken& tag) {
        return tag.name == "b" ? SinkAnswer::Stop : switch_like_a_page_sink(t, tag);
    };
    struct Row {
        const char* name;
        const char* input;
        Answer sink_answer;
        Answer rider_answer;
        RideEnd end;
        const char* rider_outline;
        const char* sink_outline;
    };
    const Row rows[] = {
        {"a sink reading as the rider does", "<p>a<style><b></style><title>&amp;</title>",
         switch_like_a_page_sink, switch_like_a_page_sink, RideEnd::Whole,
         "[S:p][C:a][S:style][C:<b>][E:style][S:title][C:&][E:title][EOF]",
         "[S:p][C:a][S:style][C:<b>][E:style][S:title][C:&][E:title][EOF]"},
        {"script data parts the runs at the script tag", "<p>x<script><b></script>y", script_data,
         switch_like_a_page_sink, RideEnd::Left, "[S:p][C:x][S:script]",
         "[S:p][C:x][S:script][C:<b>][E:script][C:y][EOF]"},
        {"CDATA sections part them at the svg tag", "<svg><![CDATA[a]]></svg>", cdata_in_svg,
         switch_like_a_page_sink, RideEnd::Left, "[S:svg]", "[S:svg][C:a][E:svg][EOF]"},
        {"a sink that leaves style markup parts them", "<style><b></style>", no_switch,
         switch_like_a_page_sink, RideEnd::Left, "[S:style]", "[S:style][S:b][E:style][EOF]"},
        {"the rider's stop ends the run", "<p>x<b>y</b>", switch_like_a_page_sink, stop_at_b,
         RideEnd::Stopped, "[S:p][C:x][S:b]", "[S:p][C:x]"},
        {"the sink's stop ends it too", "<p>x<b>y</b>", stop_at_b, switch_like_a_page_sink, RideEnd::Stopped,
         "[S:p][C:x][S:b]", "[S:p][C:x][S:b]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tokenizer tokenizer(row.input);
        CollectingSink sink;
        sink.on_start_tag = row.sink_answer;
        CollectingSink rider;
        rider.on_start_tag = row.rider_answer;
        EXPECT_EQ(tokenizer.run(sink, rider), row.end);
        EXPECT_EQ(rider.outline(), row.rider_outline);
        EXPECT_EQ(sink.outline(), row.sink_outline);
    }
}

TEST(TokenizerInput, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
    struct Row {
        const char* name;
        std::string input;
        std::string text;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Row rows[] = {
        {"truncated three-byte sequence before ASCII",
         "\xE2\x82"
         "A",
         r + "A"},
        {"truncated sequence at the end", "x\xE2\x82", "x" + r},
        {"four-byte lead with a byte below its range", "\xF0\x80", r + r},
        {"overlong two-byte form", "\xC0\xAF", r + r},
        {"encoded surrogate", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"lone continuation bytes", "\x80\xBF", r + r},
        {"bytes never used in UTF-8", "\xFE\xFF", r + r},
        {"truncated sequence before a valid one", "\xF0\x9F\x98\xC3\xA9", r + "\xC3\xA9"},
        {"valid four-byte character kept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"valid three-byte noncharacter kept", "\xEF\xB7\x90", "\xEF\xB7\x90"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tokenize(row.input).text(), row.text);
    }

    SCOPED_TRACE("inside markup");
    const CollectingSink sink = tokenize("<a\xFF title='\xE2\x82'>");
    ASSERT_EQ(sink.tokens.at(0).type, TokenType::StartTag);
    EXPECT_EQ(sink.tokens[0].text, "a" + r);
    ASSERT_EQ(sink.tokens[0].attributes.size(), 1u);
    EXPECT_EQ(sink.tokens[0].attributes[0].value, r);
}

TEST(TokenizerInput, ByteOrderMarkAndLineEnds) {
    struct Row {
        const char* name;
        std::string input;
        std::string text;
    };
    const std::string bom = "\xEF\xBB\xBF";
    const Row rows[] = {
        {"BOM at the very start is skipped", bom + "a", "a"},
        {"only the first of two BOMs is skipped", bom + bom + "a", bom + "a"},
        {"BOM after text is kept", "a" + bom, "a" + bom},
        {"BOM after a tag is kept", "<p>" + bom, bom},
        {"CRLF, lone CR and LF", "a\r\nb\rc\nd", "a\nb\nc\nd"},
        {"CR CR LF is two line ends", "a\r\r\nb", "a\n\nb"},
        {"LF CR is two line ends", "a\n\rb", "a\n\nb"},
        {"CR at the end", "a\r", "a\n"},
        {"CR from a reference is kept", "a&#13;b", "a\rb"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tokenize(row.input).text(), row.text);
    }

    SCOPED_TRACE("line ends in an attribute value");
    const CollectingSink sink = tokenize("<a b='1\r\n2\r3'>");
    ASSERT_EQ(sink.tokens.at(0).attributes.size(), 1u);
    EXPECT_EQ(sink.tokens[0].attributes[0].value, "1\n2\n3");
}

// Each tag's place, carried back from the decoded stream to the input bytes,
// covers exactly the tag as written.
TEST(TokenizerInput, TagPlacesMapBackToTheInputBytes) {
    class TagTexts : public TokenSink {
    public:
        explicit TagTexts(std::string_view input) : input_(input) {}
        std::vector<std::string> texts;
        SinkAnswer process_token(Tokenizer& tokenizer, const Token& token) override {
            if (token.type != TokenType::StartTag && token.type != TokenType::EndTag)
                return SinkAnswer::Continue;
            const std::size_t begin = input_byte_offset(input_, token.begin);
            const std::size_t end = input_byte_offset(input_, token.end);
            texts.emplace_back(input_.substr(begin, end - begin));
            return token.type == TokenType::StartTag ? switch_like_a_page_sink(tokenizer, *token.tag)
                                                     : SinkAnswer::Continue;
        }

    private:
        std::string_view input_;
    };
    struct Row {
        const char* name;
        std::string input;
        std::vector<std::string> tags;
    };
    const Row rows[] = {
        {"plain tags", "a<p class=\"x\">b</p>", {"<p class=\"x\">", "</p>"}},
        {"self-closing, and a \"<\" in an attribute", "<br/><a b='<' <c>", {"<br/>", "<a b='<' <c>"}},
        {"after a byte-order mark, CR LF and invalid UTF-8",
         "\xEF\xBB\xBF\r\n\xE2\x82<b\r\nid=x\r>\xFF\r</b >",
         {"<b\r\nid=x\r>", "</b >"}},
        {"after characters of two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80<q>", {"<q>"}},
        {"a reference in an attribute value", "<a b=&amp;c>&lt;</a>", {"<a b=&amp;c>", "</a>"}},
        {"end tags of raw text and RCDATA",
         "<style></sty</style><title>t</TITLE\n>",
         {"<style>", "</style>", "<title>", "</TITLE\n>"}},
        {"a tag at the very end", "x<i>", {"<i>"}},
        {"a tag cut off by the end is none", "<i>x</i", {"<i>"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TagTexts sink(row.input);
        Tokenizer tokenizer(row.input);
        tokenizer.run(sink);
        EXPECT_EQ(sink.texts, row.tags);
    }
}

TEST(TokenizerErrors, ParseErrorsAreTokensWithTheStandardCode) {
    struct Row {
        const char* name;
        std::string input;
        State state;
        std::vector<std::string> errors;
        const char* outline;
    };
    const Row rows[] = {
        {"U+0000 in data is its own token",
         std::string("a\0b", 3),
         State::Data,
         {"unexpected-null-character"},
         "[C:a][0][C:b][EOF]"},
        {"U+0000 in RCDATA becomes U+FFFD",
         std::string("a\0b", 3),
         State::Rcdata,
         {"unexpected-null-character"},
         "[C:a][C:\xEF\xBF\xBD"
         "b][EOF]"},
        {"duplicate attribute keeps the first",
         "<a b=1 B=2 c>",
         State::Data,
         {"duplicate-attribute"},
         "[S:a][EOF]"},
        {"control character stays in the text",
         "a\x01"
         "b",
         State::Data,
         {"control-character-in-input-stream"},
         "[C:a\x01"
         "b][EOF]"},
        {"C1 control stays in the text",
         "a\xC2\x80",
         State::Data,
         {"control-character-in-input-stream"},
         "[C:a\xC2\x80][EOF]"},
        {"noncharacter stays in the text",
         "\xEF\xBF\xBE",
         State::Data,
         {"noncharacter-in-input-stream"},
         "[C:\xEF\xBF\xBE][EOF]"},
        {"each input error once, up to the last byte",
         "\x01<p title='\x7F'>\xF4\x8F\xBF\xBF",
         State::Data,
         {"control-character-in-input-stream", "control-character-in-input-stream",
          "noncharacter-in-input-stream"},
         "[C:\x01][S:p][C:\xF4\x8F\xBF\xBF][EOF]"},
        {"reference without semicolon",
         "&amp x",
         State::Data,
         {"missing-semicolon-after-character-reference"},
         "[C:& x][EOF]"},
        {"end tag with attributes drops them",
         "</a b=1>",
         State::Data,
         {"end-tag-with-attributes"},
         "[E:a][EOF]"},
        {"C1 numeric reference is remapped",
         "&#x80;",
         State::Data,
         {"control-character-reference"},
         "[C:\xE2\x82\xAC][EOF]"},
        {"end of input inside a comment", "<!--x", State::Data, {"eof-in-comment"}, "[#:x][EOF]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CollectingSink sink = tokenize(row.input, row.state);
        EXPECT_EQ(sink.errors(), row.errors);
        EXPECT_EQ(sink.outline(), row.outline);
    }

    SCOPED_TRACE("duplicate among many attributes");
    std::string many = "<a";
    for (int i = 0; i < 40; ++i) many += " n" + std::to_string(i) + "=" + std::to_string(i);
    many += " n7=x n39=y z=1>";
    const CollectingSink sink = tokenize(many);
    EXPECT_EQ(sink.errors(), (std::vector<std::string>{"duplicate-attribute", "duplicate-attribute"}));
    const auto& attributes = sink.tokens.at(2).attributes;  // after the two errors
    ASSERT_EQ(attributes.size(), 41u);
    EXPECT_EQ(attributes[7].value, "7");
    EXPECT_EQ(attributes[39].value, "39");
    EXPECT_EQ(attributes[40].name, "z");
}

TEST(TokenizerOutput, TextComesAsOneRunBetweenMarkup) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "word &amp; more\n";
    const CollectingSink sink = tokenize("<p>" + text + "</p>");
    ASSERT_EQ(sink.tokens.size(), 4u);
    EXPECT_EQ(sink.tokens[1].type, TokenType::Characters);
    EXPECT_EQ(sink.tokens[1].text.size(), text.size() - 20000 * 4);
}

// Keeps only what the safety test checks, so that millions of tokens cost nothing.
class CountingSink : public TokenSink {
public:
    std::size_t end_of_input_tokens = 0;
    bool end_of_input_was_last = false;

    SinkAnswer process_token(Tokenizer&, const Token& token) override {
        end_of_input_was_last = token.type == TokenType::EndOfInput;
        if (end_of_input_was_last) ++end_of_input_tokens;
        return SinkAnswer::Continue;
    }
};

// Inputs shaped to make a careless tokenizer quadratic or recursive; each must
// end with a single end-of-input token (ctest's timeout catches a hang).
TEST(TokenizerSafety, HostileInputsOfSeveralMebibytesFinish) {
    constexpr std::size_t SIZE = 4 * 1024 * 1024;
    std::mt19937 random(12345);
    std::string random_bytes(SIZE, '\0');
    for (char& b : random_bytes) b = static_cast<char>(random() & 0xFF);
    std::string markup_soup(SIZE, '\0');
    const char alphabet[] = "<>/!-&#;=\"' abx[]?\0\r\n\xC3\xE2\xF0\x80";
    for (char& b : markup_soup) b = alphabet[random() % (sizeof alphabet - 1)];
    std::string many_attributes = "<a";
    for (int i = 0; many_attributes.size() < SIZE; ++i) many_attributes += " a" + std::to_string(i);

    struct Row {
        const char* name;
        std::string input;
    };
    const Row rows[] = {
        {"random bytes", random_bytes},
        {"invalid UTF-8 only", std::string(SIZE, '\xF0')},
        {"markup soup", markup_soup},
        {"one tag with distinct attributes", many_attributes},
        {"open tags", std::string(SIZE / 2, '<') + std::string(SIZE / 2, 'a')},
        {"dashes in a comment", "<!--" + std::string(SIZE, '-')},
        {"ampersands", std::string(SIZE, '&')},
        {"a long reference-like name", "&" + std::string(SIZE, 'a')},
        {"a long numeric reference", "&#" + std::string(SIZE, '9')},
        {"script end tag look-alikes",
         "<script>" + std::string(SIZE / 8, '<') + "</scrip" + std::string(SIZE, 't')},
    };
    const State states[] = {State::Data, State::Rcdata, State::ScriptData, State::CdataSection};
    for (const Row& row : rows) {
        for (const State state : states) {
            SCOPED_TRACE(std::string(row.name) + " from state " + std::to_string(static_cast<int>(state)));
            Tokenizer tokenizer(row.input);
            tokenizer.set_state(state);
            CountingSink sink;
            tokenizer.run(sink);
            EXPECT_EQ(sink.end_of_input_tokens, 1u);
            EXPECT_TRUE(sink.end_of_input_was_last);
        }
    }
}

}  // namespace
}  // namespace vantrel::html
