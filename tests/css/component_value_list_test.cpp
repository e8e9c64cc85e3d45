// Runs the public css-parsing suite's component value lists through Parser.
// The nested output is built with an explicit stack, as the world page checks
// walk it; comments are dropped because the suite's tokenizer drops them.

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "css/parser.hpp"
#include "support/skip_list.hpp"
#include "support/test_files.hpp"

namespace vantrel::css {
namespace {

using nlohmann::json;

json numeric(const char* kind, const Token& token) {
    json out = json::array({kind, std::string(token.representation()), token.numeric_value,
                            token.numeric_type == NumericType::Integer ? "integer" : "number"});
    if (token.kind == TokenKind::Dimension) out.push_back(std::string(token.unit));
    return out;
}

// A token that opens no block, as the suite writes it.
json leaf(const Token& token) {
    switch (token.kind) {
        case TokenKind::Whitespace:
            return " ";
        case TokenKind::Ident:
            return {"ident", std::string(token.value)};
        case TokenKind::AtKeyword:
            return {"at-keyword", std::string(token.value)};
        case TokenKind::Hash:
            return {"hash", std::string(token.value),
                    token.hash_type == HashType::Id ? "id" : "unrestricted"};
        case TokenKind::String:
            return {"string", std::string(token.value)};
        case TokenKind::BadString:
            return {"error", "bad-string"};
        case TokenKind::Url:
            return {"url", std::string(token.value)};
        case TokenKind::BadUrl:
            return {"error", "bad-url"};
        case TokenKind::Delim:
            return std::string(token.value);
        case TokenKind::Number:
            return numeric("number", token);
        case TokenKind::Percentage:
            return numeric("percentage", token);
        case TokenKind::Dimension:
            return numeric("dimension", token);
        case TokenKind::CloseParen:
        case TokenKind::CloseSquare:
        case TokenKind::CloseCurly:
            return {"error", std::string(token.text)};  // unmatched closing token
        default:                                        // the punctuation and matchers are their own text
            return std::string(token.text);
    }
}

json opened(const Token& token) {
    switch (token.kind) {
        case TokenKind::Function:
            return json::array({"function", std::string(token.value)});
        case TokenKind::OpenParen:
            return json::array({"()"});
        case TokenKind::OpenSquare:
            return json::array({"[]"});
        default:
            return json::array({"{}"});
    }
}

// Appends the suite's form of a token; the eof errors follow their token.
void append(json& level, const Token& token) {
    level.push_back(leaf(token));
    if (token.kind == TokenKind::String && token.unterminated) level.push_back({"error", "eof-in-string"});
    if (token.kind == TokenKind::Url && token.unterminated) level.push_back({"error", "eof-in-url"});
}

// Reads the rest of the current level into
// the innermost array of open, descending into every block with an explicit
// stack; returns when the level that was current at the call has ended.
void read_level(Parser& parser, std::vector<json>& open) {
    const std::size_t floor = open.size();
    for (;;) {
        const Token token = parser.next();
        if (token.kind == TokenKind::End) {
            if (open.size() == floor) return;
            json done = std::move(open.back());
            open.pop_back();
            open.back().push_back(std::move(done));
            continue;
        }
        if (token.kind == TokenKind::Comment) continue;
        if (opens_block(token.kind)) {
            EXPECT_TRUE(parser.enter_block());
            open.push_back(opened(token));
            continue;
        }
        append(open.back(), token);
    }
}

json component_values(std::string_view css) {
    Parser parser(css);
    std::vector<json> open{json::array()};
    read_level(parser, open);
    return open.front();
}

json one_component_value(std::string_view css) {
    Parser parser(css);
    Token token = parser.next();
    while (token.kind == TokenKind::Whitespace || token.kind == TokenKind::Comment) token = parser.next();
    if (token.kind == TokenKind::End) return {"error", "empty"};
    json value;
    if (opens_block(token.kind)) {
        std::vector<json> open{opened(token)};
        EXPECT_TRUE(parser.enter_block());
        read_level(parser, open);
        value = std::move(open.front());
    } else {
        value = leaf(token);
    }
    if (!parser.is_exhausted()) return {"error", "extra-input"};
    return value;
}

const std::string SUITE_DIR = VANTREL_CONFORMANCE_DIR "/css-parsing/";
const std::string SKIP_FILE = VANTREL_SOURCE_DIR "/tests/css/css_parsing_skips.txt";
constexpr const char* SUITE_FILES[] = {"component_value_list.json", "one_component_value.json"};

json read_suite(const std::string& name) {
    json cases = json::parse(vantrel::testing::read_test_file(SUITE_DIR + name), nullptr, false);
    EXPECT_TRUE(cases.is_array() && cases.size() % 2 == 0) << name;
    return cases.is_array() ? cases : json::array();
}

std::map<std::string, std::string> read_skips() {
    return vantrel::testing::read_skip_list(vantrel::testing::read_test_file(SKIP_FILE));
}

// Runs every case of one suite file; a case on the skip list must still fail,
// so the list cannot outlive the difference it records.
template <typename Reading>
void run_suite(const std::string& name, Reading read) {
    const auto skips = read_skips();
    const json cases = read_suite(name);
    ASSERT_FALSE(cases.empty());
    for (std::size_t i = 0; i + 1 < cases.size(); i += 2) {
        const std::string id = name + ":" + std::to_string(i / 2 + 1);
        const std::string input = cases[i].get<std::string>();
        const json& expected = cases[i + 1];
        const json actual = read(input);
        if (skips.contains(id)) {
            EXPECT_NE(actual, expected) << id << " is in the skip list but now passes; remove it from "
                                        << "css_parsing_skips.txt";
            continue;
        }
        EXPECT_EQ(actual, expected) << id << " input: " << json(input).dump()
                                    << "\nexpected: " << expected.dump() << "\nactual:   " << actual.dump();
    }
}

TEST(CssConformance, ComponentValueList) { run_suite("component_value_list.json", component_values); }

// The single-value suite exercises is_exhausted: trailing white space and
// comments are allowed, anything else is "extra-input".
TEST(CssConformance, OneComponentValue) { run_suite("one_component_value.json", one_component_value); }

TEST(CssConformance, SkipListNamesExistingCases) {
    std::set<std::string> known;
    for (const std::string name : SUITE_FILES) {
        const json cases = read_suite(name);
        for (std::size_t i = 0; i + 1 < cases.size(); i += 2)
            known.insert(name + ":" + std::to_string(i / 2 + 1));
    }
    for (const auto& [id, reason] : read_skips()) {
        EXPECT_TRUE(known.contains(id)) << "skip entry " << id << " names no case";
        EXPECT_FALSE(reason.empty()) << "skip entry " << id << " gives no reason";
    }
}

}  // namespace
}  // namespace vantrel::css
