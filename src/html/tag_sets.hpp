#pragma once

// The sets of tag names that tree construction tests tokens and open elements
// against, fixed at compile time so that each test is one bit. Each is named
// after what the HTML Standard calls it or what its rule does with it, and
// kept under the section that lists it
// (https://html.spec.whatwg.org/multipage/parsing.html), in the standard's
// order. The insertion modes use these names, never lists of their own.

#include <array>
#include <bit>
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
    // Picks the word by comparing rather than indexing, so that testing a set
    // named in the code compiles to a test against constants.
    constexpr bool contains(NameId id) const {
        std::uint64_t word = 0;  // no word: a name beyond the known ones
        for (std::size_t w = 0; w < bits_.size(); ++w)
            if (id / 64 == w) word = bits_[w];
        return (word >> (id % 64) & 1) != 0;
    }
    // Calls visit with each name of the set, in the order of Tag. Inlined, and
    // one flat loop, so that a walk costs about what one over a list would.
    template <class Visit>
    [[gnu::always_inline]] constexpr void for_each(Visit visit) const {
        std::size_t w = 0;
        std::uint64_t word = bits_[0];
        for (;;) {
            while (word == 0) {
                if (++w == bits_.size()) return;
                word = bits_[w];
            }
            visit(static_cast<NameId>(w * 64 + static_cast<std::size_t>(std::countr_zero(word))));
            word &= word - 1;
        }
    }

private:
    std::array<std::uint64_t, (KNOWN + 63) / 64> bits_{};
};

// ---------------------------------------------------------------------------
// 13.2.4.1 The insertion mode

// The elements that decide the insertion mode when it is reset appropriately;
// the walk down the stack passes over every other element.
inline constexpr TagSet MODE_DECIDING_ELEMENTS{
    td, th, tr, tbody, thead, tfoot, caption, colgroup, table, template_, head, body, frameset, html,
};

// ---------------------------------------------------------------------------
// 13.2.4.2 The stack of open elements

// The special category, HTML elements.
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

// The special category, MathML and SVG elements.
inline constexpr TagSet MATHML_SPECIAL{mi, mo, mn, ms, mtext, annotation_xml};
inline constexpr TagSet SVG_SPECIAL{foreignObject, desc, title};

// The HTML elements among the boundaries of the default scope (their MathML
// and SVG boundaries are the special ones).
inline constexpr TagSet DEFAULT_SCOPE_BOUNDARIES{
    applet, caption, html, table, td, th, marquee, object, select, template_,
};

// What list item scope adds to the default scope's boundaries.
inline constexpr TagSet LIST_ITEM_SCOPE_ADDED{ol, ul};

// The boundaries of table scope.
inline constexpr TagSet TABLE_SCOPE_BOUNDARIES{html, table, template_};

// The kinds of open element the builder indexes (see TopIndex), as bits: the
// special category and the scope boundaries.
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
    for (NameId k = 0; k < KNOWN; ++k) {
        if (HTML_SPECIAL.contains(k)) kinds[k] |= SPECIAL | LIST_ITEM_STOP;
        if (DEFAULT_SCOPE_BOUNDARIES.contains(k)) kinds[k] |= DEFAULT_SCOPE;
    }
    kinds[static_cast<std::size_t>(address)] &= ~LIST_ITEM_STOP;
    kinds[static_cast<std::size_t>(div)] &= ~LIST_ITEM_STOP;
    kinds[static_cast<std::size_t>(p)] &= ~LIST_ITEM_STOP;
    return kinds;
}();

// ---------------------------------------------------------------------------
// 13.2.6.1 Creating and inserting nodes

// Where foster parenting moves what would be inserted into them.
inline constexpr TagSet FOSTER_PARENTING_TARGETS{table, tbody, tfoot, thead, tr};

// ---------------------------------------------------------------------------
// 13.2.6.3 Closing elements that have implied end tags

inline constexpr TagSet IMPLIED_END_TAGS{dd, dt, li, optgroup, option, p, rb, rp, rt, rtc};

// Generating all implied end tags thoroughly closes these too.
inline constexpr TagSet IMPLIED_END_TAGS_THOROUGHLY{
    caption, colgroup, dd, dt, li, optgroup, option, p, rb, rp, rt, rtc, tbody, td, tfoot, th, thead, tr,
};

// ---------------------------------------------------------------------------
// 13.2.6.4 The rules for parsing tokens in HTML content

// The only end tags that the "before html" and "before head" modes do not
// ignore: they imply the html and head elements.
inline constexpr TagSet END_TAGS_IMPLYING_HEAD{head, body, html, br};

// The only end tags besides head and template that "in head" and "after head"
// do not ignore: they close the head and imply the body.
inline constexpr TagSet END_TAGS_IMPLYING_BODY{body, html, br};

// "in head": void elements of the head, and the elements whose text is raw
// (scripting is enabled, so noscript's too).
inline constexpr TagSet HEAD_VOID_ELEMENTS{base, basefont, bgsound, link, meta};
inline constexpr TagSet HEAD_RAW_TEXT_ELEMENTS{noscript, noframes, style};

// "in head noscript": the start tags processed by the rules of "in head", and
// those ignored.
inline constexpr TagSet NOSCRIPT_HEAD_START_TAGS{basefont, bgsound, link, meta, noframes, style};
inline constexpr TagSet NOSCRIPT_IGNORED_START_TAGS{head, noscript};

// The start tags that "after head", "in body" and "in template" hand to the
// rules of "in head".
inline constexpr TagSet IN_HEAD_START_TAGS{
    base, basefont, bgsound, link, meta, noframes, script, style, template_, title,
};

// "in body": start tags that close a p element in button scope and open a
// block of their kind.
inline constexpr TagSet P_CLOSING_START_TAGS{
    address, article,  aside,      blockquote, center,  details, dialog, dir,  div,
    dl,      fieldset, figcaption, figure,     footer,  header,  hgroup, main, menu,
    nav,     ol,       p,          search,     section, summary, ul,
};

inline constexpr TagSet HEADINGS{h1, h2, h3, h4, h5, h6};

// Their first newline is dropped, as in textarea.
inline constexpr TagSet PRE_AND_LISTING{pre, listing};

inline constexpr TagSet DESCRIPTION_LIST_ITEMS{dd, dt};

// The formatting elements: the list of active formatting elements holds them.
inline constexpr TagSet FORMATTING_ELEMENTS{
    a, b, big, code, em, font, i, nobr, s, small, strike, strong, tt, u,
};

// The formatting elements without rules of their own (a and nobr have).
inline constexpr TagSet PLAIN_FORMATTING_ELEMENTS{b, big, code, em, font, i, s, small, strike, strong, tt, u};

// Elements that put a marker in the list of active formatting elements when
// opened in body and clear up to it when closed.
inline constexpr TagSet MARKER_ELEMENTS{applet, marquee, object};

// Void elements that reopen formatting elements first and end frameset-ok,
// and those that do neither.
inline constexpr TagSet PHRASING_VOID_ELEMENTS{area, br, embed, img, keygen, wbr};
inline constexpr TagSet SOURCE_VOID_ELEMENTS{param, source, track};

// Elements whose text is raw in body (scripting is enabled, so noscript's too).
inline constexpr TagSet BODY_RAW_TEXT_ELEMENTS{noembed, noscript};

// Ruby, with a ruby element in scope: rb and rtc close every element with an
// implied end tag, rp and rt all but an rtc.
inline constexpr TagSet RUBY_BASES_AND_TEXT_CONTAINERS{rb, rtc};
inline constexpr TagSet RUBY_TEXTS_AND_PARENTHESES{rp, rt};

inline constexpr TagSet IN_BODY_IGNORED_START_TAGS{
    caption, col, colgroup, frame, head, tbody, td, tfoot, th, thead, tr,
};

// "in body": end tags that close the element of their name in scope.
inline constexpr TagSet BLOCK_END_TAGS{
    address, article,  aside,      blockquote, button,  center, details, dialog,  dir,  div,
    dl,      fieldset, figcaption, figure,     footer,  header, hgroup,  listing, main, menu,
    nav,     ol,       pre,        search,     section, select, summary, ul,
};

// "in table": the current nodes under which characters are table text.
inline constexpr TagSet TABLE_TEXT_PARENTS{table, tbody, template_, tfoot, thead, tr};

// Clearing the stack back to a table, table body or table row context stops
// at these.
inline constexpr TagSet TABLE_CONTEXT{table, template_, html};
inline constexpr TagSet TABLE_BODY_CONTEXT{tbody, tfoot, thead, template_, html};
inline constexpr TagSet TABLE_ROW_CONTEXT{tr, template_, html};

inline constexpr TagSet TABLE_SECTIONS{tbody, tfoot, thead};
inline constexpr TagSet TABLE_CELLS{td, th};
// Start tags of the parts of a table body: "in table" opens a tbody first.
inline constexpr TagSet TABLE_ROWS_AND_CELLS{td, th, tr};

// "in table": start tags handed to the rules of "in head".
inline constexpr TagSet TABLE_HEAD_START_TAGS{style, script, template_};

inline constexpr TagSet IN_TABLE_IGNORED_END_TAGS{
    body, caption, col, colgroup, html, tbody, td, tfoot, th, thead, tr,
};

// "in caption" and "in cell": start tags that close the caption or the cell
// and are processed again.
inline constexpr TagSet TABLE_STRUCTURE_START_TAGS{caption, col, colgroup, tbody, td, tfoot, th, thead, tr};

inline constexpr TagSet IN_CAPTION_IGNORED_END_TAGS{body, col,   colgroup, html,  tbody,
                                                    td,   tfoot, th,       thead, tr};

// "in table body": start tags that close the table section and are processed
// again.
inline constexpr TagSet TABLE_SECTION_CLOSING_START_TAGS{caption, col, colgroup, tbody, tfoot, thead};

inline constexpr TagSet IN_TABLE_BODY_IGNORED_END_TAGS{body, caption, col, colgroup, html, td, th, tr};

// "in row": start tags that close the row and are processed again.
inline constexpr TagSet ROW_CLOSING_START_TAGS{caption, col, colgroup, tbody, tfoot, thead, tr};

inline constexpr TagSet IN_ROW_IGNORED_END_TAGS{body, caption, col, colgroup, html, td, th};

inline constexpr TagSet IN_CELL_IGNORED_END_TAGS{body, caption, col, colgroup, html};

// "in cell": end tags that close the cell, when their element is in table
// scope, and are processed again.
inline constexpr TagSet CELL_CLOSING_END_TAGS{table, tbody, tfoot, thead, tr};

// "in template": start tags that make the template's contents a table.
inline constexpr TagSet TEMPLATE_TABLE_START_TAGS{caption, colgroup, tbody, tfoot, thead};

// ---------------------------------------------------------------------------
// 13.2.6.5 The rules for parsing tokens in foreign content

// Start tags that break out of foreign content.
inline constexpr TagSet FOREIGN_BREAKOUT{
    b,   big,  blockquote, body,  br,   center, code,   dd,  div, dl,      dt,   em,   embed, h1,  h2,
    h3,  h4,   h5,         h6,    head, hr,     i,      img, li,  listing, menu, meta, nobr,  ol,  p,
    pre, ruby, s,          small, span, strong, strike, sub, sup, table,   tt,   u,    ul,    var,
};

// The MathML text integration points.
inline constexpr TagSet MATHML_TEXT_INTEGRATION_POINTS{mi, mo, mn, ms, mtext};

// The SVG elements that are HTML integration points (a MathML annotation-xml
// is one too, depending on its encoding attribute).
inline constexpr TagSet SVG_HTML_INTEGRATION_POINTS{foreignObject, desc, title};

}  // namespace vantrel::html::tree_construction
