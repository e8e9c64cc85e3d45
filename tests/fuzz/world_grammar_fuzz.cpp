// Feeds arbitrary text to the world page grammars and the world root reader,
// and checks the raw charter cut-out against a reference that finds the same
// section by running the HTML tokenizer on prefixes of the page: it never uses
// the tag places the tokenizer reports nor their mapping back to the bytes.
// Every input is judged as its raw bytes and spelled out into the markup,
// quoting, line ends and broken UTF-8 that random bytes rarely form.
//
// The page reading, whose token views ride on the tokens the tree is built
// from, is checked against a plain tokenizer run of each view alone, on input
// spelled out into the elements that the tree builder tokenizes otherwise than
// the views (script, foreign content, textarea in a select) and the regions of
// a world page.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "html/tokenizer.hpp"
#include "world_page/charter.hpp"
#include "world_page/ledger.hpp"
#include "world_page/model_html.hpp"
#include "world_page/page_reading.hpp"
#include "world_page/world_root.hpp"

namespace {

const char* const LEDGER =
    "WORLD: W | TURN: 1 | PHASE: P | ENTROPY: 0.50\n"
    "AXIS a = 0.10 (\u0394 +0.00) \u2014 g\n"
    "AXIS b = 0.20 (\u0394 +0.00) \u2014 g\n"
    "AXIS c = 0.30 (\u0394 +0.00) \u2014 g\n"
    "TAGS: none\n"
    "EVENTS: none";

void check(bool condition) {
    if (!condition) std::abort();
}

struct SeenTag {
    bool start;
    std::string name;
    bool charter_marker;
    bool plain;  // no attributes, not self-closing
};

// Records the tags of a page, reading style as raw text and textarea and title as RCDATA.
class TagRecorder final : public vantrel::html::TokenSink {
public:
    std::vector<SeenTag> tags;

    vantrel::html::SinkAnswer process_token(vantrel::html::Tokenizer&,
                                            const vantrel::html::Token& token) override {
        using vantrel::html::TokenType;
        if (token.type != TokenType::StartTag && token.type != TokenType::EndTag)
            return vantrel::html::SinkAnswer::Continue;
        const auto& tag = *token.tag;
        bool marker = false;
        for (const auto& attribute : tag.attributes)
            marker = marker || attribute.name == "data-vantrel-charter";
        tags.push_back({token.type == TokenType::StartTag, tag.name, marker,
                        tag.attributes.empty() && !tag.self_closing});
        if (token.type != TokenType::StartTag) return vantrel::html::SinkAnswer::Continue;
        if (tag.name == "style") return vantrel::html::SinkAnswer::SwitchToRawtext;
        if (tag.name == "title" || tag.name == "textarea") return vantrel::html::SinkAnswer::SwitchToRcdata;
        return vantrel::html::SinkAnswer::Continue;
    }
};

std::vector<SeenTag> tags_of(std::string_view text) {
    TagRecorder recorder;
    vantrel::html::Tokenizer tokenizer(text);
    tokenizer.run(recorder);
    return std::move(recorder.tags);
}

// A tag is emitted as its ">" is read, and nothing after that ">" changes
// what came before, so the tags of a prefix are the page's tags that end
// inside it: the tag numbered index ends just before the shortest prefix that
// holds index + 1 tags.
std::size_t end_of_tag(std::string_view page, std::size_t index) {
    std::size_t low = 0;
    std::size_t high = page.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (tags_of(page.substr(0, middle)).size() > index)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

// Whether the tokenizer reads page[at] == '<' as the start of markup: a tag
// written in its place is read as that tag. Inside a tag the probe would join
// it, inside a comment, a value or raw text it would be no tag.
bool starts_markup(std::string_view page, std::size_t at) {
    const std::size_t before = tags_of(page.substr(0, at)).size();
    const auto tags = tags_of(std::string(page.substr(0, at)) + "<vantrel-probe>");
    return tags.size() == before + 1 && tags.back().start && tags.back().name == "vantrel-probe" &&
           tags.back().plain;
}

struct Verdict {
    std::optional<std::string> refusal;
    std::string raw;
    bool operator==(const Verdict&) const = default;
};

Verdict reference_raw_charter(std::string_view page) {
    const auto tags = tags_of(page);
    std::optional<std::size_t> open;
    std::optional<std::pair<std::size_t, std::size_t>> first;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (tags[i].start && !open && tags[i].name == "section" && tags[i].charter_marker) {
            open = i;
        } else if (!tags[i].start && open && tags[i].name == "section") {
            if (first) return {"Vantrel Engine contains more than one raw charter", {}};
            first = std::pair{*open, i};
            open.reset();
        }
    }
    if (!first) return {"Vantrel Engine's raw charter is unavailable", {}};
    const std::size_t begin = end_of_tag(page, first->first);
    std::size_t end = end_of_tag(page, first->second) - 1;  // the closing tag's ">"
    while (end > begin && !(page[end] == '<' && starts_markup(page, end))) --end;
    return {std::nullopt, std::string(page.substr(begin, end - begin))};
}

void compare_raw_charter(std::string_view page) {
    // The reference runs the tokenizer once per prefix it tries.
    if (page.size() > 4096) return;
    const auto raw = vantrel::extract_raw_charter(page);
    const Verdict product = raw.ok() ? Verdict{std::nullopt, *raw} : Verdict{raw.error().text(), {}};
    check(product == reference_raw_charter(page));
}

// Pieces of the spelled-out input: the charter section and its near misses,
// the places where a tag is no tag, quotes, line ends and broken UTF-8.
constexpr std::string_view FRAGMENTS[] = {
    "<section",
    "<SECTION",
    " data-vantrel-charter",
    " DATA-Vantrel-Charter",
    " data-vantrel-charter=x\"y",
    " data-vantrel-charterx",
    "</section",
    "</section>",
    "<section data-vantrel-charter>",
    ">",
    ">",
    "<",
    "</",
    "\"",
    "'",
    "=",
    " ",
    " ",
    "\n",
    "\r",
    "\r\n",
    "\t",
    "\f",
    "/",
    "x",
    "CHARTER: W",
    "<style>",
    "</style>",
    "<title>",
    "</title>",
    "<textarea>",
    "</textarea>",
    "<b>",
    "</b>",
    "<!--",
    "-->",
    "<!",
    "&amp;",
    "&",
    std::string_view("\0", 1),
    "\xEF\xBB\xBF",
    "\xFF",
    "\xE2\x82",
    "\xC3\xA9",
    "\u00A0",
    "\u017F",
    "<![CDATA[",
    "]]>",
    "<?",
};

std::string spell(const std::uint8_t* data, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) out.append(FRAGMENTS[data[i] % std::size(FRAGMENTS)]);
    return out;
}

constexpr std::string_view READING_FRAGMENTS[] = {
    "<script>",
    "</script>",
    "<svg>",
    "</svg>",
    "<math>",
    "<![CDATA[",
    "]]>",
    "<textarea>",
    "</textarea>",
    "<select>",
    "</select>",
    "<table>",
    "<td>",
    "<xmp>",
    "</xmp>",
    "<noscript>",
    "<plaintext>",
    "<iframe>",
    "<template>",
    "</template>",
    "<frameset>",
    "<style>",
    "</style>",
    "<title>",
    "</title>",
    "<b>",
    "</b>",
    "<p>",
    "<section class=narration>",
    "<section id=world-state class=ledger aria-hidden=true data-vantrel-state>",
    "<section id=world-charter class=ledger aria-hidden=true data-vantrel-charter>",
    "</section>",
    "<div class=scene>",
    "</div>",
    "</head>",
    "<!--",
    "-->",
    "<",
    "</",
    ">",
    "x",
    " ",
    "\n",
    "&amp;",
    std::string_view("\0", 1),
    "<html data-vantrel-app=vantrel-engine data-vantrel-version=2 data-vantrel-page=world>",
};

std::string spell_reading(const std::uint8_t* data, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i)
        out.append(READING_FRAGMENTS[data[i] % std::size(READING_FRAGMENTS)]);
    return out;
}

class PlainWorldRun final : public vantrel::html::TokenSink {
public:
    vantrel::WorldPageSink view;
    vantrel::html::SinkAnswer process_token(vantrel::html::Tokenizer&,
                                            const vantrel::html::Token& token) override {
        return vantrel::process_world_token(view, token);
    }
};

bool same_world_view(const vantrel::WorldPageSink& a, const vantrel::WorldPageSink& b) {
    return a.violation == b.violation && a.narration_open == b.narration_open &&
           a.ledger_open == b.ledger_open && a.charter_open == b.charter_open &&
           a.narration_text == b.narration_text && a.ledger_text == b.ledger_text &&
           a.charter_text == b.charter_text && a.html_tags.value == b.html_tags.value &&
           a.valid_roots.value == b.valid_roots.value && a.controls.value == b.controls.value &&
           a.narrations.value == b.narrations.value && a.scenes.value == b.scenes.value &&
           a.ledgers.value == b.ledgers.value && a.charters.value == b.charters.value &&
           a.trusted_assets.value == b.trusted_assets.value && a.head_ends.value == b.head_ends.value;
}

Verdict raw_charter_verdict(const vantrel::Result<std::string>& raw) {
    return raw.ok() ? Verdict{std::nullopt, *raw} : Verdict{raw.error().text(), {}};
}

void compare_reading(std::string_view page) {
    vantrel::ModelHtmlSink model_html;
    vantrel::html::Tokenizer(page).run(model_html);
    PlainWorldRun world;
    vantrel::html::Tokenizer(page).run(world);
    const Verdict raw = raw_charter_verdict(vantrel::extract_raw_charter(page));

    for (const bool model_html_rules : {false, true}) {
        const vantrel::PageReading reading = vantrel::read_page(page, model_html_rules);
        if (model_html_rules) {
            check(reading.tokens.model_html.violation == model_html.violation);
            // The first offence settles the page and ends the reading.
            if (model_html.violation) continue;
        }
        // Past its first violation the world root view's verdict is settled, and it reads no further.
        if (world.view.violation)
            check(reading.tokens.world_root.violation == world.view.violation);
        else
            check(same_world_view(reading.tokens.world_root, world.view));
        check(raw_charter_verdict(vantrel::cut_raw_charter(page, reading.tokens.raw_charter)) == raw);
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

    compare_raw_charter(text);
    compare_raw_charter(spell(data, size));

    (void)vantrel::parse_world_root(text);

    // Spelled out, a byte becomes up to 78; a few hundred are plenty of markup.
    compare_reading(spell_reading(data, std::min<std::size_t>(size, 400)));
    return 0;
}
