// Tokenizing throughput: a generated style sheet of the kind a world page
// carries, walked block by block with every block entered.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "css/parser.hpp"

namespace {

using vantrel::css::opens_block;
using vantrel::css::Parser;
using vantrel::css::Token;
using vantrel::css::TokenKind;

class SheetWriter {
public:
    explicit SheetWriter(std::uint32_t seed) : random_(seed) {}

    std::string write(std::size_t size) {
        std::string out;
        out.reserve(size + 4096);
        out += ":root {\n";
        for (int i = 0; i < 24; ++i)
            out += "  --" + word() + "-" + std::to_string(i) + ": " + color() + ";\n";
        out += "}\n\n";
        while (out.size() < size) {
            switch (pick(10)) {
                case 0:
                    out +=
                        "/* " + word() + " " + word() + ": " + word() + " layer, drawn behind the scene */\n";
                    break;
                case 1:
                    media(out);
                    break;
                case 2:
                    keyframes(out);
                    break;
                default:
                    rule(out, "");
                    break;
            }
        }
        return out;
    }

private:
    std::size_t pick(std::size_t n) { return random_() % n; }

    std::string word() {
        static const char* const WORDS[] = {"sky",   "dune",    "tide",   "ember", "glow", "ridge",
                                            "mist",  "lantern", "harbor", "orbit", "moss", "spire",
                                            "drift", "canopy",  "ash",    "reef"};
        return WORDS[pick(16)];
    }

    std::string number(int limit) { return std::to_string(pick(static_cast<std::size_t>(limit))); }

    std::string color() {
        switch (pick(4)) {
            case 0: {
                static const char HEX[] = "0123456789abcdef";
                std::string hex = "#";
                for (int i = 0; i < 6; ++i) hex += HEX[pick(16)];
                return hex;
            }
            case 1:
                return "rgba(" + number(256) + ", " + number(256) + ", " + number(256) + ", 0." + number(10) +
                       ")";
            case 2:
                return "hsl(" + number(360) + "deg " + number(100) + "% " + number(100) + "%)";
            default:
                return "var(--" + word() + "-" + number(24) + ", " + "#" + number(1000) + ")";
        }
    }

    std::string selector() {
        std::string out;
        switch (pick(5)) {
            case 0:
                out = "." + word() + "-" + word();
                break;
            case 1:
                out = "#" + word() + " > ." + word();
                break;
            case 2:
                out = "." + word() + ":hover ." + word() + "::before";
                break;
            case 3:
                out = "[data-" + word() + "=\"" + word() + "\"] ." + word();
                break;
            default:
                out = "section." + word() + ":nth-child(2n+1)";
                break;
        }
        if (pick(3) == 0) out += ",\n." + word() + " ." + word();
        return out;
    }

    std::string declaration() {
        switch (pick(12)) {
            case 0:
                return "color: " + color();
            case 1:
                return "background: linear-gradient(" + number(360) + "deg, " + color() + " 0%, " + color() +
                       " " + number(100) + "%)";
            case 2:
                return "background-image: radial-gradient(circle at " + number(100) + "% " + number(100) +
                       "%, " + color() + ", transparent 70%)";
            case 3:
                return "margin: " + number(40) + "px " + number(40) + "px 0 auto";
            case 4:
                return "padding: calc(var(--" + word() + "-" + number(24) + ") * 1.5) 0.75rem";
            case 5:
                return "font: 500 1." + number(10) + "rem/1.4 \"Iowan Old Style\", Georgia, serif";
            case 6:
                return "transform: translate3d(" + number(50) + "px, -" + number(50) + "px, 0) rotate(" +
                       number(90) + ".5deg)";
            case 7:
                return "box-shadow: 0 " + number(8) + "px " + number(24) + "px " + color() +
                       ", inset 0 1px 0 " + color();
            case 8:
                return "--" + word() + "-" + word() + ": " + color();
            case 9:
                return "transition: opacity 0." + number(10) +
                       "s ease-in-out, transform 1.2s cubic-bezier(.2, .8, .2, 1)";
            case 10:
                return "grid-template-columns: repeat(auto-fill, minmax(" + number(300) + "px, 1fr))";
            default:
                return "opacity: 0." + number(100);
        }
    }

    void rule(std::string& out, const std::string& indent) {
        out += indent + selector() + " {\n";
        const std::size_t count = 2 + pick(6);
        for (std::size_t i = 0; i < count; ++i) out += indent + "  " + declaration() + ";\n";
        out += indent + "}\n";
    }

    void media(std::string& out) {
        out += "@media (max-width: " + number(1200) + "px) and (prefers-reduced-motion: no-preference) {\n";
        const std::size_t count = 1 + pick(3);
        for (std::size_t i = 0; i < count; ++i) rule(out, "  ");
        out += "}\n";
    }

    void keyframes(std::string& out) {
        out += "@keyframes " + word() + "-" + word() + " {\n";
        out += "  from { transform: scale(1); opacity: 0; }\n";
        out += "  " + number(100) + "% { transform: scale(1.0" + number(10) + ") rotate(" + number(30) +
               "deg); filter: blur(" + number(4) + "px); }\n";
        out += "  to { transform: scale(1); opacity: 1; }\n}\n";
    }

    std::mt19937 random_;
};

// Walks every token of every block; returns a count so the work is kept.
std::size_t walk_all(std::string_view css) {
    Parser parser(css);
    std::size_t open = 0;
    std::size_t tokens = 0;
    for (;;) {
        const Token token = parser.next();
        ++tokens;
        if (token.kind == TokenKind::End) {
            if (open == 0) return tokens;
            --open;
        } else if (opens_block(token.kind)) {
            parser.enter_block();
            ++open;
        }
        benchmark::DoNotOptimize(token.value.data());
    }
}

void BM_WalkStyleSheet(benchmark::State& state) {
    const std::string css = SheetWriter(7).write(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(walk_all(css));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(css.size()));
}

BENCHMARK(BM_WalkStyleSheet)->Arg(120 * 1000)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
