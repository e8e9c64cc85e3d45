// Feeds arbitrary text to the world page grammars and the world root reader,
// and checks the hand-written raw charter search against the pattern it
// stands for wherever RE2's ASCII-only \b and \s mean the same thing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <re2/re2.h>
#include <string>
#include <string_view>
#include <utility>

#include "world_page/charter.hpp"
#include "world_page/ledger.hpp"
#include "world_page/world_root.hpp"

namespace {

const char* const LEDGER =
    "WORLD: W | TURN: 1 | PHASE: P | ENTROPY: 0.50\n"
    "AXIS a = 0.10 (\u0394 +0.00) \u2014 g\n"
    "AXIS b = 0.20 (\u0394 +0.00) \u2014 g\n"
    "AXIS c = 0.30 (\u0394 +0.00) \u2014 g\n"
    "TAGS: none\n"
    "EVENTS: none";

// Plain ASCII without a vertical tab: there a Unicode \b and \s agree with RE2's.
bool is_comparable(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\v') return false;
    return true;
}

void compare_with_pattern(std::string_view page) {
    static const RE2 pattern(
        R"((?is)<section\b(?:[^>"']|"[^"]*"|'[^']*')*\bdata-vantrel-charter\b(?:[^>"']|"[^"]*"|'[^']*')*>(.*?)</section\s*>)");
    if (!pattern.ok()) std::abort();
    re2::StringPiece input(page.data(), page.size());
    re2::StringPiece first;
    bool found = RE2::FindAndConsume(&input, pattern, &first);
    bool twice = found && RE2::FindAndConsume(&input, pattern);
    const auto raw = vantrel::extract_raw_charter(page);
    if (!found) {
        if (raw.ok() || raw.error().text() != "Vantrel Engine's raw charter is unavailable") std::abort();
    } else if (twice) {
        if (raw.ok() || raw.error().text() != "Vantrel Engine contains more than one raw charter") std::abort();
    } else {
        if (!raw.ok() || *raw != std::string_view(first.data(), first.size())) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    (void)vantrel::is_single_line_value(text);
    (void)vantrel::parse_finite_decimal(text, "AXIS value");
    const auto ledger = vantrel::parse_world_ledger(text);
    if (ledger.ok()) (void)vantrel::validate_world_charter(text, *ledger);
    static const vantrel::WorldLedger fixed_ledger = [] {
        auto parsed = vantrel::parse_world_ledger(LEDGER);
        if (!parsed.ok()) std::abort();
        return std::move(parsed).value();
    }();
    (void)vantrel::validate_world_charter(text, fixed_ledger);

    const std::string_view current = text.substr(0, size / 2);
    (void)vantrel::check_charter_preserved(current, text.substr(size / 2));
    (void)vantrel::check_charter_preserved(current, text);

    if (is_comparable(text)) {
        compare_with_pattern(text);
    } else {
        (void)vantrel::extract_raw_charter(text);
    }
    (void)vantrel::parse_world_root(text);
    return 0;
}
