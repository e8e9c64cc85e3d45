// Tokenizer throughput over generated world pages, with a sink that does nothing.

#include <benchmark/benchmark.h>

#include <string>

#include "html/tokenizer.hpp"
#include "page_generator.hpp"

namespace {

using vantrel::html::SinkAnswer;
using vantrel::html::Token;
using vantrel::html::Tokenizer;
using vantrel::html::TokenSink;
using vantrel::html::TokenType;

// Does as little as a sink can, but answers <style> and <title> as the page
// sinks do, so their contents are read as RAWTEXT and RCDATA.
class EmptySink : public TokenSink {
public:
    SinkAnswer process_token(Tokenizer&, const Token& token) override {
        if (token.type != TokenType::StartTag) return SinkAnswer::Continue;
        if (token.tag->name == "style") return SinkAnswer::SwitchToRawtext;
        if (token.tag->name == "title") return SinkAnswer::SwitchToRcdata;
        return SinkAnswer::Continue;
    }
};

void tokenize_page(benchmark::State& state) {
    const std::string page = vantrel::generate_world_page(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Tokenizer tokenizer(page);
        EmptySink sink;
        tokenizer.run(sink);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page.size()));
    state.counters["page_bytes"] = static_cast<double>(page.size());
}

BENCHMARK(tokenize_page)->Arg(4194304)->Arg(120 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
