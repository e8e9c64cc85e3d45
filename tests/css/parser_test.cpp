#include "css/parser.hpp"

#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "css_test_support.hpp"

namespace vantrel::css {
namespace {

using testing::describe;

// Walks the whole text; blocks for which enter() says yes are entered, and
// their inside is written between "<" and ">" (the closing End).
std::string walk(std::string_view css, const std::function<bool(const Token&)>& enter,
                 bool past_whitespace = false) {
    Parser parser(css);
    std::string out;
    std::size_t open = 0;
    for (;;) {
        const Token token = past_whitespace ? parser.next_past_whitespace() : parser.next();
        if (!out.empty()) out += ' ';
        if (token.kind == TokenKind::End) {
            if (open == 0) {
                out += describe(token);
                return out;
            }
            out += token.unterminated ? ">!eof" : ">";
            --open;
            EXPECT_EQ(parser.depth(), open);
            continue;
        }
        out += describe(token);
        if (opens_block(token.kind) && enter(token)) {
            EXPECT_TRUE(parser.enter_block());
            out += " <";
            ++open;
            EXPECT_EQ(parser.depth(), open);
        }
    }
}

bool enter_all(const Token&) { return true; }
bool enter_none(const Token&) { return false; }

struct WalkRow {
    const char* name;
    const char* input;
    bool enter;
    const char* expected;
};

// Past white space the walk is the same, less its white space tokens: also
// around blocks skipped unentered, at a block's end and at the end of the input.
TEST(CssParser, NextPastWhitespaceLeavesOutOnlyWhitespace) {
    const auto without_whitespace = [](std::string walked) {
        for (std::size_t at; (at = walked.find(" ws")) != std::string::npos;) walked.erase(at, 3);
        if (walked.starts_with("ws ")) walked.erase(0, 3);
        return walked;
    };
    const char* inputs[] = {
        "  a { b : c ( d ) ; }  ", "\t\n(  x  [ y ]  )  z", "f( 1 ) /* c */ { }  ]  ", "{ ( [ ", "   ",
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        const std::string plain = walk(input, enter_all);
        ASSERT_NE(plain.find("ws"), std::string::npos);
        EXPECT_EQ(walk(input, enter_all, true), without_whitespace(plain));
        EXPECT_EQ(walk(input, enter_none, true), without_whitespace(walk(input, enter_none)));
    }
}

TEST(CssParser, NestedBlocksAndUnmatchedClosers) {
    const WalkRow rows[] = {
        {"unmatched closers at the top level", "a)]}", true, "ident(a) ) ] } end"},
        {"unmatched closers inside a block", "(]})x", true, "( < ] } > ident(x) end"},
        {"a closer of an outer block inside an inner one does not close it", "{(})}", true,
         "{ < ( < } > > end"},
        {"function closed by its parenthesis", "rgb(1,2)x", true,
         "function(rgb) < number(1) , number(2) > ident(x) end"},
        {"url token is not a block", "a(url(x))b", true, "function(a) < url(x) > ident(b) end"},
        {"blocks left open by the end of the input", "{a[(", true,
         "{ < ident(a) [ < ( < >!eof >!eof >!eof end"},
        {"skipping blocks", "a(b(c)]d) {x{y}} [z] e", false, "function(a) ws { ws [ ws ident(e) end"},
        {"skipping past brackets in strings, urls and comments", "(')' \")\" url(a\\)) /*)*/ ]) x", false,
         "( ws ident(x) end"},
        {"skipping a block that the input ends inside", "( a { b", false, "( end"},
        {"comments and white space inside blocks", "{ /*c*/ }", true, "{ < ws comment(c) ws > end"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(walk(row.input, row.enter ? enter_all : enter_none), row.expected);
    }
}

TEST(CssParser, EntersOnlyTheChosenBlocks) {
    const auto enter_curly = [](const Token& token) { return token.kind == TokenKind::OpenCurly; };
    EXPECT_EQ(
        walk(".a:not([x]) { color: var(--c) } @media (a) { .b { } }", enter_curly),
        "delim(.) ident(a) : function(not) ws { < ws ident(color) : ws function(var) ws > ws @media ws ( ws "
        "{ < ws delim(.) ident(b) ws { < ws > ws > end");
}

TEST(CssParser, EnterBlockOnlyRightAfterABlockToken) {
    Parser parser("a (b)");
    EXPECT_FALSE(parser.enter_block());  // nothing returned yet
    EXPECT_EQ(parser.next().kind, TokenKind::Ident);
    EXPECT_FALSE(parser.enter_block());
    EXPECT_EQ(parser.next().kind, TokenKind::Whitespace);
    EXPECT_EQ(parser.next().kind, TokenKind::OpenParen);
    EXPECT_TRUE(parser.enter_block());
    EXPECT_FALSE(parser.enter_block());  // already entered
    EXPECT_EQ(parser.depth(), 1u);
    EXPECT_EQ(parser.next().value, "b");
    EXPECT_EQ(parser.next().kind, TokenKind::End);
    EXPECT_EQ(parser.depth(), 0u);
    EXPECT_EQ(parser.next().kind, TokenKind::End);
    EXPECT_EQ(parser.next().kind, TokenKind::End);  // and stays there
}

TEST(CssParser, ExhaustedNestedPart) {
    struct Row {
        const char* name;
        const char* input;
        int tokens_before;  // tokens read at the first level inside the block
        bool exhausted;
    };
    const Row rows[] = {
        {"only white space and comments left", "( a /* c */ ) b", 2, true},
        {"a token left", "( a b ) c", 2, false},
        {"an unmatched closer left", "( a ] )", 2, false},
        {"a nested block left", "( a (b) )", 2, false},
        {"nothing read in an empty block", "() x", 0, true},
        {"block closed by the end of the input", "( a ", 2, true},
        {"unterminated comment at the end", "( a /* )", 2, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Parser parser(row.input);
        ASSERT_TRUE(opens_block(parser.next().kind));
        ASSERT_TRUE(parser.enter_block());
        for (int i = 0; i < row.tokens_before; ++i) parser.next();
        EXPECT_EQ(parser.is_exhausted(), row.exhausted);
        EXPECT_EQ(parser.is_exhausted(), row.exhausted);  // consumes nothing
        if (row.exhausted) {
            Token token = parser.next();
            while (token.kind == TokenKind::Whitespace || token.kind == TokenKind::Comment)
                token = parser.next();
            EXPECT_EQ(token.kind, TokenKind::End);
            EXPECT_EQ(parser.depth(), 0u);
        }
    }
}

TEST(CssParser, ExhaustedAtTheTopLevel) {
    Parser parser("a ) ");
    parser.next();
    EXPECT_FALSE(parser.is_exhausted());  // a closer at the top level is a token
    parser.next();
    parser.next();
    EXPECT_TRUE(parser.is_exhausted());
}

// is_exhausted may skip a block that was not entered; the unescaped name of
// the token that opened it must survive that.
TEST(CssParser, ExhaustedKeepsTheLastTokenValue) {
    Parser parser("\\66oo(\\62 ar \\62 az)");
    const Token function = parser.next();
    ASSERT_EQ(function.kind, TokenKind::Function);
    EXPECT_TRUE(parser.is_exhausted());
    EXPECT_EQ(function.value, "foo");
    EXPECT_EQ(parser.next().kind, TokenKind::End);
}

// No recursion on nesting depth: deep inputs are walked in full, entered or
// skipped, with matched and unmatched endings.
TEST(CssParser, HundredThousandNestedBlocks) {
    const std::size_t depth = 100000;
    struct Row {
        const char* name;
        std::string input;
    };
    std::string mixed;
    std::string functions;
    for (std::size_t i = 0; i < depth; ++i) {
        mixed += "([{"[i % 3];
        functions += static_cast<char>('a' + i % 26);
        functions += '(';
    }
    std::string closed = mixed;
    for (std::size_t i = depth; i-- > 0;) closed += ")]}"[i % 3];
    const Row rows[] = {
        {"parentheses", std::string(depth, '(')},
        {"curly brackets", std::string(depth, '{')},
        {"mixed brackets", mixed},
        {"functions", functions},
        {"mixed brackets, all closed", closed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            Parser parser(row.input);
            std::size_t deepest = 0;
            std::size_t ends = 0;
            for (;;) {
                const Token token = parser.next();
                if (opens_block(token.kind)) {
                    ASSERT_TRUE(parser.enter_block());
                    deepest = std::max(deepest, parser.depth());
                } else if (token.kind == TokenKind::End) {
                    ++ends;
                    if (ends == depth + 1) break;
                }
            }
            EXPECT_EQ(deepest, depth);
            EXPECT_EQ(parser.depth(), 0u);
        }
        {
            Parser parser(row.input);
            EXPECT_TRUE(opens_block(parser.next().kind));
            EXPECT_EQ(parser.next().kind, TokenKind::End);  // the whole nest skipped at once
        }
    }
}

TEST(CssParser, WalksFourMegabytesOfRandomBytes) {
    std::mt19937 random(17);
    std::string bytes;
    bytes.reserve(4u << 20);
    const std::string alphabet = "((({{[[]])})}'\"\\/*url-+. \na0\x80\xC3\xFF";
    for (std::size_t i = 0; i < (4u << 20); ++i) {
        bytes.push_back((i & 1) ? alphabet[random() % alphabet.size()] : static_cast<char>(random() & 0xFF));
    }
    Parser parser(bytes);
    std::size_t open = 0;
    for (;;) {
        const Token token = parser.next();
        if (opens_block(token.kind)) {
            if (random() % 4 != 0) {
                ASSERT_TRUE(parser.enter_block());
                ++open;
            }
        } else if (token.kind == TokenKind::End) {
            if (open == 0) break;
            --open;
        }
        if (random() % 16 == 0) parser.is_exhausted();
        ASSERT_EQ(parser.depth(), open);
    }
}

}  // namespace
}  // namespace vantrel::css
