#include "valid_world_page.hpp"

#include <cstdio>
#include <map>
#include <string_view>

namespace vantrel::bench_pages {

namespace {

struct TurnText {
    std::string_view title;
    std::string_view narration;
    std::string_view ledger;
    unsigned shift;  // moves every scene coordinate a little between turns, keeping widths fixed
};

constexpr TurnText CURRENT_TURN = {
    "Glasswater Delta",
    "Barges crowd the southern locks while the glassworks bank their furnaces against the coming rain.",
    "WORLD: Glasswater Delta | TURN: 41 | PHASE: Trade | ENTROPY: 0.47\n"
    "AXIS commerce = 0.58 (Δ +0.04) — barges queue at the locks\n"
    "AXIS river = 0.33 (Δ -0.01) — the channel silts slowly\n"
    "AXIS guild = 0.72 (Δ +0.00) — the glassmakers hold the council\n"
    "AXIS unrest = 0.26 (Δ +0.02) — dockhands mutter about wages\n"
    "TAGS: rain, locks, furnaces\n"
    "EVENTS: the southern locks jam · a guild envoy arrives",
    0,
};

constexpr TurnText SUCCESSOR_TURN = {
    "Glasswater Delta",
    "Rain swells the channel overnight; the locks open again and the dockhands gather under the arcades.",
    "WORLD: Glasswater Delta | TURN: 42 | PHASE: Trade | ENTROPY: 0.51\n"
    "AXIS commerce = 0.61 (Δ +0.03) — the locks reopen\n"
    "AXIS river = 0.39 (Δ +0.06) — the rain scours the channel\n"
    "AXIS guild = 0.72 (Δ +0.00) — the council sits unchanged\n"
    "AXIS unrest = 0.31 (Δ +0.05) — dockhands gather under the arcades\n"
    "TAGS: rain, locks\n"
    "EVENTS: the channel swells · the dockhands gather",
    7,
};

constexpr std::string_view CHARTER =
    "CHARTER: Glasswater Delta\n"
    "REGISTER: early modern river republic, mercantile chronicle | SIGNATURE: green glass light on brown "
    "water\n"
    "AXIS commerce — high: every lock is crowded with barges; low: warehouses stand shuttered\n"
    "AXIS river — high: the channel runs deep and fast; low: mud banks strand the barges\n"
    "AXIS guild — high: the glassmakers rule the council; low: the guild halls sit empty\n"
    "AXIS unrest — high: the docks riot; low: the quays are calm\n"
    "PHASES: Trade -> Flood (the river passes 0.80) -> Strike (unrest passes 0.70)\n"
    "TAGS: rain (the sky is open), locks (the canal locks matter this turn), furnaces (the glassworks burn)\n"
    "FIELD: a brown delta of canals and locks under a low green sky\n"
    "CONSEQUENCE: when commerce falls the guild loses its grip and unrest climbs";

constexpr std::string_view PALETTE[] = {"#3c5a4f", "#6b8f71", "#a3b18a", "#d9c8a9", "#8c6f56", "#4b3b2f",
                                        "#2f4858", "#86bbd8", "#33658a", "#f6ae2d", "#f26419", "#55dde0"};

std::string head(const TurnText& turn, std::size_t css_bytes) {
    std::string text;
    text +=
        "<!doctype html>\n<html lang=\"en\" data-vantrel-app=\"vantrel-engine\" data-vantrel-version=\"2\" "
        "data-vantrel-page=\"world\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    text += turn.title;
    text +=
        "</title>\n<style>\n"
        ":root { --water: #4a6b6f; --stone: #bfae8f; --glass: #7fbf9f; }\n"
        "body { margin: 0; min-height: 100vh; overflow: hidden; background: #1f2b2a; color: #efe6d2; "
        "font-family: Georgia, 'Times New Roman', serif; }\n"
        ".scene { position: relative; width: 100vw; height: 100vh; overflow: hidden; "
        "background: radial-gradient(circle at 30% 20%, #5d7f73, #1f2b2a 70%); }\n"
        ".cluster { position: absolute; width: 18vw; height: 14vh; }\n"
        ".narration { position: absolute; left: 28px; bottom: 28px; max-width: 560px; line-height: 1.55; "
        "text-shadow: 0 1px 2px rgba(0, 0, 0, 0.6); }\n"
        ".ledger { display: none; }\n"
        "@keyframes drift { from { transform: translateY(0); } to { transform: translateY(-6px); } }\n"
        "@media (prefers-reduced-motion: reduce) { .cluster { animation: none; } }\n";
    char rule[256];
    for (unsigned i = 0; text.size() < css_bytes; ++i) {
        std::snprintf(
            rule, sizeof rule,
            ".k%u { background: linear-gradient(%ddeg, %s, %s); border-radius: %upx %upx 2px 2px; "
            "box-shadow: 0 %upx %upx rgba(0, 0, 0, 0.%02u); animation: drift %u.%us ease-in-out infinite "
            "alternate; }\n",
            i, static_cast<int>(i * 37 % 360), PALETTE[i % 12].data(), PALETTE[(i * 7 + 3) % 12].data(),
            2 + i % 9, 3 + i % 7, 1 + i % 4, 2 + i % 11, 10 + i % 80, 2 + i % 5, i % 10);
        text += rule;
    }
    text += "</style>\n</head>\n<body>\n<div class=\"scene\">\n";
    return text;
}

std::string tail(const TurnText& turn) {
    std::string text = "</div>\n<section class=\"narration\">";
    text += turn.narration;
    text +=
        "</section>\n<section id=\"world-charter\" class=\"ledger\" aria-hidden=\"true\" "
        "data-vantrel-charter>";
    text += CHARTER;
    text +=
        "</section>\n<section id=\"world-state\" class=\"ledger\" aria-hidden=\"true\" data-vantrel-state>";
    text += turn.ledger;
    text += "</section>\n</body>\n</html>\n";
    return text;
}

// One cluster of the scene: a positioned group of styled shapes, a few levels deep.
// Every number has a fixed width so that both turns produce clusters of equal length.
void append_cluster(std::string& text, unsigned index, unsigned shift) {
    char piece[1024];
    const unsigned x = (index * 53 + shift) % 90 + 10;
    const unsigned y = (index * 29 + shift) % 80 + 10;
    std::snprintf(piece, sizeof piece,
                  "<div class=\"cluster\" style=\"left: %02u.%u%%; top: %02u.%u%%; z-index: %03u;\">"
                  "<div class=\"k%u\" style=\"width: %02upx; height: %02upx; opacity: 0.%02u;\">"
                  "<span class=\"k%u\" style=\"margin: %02upx;\"></span><span class=\"k%u\"></span></div>"
                  "<div class=\"k%u\"><i class=\"k%u\" style=\"transform: rotate(%03udeg);\"></i>"
                  "<b class=\"k%u\"></b><span class=\"k%u\">%c</span></div></div>\n",
                  x, index % 10, y, (index + shift) % 10, index % 1000,  // the cluster
                  index % 300, 10 + (index + shift) % 80, 10 + index % 70,
                  10 + (index * 3 + shift) % 89,                                     // shape
                  (index + 1) % 300, 10 + (index + shift) % 90, (index + 2) % 300,   // its two marks
                  (index + 3) % 300, (index + 4) % 300, (index * 11 + shift) % 360,  // the second shape
                  (index + 5) % 300, (index + 6) % 300, "~=+*#"[(index + shift) % 5]);
    text += piece;
}

std::string make_page(const TurnText& turn, std::size_t size) {
    std::string text = head(turn, size / 10);
    const std::string closing = tail(turn);
    std::string cluster;
    for (unsigned index = 0;; ++index) {
        cluster.clear();
        append_cluster(cluster, index, turn.shift);
        if (text.size() + cluster.size() + closing.size() > size) break;
        text += cluster;
    }
    // White space between the scene's clusters fills the last few bytes.
    if (text.size() + closing.size() < size) text.append(size - text.size() - closing.size(), ' ');
    text += closing;
    return text;
}

}  // namespace

WorldPagePair make_valid_world_pages(std::size_t size) {
    return {make_page(CURRENT_TURN, size), make_page(SUCCESSOR_TURN, size)};
}

std::array<std::string, 3> unremembered_copies(const std::string& page) {
    // The line break after the end of the document turns into other white
    // space, so the size stays the same.
    std::array<std::string, 3> copies = {page, page, page};
    const char replacements[] = {' ', '\t', '\r'};
    for (std::size_t i = 0; i < copies.size(); ++i) copies[i].back() = replacements[i];
    return copies;
}

const WorldPagePair& valid_world_pages(std::size_t size) {
    static std::map<std::size_t, WorldPagePair> made;
    auto found = made.find(size);
    if (found == made.end()) found = made.emplace(size, make_valid_world_pages(size)).first;
    return found->second;
}

}  // namespace vantrel::bench_pages
