// Runs one reading routine once on a valid 4 MiB world page, for instruction
// counts that do not depend on the machine's speed:
//
//     valgrind --tool=callgrind --toggle-collect=measured_run
//         build/bench/bench_parse_instructions html-tokenizer
//
// Routines: html-tokenizer, css-tokenizer (the page's style sheet),
// document (Document::parse) and turn-check (validate_turn_page of the page
// and its legal successor). Only measured_run is counted, not the making of
// the pages.

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "css/tokenizer.hpp"
#include "html/document.hpp"
#include "html/tokenizer.hpp"
#include "valid_world_page.hpp"
#include "world_page/acceptance.hpp"

namespace {

constexpr std::size_t FOUR_MIB = 4'194'304;

// As the page checks' sinks do, <style> and <title> switch the tokenizer to
// RAWTEXT and RCDATA.
class EmptySink : public vantrel::html::TokenSink {
public:
    vantrel::html::SinkAnswer process_token(vantrel::html::Tokenizer&,
                                            const vantrel::html::Token& token) override {
        using vantrel::html::SinkAnswer;
        if (token.type != vantrel::html::TokenType::StartTag) return SinkAnswer::Continue;
        if (token.tag->name == "style") return SinkAnswer::SwitchToRawtext;
        if (token.tag->name == "title") return SinkAnswer::SwitchToRcdata;
        return SinkAnswer::Continue;
    }
};

std::string_view style_sheet_of(std::string_view page) {
    const auto open = page.find("<style>");
    const auto close = page.find("</style>");
    if (open == std::string_view::npos || close == std::string_view::npos) return {};
    return page.substr(open + 7, close - open - 7);
}

}  // namespace

// Not inlined and not static, so that callgrind can name it.
extern "C" __attribute__((noinline)) std::size_t measured_run(const char* routine, std::string_view current,
                                                              std::string_view successor) {
    if (std::strcmp(routine, "html-tokenizer") == 0) {
        vantrel::html::Tokenizer tokenizer(successor);
        EmptySink sink;
        tokenizer.run(sink);
        return 1;
    }
    if (std::strcmp(routine, "css-tokenizer") == 0) {
        vantrel::css::Tokenizer tokenizer(style_sheet_of(successor));
        std::size_t tokens = 0;
        while (tokenizer.next().kind != vantrel::css::TokenKind::End) ++tokens;
        return tokens;
    }
    if (std::strcmp(routine, "document") == 0) {
        const auto document = vantrel::html::Document::parse(successor);
        return document.node_count();
    }
    if (std::strcmp(routine, "turn-check") == 0) return vantrel::validate_turn_page(current, successor).ok();
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: bench_parse_instructions html-tokenizer|css-tokenizer|document|turn-check\n",
                   stderr);
        return 2;
    }
    const auto pages = vantrel::bench_pages::make_valid_world_pages(FOUR_MIB);
    const std::size_t result = measured_run(argv[1], pages.current, pages.successor);
    std::printf("%s: %zu\n", argv[1], result);
    return result == 0 ? 1 : 0;
}
