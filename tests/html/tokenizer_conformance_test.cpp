// Runs the public html5lib tokenizer suite against the tokenizer: every test of
// every file, once per initial state it lists. Parse errors are not compared.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_files.hpp"

#include "html/tokenizer.hpp"
#include "html/tokenizer_input.hpp"

namespace vantrel::html {
namespace {

using nlohmann::json;

const std::filesystem::path TOKENIZER_SUITE_DIR = VANTREL_CONFORMANCE_DIR "/html5lib/tokenizer";

// Collects tokens in the suite's own notation, merging adjacent characters.
class RecordingSink : public TokenSink {
public:
    json tokens = json::array();

    SinkAnswer process_token(Tokenizer&, const Token& token) override {
        switch (token.type) {
            case TokenType::Doctype: {
                const DoctypeToken& d = *token.doctype;
                tokens.push_back(
                    json::array({"DOCTYPE", optional_text(d.name), optional_text(d.public_identifier),
                                 optional_text(d.system_identifier), !d.force_quirks}));
                break;
            }
            case TokenType::StartTag: {
                json attributes = json::object();
                for (const Attribute& a : token.tag->attributes) attributes[a.name] = a.value;
                json entry = json::array({"StartTag", token.tag->name, attributes});
                if (token.tag->self_closing) entry.push_back(true);
                tokens.push_back(entry);
                break;
            }
            case TokenType::EndTag:
                tokens.push_back(json::array({"EndTag", token.tag->name}));
                break;
            case TokenType::Comment:
                tokens.push_back(json::array({"Comment", std::string(token.text)}));
                break;
            case TokenType::Characters:
                append_characters(token.text);
                break;
            case TokenType::NullCharacter:
                append_characters(std::string_view("\0", 1));
                break;
            case TokenType::EndOfInput:
            case TokenType::ParseError:
                break;
        }
        return SinkAnswer::Continue;
    }

private:
    static json optional_text(const std::optional<std::string>& text) {
        return text ? json(*text) : json(nullptr);
    }

    void append_characters(std::string_view text) {
        if (!tokens.empty() && tokens.back()[0] == "Character") {
            tokens.back()[1] = tokens.back()[1].get<std::string>() + std::string(text);
            return;
        }
        tokens.push_back(json::array({"Character", std::string(text)}));
    }
};

std::optional<State> initial_state(const std::string& name) {
    static const std::map<std::string, State> STATES = {
        {"Data state", State::Data},
        {"PLAINTEXT state", State::Plaintext},
        {"RCDATA state", State::Rcdata},
        {"RAWTEXT state", State::Rawtext},
        {"Script data state", State::ScriptData},
        {"CDATA section state", State::CdataSection},
    };
    const auto it = STATES.find(name);
    if (it == STATES.end()) return std::nullopt;
    return it->second;
}

// The suite's second round of unescaping for doubleEscaped tests: \uHHHH becomes
// the code point. A lone surrogate cannot exist in UTF-8; it is written as its
// three-byte form, which the decoder turns into three U+FFFD — so for expected
// output (for_input false) it is replaced by exactly that.
std::string unescape(const std::string& text, bool for_input) {
    std::string out;
    std::size_t i = 0;
    auto hex_at = [&](std::size_t at, char32_t& value) {
        if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
        value = 0;
        for (std::size_t k = at + 2; k < at + 6; ++k) {
            const char c = text[k];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return false;
            value = value * 16 + static_cast<char32_t>(digit);
        }
        return true;
    };
    while (i < text.size()) {
        char32_t code = 0;
        if (!hex_at(i, code)) {
            out.push_back(text[i++]);
            continue;
        }
        i += 6;
        char32_t low = 0;
        if (code >= 0xD800 && code <= 0xDBFF && hex_at(i, low) && low >= 0xDC00 && low <= 0xDFFF) {
            i += 6;
            append_utf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            if (for_input) {
                out.push_back(static_cast<char>(0xE0 | (code >> 12)));
                out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
            } else {
                out.append("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
            }
        } else {
            append_utf8(out, code);
        }
    }
    return out;
}

void unescape_strings(json& value) {
    if (value.is_string()) {
        value = unescape(value.get<std::string>(), false);
    } else if (value.is_array()) {
        for (json& item : value) unescape_strings(item);
    } else if (value.is_object()) {
        json result = json::object();
        for (auto& [key, item] : value.items()) {
            json copy = item;
            unescape_strings(copy);
            result[unescape(key, false)] = copy;
        }
        value = result;
    }
}

// The suite writes adjacent character tokens merged, but not always: merge them.
json merge_characters(const json& tokens) {
    json merged = json::array();
    for (const json& token : tokens) {
        if (token[0] == "Character" && !merged.empty() && merged.back()[0] == "Character") {
            merged.back()[1] = merged.back()[1].get<std::string>() + token[1].get<std::string>();
            continue;
        }
        merged.push_back(token);
    }
    return merged;
}

// xmlViolation.test expects the tokens as an XML infoset would hold them, after
// the coercions HTML defines for that: characters XML cannot hold become U+FFFD
// (a form feed in text becomes a space), and a comment never holds "--" nor
// ends with "-". Applying them here lets that file check the tokenizer too.
std::string coerce_text_to_infoset(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0x0C) {
            out += ' ';
        } else if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
            out += "\xEF\xBF\xBD";
        } else if (text.compare(i, 3, "\xEF\xBF\xBE") == 0 || text.compare(i, 3, "\xEF\xBF\xBF") == 0) {
            out += "\xEF\xBF\xBD";
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string coerce_comment_to_infoset(std::string text) {
    for (auto at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2))
        text.insert(at + 1, " ");
    if (!text.empty() && text.back() == '-') text += ' ';
    return text;
}

json coerce_to_infoset(json tokens) {
    for (json& token : tokens) {
        if (token[0] == "Character") token[1] = coerce_text_to_infoset(token[1].get<std::string>());
        if (token[0] == "Comment") token[1] = coerce_comment_to_infoset(token[1].get<std::string>());
    }
    return tokens;
}

std::string show(const json& value) { return value.dump(-1, ' ', true, json::error_handler_t::replace); }

std::vector<std::string> tokenizer_suite_files() {
    return vantrel::testing::file_names_ending_in(TOKENIZER_SUITE_DIR, ".test");
}

class TokenizerConformance : public ::testing::TestWithParam<std::string> {};

TEST_P(TokenizerConformance, EveryTestInEveryInitialState) {
    const json suite =
        json::parse(vantrel::testing::read_test_file(TOKENIZER_SUITE_DIR / GetParam()), nullptr, false);
    ASSERT_FALSE(suite.is_discarded()) << GetParam() << " is not valid JSON";
    const bool xml_violation = suite.contains("xmlViolationTests");
    ASSERT_TRUE(xml_violation || suite.contains("tests")) << GetParam() << " holds no tests";

    int failures = 0;
    for (const json& test : suite[xml_violation ? "xmlViolationTests" : "tests"]) {
        const std::string description = test["description"].get<std::string>();
        const bool double_escaped = test.value("doubleEscaped", false);
        std::string input = test["input"].get<std::string>();
        json expected = test["output"];
        if (double_escaped) {
            input = unescape(input, true);
            unescape_strings(expected);
        }
        expected = merge_characters(expected);
        const json states = test.value("initialStates", json::array({"Data state"}));
        for (const json& state_name : states) {
            const auto state = initial_state(state_name.get<std::string>());
            ASSERT_TRUE(state.has_value()) << "unknown initial state " << state_name;
            // The suite's input is the decoded input stream, while the tokenizer
            // reads bytes and drops one leading U+FEFF as the decoder does: a BOM
            // in front makes the bytes decode to exactly the suite's stream.
            const std::string bytes = "\xEF\xBB\xBF" + input;
            Tokenizer tokenizer(bytes);
            tokenizer.set_state(*state);
            if (test.contains("lastStartTag"))
                tokenizer.set_last_start_tag(test["lastStartTag"].get<std::string>());
            RecordingSink sink;
            tokenizer.run(sink);
            if (xml_violation) sink.tokens = coerce_to_infoset(merge_characters(sink.tokens));
            if (sink.tokens == expected) continue;
            ++failures;
            ADD_FAILURE() << GetParam() << ": \"" << description << "\" in " << state_name.get<std::string>()
                          << "\n  input:    " << show(json(input)) << "\n  expected: " << show(expected)
                          << "\n  actual:   " << show(sink.tokens);
        }
    }
    EXPECT_EQ(failures, 0) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Html5lib, TokenizerConformance, ::testing::ValuesIn(tokenizer_suite_files()),
                         [](const ::testing::TestParamInfo<std::string>& param_info) {
                             std::string name = param_info.param.substr(0, param_info.param.find('.'));
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

TEST(TokenizerConformanceSuite, IsPresent) {
    EXPECT_FALSE(tokenizer_suite_files().empty()) << "no *.test files in " << TOKENIZER_SUITE_DIR;
}

}  // namespace
}  // namespace vantrel::html
