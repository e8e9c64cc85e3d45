#pragma once

// The sets of tag names that tree construction tests tokens and open elements
// against, fixed at compile time so that each test is one bit; each is named
// with the section of the HTML Standard that lists it
// (https://html.spec.whatwg.org/multipage/parsing.html).

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "html/document_storage.hpp"

namespace vantrel::html::tree_construction {

using enum Tag;

inline constexpr std::size_t KNOWN = static_cast<std::size_t>(Tag::known_count);

// A set of known tag names fixed where it is written: a token's name is
// tested against it with one bit, however many names it holds (the body
// mode's start tag rules try lists of thirty names in turn).
class TagSet {
public:
    consteval TagSet(std::initializer_list<Tag> tags) {
        for (Tag tag : tags) {
            const auto id = static_cast<std::size_t>(tag);
            bits_[id / 64] |= std::uint64_t{1} << (id % 64);
        }
    }
    constexpr bool contains(NameId id) const { return id < KNOWN && (bits_[id / 64] >> (id % 64) & 1) != 0; }

private:
    std::array<std::uint64_t, (KNOWN + 63) / 64> bits_{};
};

// The special category of 13.2.4.2 The stack of open elements, HTML elements.
inline constexpr TagSet HTML_SPECIAL{
    address,   applet, area,      article,  aside,      base,     basefont, bgsound, blockquote, body,
    br,        button, caption,   center,   col,        colgroup, dd,       details, dir,        div,
    dl,        dt,     embed,     fieldset, figcaption, figure,   footer,   form,    frame,      frameset,
    h1,        h2,     h3,        h4,       h5,         h6,       head,     header,  hgroup,     hr,
    html,      iframe, img,       input,    keygen,     li,       link,     listing, main,       marquee,
    menu,      meta,   nav,       noembed,  noframes,   noscript, object,   ol,      p,          param,
    plaintext, pre,    script,    search,   section,    select,   source,   style,   summary,    table,
    tbody,     td,     template_, textarea, tfoot,      th,       thead,    title,   tr,         track,
    ul,        wbr,    xmp,
};

// Start tags that break out of foreign content (13.2.6.5).
inline constexpr TagSet FOREIGN_BREAKOUT{
    b,   big,  blockquote, body,  br,   center, code,   dd,  div, dl,      dt,   em,   embed, h1,  h2,
    h3,  h4,   h5,         h6,    head, hr,     i,      img, li,  listing, menu, meta, nobr,  ol,  p,
    pre, ruby, s,          small, span, strong, strike, sub, sup, table,   tt,   u,    ul,    var,
};

// The kinds of open element the builder indexes (see TopIndex), as bits: the
// special category and the scope boundaries of 13.2.4.2.
// The other scopes' boundaries are the default scope's with a few names added,
// which the name index finds.
enum ElementKind : std::uint8_t {
    SPECIAL = 1,
    LIST_ITEM_STOP = 2,  // special, but not address, div or p
    DEFAULT_SCOPE = 4,   // the boundaries of the default scope
};

inline constexpr std::uint8_t FOREIGN_SPECIAL_KINDS = SPECIAL | LIST_ITEM_STOP | DEFAULT_SCOPE;

inline constexpr std::array<std::uint8_t, KNOWN> HTML_KINDS = [] {
    std::array<std::uint8_t, KNOWN> kinds{};
    const auto add = [&](std::initializer_list<Tag> tags, std::uint8_t kind) {
        for (Tag tag : tags) kinds[static_cast<std::size_t>(tag)] |= kind;
    };
    for (NameId k = 0; k < KNOWN; ++k)
        if (HTML_SPECIAL.contains(k)) kinds[k] |= SPECIAL | LIST_ITEM_STOP;
    kinds[static_cast<std::size_t>(address)] &= ~LIST_ITEM_STOP;
    kinds[static_cast<std::size_t>(div)] &= ~LIST_ITEM_STOP;
    kinds[static_cast<std::size_t>(p)] &= ~LIST_ITEM_STOP;
    add({applet, caption, html, table, td, th, marquee, object, select, template_}, DEFAULT_SCOPE);
    return kinds;
}();

}  // namespace vantrel::html::tree_construction
