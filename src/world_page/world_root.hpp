#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "html/document.hpp"
#include "html/tokenizer.hpp"
#include "world_page/page_tokens.hpp"

// The version 2 world page: one page read by two independent routes, a
// document tree and a bare token stream, accepted only when both agree.
namespace vantrel {

// The three texts of a version 2 world page, untrimmed, as the document tree holds them.
struct WorldRootTexts {
    std::string ledger_text;
    std::string charter_text;
    std::string narration_text;
};

// A counter that stops at its maximum instead of wrapping.
struct SaturatingCount {
    std::uint64_t value = 0;
    void add() {
        if (value != UINT64_MAX) ++value;
    }
};

// The token sink of the stream reading.
struct WorldPageSink {
    ViolationCell violation;

    bool narration_open = false;
    bool ledger_open = false;
    bool charter_open = false;

    std::string narration_text;
    std::string ledger_text;
    std::string charter_text;

    SaturatingCount html_tags;
    SaturatingCount valid_roots;
    SaturatingCount controls;
    SaturatingCount narrations;
    SaturatingCount scenes;
    SaturatingCount ledgers;
    SaturatingCount charters;
    SaturatingCount trusted_assets;
    SaturatingCount head_ends;
};

// Applies one token to the sink; the answer may switch the tokenizer to raw
// text (style) or RCDATA (title).
html::SinkAnswer process_world_token(WorldPageSink& sink, const html::Token& token);

// Decides whether the page is a well-formed version 2 world page and returns its texts.
Result<WorldRootTexts> parse_world_root(std::string_view page);

// What the document view asks of the whole tree: the root, the body, the
// forbidden controls, the narration, the scene, the ledger, the charter and
// the trusted assets, in this order.
inline constexpr std::array<std::string_view, 8> WORLD_ROOT_QUERIES = {
    "html",
    "body",
    "form, textarea, input, select, fieldset, output, datalist, option, optgroup, button, details, summary, "
    "dialog, [contenteditable], [tabindex], [draggable], [accesskey], [autofocus], [popover], "
    "[popovertarget], [popovertargetaction], [command], [commandfor], header.hud, main.dock, nav.options, "
    ".gearworks, [data-vantrel-simulation-gearworks], [data-vantrel-option], [data-vantrel-action]",
    ".narration",
    ".scene",
    "[data-vantrel-state]",
    "[data-vantrel-charter]",
    "[data-vantrel-trusted-asset]",
};

// The same from a page's document tree, the sink that read its tokens (see
// read_page) and the matches of WORLD_ROOT_QUERIES in the tree (as
// SelectorList::select_each gives them, perhaps in one walk with other
// queries), so that a page judged by several rules is read once.
Result<WorldRootTexts> parse_world_root(const html::Document& document, const WorldPageSink& tokens,
                                        std::span<const std::vector<html::NodeId>> regions);

}  // namespace vantrel
