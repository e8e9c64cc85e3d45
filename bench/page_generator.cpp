#include "page_generator.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace vantrel {

namespace {

// A fixed 64-bit LCG with our own reduction: the standard distributions differ
// between library implementations, and the page must not.
class Dice {
public:
    std::uint32_t below(std::uint32_t bound) {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33) % bound;
    }
    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& items) {
        return items[below(static_cast<std::uint32_t>(N))];
    }

private:
    std::uint64_t state_ = 0x5EED5EED1234ULL;
};

constexpr std::array<std::string_view, 12> PLACES = {
    "Harbor &amp; Mills", "Cinder Steps", "The Salt Ward", "Glasswright Row",
    "Bell Tower",         "Caldera Rim",  "Lantern Quay",  "Old Forge &#8212; east",
    "Tidewater Market",   "Guildhall",    "Ash Gardens",   "Pilgrims&rsquo; Gate",
};
constexpr std::array<std::string_view, 10> PHRASES = {
    "smoke curls above the slate roofs",
    "a ferry waits at the lower pier",
    "the guild banners hang damp and still",
    "children trade copper tokens by the well",
    "caf\xC3\xA9 lamps flicker along the terrace",
    "the forge bellows breathe in slow rhythm",
    "salt crusts the railings &amp; the steps",
    "a bell answers from across the caldera",
    "merchants argue over the price of glass &lt;cheap&gt;",
    "\xE2\x80\x9C"
    "hold the line"
    "\xE2\x80\x9D, says a warden",
};
constexpr std::array<std::string_view, 8> CLASSES = {
    "tile", "roof", "lamp", "banner", "crowd", "stall", "chimney", "wave",
};
constexpr std::array<std::string_view, 6> MOODS = {"calm", "tense", "bright", "dim", "busy", "hushed"};
constexpr std::array<std::string_view, 6> ELEMENTS = {"span", "em", "strong", "small", "b", "i"};

void append_number(std::string& out, std::uint32_t value) { out += std::to_string(value); }

void append_percent(std::string& out, Dice& dice) {
    append_number(out, dice.below(100));
    out += '%';
}

std::string head_before_style() {
    return "<!doctype html>\n"
           "<html lang=\"en\" data-vantrel-app=\"vantrel-engine\" data-vantrel-version=\"2\" "
           "data-vantrel-page=\"world\">\n"
           "<head>\n<meta charset=\"utf-8\">\n<meta name=\"viewport\" content=\"width=device-width, "
           "initial-scale=1\">\n"
           "<title>Ashfall Reach &amp; the Ember Guilds &#8212; Turn 12</title>\n<style>\n";
}

// One rule of the style sheet; some are wrapped in media queries or keyframes.
void append_style_rule(std::string& out, Dice& dice, std::uint32_t index) {
    const std::uint32_t kind = dice.below(10);
    if (kind == 0) {
        out += "@media (max-width: ";
        append_number(out, 480 + dice.below(600));
        out += "px) {\n  .scene .district.d";
        append_number(out, index % 40);
        out += " { width: ";
        append_percent(out, dice);
        out += "; font-size: 0.";
        append_number(out, 7 + dice.below(3));
        out += "rem; }\n}\n";
        return;
    }
    if (kind == 1) {
        out += "@keyframes drift-";
        append_number(out, index);
        out +=
            " {\n  from { transform: translate(0, 0) rotate(0deg); opacity: 0.6; }\n  to { transform: "
            "translate(";
        append_number(out, dice.below(30));
        out += "px, -";
        append_number(out, dice.below(20));
        out += "px) rotate(";
        append_number(out, dice.below(12));
        out += "deg); opacity: 1; }\n}\n";
        return;
    }
    out += ".scene .";
    out += dice.pick(CLASSES);
    out += ".m-";
    out += dice.pick(MOODS);
    out += " > .d";
    append_number(out, index % 40);
    out += ":not(.hidden) {\n  position: absolute;\n  left: ";
    append_percent(out, dice);
    out += ";\n  top: ";
    append_percent(out, dice);
    out += ";\n  background: linear-gradient(";
    append_number(out, dice.below(360));
    out += "deg, hsl(";
    append_number(out, dice.below(360));
    out += " 40% 30%), hsl(";
    append_number(out, dice.below(360));
    out += " 35% 18% / 0.8));\n  border-radius: ";
    append_number(out, dice.below(12));
    out += "px;\n  box-shadow: 0 2px 8px rgba(0, 0, 0, 0.4), inset 0 0 0 1px #";
    static constexpr std::string_view HEX_DIGITS = "0123456789abcdef";
    for (int i = 0; i < 6; ++i) out += HEX_DIGITS[dice.below(16)];
    out += ";\n  animation: drift-";
    append_number(out, dice.below(index + 1));
    out += " ";
    append_number(out, 3 + dice.below(9));
    out += "s ease-in-out infinite alternate;\n}\n";
}

// One district of the scene: a div holding rows of cells, each cell holding a
// few inline elements with text and references; three levels of divs deep.
void append_district(std::string& out, Dice& dice, std::uint32_t index) {
    out += "<div class=\"district d";
    append_number(out, index % 40);
    out += " m-";
    out += dice.pick(MOODS);
    out += "\" data-district=\"";
    append_number(out, index);
    out += "\" aria-label=\"";
    out += dice.pick(PLACES);
    out += "\" style=\"left: ";
    append_percent(out, dice);
    out += "; top: ";
    append_percent(out, dice);
    out += "; --hue: ";
    append_number(out, dice.below(360));
    out += "\">\n  <span class=\"label\">";
    out += dice.pick(PLACES);
    out += "</span>\n";
    const std::uint32_t rows = 1 + dice.below(3);
    for (std::uint32_t r = 0; r < rows; ++r) {
        out += "  <div class=\"row r";
        append_number(out, r);
        out += "\">\n";
        const std::uint32_t cells = 2 + dice.below(4);
        for (std::uint32_t c = 0; c < cells; ++c) {
            out += "    <div class=\"";
            out += dice.pick(CLASSES);
            out += " m-";
            out += dice.pick(MOODS);
            out += "\" data-x=\"";
            append_number(out, dice.below(1000));
            out += "\" data-y='";
            append_number(out, dice.below(1000));
            out += "' title=\"";
            out += dice.pick(PHRASES);
            out += '"';
            if (dice.below(3) == 0) {
                out += " style=\"transform: rotate(";
                append_number(out, dice.below(30));
                out += "deg) scale(1.";
                append_number(out, dice.below(10));
                out += "); opacity: 0.";
                append_number(out, 5 + dice.below(5));
                out += "\"";
            }
            if (dice.below(5) == 0) out += " hidden";
            out += ">";
            const std::uint32_t spans = 1 + dice.below(3);
            for (std::uint32_t s = 0; s < spans; ++s) {
                const std::string_view element = dice.pick(ELEMENTS);
                out += '<';
                out += element;
                out += " class=\"glyph g";
                append_number(out, dice.below(24));
                out += "\">";
                out += dice.pick(PHRASES);
                if (dice.below(4) == 0) out += " &mdash; &nbsp;&#x2736;";
                out += "</";
                out += element;
                out += '>';
            }
            out += "</div>\n";
        }
        out += "  </div>\n";
    }
    out += "</div>\n";
}

constexpr std::string_view TAIL =
    "</div>\n"
    "<section class=\"narration\">The twelfth bell rang over Ashfall Reach before dawn. In the lower wards "
    "the "
    "forges were already awake, and the smoke that rose from them drifted out across the caldera where the "
    "fishing boats waited for the tide. The Ember Guilds met in the old hall &amp; argued, as they always "
    "did, "
    "about the price of glass and the right to the eastern quay. Nobody noticed the crack in the bell tower "
    "until the second ringing, when a shard of bronze fell into the market and split a stall of salted fish. "
    "By noon the wardens had roped off the square; by evening the caravan from the salt flats had arrived, "
    "its drivers weary, its carts heavy with news that the guilds did not want to hear.</section>\n"
    "<section id=\"world-charter\" class=\"ledger\" aria-hidden=\"true\" data-vantrel-charter=\"1\">"
    "CHARTER: Ashfall Reach\n"
    "REGISTER: late iron age, civic fable, wry chronicler | SIGNATURE: ember-and-salt\n"
    "AXIS heat \xE2\x80\x94 high: forges roar and tempers flare; low: cold hearths and idle hands\n"
    "AXIS trust \xE2\x80\x94 high: guilds share their ledgers; low: every door is barred\n"
    "AXIS tide \xE2\x80\x94 high: ships crowd the harbor; low: the bay lies empty\n"
    "PHASES: Kindling -> Blaze (heat above 0.70) -> Ashfall (entropy above 0.80)\n"
    "TAGS: embers (the forges are lit), quiet-harbor (no ships contest the bay)\n"
    "FIELD: a terraced harbor town built into a dormant caldera\n"
    "CONSEQUENCE: every gain in heat costs the town some trust\n"
    "AMENDED: the lighthouse now answers to the guilds &amp; the wardens</section>\n"
    "<section id=\"world-state\" class=\"ledger\" aria-hidden=\"true\" data-vantrel-state=\"12\">"
    "WORLD: Ashfall Reach | TURN: 12 | PHASE: Kindling | ENTROPY: 0.42\n"
    "AXIS heat = 0.61 (\xCE\x94 +0.05) \xE2\x80\x94 the forges burn hotter\n"
    "AXIS trust = 0.33 (\xCE\x94 -0.02) \xE2\x80\x94 guilds eye each other\n"
    "AXIS tide = 0.50 (\xCE\x94 +0.00) \xE2\x80\x94 the harbor waits\n"
    "TAGS: embers, quiet-harbor\n"
    "EVENTS: the bell tower cracked \xC2\xB7 a caravan arrived</section>\n"
    "</body>\n</html>\n";

}  // namespace

std::string generate_world_page(std::size_t target_bytes) {
    Dice dice;
    std::string page = head_before_style();
    page.reserve(target_bytes + 4096);

    // About a third of the page is style sheet, as in pages the model writes.
    const std::size_t style_end = target_bytes / 3;
    for (std::uint32_t rule = 0; page.size() < style_end; ++rule) append_style_rule(page, dice, rule);
    page += "</style>\n</head>\n<body>\n<div class=\"scene sky-dusk\" data-vantrel-scene=\"harbor\">\n";

    // Districts until the fixed tail would bring the page to its size; the last
    // district overshoots by at most its own length (a kilobyte or two).
    for (std::uint32_t district = 0; page.size() + TAIL.size() < target_bytes; ++district)
        append_district(page, dice, district);
    page += TAIL;
    return page;
}

}  // namespace vantrel
