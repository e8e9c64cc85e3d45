#include "platform/html/tree_builder.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/ascii.hpp"
#include "platform/html/tokenizer.hpp"

namespace vantrel::html {

namespace {

using enum Tag;

// ---------------------------------------------------------------------------
// Element categories

constexpr std::size_t KNOWN = static_cast<std::size_t>(Tag::known_count);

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

constexpr TagSet HTML_SPECIAL{
    address, applet, area, article, aside, base, basefont, bgsound, blockquote, body, br, button,
    caption, center, col, colgroup, dd, details, dir, div, dl, dt, embed, fieldset, figcaption,
    figure, footer, form, frame, frameset, h1, h2, h3, h4, h5, h6, head, header, hgroup, hr, html,
    iframe, img, input, keygen, li, link, listing, main, marquee, menu, meta, nav, noembed,
    noframes, noscript, object, ol, p, param, plaintext, pre, script, search, section, select,
    source, style, summary, table, tbody, td, template_, textarea, tfoot, th, thead, title, tr,
    track, ul, wbr, xmp,
};

// Start tags that break out of foreign content.
constexpr TagSet FOREIGN_BREAKOUT{
    b, big, blockquote, body, br, center, code, dd, div, dl, dt, em, embed, h1, h2, h3, h4, h5, h6,
    head, hr, i, img, li, listing, menu, meta, nobr, ol, p, pre, ruby, s, small, span, strong,
    strike, sub, sup, table, tt, u, ul, var,
};

// The kinds of open element the builder indexes (see TopIndex), as bits.
// The other scopes' boundaries are the default scope's with a few names added,
// which the name index finds.
enum ElementKind : std::uint8_t {
    SPECIAL = 1,
    LIST_ITEM_STOP = 2,  // special, but not address, div or p
    DEFAULT_SCOPE = 4,   // the boundaries of the default scope
};

constexpr std::uint8_t FOREIGN_SPECIAL_KINDS = SPECIAL | LIST_ITEM_STOP | DEFAULT_SCOPE;

constexpr std::array<std::uint8_t, KNOWN> HTML_KINDS = [] {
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

bool is_whitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }


bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (ascii_lower(a[k]) != ascii_lower(b[k])) return false;
    return true;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

std::string_view leading_whitespace(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && is_whitespace(text[n])) ++n;
    return text.substr(0, n);
}

bool all_whitespace(std::string_view text) { return leading_whitespace(text).size() == text.size(); }

// ---------------------------------------------------------------------------
// Foreign name adjustments

struct NamePair {
    std::string_view from;
    std::string_view to;
};

constexpr NamePair SVG_TAG_NAMES[] = {
    {"altglyph", "altGlyph"}, {"altglyphdef", "altGlyphDef"}, {"altglyphitem", "altGlyphItem"},
    {"animatecolor", "animateColor"}, {"animatemotion", "animateMotion"},
    {"animatetransform", "animateTransform"}, {"clippath", "clipPath"}, {"feblend", "feBlend"},
    {"fecolormatrix", "feColorMatrix"}, {"fecomponenttransfer", "feComponentTransfer"},
    {"fecomposite", "feComposite"}, {"feconvolvematrix", "feConvolveMatrix"},
    {"fediffuselighting", "feDiffuseLighting"}, {"fedisplacementmap", "feDisplacementMap"},
    {"fedistantlight", "feDistantLight"}, {"fedropshadow", "feDropShadow"}, {"feflood", "feFlood"},
    {"fefunca", "feFuncA"}, {"fefuncb", "feFuncB"}, {"fefuncg", "feFuncG"}, {"fefuncr", "feFuncR"},
    {"fegaussianblur", "feGaussianBlur"}, {"feimage", "feImage"}, {"femerge", "feMerge"},
    {"femergenode", "feMergeNode"}, {"femorphology", "feMorphology"}, {"feoffset", "feOffset"},
    {"fepointlight", "fePointLight"}, {"fespecularlighting", "feSpecularLighting"},
    {"fespotlight", "feSpotLight"}, {"fetile", "feTile"}, {"feturbulence", "feTurbulence"},
    {"foreignobject", "foreignObject"}, {"glyphref", "glyphRef"},
    {"lineargradient", "linearGradient"}, {"radialgradient", "radialGradient"},
    {"textpath", "textPath"},
};

constexpr NamePair SVG_ATTRIBUTE_NAMES[] = {
    {"attributename", "attributeName"}, {"attributetype", "attributeType"},
    {"basefrequency", "baseFrequency"}, {"baseprofile", "baseProfile"}, {"calcmode", "calcMode"},
    {"clippathunits", "clipPathUnits"}, {"diffuseconstant", "diffuseConstant"},
    {"edgemode", "edgeMode"}, {"filterunits", "filterUnits"}, {"glyphref", "glyphRef"},
    {"gradienttransform", "gradientTransform"}, {"gradientunits", "gradientUnits"},
    {"kernelmatrix", "kernelMatrix"}, {"kernelunitlength", "kernelUnitLength"},
    {"keypoints", "keyPoints"}, {"keysplines", "keySplines"}, {"keytimes", "keyTimes"},
    {"lengthadjust", "lengthAdjust"}, {"limitingconeangle", "limitingConeAngle"},
    {"markerheight", "markerHeight"}, {"markerunits", "markerUnits"}, {"markerwidth", "markerWidth"},
    {"maskcontentunits", "maskContentUnits"}, {"maskunits", "maskUnits"},
    {"numoctaves", "numOctaves"}, {"pathlength", "pathLength"},
    {"patterncontentunits", "patternContentUnits"}, {"patterntransform", "patternTransform"},
    {"patternunits", "patternUnits"}, {"pointsatx", "pointsAtX"}, {"pointsaty", "pointsAtY"},
    {"pointsatz", "pointsAtZ"}, {"preservealpha", "preserveAlpha"},
    {"preserveaspectratio", "preserveAspectRatio"}, {"primitiveunits", "primitiveUnits"},
    {"refx", "refX"}, {"refy", "refY"}, {"repeatcount", "repeatCount"}, {"repeatdur", "repeatDur"},
    {"requiredextensions", "requiredExtensions"}, {"requiredfeatures", "requiredFeatures"},
    {"specularconstant", "specularConstant"}, {"specularexponent", "specularExponent"},
    {"spreadmethod", "spreadMethod"}, {"startoffset", "startOffset"},
    {"stddeviation", "stdDeviation"}, {"stitchtiles", "stitchTiles"},
    {"surfacescale", "surfaceScale"}, {"systemlanguage", "systemLanguage"},
    {"tablevalues", "tableValues"}, {"targetx", "targetX"}, {"targety", "targetY"},
    {"textlength", "textLength"}, {"viewbox", "viewBox"}, {"viewtarget", "viewTarget"},
    {"xchannelselector", "xChannelSelector"}, {"ychannelselector", "yChannelSelector"},
    {"zoomandpan", "zoomAndPan"},
};

struct ForeignAttribute {
    std::string_view name;
    AttributeNamespace ns;
};

constexpr ForeignAttribute FOREIGN_ATTRIBUTES[] = {
    {"xlink:actuate", AttributeNamespace::XLink}, {"xlink:arcrole", AttributeNamespace::XLink},
    {"xlink:href", AttributeNamespace::XLink},    {"xlink:role", AttributeNamespace::XLink},
    {"xlink:show", AttributeNamespace::XLink},    {"xlink:title", AttributeNamespace::XLink},
    {"xlink:type", AttributeNamespace::XLink},    {"xml:lang", AttributeNamespace::Xml},
    {"xml:space", AttributeNamespace::Xml},       {"xmlns", AttributeNamespace::Xmlns},
    {"xmlns:xlink", AttributeNamespace::Xmlns},
};

std::string_view adjusted(std::span<const NamePair> table, std::string_view name) {
    for (const NamePair& pair : table)
        if (pair.from == name) return pair.to;
    return name;
}

// ---------------------------------------------------------------------------
// Quirks mode from the doctype

constexpr std::string_view QUIRKS_PUBLIC_PREFIXES[] = {
    "+//silmaril//dtd html pro v0r11 19970101//",
    "-//as//dtd html 3.0 aswedit + extensions//",
    "-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
    "-//ietf//dtd html 2.0 level 1//",
    "-//ietf//dtd html 2.0 level 2//",
    "-//ietf//dtd html 2.0 strict level 1//",
    "-//ietf//dtd html 2.0 strict level 2//",
    "-//ietf//dtd html 2.0 strict//",
    "-//ietf//dtd html 2.0//",
    "-//ietf//dtd html 2.1e//",
    "-//ietf//dtd html 3.0//",
    "-//ietf//dtd html 3.2 final//",
    "-//ietf//dtd html 3.2//",
    "-//ietf//dtd html 3//",
    "-//ietf//dtd html level 0//",
    "-//ietf//dtd html level 1//",
    "-//ietf//dtd html level 2//",
    "-//ietf//dtd html level 3//",
    "-//ietf//dtd html strict level 0//",
    "-//ietf//dtd html strict level 1//",
    "-//ietf//dtd html strict level 2//",
    "-//ietf//dtd html strict level 3//",
    "-//ietf//dtd html strict//",
    "-//ietf//dtd html//",
    "-//metrius//dtd metrius presentational//",
    "-//microsoft//dtd internet explorer 2.0 html strict//",
    "-//microsoft//dtd internet explorer 2.0 html//",
    "-//microsoft//dtd internet explorer 2.0 tables//",
    "-//microsoft//dtd internet explorer 3.0 html strict//",
    "-//microsoft//dtd internet explorer 3.0 html//",
    "-//microsoft//dtd internet explorer 3.0 tables//",
    "-//netscape comm. corp.//dtd html//",
    "-//netscape comm. corp.//dtd strict html//",
    "-//o'reilly and associates//dtd html 2.0//",
    "-//o'reilly and associates//dtd html extended 1.0//",
    "-//o'reilly and associates//dtd html extended relaxed 1.0//",
    "-//sq//dtd html 2.0 hotmetal + extensions//",
    "-//softquad software//dtd hotmetal pro 6.0::19990601::extensions to html 4.0//",
    "-//softquad//dtd hotmetal pro 4.0::19971010::extensions to html 4.0//",
    "-//spyglass//dtd html 2.0 extended//",
    "-//sun microsystems corp.//dtd hotjava html//",
    "-//sun microsystems corp.//dtd hotjava strict html//",
    "-//w3c//dtd html 3 1995-03-24//",
    "-//w3c//dtd html 3.2 draft//",
    "-//w3c//dtd html 3.2 final//",
    "-//w3c//dtd html 3.2//",
    "-//w3c//dtd html 3.2s draft//",
    "-//w3c//dtd html 4.0 frameset//",
    "-//w3c//dtd html 4.0 transitional//",
    "-//w3c//dtd html experimental 19960712//",
    "-//w3c//dtd html experimental 970421//",
    "-//w3c//dtd w3 html//",
    "-//w3o//dtd w3 html 3.0//",
    "-//webtechs//dtd mozilla html 2.0//",
    "-//webtechs//dtd mozilla html//",
};

QuirksMode quirks_from_doctype(const DoctypeToken& doctype) {
    if (doctype.force_quirks || doctype.name != "html") return QuirksMode::Quirks;
    const std::string_view public_id =
        doctype.public_identifier ? std::string_view(*doctype.public_identifier) : std::string_view();
    const bool has_public = doctype.public_identifier.has_value();
    const bool has_system = doctype.system_identifier.has_value();
    if (has_public && (equals_ignoring_ascii_case(public_id, "-//W3O//DTD W3 HTML Strict 3.0//EN//") ||
                       equals_ignoring_ascii_case(public_id, "-/W3C/DTD HTML 4.0 Transitional/EN") ||
                       equals_ignoring_ascii_case(public_id, "HTML")))
        return QuirksMode::Quirks;
    if (has_system && equals_ignoring_ascii_case(*doctype.system_identifier,
                                                 "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd"))
        return QuirksMode::Quirks;
    if (has_public) {
        for (std::string_view prefix : QUIRKS_PUBLIC_PREFIXES)
            if (starts_with_ignoring_ascii_case(public_id, prefix)) return QuirksMode::Quirks;
        const bool html401_loose = starts_with_ignoring_ascii_case(public_id, "-//W3C//DTD HTML 4.01 Frameset//") ||
                                   starts_with_ignoring_ascii_case(public_id, "-//W3C//DTD HTML 4.01 Transitional//");
        if (!has_system && html401_loose) return QuirksMode::Quirks;
        if (starts_with_ignoring_ascii_case(public_id, "-//W3C//DTD XHTML 1.0 Frameset//") ||
            starts_with_ignoring_ascii_case(public_id, "-//W3C//DTD XHTML 1.0 Transitional//"))
            return QuirksMode::LimitedQuirks;
        if (has_system && html401_loose) return QuirksMode::LimitedQuirks;
    }
    return QuirksMode::NoQuirks;
}

// ---------------------------------------------------------------------------
// The tree builder

// The insertion modes of the WHATWG HTML standard, in its order. The standard
// no longer has select modes: select content is parsed in body, and a select
// bounds the scope of what is open inside it.
enum class Mode : std::uint8_t {
    Initial,
    BeforeHtml,
    BeforeHead,
    InHead,
    InHeadNoscript,
    AfterHead,
    InBody,
    Text,
    InTable,
    InTableText,
    InCaption,
    InColumnGroup,
    InTableBody,
    InRow,
    InCell,
    InTemplate,
    AfterBody,
    InFrameset,
    AfterFrameset,
    AfterAfterBody,
    AfterAfterFrameset,
};

enum class Scope : std::uint8_t { Default, ListItem, Button, Table };

// A token as the tree builder sees it; tags carry their interned name.
struct Tok {
    TokenType type = TokenType::EndOfInput;
    NameId id = 0;
    std::string_view name;
    std::span<const Attribute> attributes;
    bool self_closing = false;
    std::string_view text;
    const DoctypeToken* doctype = nullptr;

    bool is_start(Tag tag) const { return type == TokenType::StartTag && id == tag_id(tag); }
    bool is_end(Tag tag) const { return type == TokenType::EndTag && id == tag_id(tag); }
    bool is_start_of(TagSet tags) const { return type == TokenType::StartTag && one_of(tags); }
    bool is_end_of(TagSet tags) const { return type == TokenType::EndTag && one_of(tags); }
    bool one_of(TagSet tags) const { return tags.contains(id); }
    const Attribute* attribute(std::string_view wanted) const {
        for (const Attribute& attr : attributes)
            if (attr.name == wanted) return &attr;
        return nullptr;
    }
};

Tok synthetic_start(Document::Storage& storage, Tag tag) {
    Tok tok;
    tok.type = TokenType::StartTag;
    tok.id = tag_id(tag);
    tok.name = storage.name_of(tok.id);
    return tok;
}

// ---------------------------------------------------------------------------
// Bookkeeping that keeps every step of tree construction amortised constant time
//
// The standard states its rules as walks over the stack of open elements and
// the list of active formatting elements. Walked as written, hostile pages make
// those walks quadratic: a deep stack of spans with stray end tags, a deep
// stack of divs with a scope check per tag, thousands of formatting entries
// scanned per end tag. The builder computes the same answers from indexes:
//
// - The stack is a doubly linked list through the elements, so the adoption
//   agency removes and inserts in the middle in constant time. Each element on
//   it has a key that grows from the bottom of the stack to its top, so
//   "which of these two is higher" is one comparison.
// - Every walk that stops at the first element of some kind (an end tag's
//   name, a scope boundary, a special element, an element that decides the
//   insertion mode, the last table or template) becomes "is the topmost
//   element of one kind above the topmost element of another", answered from
//   the topmost open element of each name (NameTops) and of the few kinds that
//   are not a handful of names (TopIndex).
// - The list of active formatting elements is a linked list too, threaded also
//   per tag name and per element shape (name, namespace and attributes), so
//   "the last b after the last marker" and Noah's Ark need no scan. Shapes
//   are worked out for a name only once three elements of that name are in
//   the list after the last marker (before that Noah's Ark cannot apply); most
//   pages close their formatting elements long before, and never pay for them.
//
// The walks that remain are paid for by what they remove (popping elements,
// discarding entries, the adoption agency's inner loop) or by the copies they
// make (reconstructing formatting elements, mirroring selectedcontent), which
// the copy budget bounds.

inline constexpr std::uint32_t NO_ENTRY = 0xFFFFFFFFu;

// A place in the stack of open elements: higher elements have larger keys.
// Elements pushed on the top get the next serial; an element the adoption
// agency inserts right above another shares that one's serial, with a minor
// part below every minor part given before, so the later insertion sits lower.
struct StackKey {
    std::uint32_t serial = 0;  // 0: not on the stack
    std::uint32_t minor = 0;
    std::uint64_t value() const { return static_cast<std::uint64_t>(serial) << 32 | minor; }
};

inline constexpr std::uint32_t NO_SLOT = 0xFFFFFFFFu;
// In name_below of an element not in its name's chain.
inline constexpr NodeId UNCHAINED = NO_NODE - 1;

// What the builder keeps for an element while it is on the stack of open
// elements or in the list of active formatting elements, and for nothing else:
// pages of millions of short-lived elements then need little beyond their nodes.
struct OpenSlot {
    NodeId below = NO_NODE;  // neighbours on the stack
    NodeId above = NO_NODE;
    NodeId name_below = UNCHAINED;  // neighbours in its name's chain (see NameTops)
    NodeId name_above = NO_NODE;
    std::uint32_t entry = NO_ENTRY;  // its entry in the list of active formatting elements
    StackKey key;                    // serial 0: not on the stack
};

class Slots {
public:
    const OpenSlot* find(NodeId id) const {
        if (id >= slot_of_.size() || slot_of_[id] == NO_SLOT) return nullptr;
        return &slot(slot_of_[id]);
    }
    // The element's slot, which must exist.
    OpenSlot& at(NodeId id) { return slot(slot_of_[id]); }
    // The element's slot, made when it has none.
    OpenSlot& make(NodeId id) {
        if (slot_of_.size() <= id) slot_of_.resize(std::max<std::size_t>(id + 1, slot_of_.capacity()), NO_SLOT);
        if (slot_of_[id] == NO_SLOT) {
            std::uint32_t index = free_;
            if (index != NO_SLOT) {
                free_ = slot(index).below;
            } else {
                index = count_++;
                if (index % BLOCK == 0) blocks_.push_back(std::make_unique<OpenSlot[]>(BLOCK));
            }
            slot(index) = OpenSlot{};
            slot_of_[id] = index;
        }
        return at(id);
    }
    // Frees the slot of an element neither on the stack nor in the list.
    void release_if_unused(NodeId id) {
        OpenSlot& freed = at(id);
        if (freed.key.serial != 0 || freed.entry != NO_ENTRY) return;
        freed.below = free_;
        free_ = slot_of_[id];
        slot_of_[id] = NO_SLOT;
    }
    // Room for this many nodes, so that the per-node table grows with the nodes.
    void reserve_nodes(std::size_t count) {
        if (slot_of_.capacity() < count) slot_of_.reserve(count);
    }
    bool on_stack(NodeId id) const {
        const OpenSlot* found = find(id);
        return found && found->key.serial != 0;
    }
    std::uint64_t key(NodeId id) const {
        const OpenSlot* found = find(id);
        return found ? found->key.value() : 0;
    }
    std::uint32_t entry(NodeId id) const {
        const OpenSlot* found = find(id);
        return found ? found->entry : NO_ENTRY;
    }

private:
    // Slots live in blocks that never move, so a deep stack is not copied as it grows.
    static constexpr std::uint32_t BLOCK = 1024;
    OpenSlot& slot(std::uint32_t index) const { return blocks_[index / BLOCK][index % BLOCK]; }
    std::vector<std::uint32_t, TableAllocator<std::uint32_t>> slot_of_;  // per node
    std::vector<std::unique_ptr<OpenSlot[]>> blocks_;
    std::uint32_t count_ = 0;
    std::uint32_t free_ = NO_SLOT;  // freed slots, chained through below
};

// Heap entries of elements that have left the stack are dropped as they come
// to the top, each once, and all at once whenever the heap has doubled, since
// those below the top (the adoption agency leaves one per run) never come up.
class InsertedHeap {
public:
    void add(const Slots& slots, NodeId id, std::uint64_t key) {
        if (heap_.size() >= 2 * kept_ + 64) {
            std::erase_if(heap_, [&](const auto& entry) { return slots.key(entry.second) != entry.first; });
            std::make_heap(heap_.begin(), heap_.end());
            kept_ = heap_.size();
        }
        heap_.push_back({key, id});
        std::push_heap(heap_.begin(), heap_.end());
    }
    NodeId top(const Slots& slots) {
        while (!heap_.empty() && slots.key(heap_.front().second) != heap_.front().first) {
            std::pop_heap(heap_.begin(), heap_.end());
            heap_.pop_back();
        }
        return heap_.empty() ? NO_NODE : heap_.front().second;
    }

private:
    std::vector<std::pair<std::uint64_t, NodeId>> heap_;
    std::size_t kept_ = 0;  // entries after the last clean-up
};

// The topmost open element of one kind. Elements pushed on the top of the
// stack arrive in stack order and go on a plain stack; the few the adoption
// agency puts lower down go in a heap. Entries of elements that left the stack
// from the middle are dropped when they come to the top.
class TopIndex {
public:
    void pushed(NodeId id) { pushed_.push_back(id); }
    void inserted(const Slots& slots, NodeId id, std::uint64_t key) { inserted_.add(slots, id, key); }
    void popped(NodeId id) {
        if (!pushed_.empty() && pushed_.back() == id) pushed_.pop_back();
    }
    NodeId top(const Slots& slots) {
        while (!pushed_.empty() && !slots.on_stack(pushed_.back())) pushed_.pop_back();
        const NodeId from_pushed = pushed_.empty() ? NO_NODE : pushed_.back();
        const NodeId from_inserted = inserted_.top(slots);
        return slots.key(from_inserted) > slots.key(from_pushed) ? from_inserted : from_pushed;
    }

private:
    std::deque<NodeId> pushed_;  // in blocks: a deep stack is not copied as it grows
    InsertedHeap inserted_;
};

// The topmost open element of each name, for names too many to give each a
// TopIndex: the elements pushed on the top are chained per name in stack
// order through their slots (and unlinked when they leave the stack), the ones
// inserted lower down (only ever formatting elements) go in a heap per name.
class NameTops {
public:
    void pushed(Slots& slots, NameId name, NodeId id) {
        if (heads_.size() <= name) heads_.resize(std::max<std::size_t>(name + 1, heads_.size() * 2), NO_NODE);
        OpenSlot& slot = slots.at(id);
        slot.name_above = NO_NODE;
        slot.name_below = heads_[name];
        if (heads_[name] != NO_NODE) slots.at(heads_[name]).name_above = id;
        heads_[name] = id;
    }
    void inserted(const Slots& slots, NameId name, NodeId id, std::uint64_t key) {
        inserted_[name].add(slots, id, key);
    }
    void removed(Slots& slots, NameId name, NodeId id) {
        OpenSlot& slot = slots.at(id);
        if (slot.name_below == UNCHAINED) return;
        if (slot.name_above != NO_NODE) slots.at(slot.name_above).name_below = slot.name_below;
        else heads_[name] = slot.name_below;
        if (slot.name_below != NO_NODE) slots.at(slot.name_below).name_above = slot.name_above;
        slot.name_above = NO_NODE;
        slot.name_below = UNCHAINED;
    }
    NodeId top(const Slots& slots, NameId name) {
        const NodeId from_pushed = name < heads_.size() ? heads_[name] : NO_NODE;
        if (inserted_.empty()) return from_pushed;
        const auto found = inserted_.find(name);
        if (found == inserted_.end()) return from_pushed;
        const NodeId from_inserted = found->second.top(slots);
        return slots.key(from_inserted) > slots.key(from_pushed) ? from_inserted : from_pushed;
    }

private:
    std::vector<NodeId> heads_;  // per name
    std::unordered_map<NameId, InsertedHeap> inserted_;
};

// An entry of the list of active formatting elements; element NO_NODE is a marker.
struct FormattingEntry {
    NodeId element = NO_NODE;
    // Equal for elements of the same name, namespace and attributes; NO_ENTRY
    // while the element's name has no shapes yet.
    std::uint32_t shape = NO_ENTRY;
    std::uint32_t markers = 0;  // markers before it in the list
    std::uint32_t previous = NO_ENTRY;
    std::uint32_t next = NO_ENTRY;
    std::uint32_t previous_same_name = NO_ENTRY;
    std::uint32_t next_same_name = NO_ENTRY;
    std::uint32_t previous_same_shape = NO_ENTRY;
    std::uint32_t next_same_shape = NO_ENTRY;
};

class TreeBuilder final : public TokenSink {
public:
    TreeBuilder(Document::Storage& storage, std::size_t input_size)
        : s_(storage), copy_budget_(COPY_BYTES_PER_INPUT_BYTE * input_size + COPY_BUDGET_ALLOWANCE) {}

    void start_fragment(Tokenizer& tokenizer, std::string_view context_name, Namespace context_namespace);
    SinkAnswer process_token(Tokenizer& tokenizer, const Token& token) override;
    bool too_complex() const { return too_complex_; }

private:
    using Node = Document::Storage::Node;

    // --- nodes
    const Node& node(NodeId id) const { return s_.nodes[id]; }
    NameId name_id(NodeId id) const { return s_.nodes[id].a; }
    bool is_html(NodeId id, Tag tag) const {
        const Node& n = s_.nodes[id];
        return n.type == NodeType::Element && n.ns == Namespace::Html && n.a == tag_id(tag);
    }
    bool is_html_of(NodeId id, std::initializer_list<Tag> tags) const {
        const Node& n = s_.nodes[id];
        if (n.type != NodeType::Element || n.ns != Namespace::Html) return false;
        for (Tag tag : tags)
            if (n.a == tag_id(tag)) return true;
        return false;
    }
    std::uint8_t kinds(NodeId id) const {
        const Node& n = s_.nodes[id];
        switch (n.ns) {
            case Namespace::Html: return n.a < KNOWN ? HTML_KINDS[n.a] : 0;
            case Namespace::MathMl:
                return n.a == tag_id(mi) || n.a == tag_id(mo) || n.a == tag_id(mn) || n.a == tag_id(ms) ||
                               n.a == tag_id(mtext) || n.a == tag_id(annotation_xml)
                           ? FOREIGN_SPECIAL_KINDS
                           : 0;
            case Namespace::Svg:
                return n.a == tag_id(foreignObject) || n.a == tag_id(desc) || n.a == tag_id(title)
                           ? FOREIGN_SPECIAL_KINDS
                           : 0;
        }
        return 0;
    }
    bool is_special(NodeId id) const { return (kinds(id) & SPECIAL) != 0; }
    bool is_mathml_text_integration_point(NodeId id) const {
        const Node& n = s_.nodes[id];
        return n.ns == Namespace::MathMl && (n.a == tag_id(mi) || n.a == tag_id(mo) || n.a == tag_id(mn) ||
                                             n.a == tag_id(ms) || n.a == tag_id(mtext));
    }
    bool is_html_integration_point(NodeId id) const {
        const Node& n = s_.nodes[id];
        if (n.ns == Namespace::Svg)
            return n.a == tag_id(foreignObject) || n.a == tag_id(desc) || n.a == tag_id(title);
        // Settled when the element is made: asked again for every token, a long
        // attribute list would be read again and again.
        return n.ns == Namespace::MathMl && n.a == tag_id(annotation_xml) && html_annotations_.contains(id);
    }
    bool has_html_encoding(NodeId annotation) const {
        const ElementAttribute* encoding = s_.find_attribute(annotation, "encoding");
        return encoding && (equals_ignoring_ascii_case(encoding->value, "text/html") ||
                            equals_ignoring_ascii_case(encoding->value, "application/xhtml+xml"));
    }
    // Foreign elements are indexed by their name in lower case, as end tags name them.
    NameId foreign_index_name(NodeId id);

    // --- the stack of open elements
    NodeId current_node() const { return top_; }
    NodeId adjusted_current_node() const {
        if (context_ != NO_NODE && depth_ == 1) return context_;
        return current_node();
    }
    NodeId below(NodeId id) const { return slots_.find(id)->below; }
    NodeId above(NodeId id) const { return slots_.find(id)->above; }
    bool on_stack(NodeId id) const { return slots_.on_stack(id); }
    std::uint64_t key(NodeId id) const { return slots_.key(id); }
    // a is higher in the stack than b, or the same element (NO_NODE is below everything).
    bool at_or_above(NodeId a, NodeId b) const { return a != NO_NODE && key(a) >= key(b); }
    void push(NodeId id);
    void pop();
    void pop_until(Tag tag);
    void pop_until_one_of(std::initializer_list<Tag> tags);
    void pop_until_node(NodeId id);
    void remove_from_stack(NodeId id);
    void insert_above(NodeId anchor, NodeId id);
    void replace_on_stack(NodeId old_element, NodeId new_element);
    void unlink_from_stack(NodeId id);
    void name_index_removed(NodeId id);
    template <class Visit>
    void for_each_index(NodeId id, Visit visit);
    NodeId topmost(Tag tag) { return html_tops_.top(slots_, tag_id(tag)); }
    NodeId topmost_named(NameId name) { return html_tops_.top(slots_, name); }
    // The higher of two open elements (NO_NODE when neither is).
    NodeId higher(NodeId a, NodeId b) const { return at_or_above(a, b) ? a : b; }
    NodeId topmost_of(std::initializer_list<Tag> tags);
    NodeId topmost_boundary(Scope scope);
    bool has_in_scope(std::initializer_list<Tag> tags, Scope scope);
    bool has_in_scope(Tag tag, Scope scope) { return has_in_scope({tag}, scope); }
    bool has_node_in_scope(NodeId target, Scope scope);
    bool template_open() { return topmost(template_) != NO_NODE; }

    // --- the list of active formatting elements
    std::uint32_t shape_of(NodeId element);
    void link_shape(std::uint32_t entry);
    bool three_after_marker_named(NameId name) const;
    void give_shapes(NameId name);
    std::uint32_t new_entry();
    void append_entry(std::uint32_t entry);
    void unlink_entry(std::uint32_t entry);
    void move_entry_after(std::uint32_t entry, std::uint32_t anchor);
    void push_formatting(NodeId element);
    void push_marker();
    void remove_entry(std::uint32_t entry);
    void clear_formatting_to_last_marker();
    std::uint32_t entry_of(NodeId element) const { return slots_.entry(element); }
    void set_entry_element(std::uint32_t entry, NodeId element);
    NodeId formatting_after_marker(NameId name) const;
    void reconstruct_active_formatting_elements();

    // --- storage
    void reserve_ahead();

    // --- the copy budget
    // Whether cost still fits the budget; once it does not, the page is too
    // complex and the builder ignores the rest of the input.
    bool spend(std::size_t cost);
    std::size_t copy_cost(NodeId id) const;

    // --- insertion
    struct Location {
        NodeId parent = NO_NODE;
        NodeId before = NO_NODE;
    };
    Location appropriate_place(NodeId override_target = NO_NODE);
    NodeId create_element(const Tok& tok, Namespace ns);
    NodeId clone_element(NodeId element);
    NodeId insert_foreign_element(const Tok& tok, Namespace ns);
    NodeId insert_html_element(const Tok& tok) { return insert_foreign_element(tok, Namespace::Html); }
    NodeId insert_html_element(Tag tag) { return insert_html_element(synthetic_start(s_, tag)); }
    void insert_at(Location location, NodeId child) { s_.insert_before(location.parent, child, location.before); }
    void insert_characters(std::string_view text);
    void insert_comment(std::string_view text, NodeId parent = NO_NODE);
    void generic_raw_text(const Tok& tok, SinkAnswer answer);
    void merge_attributes(NodeId element, std::span<const Attribute> attributes);

    // --- shared steps
    void generate_implied_end_tags(NameId except = NO_NODE);
    void generate_all_implied_end_tags_thoroughly();
    void close_p_element();
    void close_p_if_in_button_scope() {
        if (has_in_scope(p, Scope::Button)) close_p_element();
    }
    void clear_stack_back_to(std::initializer_list<Tag> tags);
    void reset_insertion_mode();
    bool adoption_agency(const Tok& tok);
    void close_the_cell();
    void acknowledge_self_closing() {}

    // --- dispatch
    void dispatch(const Tok& tok);
    bool use_html_rules(const Tok& tok) const;
    void process(Mode mode, const Tok& tok);
    // Every "reprocess the token" ends the step that asks for it, so the token is
    // handed back to process_token, which runs it again in the new mode. Chains
    // of reprocessing (templates closed at the end of input, one per level) thus
    // loop instead of recursing.
    void reprocess(const Tok& tok) {
        reprocessed_ = tok;
        reprocess_pending_ = true;
    }
    Tok characters(std::string_view text) const {
        Tok tok;
        tok.type = TokenType::Characters;
        tok.text = text;
        return tok;
    }

    void initial(const Tok& tok);
    void before_html(const Tok& tok);
    void before_head(const Tok& tok);
    void in_head(const Tok& tok);
    void in_head_noscript(const Tok& tok);
    void after_head(const Tok& tok);
    void in_body(const Tok& tok);
    void in_body_start_tag(const Tok& tok);
    void in_body_end_tag(const Tok& tok);
    void in_body_any_other_end_tag(const Tok& tok);
    void text(const Tok& tok);
    void in_table(const Tok& tok);
    void in_table_anything_else(const Tok& tok);
    void in_table_text(const Tok& tok);
    void in_caption(const Tok& tok);
    void in_column_group(const Tok& tok);
    void in_table_body(const Tok& tok);
    void in_row(const Tok& tok);
    void in_cell(const Tok& tok);
    void in_template(const Tok& tok);
    void after_body(const Tok& tok);
    void in_frameset(const Tok& tok);
    void after_frameset(const Tok& tok);
    void after_after_body(const Tok& tok);
    void after_after_frameset(const Tok& tok);
    void foreign_content(const Tok& tok);

    Document::Storage& s_;
    Tokenizer* tokenizer_ = nullptr;
    SinkAnswer answer_ = SinkAnswer::Continue;
    Tok reprocessed_;
    bool reprocess_pending_ = false;

    Mode mode_ = Mode::Initial;
    Mode original_mode_ = Mode::Initial;
    std::vector<Mode> template_modes_;

    // The stack of open elements, linked through slots_.
    Slots slots_;
    NodeId bottom_ = NO_NODE;
    NodeId top_ = NO_NODE;
    std::size_t depth_ = 0;
    std::uint32_t next_serial_ = 1;
    std::uint32_t next_minor_ = 0xFFFFFFFFu;
    NameTops html_tops_;     // HTML elements by name
    NameTops foreign_tops_;  // SVG and MathML elements by lower-case name
    TopIndex html_elements_;
    TopIndex special_elements_;
    // Special elements other than address, div and p: where looking for an
    // li, dd or dt to close stops.
    TopIndex list_item_stops_;
    // The boundaries of the default scope (the other scopes add a few names).
    TopIndex default_scope_boundaries_;
    std::unordered_map<NameId, NameId> svg_lower_names_;
    std::unordered_set<NodeId> html_annotations_;  // annotation-xml elements that are HTML integration points

    // The list of active formatting elements: entries_ is a pool, the list is
    // linked through it from first_entry_ to last_entry_.
    std::vector<FormattingEntry> entries_;
    std::uint32_t free_entries_ = NO_ENTRY;
    std::uint32_t first_entry_ = NO_ENTRY;
    std::uint32_t last_entry_ = NO_ENTRY;
    std::uint32_t markers_ = 0;
    std::array<std::uint32_t, KNOWN> last_with_name_ = filled_with_no_entry();
    std::vector<std::uint32_t> last_with_shape_;  // per shape
    std::array<std::uint32_t, KNOWN> bare_shapes_ = filled_with_no_entry();  // shapes without attributes, per name
    std::array<bool, KNOWN> shaped_names_{};  // names whose entries have their shapes
    std::unordered_map<std::string, std::uint32_t, Document::Storage::NameHash, std::equal_to<>> shapes_;
    std::vector<const ElementAttribute*> shape_attributes_;
    std::string shape_key_;
    static std::array<std::uint32_t, KNOWN> filled_with_no_entry() {
        std::array<std::uint32_t, KNOWN> all{};
        all.fill(NO_ENTRY);
        return all;
    }

    // html and body elements' attribute names, once tags start adding to them.
    std::unordered_map<NodeId, std::unordered_set<std::string>> merged_names_;

    NodeId head_element_ = NO_NODE;
    NodeId form_element_ = NO_NODE;
    NodeId context_ = NO_NODE;
    bool frameset_ok_ = true;
    bool foster_parenting_ = false;
    bool skip_next_newline_ = false;
    bool allow_cdata_ = false;
    std::string pending_table_text_;
    bool pending_table_text_dirty_ = false;

    // The standard's tree can outgrow its input: reconstructing active
    // formatting elements copies them for every block that needs them, the
    // adoption agency copies formatting elements with their attributes, and a
    // selectedcontent element copies its select's chosen option. All copies
    // together may add this many bytes of tree per byte of input: sloppy pages
    // that leave a formatting element or two unclosed in every short paragraph
    // stay within it, and so the standard's tree of any page that does too stays
    // linear in the page. The walks that look for what to copy are paid from
    // the same budget. A page that needs more is too complex to check.
    static constexpr std::size_t COPY_BYTES_PER_INPUT_BYTE = 16;
    static constexpr std::size_t COPY_BUDGET_ALLOWANCE = 64 * 1024;
    static constexpr std::size_t WALK_STEP_COST = 4;
    std::size_t copy_budget_ = 0;
    bool too_complex_ = false;

    // select elements with a selectedcontent element, which mirrors the
    // selected option's content as each option is closed.
    struct SelectMirror {
        NodeId selectedcontent = NO_NODE;
        NodeId explicitly_selected = NO_NODE;
        NodeId first_option = NO_NODE;
        bool multiple = false;
    };
    std::unordered_map<NodeId, SelectMirror> select_mirrors_;
    NodeId nearest_select(NodeId from);
    template <class Visit>
    bool each_to_copy(NodeId from, Visit visit);
    void note_selectedcontent(NodeId element);
    void maybe_clone_option_into_selectedcontent(NodeId option);
    void copy_children(NodeId from, NodeId to);
};

// ---------------------------------------------------------------------------
// The stack of open elements

NameId TreeBuilder::foreign_index_name(NodeId id) {
    const NameId name = name_id(id);
    // Foreign elements come from start tags, whose names are lower case, except
    // the SVG names the tree builder adjusts (foreignObject and the like).
    if (node(id).ns != Namespace::Svg) return name;
    const auto found = svg_lower_names_.find(name);
    if (found != svg_lower_names_.end()) return found->second;
    const std::string_view text = s_.name_of(name);
    const bool lower_case = std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    const NameId lower = lower_case ? name : s_.intern(ascii_lower(text));
    svg_lower_names_.emplace(name, lower);
    return lower;
}

// Calls visit(index) for each TopIndex the element belongs to.
template <class Visit>
void TreeBuilder::for_each_index(NodeId id, Visit visit) {
    if (node(id).ns == Namespace::Html) visit(html_elements_);
    const std::uint8_t kind = kinds(id);
    if (kind == 0) return;
    if (kind & SPECIAL) visit(special_elements_);
    if (kind & LIST_ITEM_STOP) visit(list_item_stops_);
    if (kind & DEFAULT_SCOPE) visit(default_scope_boundaries_);
}

void TreeBuilder::push(NodeId id) {
    OpenSlot& slot = slots_.make(id);
    slot.key = {next_serial_++, 0};
    slot.below = top_;
    slot.above = NO_NODE;
    if (top_ != NO_NODE) slots_.at(top_).above = id;
    else bottom_ = id;
    top_ = id;
    ++depth_;
    if (node(id).ns == Namespace::Html) html_tops_.pushed(slots_, name_id(id), id);
    else foreign_tops_.pushed(slots_, foreign_index_name(id), id);
    for_each_index(id, [&](TopIndex& index) { index.pushed(id); });
}

void TreeBuilder::name_index_removed(NodeId id) {
    if (node(id).ns == Namespace::Html) html_tops_.removed(slots_, name_id(id), id);
    else foreign_tops_.removed(slots_, foreign_index_name(id), id);
}

void TreeBuilder::unlink_from_stack(NodeId id) {
    name_index_removed(id);
    OpenSlot& slot = slots_.at(id);
    const NodeId down = slot.below;
    const NodeId up = slot.above;
    slot.below = slot.above = NO_NODE;
    slot.key = {};
    if (down != NO_NODE) slots_.at(down).above = up;
    else bottom_ = up;
    if (up != NO_NODE) slots_.at(up).below = down;
    else top_ = down;
    --depth_;
    slots_.release_if_unused(id);
}

void TreeBuilder::pop() {
    const NodeId id = top_;
    unlink_from_stack(id);
    for_each_index(id, [&](TopIndex& index) { index.popped(id); });
    if (!select_mirrors_.empty() && is_html(id, option)) maybe_clone_option_into_selectedcontent(id);
}

// Removing from the middle leaves the kind indexes' entries behind; they are
// dropped when they come to the top.
void TreeBuilder::remove_from_stack(NodeId id) {
    if (on_stack(id)) unlink_from_stack(id);
}

// Only the adoption agency puts elements lower than the top, always
// formatting elements (neither special nor in a scope's boundaries), right
// above a special element, which itself was pushed on the top.
void TreeBuilder::insert_above(NodeId anchor, NodeId id) {
    slots_.make(id);
    OpenSlot& anchor_slot = slots_.at(anchor);
    const NodeId up = anchor_slot.above;
    anchor_slot.above = id;
    OpenSlot& slot = slots_.at(id);
    slot.key = {anchor_slot.key.serial, next_minor_--};
    slot.below = anchor;
    slot.above = up;
    if (up != NO_NODE) slots_.at(up).below = id;
    else top_ = id;
    ++depth_;
    html_tops_.inserted(slots_, name_id(id), id, key(id));
    html_elements_.inserted(slots_, id, key(id));
}

// A copy of a formatting element takes the place of the element it copies.
void TreeBuilder::replace_on_stack(NodeId old_element, NodeId new_element) {
    slots_.make(new_element);
    name_index_removed(old_element);
    OpenSlot& old_slot = slots_.at(old_element);
    const StackKey place = old_slot.key;
    const NodeId down = old_slot.below;
    const NodeId up = old_slot.above;
    old_slot.below = old_slot.above = NO_NODE;
    old_slot.key = {};
    slots_.release_if_unused(old_element);
    OpenSlot& slot = slots_.at(new_element);
    slot.key = place;
    slot.below = down;
    slot.above = up;
    if (down != NO_NODE) slots_.at(down).above = new_element;
    else bottom_ = new_element;
    if (up != NO_NODE) slots_.at(up).below = new_element;
    else top_ = new_element;
    html_tops_.inserted(slots_, name_id(new_element), new_element, key(new_element));
    html_elements_.inserted(slots_, new_element, key(new_element));
}

// Calls visit on every node a deep copy of from's children would copy (the
// nodes below it, template contents included) until visit answers false;
// answers whether it went through them all.
template <class Visit>
bool TreeBuilder::each_to_copy(NodeId from, Visit visit) {
    std::vector<NodeId> pending{from};
    while (!pending.empty()) {
        const NodeId at = pending.back();
        pending.pop_back();
        for (NodeId child = node(at).first_child; child != NO_NODE; child = node(child).next_sibling) {
            if (!visit(child)) return false;
            pending.push_back(child);
        }
        if (const NodeId content = s_.template_content(at); content != NO_NODE) pending.push_back(content);
    }
    return true;
}

// A walk up the tree, paid for from the copy budget: options deep in a page
// that also has a selectedcontent element would otherwise walk it again and again.
NodeId TreeBuilder::nearest_select(NodeId from) {
    for (NodeId at = from; at != NO_NODE; at = node(at).parent) {
        if (!spend(WALK_STEP_COST) || node(at).type != NodeType::Element) return NO_NODE;
        if (is_html(at, select)) return at;
    }
    return NO_NODE;
}

void TreeBuilder::note_selectedcontent(NodeId element) {
    const NodeId owner = nearest_select(node(element).parent);
    if (owner == NO_NODE) return;
    SelectMirror& mirror = select_mirrors_[owner];
    if (mirror.selectedcontent != NO_NODE) return;
    mirror.selectedcontent = element;
    if (!spend(WALK_STEP_COST * node(owner).c)) return;
    mirror.multiple = s_.find_attribute(owner, "multiple") != nullptr;
}

void TreeBuilder::maybe_clone_option_into_selectedcontent(NodeId option_element) {
    const NodeId owner = nearest_select(node(option_element).parent);
    if (owner == NO_NODE) return;
    const auto found = select_mirrors_.find(owner);
    if (found == select_mirrors_.end() || found->second.multiple) return;
    SelectMirror& mirror = found->second;
    // The selected option: the last one marked selected, else the first one
    // that is not disabled (by its own attribute or its optgroup's).
    const auto disabled = [&]() {
        const NodeId group = node(option_element).parent;
        return s_.find_attribute(option_element, "disabled") != nullptr ||
               (group != NO_NODE && is_html(group, optgroup) && s_.find_attribute(group, "disabled") != nullptr);
    };
    if (s_.find_attribute(option_element, "selected")) {
        mirror.explicitly_selected = option_element;
    } else if (mirror.explicitly_selected == NO_NODE && mirror.first_option == NO_NODE && !disabled()) {
        mirror.first_option = option_element;
    } else {
        return;
    }
    const NodeId target = mirror.selectedcontent;
    // Misnested markup can put one inside the other; copying would then feed on itself.
    const auto is_inside = [&](NodeId inner, NodeId outer) {
        for (NodeId at = inner; at != NO_NODE && spend(WALK_STEP_COST); at = node(at).parent)
            if (at == outer) return true;
        return false;
    };
    if (is_inside(target, option_element) || is_inside(option_element, target) || too_complex_) return;
    // Measure first: nothing is copied from an option holding a select (selects
    // nested through MathML text integration points would otherwise double the
    // tree at every level), and the budget pays for the measuring too.
    std::size_t cost = 0;
    const bool copyable = each_to_copy(option_element, [&](NodeId at) {
        cost += copy_cost(at);
        return cost <= copy_budget_ && !is_html(at, select);
    });
    spend(cost);
    if (!copyable) return;
    while (node(target).first_child != NO_NODE) s_.remove(node(target).first_child);
    copy_children(option_element, target);
}

// Deep copy without recursion: each pending pair is (source, copy), a
// template's contents paired with its copy's.
void TreeBuilder::copy_children(NodeId from, NodeId to) {
    std::vector<std::pair<NodeId, NodeId>> pending{{from, to}};
    while (!pending.empty()) {
        const auto [source, copy] = pending.back();
        pending.pop_back();
        for (NodeId child = node(source).first_child; child != NO_NODE; child = node(child).next_sibling) {
            NodeId duplicate = NO_NODE;
            switch (node(child).type) {
                case NodeType::Element:
                    duplicate = clone_element(child);
                    pending.emplace_back(child, duplicate);
                    if (const NodeId content = s_.template_content(child); content != NO_NODE)
                        pending.emplace_back(content, s_.template_content(duplicate));
                    break;
                case NodeType::Comment: duplicate = s_.create_comment(std::string(s_.data_of(node(child)))); break;
                case NodeType::Text: duplicate = s_.create_text(std::string(s_.data_of(node(child)))); break;
                case NodeType::Document:
                case NodeType::DocumentType: continue;
            }
            s_.insert_before(copy, duplicate, NO_NODE);
        }
    }
}

void TreeBuilder::pop_until(Tag tag) {
    while (top_ != NO_NODE) {
        const bool found = is_html(current_node(), tag);
        pop();
        if (found) return;
    }
}

void TreeBuilder::pop_until_one_of(std::initializer_list<Tag> tags) {
    while (top_ != NO_NODE) {
        const bool found = is_html_of(current_node(), tags);
        pop();
        if (found) return;
    }
}

void TreeBuilder::pop_until_node(NodeId id) {
    while (top_ != NO_NODE) {
        const bool found = current_node() == id;
        pop();
        if (found) return;
    }
}

NodeId TreeBuilder::topmost_of(std::initializer_list<Tag> tags) {
    NodeId found = NO_NODE;
    for (Tag tag : tags) found = higher(found, topmost(tag));
    return found;
}

NodeId TreeBuilder::topmost_boundary(Scope scope) {
    switch (scope) {
        case Scope::Default: return default_scope_boundaries_.top(slots_);
        case Scope::ListItem: return higher(default_scope_boundaries_.top(slots_), topmost_of({ol, ul}));
        case Scope::Button: return higher(default_scope_boundaries_.top(slots_), topmost(button));
        case Scope::Table: return topmost_of({html, table, template_});
    }
    return NO_NODE;
}

// The walk from the current node stops at the first target (a match) or the
// first boundary of the scope (no match), whichever is higher; a target that
// is itself a boundary matches.
bool TreeBuilder::has_in_scope(std::initializer_list<Tag> tags, Scope scope) {
    const NodeId target = topmost_of(tags);
    return target != NO_NODE && at_or_above(target, topmost_boundary(scope));
}

bool TreeBuilder::has_node_in_scope(NodeId target, Scope scope) {
    return on_stack(target) && at_or_above(target, topmost_boundary(scope));
}

// ---------------------------------------------------------------------------
// The list of active formatting elements

// Elements have the same shape when they have the same tag name, namespace and
// attributes (names and values, in any order), as Noah's Ark compares them.
// Formatting elements are HTML elements with known names.
std::uint32_t TreeBuilder::shape_of(NodeId element) {
    const Node& n = node(element);
    const auto add_shape = [&]() {
        last_with_shape_.push_back(NO_ENTRY);
        return static_cast<std::uint32_t>(last_with_shape_.size() - 1);
    };
    if (n.c == 0) {
        std::uint32_t& bare = bare_shapes_[n.a];
        if (bare == NO_ENTRY) bare = add_shape();
        return bare;
    }
    shape_attributes_.clear();
    for (std::uint32_t k = 0; k < n.c; ++k) shape_attributes_.push_back(&s_.attributes[n.b + k]);
    std::sort(shape_attributes_.begin(), shape_attributes_.end(),
              [](const ElementAttribute* x, const ElementAttribute* y) { return x->name < y->name; });
    shape_key_.clear();
    const auto append_sized = [&](std::string_view text) {
        const auto size = static_cast<std::uint32_t>(text.size());
        shape_key_.append(reinterpret_cast<const char*>(&size), sizeof size);
        shape_key_.append(text);
    };
    append_sized(s_.name_of(n.a));
    for (const ElementAttribute* attribute : shape_attributes_) {
        append_sized(attribute->name);
        append_sized(attribute->value);
    }
    if (const auto found = shapes_.find(std::string_view(shape_key_)); found != shapes_.end()) return found->second;
    const std::uint32_t shape = add_shape();
    shapes_.emplace(shape_key_, shape);
    return shape;
}

std::uint32_t TreeBuilder::new_entry() {
    if (free_entries_ != NO_ENTRY) {
        const std::uint32_t entry = free_entries_;
        free_entries_ = entries_[entry].next;
        entries_[entry] = FormattingEntry{};
        return entry;
    }
    entries_.emplace_back();
    return static_cast<std::uint32_t>(entries_.size() - 1);
}

// Links the entry at the end of the list, and of its name's and shape's lists.
void TreeBuilder::append_entry(std::uint32_t entry) {
    FormattingEntry& e = entries_[entry];
    e.previous = last_entry_;
    e.next = NO_ENTRY;
    if (last_entry_ != NO_ENTRY) entries_[last_entry_].next = entry;
    else first_entry_ = entry;
    last_entry_ = entry;
    if (e.element == NO_NODE) return;
    std::uint32_t& last_name = last_with_name_[name_id(e.element)];
    e.previous_same_name = last_name;
    if (last_name != NO_ENTRY) entries_[last_name].next_same_name = entry;
    last_name = entry;
    if (e.shape != NO_ENTRY) link_shape(entry);
}

// Links the entry at the end of its shape's list.
void TreeBuilder::link_shape(std::uint32_t entry) {
    FormattingEntry& e = entries_[entry];
    std::uint32_t& last_shape = last_with_shape_[e.shape];
    e.previous_same_shape = last_shape;
    e.next_same_shape = NO_ENTRY;
    if (last_shape != NO_ENTRY) entries_[last_shape].next_same_shape = entry;
    last_shape = entry;
}

bool TreeBuilder::three_after_marker_named(NameId name) const {
    std::size_t seen = 0;
    for (std::uint32_t at = last_with_name_[name]; at != NO_ENTRY && entries_[at].markers == markers_ && seen < 3;
         at = entries_[at].previous_same_name)
        ++seen;
    return seen == 3;
}

// From now on the entries of this name have shapes: those in the list get
// theirs in list order, so each shape's list is in list order too. Each entry
// gets its shape once, so this costs no more than shaping every push would.
void TreeBuilder::give_shapes(NameId name) {
    shaped_names_[name] = true;
    std::uint32_t first = last_with_name_[name];
    while (first != NO_ENTRY && entries_[first].previous_same_name != NO_ENTRY)
        first = entries_[first].previous_same_name;
    for (std::uint32_t at = first; at != NO_ENTRY; at = entries_[at].next_same_name) {
        entries_[at].shape = shape_of(entries_[at].element);
        link_shape(at);
    }
}

void TreeBuilder::unlink_entry(std::uint32_t entry) {
    FormattingEntry& e = entries_[entry];
    if (e.previous != NO_ENTRY) entries_[e.previous].next = e.next;
    else first_entry_ = e.next;
    if (e.next != NO_ENTRY) entries_[e.next].previous = e.previous;
    else last_entry_ = e.previous;
}

// The adoption agency's bookmark: the entry moves right after anchor. The
// entry is its name's last (that is how the agency picked it) and stays so,
// because the stack and the list keep open formatting elements in the same
// order and anchor's element is above it; so the name and shape lists keep their order.
void TreeBuilder::move_entry_after(std::uint32_t entry, std::uint32_t anchor) {
    unlink_entry(entry);
    FormattingEntry& e = entries_[entry];
    e.previous = anchor;
    e.next = entries_[anchor].next;
    if (e.next != NO_ENTRY) entries_[e.next].previous = entry;
    else last_entry_ = entry;
    entries_[anchor].next = entry;
}

void TreeBuilder::push_marker() {
    const std::uint32_t entry = new_entry();
    entries_[entry].markers = markers_++;
    append_entry(entry);
}

void TreeBuilder::push_formatting(NodeId element) {
    const NameId name = name_id(element);
    if (!shaped_names_[name] && three_after_marker_named(name)) give_shapes(name);
    std::uint32_t shape = NO_ENTRY;
    if (shaped_names_[name]) {
        shape = shape_of(element);
        // Noah's Ark: at most three elements of one shape after the last marker;
        // they are the last ones of their shape's list.
        std::uint32_t earliest = NO_ENTRY;
        std::size_t equal = 0;
        for (std::uint32_t at = last_with_shape_[shape];
             at != NO_ENTRY && entries_[at].markers == markers_ && equal < 3; at = entries_[at].previous_same_shape) {
            ++equal;
            earliest = at;
        }
        if (equal == 3) remove_entry(earliest);
    }
    const std::uint32_t entry = new_entry();
    FormattingEntry& e = entries_[entry];
    e.element = element;
    e.shape = shape;
    e.markers = markers_;
    slots_.make(element).entry = entry;
    append_entry(entry);
}

void TreeBuilder::remove_entry(std::uint32_t entry) {
    unlink_entry(entry);
    FormattingEntry& e = entries_[entry];
    if (e.element == NO_NODE) {
        --markers_;
    } else {
        if (e.previous_same_name != NO_ENTRY) entries_[e.previous_same_name].next_same_name = e.next_same_name;
        if (e.next_same_name != NO_ENTRY) entries_[e.next_same_name].previous_same_name = e.previous_same_name;
        else last_with_name_[name_id(e.element)] = e.previous_same_name;
        if (e.shape != NO_ENTRY) {
            if (e.previous_same_shape != NO_ENTRY) entries_[e.previous_same_shape].next_same_shape = e.next_same_shape;
            if (e.next_same_shape != NO_ENTRY) entries_[e.next_same_shape].previous_same_shape = e.previous_same_shape;
            else last_with_shape_[e.shape] = e.previous_same_shape;
        }
        slots_.at(e.element).entry = NO_ENTRY;
        slots_.release_if_unused(e.element);
    }
    e.next = free_entries_;
    free_entries_ = entry;
}

void TreeBuilder::clear_formatting_to_last_marker() {
    while (last_entry_ != NO_ENTRY) {
        const bool marker = entries_[last_entry_].element == NO_NODE;
        remove_entry(last_entry_);
        if (marker) return;
    }
}

// The entry now stands for a copy of its element, which has the same shape.
void TreeBuilder::set_entry_element(std::uint32_t entry, NodeId element) {
    const NodeId old_element = entries_[entry].element;
    slots_.at(old_element).entry = NO_ENTRY;
    slots_.release_if_unused(old_element);
    entries_[entry].element = element;
    slots_.make(element).entry = entry;
}

NodeId TreeBuilder::formatting_after_marker(NameId name) const {
    if (name >= KNOWN) return NO_NODE;  // only formatting elements are in the list
    const std::uint32_t entry = last_with_name_[name];
    if (entry == NO_ENTRY || entries_[entry].markers != markers_) return NO_NODE;
    return entries_[entry].element;
}

void TreeBuilder::reconstruct_active_formatting_elements() {
    if (last_entry_ == NO_ENTRY) return;
    const NodeId last = entries_[last_entry_].element;
    if (last == NO_NODE || on_stack(last)) return;
    // Rewind to the entry after the last marker or open element, then advance.
    std::uint32_t entry = last_entry_;
    while (entries_[entry].previous != NO_ENTRY) {
        const NodeId previous = entries_[entries_[entry].previous].element;
        if (previous == NO_NODE || on_stack(previous)) break;
        entry = entries_[entry].previous;
    }
    for (; entry != NO_ENTRY; entry = entries_[entry].next) {
        const NodeId element = entries_[entry].element;
        if (!spend(copy_cost(element))) return;
        const NodeId clone = clone_element(element);
        insert_at(appropriate_place(), clone);
        push(clone);
        set_entry_element(entry, clone);
    }
}

// ---------------------------------------------------------------------------
// Storage

constexpr std::size_t SLACK = 64;

// The node and attribute tables grow straight to what the rest of the page
// will likely need, judged by what it needed per byte so far: grown by
// doubling, the tables of a page of millions of elements would be copied again
// and again, which costs more than building them.
void TreeBuilder::reserve_ahead() {
    if (s_.nodes.capacity() - s_.nodes.size() >= SLACK && s_.attributes.capacity() - s_.attributes.size() >= SLACK)
        return;
    const std::size_t read = std::max<std::size_t>(tokenizer_->position(), 1);
    const std::size_t total = tokenizer_->length();
    const auto ahead = [&](auto& table) {
        if (table.capacity() - table.size() >= SLACK) return;
        const std::size_t expected = table.size() * total / read;
        table.reserve(std::max(table.capacity() * 3 / 2, expected + expected / 8) + SLACK);
    };
    ahead(s_.nodes);
    ahead(s_.attributes);
    ahead(s_.attribute_namespaces);
    slots_.reserve_nodes(s_.nodes.capacity());
}

// ---------------------------------------------------------------------------
// The copy budget

bool TreeBuilder::spend(std::size_t cost) {
    if (cost > copy_budget_) {
        copy_budget_ = 0;
        too_complex_ = true;
        return false;
    }
    copy_budget_ -= cost;
    return true;
}

// What a copy of the node adds to the tree, in bytes: a node with what the
// builder keeps for it while it is open, and its attributes or text.
std::size_t TreeBuilder::copy_cost(NodeId id) const {
    // The budget's prices stay as they were set, whatever the records weigh
    // now, so that the same pages are too complex.
    constexpr std::size_t NODE_COST = 48;
    constexpr std::size_t ATTRIBUTE_COST = 64;
    const Node& n = node(id);
    std::size_t cost = NODE_COST;
    if (n.type == NodeType::Text || n.type == NodeType::Comment) return cost + n.b;
    if (n.type != NodeType::Element) return cost;
    // A template's copy comes with the root of its contents.
    if (n.ns == Namespace::Html && n.a == tag_id(template_)) cost += NODE_COST;
    for (std::uint32_t k = 0; k < n.c; ++k) {
        const ElementAttribute& attribute = s_.attributes[n.b + k];
        cost += ATTRIBUTE_COST + attribute.name.size() + attribute.value.size();
    }
    return cost;
}

// ---------------------------------------------------------------------------
// Creating and inserting nodes

TreeBuilder::Location TreeBuilder::appropriate_place(NodeId override_target) {
    const NodeId target = override_target != NO_NODE ? override_target : current_node();
    Location location{target, NO_NODE};
    if (foster_parenting_ && is_html_of(target, {table, tbody, tfoot, thead, tr})) {
        // Whichever of the last template and the last table is higher up wins.
        const NodeId last_template = topmost(template_);
        const NodeId last_table = topmost(table);
        if (last_template != NO_NODE && !at_or_above(last_table, last_template))
            return {s_.template_content(last_template), NO_NODE};
        if (last_table == NO_NODE) {
            location = {bottom_, NO_NODE};
        } else if (node(last_table).parent != NO_NODE) {
            return {node(last_table).parent, last_table};
        } else {
            location = {below(last_table), NO_NODE};
        }
    }
    if (is_html(location.parent, template_)) return {s_.template_content(location.parent), NO_NODE};
    return location;
}

NodeId TreeBuilder::create_element(const Tok& tok, Namespace ns) {
    NameId id = tok.id;
    if (ns == Namespace::Svg) {
        const std::string_view name = adjusted(SVG_TAG_NAMES, tok.name);
        if (name != tok.name) id = s_.intern(name);
    }
    const bool is_template = ns == Namespace::Html && id == tag_id(template_);
    const NodeId element = is_template ? s_.create_template(id) : s_.create_element(id, ns);
    for (const Attribute& attr : tok.attributes) {
        std::string_view name = attr.name;
        AttributeNamespace attribute_ns = AttributeNamespace::None;
        if (ns == Namespace::Svg) name = adjusted(SVG_ATTRIBUTE_NAMES, name);
        if (ns == Namespace::MathMl && name == "definitionurl") name = "definitionURL";
        if (ns != Namespace::Html) {
            for (const ForeignAttribute& foreign : FOREIGN_ATTRIBUTES)
                if (foreign.name == name) attribute_ns = foreign.ns;
        }
        s_.add_attribute(element, name, attr.value, attribute_ns);
    }
    if (ns == Namespace::MathMl && id == tag_id(annotation_xml) && has_html_encoding(element))
        html_annotations_.insert(element);
    return element;
}

// A template's copy is a template too, with contents of its own (empty:
// copying children copies the contents into them).
NodeId TreeBuilder::clone_element(NodeId element) {
    const Node source = node(element);
    const bool is_template = source.ns == Namespace::Html && source.a == tag_id(template_);
    const NodeId clone = is_template ? s_.create_template(source.a) : s_.create_element(source.a, source.ns);
    for (std::uint32_t k = 0; k < source.c; ++k)
        s_.add_attribute(clone, s_.attributes[source.b + k], s_.attribute_namespaces[source.b + k]);
    if (html_annotations_.contains(element)) html_annotations_.insert(clone);
    return clone;
}

NodeId TreeBuilder::insert_foreign_element(const Tok& tok, Namespace ns) {
    const Location location = appropriate_place();
    const NodeId element = create_element(tok, ns);
    insert_at(location, element);
    push(element);
    if (ns == Namespace::Html && tok.id >= KNOWN && tok.name == "selectedcontent") note_selectedcontent(element);
    return element;
}

void TreeBuilder::insert_characters(std::string_view data) {
    if (data.empty()) return;
    const Location location = appropriate_place();
    if (location.parent == 0) return;  // the Document node takes no text
    s_.insert_text(location.parent, location.before, data);
}

void TreeBuilder::insert_comment(std::string_view data, NodeId parent) {
    const NodeId comment = s_.create_comment(data);
    if (parent != NO_NODE) {
        s_.insert_before(parent, comment, NO_NODE);
        return;
    }
    insert_at(appropriate_place(), comment);
}

void TreeBuilder::generic_raw_text(const Tok& tok, SinkAnswer answer) {
    insert_html_element(tok);
    answer_ = answer;
    original_mode_ = mode_;
    mode_ = Mode::Text;
}

// A repeated html or body start tag adds the attributes the element lacks. The
// names it has are kept in a set, so that many such tags with many attributes
// are not compared with each other.
void TreeBuilder::merge_attributes(NodeId element, std::span<const Attribute> attributes) {
    if (attributes.empty()) return;
    auto [names, added] = merged_names_.try_emplace(element);
    if (added)
        for (const ElementAttribute& attr : std::span(s_.attributes.data() + node(element).b, node(element).c))
            names->second.emplace(attr.name);
    for (const Attribute& attr : attributes)
        if (names->second.insert(attr.name).second) s_.add_attribute(element, attr.name, attr.value);
}

// ---------------------------------------------------------------------------
// Shared steps

void TreeBuilder::generate_implied_end_tags(NameId except) {
    while (top_ != NO_NODE) {
        const NodeId current = current_node();
        if (!is_html_of(current, {dd, dt, li, optgroup, option, p, rb, rp, rt, rtc})) return;
        if (name_id(current) == except) return;
        pop();
    }
}

void TreeBuilder::generate_all_implied_end_tags_thoroughly() {
    while (top_ != NO_NODE && is_html_of(current_node(), {caption, colgroup, dd, dt, li, optgroup, option, p, rb,
                                                          rp, rt, rtc, tbody, td, tfoot, th, thead, tr}))
        pop();
}

void TreeBuilder::close_p_element() {
    generate_implied_end_tags(tag_id(p));
    pop_until(p);
}

void TreeBuilder::clear_stack_back_to(std::initializer_list<Tag> tags) {
    while (top_ != NO_NODE && !is_html_of(current_node(), tags)) pop();
}

void TreeBuilder::reset_insertion_mode() {
    // The walk from the current node passes over every element that decides
    // nothing, so it comes down to the topmost element that decides.
    if (top_ == NO_NODE) {
        mode_ = Mode::InBody;
        return;
    }
    NodeId at = topmost_of({td, th, tr, tbody, thead, tfoot, caption, colgroup, table, template_, head, body,
                            frameset, html});
    const bool last = at == NO_NODE || at == bottom_;
    if (last) at = context_ != NO_NODE ? context_ : bottom_;
    if (is_html_of(at, {td, th}) && !last) {
        mode_ = Mode::InCell;
    } else if (is_html(at, tr)) {
        mode_ = Mode::InRow;
    } else if (is_html_of(at, {tbody, thead, tfoot})) {
        mode_ = Mode::InTableBody;
    } else if (is_html(at, caption)) {
        mode_ = Mode::InCaption;
    } else if (is_html(at, colgroup)) {
        mode_ = Mode::InColumnGroup;
    } else if (is_html(at, table)) {
        mode_ = Mode::InTable;
    } else if (is_html(at, template_)) {
        mode_ = template_modes_.empty() ? Mode::InBody : template_modes_.back();
    } else if (is_html(at, head) && !last) {
        mode_ = Mode::InHead;
    } else if (is_html(at, body)) {
        mode_ = Mode::InBody;
    } else if (is_html(at, frameset)) {
        mode_ = Mode::InFrameset;
    } else if (is_html(at, html)) {
        mode_ = head_element_ == NO_NODE ? Mode::BeforeHead : Mode::AfterHead;
    } else {
        mode_ = Mode::InBody;
    }
}

void TreeBuilder::close_the_cell() {
    generate_implied_end_tags();
    pop_until_one_of({td, th});
    clear_formatting_to_last_marker();
    mode_ = Mode::InRow;
}

// The adoption agency algorithm; false when the caller should act as for
// "any other end tag". Its walks are paid for: the one up to the furthest
// block passes only elements that the inner loop then removes from the stack,
// but for at most three it copies, or that are popped when there is no
// furthest block; moving the furthest block's children leaves it one child.
bool TreeBuilder::adoption_agency(const Tok& tok) {
    const NodeId subject = tok.id;
    const NodeId current = current_node();
    if (node(current).ns == Namespace::Html && name_id(current) == subject && entry_of(current) == NO_ENTRY) {
        pop();
        return true;
    }
    for (int outer = 0; outer < 8; ++outer) {
        const NodeId formatting_element = formatting_after_marker(subject);
        if (formatting_element == NO_NODE) return false;
        const std::uint32_t formatting_entry = entry_of(formatting_element);
        if (!on_stack(formatting_element)) {
            remove_entry(formatting_entry);
            return true;
        }
        if (!has_node_in_scope(formatting_element, Scope::Default)) return true;
        NodeId furthest_block = above(formatting_element);
        while (furthest_block != NO_NODE && !is_special(furthest_block)) furthest_block = above(furthest_block);
        if (furthest_block == NO_NODE) {
            pop_until_node(formatting_element);
            remove_entry(formatting_entry);
            return true;
        }
        const NodeId common_ancestor = below(formatting_element);
        std::uint32_t bookmark = NO_ENTRY;  // none: the formatting element's own place
        NodeId last = furthest_block;
        NodeId next = below(furthest_block);
        for (int inner = 1;; ++inner) {
            NodeId at = next;
            if (at == formatting_element) break;
            next = below(at);
            std::uint32_t entry = entry_of(at);
            if (inner > 3 && entry != NO_ENTRY) {
                remove_entry(entry);
                entry = NO_ENTRY;
            }
            if (entry == NO_ENTRY) {
                remove_from_stack(at);
                continue;
            }
            if (!spend(copy_cost(at))) return true;
            const NodeId clone = clone_element(at);
            set_entry_element(entry, clone);
            replace_on_stack(at, clone);
            at = clone;
            if (last == furthest_block) bookmark = entry;
            s_.remove(last);
            s_.insert_before(at, last, NO_NODE);
            last = at;
        }
        s_.remove(last);
        insert_at(appropriate_place(common_ancestor), last);
        if (!spend(copy_cost(formatting_element))) return true;
        const NodeId replacement = clone_element(formatting_element);
        while (node(furthest_block).first_child != NO_NODE) {
            const NodeId child = node(furthest_block).first_child;
            s_.remove(child);
            s_.insert_before(replacement, child, NO_NODE);
        }
        s_.insert_before(furthest_block, replacement, NO_NODE);
        set_entry_element(formatting_entry, replacement);
        if (bookmark != NO_ENTRY) move_entry_after(formatting_entry, bookmark);
        remove_from_stack(formatting_element);
        insert_above(furthest_block, replacement);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Dispatch

SinkAnswer TreeBuilder::process_token(Tokenizer& tokenizer, const Token& token) {
    if (token.type == TokenType::ParseError || too_complex_) return SinkAnswer::Continue;
    tokenizer_ = &tokenizer;
    answer_ = SinkAnswer::Continue;
    reserve_ahead();
    Tok tok;
    tok.type = token.type;
    switch (token.type) {
        case TokenType::StartTag:
        case TokenType::EndTag:
            tok.name = token.tag->name;
            tok.id = s_.intern(tok.name);
            tok.attributes = token.tag->attributes;
            tok.self_closing = token.tag->self_closing;
            break;
        case TokenType::Doctype: tok.doctype = token.doctype; break;
        case TokenType::Comment:
        case TokenType::Characters: tok.text = token.text; break;
        case TokenType::NullCharacter: tok.text = std::string_view("\0", 1); break;
        case TokenType::EndOfInput:
        case TokenType::ParseError: break;
    }
    if (skip_next_newline_) {
        skip_next_newline_ = false;
        if (tok.type == TokenType::Characters && !tok.text.empty() && tok.text.front() == '\n') {
            tok.text.remove_prefix(1);
            if (tok.text.empty()) return SinkAnswer::Continue;
        }
    }
    dispatch(tok);
    while (reprocess_pending_ && !too_complex_) {
        reprocess_pending_ = false;
        const Tok again = reprocessed_;
        process(mode_, again);
    }
    if (tok.type == TokenType::EndOfInput) {
        // Stopping parsing pops every open element.
        while (top_ != NO_NODE && !too_complex_) pop();
        return SinkAnswer::Continue;
    }
    const NodeId adjusted = adjusted_current_node();
    const bool allow = adjusted != NO_NODE && node(adjusted).ns != Namespace::Html;
    if (allow != allow_cdata_) {
        allow_cdata_ = allow;
        tokenizer.set_allow_cdata(allow);
    }
    return answer_;
}

bool TreeBuilder::use_html_rules(const Tok& tok) const {
    const NodeId adjusted = adjusted_current_node();
    if (adjusted == NO_NODE || node(adjusted).ns == Namespace::Html) return true;
    const bool start = tok.type == TokenType::StartTag;
    const bool chars = tok.type == TokenType::Characters || tok.type == TokenType::NullCharacter;
    if (is_mathml_text_integration_point(adjusted)) {
        if (start && tok.id != tag_id(mglyph) && tok.id != tag_id(malignmark)) return true;
        if (chars) return true;
    }
    if (node(adjusted).ns == Namespace::MathMl && name_id(adjusted) == tag_id(annotation_xml) && start &&
        tok.id == tag_id(svg))
        return true;
    if (is_html_integration_point(adjusted) && (start || chars)) return true;
    return tok.type == TokenType::EndOfInput;
}

void TreeBuilder::dispatch(const Tok& tok) {
    if (use_html_rules(tok)) process(mode_, tok);
    else foreign_content(tok);
}

void TreeBuilder::process(Mode mode, const Tok& tok) {
    switch (mode) {
        case Mode::Initial: return initial(tok);
        case Mode::BeforeHtml: return before_html(tok);
        case Mode::BeforeHead: return before_head(tok);
        case Mode::InHead: return in_head(tok);
        case Mode::InHeadNoscript: return in_head_noscript(tok);
        case Mode::AfterHead: return after_head(tok);
        case Mode::InBody: return in_body(tok);
        case Mode::Text: return text(tok);
        case Mode::InTable: return in_table(tok);
        case Mode::InTableText: return in_table_text(tok);
        case Mode::InCaption: return in_caption(tok);
        case Mode::InColumnGroup: return in_column_group(tok);
        case Mode::InTableBody: return in_table_body(tok);
        case Mode::InRow: return in_row(tok);
        case Mode::InCell: return in_cell(tok);
        case Mode::InTemplate: return in_template(tok);
        case Mode::AfterBody: return after_body(tok);
        case Mode::InFrameset: return in_frameset(tok);
        case Mode::AfterFrameset: return after_frameset(tok);
        case Mode::AfterAfterBody: return after_after_body(tok);
        case Mode::AfterAfterFrameset: return after_after_frameset(tok);
    }
}

// ---------------------------------------------------------------------------
// The "initial" insertion mode

void TreeBuilder::initial(const Tok& tok) {
    if (tok.type == TokenType::Characters) {
        const std::string_view rest = tok.text.substr(leading_whitespace(tok.text).size());
        if (rest.empty()) return;
        s_.quirks = QuirksMode::Quirks;
        mode_ = Mode::BeforeHtml;
        return reprocess(characters(rest));
    }
    if (tok.type == TokenType::Comment) return insert_comment(tok.text, 0);
    if (tok.type == TokenType::Doctype) {
        const DoctypeToken& doctype = *tok.doctype;
        const NodeId id = s_.create_doctype(doctype.name.value_or(""), doctype.public_identifier.value_or(""),
                                            doctype.system_identifier.value_or(""));
        s_.insert_before(0, id, NO_NODE);
        s_.quirks = quirks_from_doctype(doctype);
        mode_ = Mode::BeforeHtml;
        return;
    }
    s_.quirks = QuirksMode::Quirks;
    mode_ = Mode::BeforeHtml;
    reprocess(tok);
}

// The "before html" insertion mode

void TreeBuilder::before_html(const Tok& tok) {
    if (tok.type == TokenType::Doctype) return;
    if (tok.type == TokenType::Comment) return insert_comment(tok.text, 0);
    if (tok.type == TokenType::Characters) {
        const std::string_view rest = tok.text.substr(leading_whitespace(tok.text).size());
        if (rest.empty()) return;
        if (rest.size() != tok.text.size()) return before_html(characters(rest));
    }
    if (tok.is_start(html)) {
        const NodeId element = create_element(tok, Namespace::Html);
        s_.insert_before(0, element, NO_NODE);
        push(element);
        mode_ = Mode::BeforeHead;
        return;
    }
    if (tok.type == TokenType::EndTag && !tok.one_of({head, body, html, br})) return;
    const NodeId element = create_element(synthetic_start(s_, html), Namespace::Html);
    s_.insert_before(0, element, NO_NODE);
    push(element);
    mode_ = Mode::BeforeHead;
    reprocess(tok);
}

// The "before head" insertion mode

void TreeBuilder::before_head(const Tok& tok) {
    if (tok.type == TokenType::Characters) {
        const std::string_view rest = tok.text.substr(leading_whitespace(tok.text).size());
        if (rest.empty()) return;
        if (rest.size() != tok.text.size()) return before_head(characters(rest));
    }
    if (tok.type == TokenType::Comment) return insert_comment(tok.text);
    if (tok.type == TokenType::Doctype) return;
    if (tok.is_start(html)) return in_body(tok);
    if (tok.is_start(head)) {
        head_element_ = insert_html_element(tok);
        mode_ = Mode::InHead;
        return;
    }
    if (tok.type == TokenType::EndTag && !tok.one_of({head, body, html, br})) return;
    head_element_ = insert_html_element(head);
    mode_ = Mode::InHead;
    reprocess(tok);
}

// The "in head" insertion mode

void TreeBuilder::in_head(const Tok& tok) {
    if (tok.type == TokenType::Characters) {
        const std::string_view space = leading_whitespace(tok.text);
        if (!space.empty()) {
            insert_characters(space);
            if (space.size() == tok.text.size()) return;
            return in_head(characters(tok.text.substr(space.size())));
        }
    }
    if (tok.type == TokenType::Comment) return insert_comment(tok.text);
    if (tok.type == TokenType::Doctype) return;
    if (tok.is_start(html)) return in_body(tok);
    if (tok.is_start_of({base, basefont, bgsound, link, meta})) {
        insert_html_element(tok);
        pop();
        return acknowledge_self_closing();
    }
    if (tok.is_start(title)) return generic_raw_text(tok, SinkAnswer::SwitchToRcdata);
    // Scripting is enabled, so noscript content is raw text.
    if (tok.is_start_of({noscript, noframes, style})) return generic_raw_text(tok, SinkAnswer::SwitchToRawtext);
    if (tok.is_start(script)) {
        insert_html_element(tok);
        tokenizer_->set_state(State::ScriptData);
        tokenizer_->set_last_start_tag("script");
        original_mode_ = mode_;
        mode_ = Mode::Text;
        return;
    }
    if (tok.is_end(head)) {
        pop();
        mode_ = Mode::AfterHead;
        return;
    }
    if (tok.is_start(template_)) {
        insert_html_element(tok);
        push_marker();
        frameset_ok_ = false;
        mode_ = Mode::InTemplate;
        template_modes_.push_back(Mode::InTemplate);
        return;
    }
    if (tok.is_end(template_)) {
        if (!template_open()) return;
        generate_all_implied_end_tags_thoroughly();
        pop_until(template_);
        clear_formatting_to_last_marker();
        template_modes_.pop_back();
        reset_insertion_mode();
        return;
    }
    if (tok.is_start(head)) return;
    if (tok.type == TokenType::EndTag && !tok.one_of({body, html, br})) return;
    pop();
    mode_ = Mode::AfterHead;
    reprocess(tok);
}

// The "in head noscript" insertion mode (only reached with scripting disabled)

void TreeBuilder::in_head_noscript(const Tok& tok) {
    if (tok.type == TokenType::Doctype) return;
    if (tok.is_start(html)) return in_body(tok);
    if (tok.is_end(noscript)) {
        pop();
        mode_ = Mode::InHead;
        return;
    }
    if (tok.type == TokenType::Characters) {
        const std::string_view space = leading_whitespace(tok.text);
        if (!space.empty()) {
            in_head(characters(space));
            if (space.size() == tok.text.size()) return;
            return in_head_noscript(characters(tok.text.substr(space.size())));
        }
    }
    if (tok.type == TokenType::Comment || tok.is_start_of({basefont, bgsound, link, meta, noframes, style}))
        return in_head(tok);
    if (tok.is_start_of({head, noscript})) return;
    if (tok.type == TokenType::EndTag && !tok.is_end(br)) return;
    pop();
    mode_ = Mode::InHead;
    reprocess(tok);
}

// The "after head" insertion mode

void TreeBuilder::after_head(const Tok& tok) {
    if (tok.type == TokenType::Characters) {
        const std::string_view space = leading_whitespace(tok.text);
        if (!space.empty()) {
            insert_characters(space);
            if (space.size() == tok.text.size()) return;
            return after_head(characters(tok.text.substr(space.size())));
        }
    }
    if (tok.type == TokenType::Comment) return insert_comment(tok.text);
    if (tok.type == TokenType::Doctype) return;
    if (tok.is_start(html)) return in_body(tok);
    if (tok.is_start(body)) {
        insert_html_element(tok);
        frameset_ok_ = false;
        mode_ = Mode::InBody;
        return;
    }
    if (tok.is_start(frameset)) {
        insert_html_element(tok);
        mode_ = Mode::InFrameset;
        return;
    }
    if (tok.is_start_of({base, basefont, bgsound, link, meta, noframes, script, style, template_, title})) {
        push(head_element_);
        in_head(tok);
        remove_from_stack(head_element_);
        return;
    }
    if (tok.is_end(template_)) return in_head(tok);
    if (tok.is_start(head)) return;
    if (tok.type == TokenType::EndTag && !tok.one_of({body, html, br})) return;
    insert_html_element(body);
    mode_ = Mode::InBody;
    reprocess(tok);
}

// The "in body" insertion mode

void TreeBuilder::in_body(const Tok& tok) {
    switch (tok.type) {
        case TokenType::NullCharacter: return;
        case TokenType::Characters: {
            std::string without_nulls;
            std::string_view data = tok.text;
            if (data.find('\0') != std::string_view::npos) {
                // Only a CDATA section's text can hold U+0000 here; the body ignores it.
                for (char c : data)
                    if (c != '\0') without_nulls.push_back(c);
                data = without_nulls;
            }
            // A run can come here empty (the space before other text after the
            // body or frameset): no character, so nothing is reopened.
            if (data.empty()) return;
            reconstruct_active_formatting_elements();
            insert_characters(data);
            if (!all_whitespace(data)) frameset_ok_ = false;
            return;
        }
        case TokenType::Comment: return insert_comment(tok.text);
        case TokenType::Doctype: return;
        case TokenType::StartTag: return in_body_start_tag(tok);
        case TokenType::EndTag: return in_body_end_tag(tok);
        case TokenType::EndOfInput:
            if (!template_modes_.empty()) return in_template(tok);
            return;  // stop parsing
        case TokenType::ParseError: return;
    }
}

void TreeBuilder::in_body_start_tag(const Tok& tok) {
    if (tok.id >= KNOWN) {
        // No rule names it: straight to "any other start tag".
        reconstruct_active_formatting_elements();
        insert_html_element(tok);
        return;
    }
    if (tok.is_start(html)) {
        if (template_open()) return;
        merge_attributes(bottom_, tok.attributes);
        return;
    }
    if (tok.one_of({base, basefont, bgsound, link, meta, noframes, script, style, template_, title}))
        return in_head(tok);
    if (tok.is_start(body)) {
        if (depth_ == 1 || !is_html(above(bottom_), body) || template_open()) return;
        frameset_ok_ = false;
        merge_attributes(above(bottom_), tok.attributes);
        return;
    }
    if (tok.is_start(frameset)) {
        if (depth_ == 1 || !is_html(above(bottom_), body)) return;
        if (!frameset_ok_) return;
        s_.remove(above(bottom_));
        while (depth_ > 1) pop();
        insert_html_element(tok);
        mode_ = Mode::InFrameset;
        return;
    }
    if (tok.one_of({address, article, aside, blockquote, center, details, dialog, dir, div, dl, fieldset,
                    figcaption, figure, footer, header, hgroup, main, menu, nav, ol, p, search, section,
                    summary, ul})) {
        close_p_if_in_button_scope();
        insert_html_element(tok);
        return;
    }
    if (tok.one_of({h1, h2, h3, h4, h5, h6})) {
        close_p_if_in_button_scope();
        if (is_html_of(current_node(), {h1, h2, h3, h4, h5, h6})) pop();
        insert_html_element(tok);
        return;
    }
    if (tok.one_of({pre, listing})) {
        close_p_if_in_button_scope();
        insert_html_element(tok);
        skip_next_newline_ = true;
        frameset_ok_ = false;
        return;
    }
    if (tok.is_start(form)) {
        if (form_element_ != NO_NODE && !template_open()) return;
        close_p_if_in_button_scope();
        const NodeId element = insert_html_element(tok);
        if (!template_open()) form_element_ = element;
        return;
    }
    if (tok.is_start(li) || tok.is_start(dd) || tok.is_start(dt)) {
        frameset_ok_ = false;
        // The walk from the current node stops at the first element to close,
        // or at the first special element other than address, div and p.
        const NodeId target = tok.is_start(li) ? topmost(li) : topmost_of({dd, dt});
        if (at_or_above(target, list_item_stops_.top(slots_))) {
            generate_implied_end_tags(name_id(target));
            pop_until_node(target);
        }
        close_p_if_in_button_scope();
        insert_html_element(tok);
        return;
    }
    if (tok.is_start(plaintext)) {
        close_p_if_in_button_scope();
        insert_html_element(tok);
        tokenizer_->set_state(State::Plaintext);
        return;
    }
    if (tok.is_start(button)) {
        if (has_in_scope(button, Scope::Default)) {
            generate_implied_end_tags();
            pop_until(button);
        }
        reconstruct_active_formatting_elements();
        insert_html_element(tok);
        frameset_ok_ = false;
        return;
    }
    if (tok.is_start(a)) {
        const NodeId previous = formatting_after_marker(tag_id(a));
        if (previous != NO_NODE) {
            Tok end = tok;
            end.type = TokenType::EndTag;
            if (!adoption_agency(end)) in_body_any_other_end_tag(end);
            if (entry_of(previous) != NO_ENTRY) remove_entry(entry_of(previous));
            remove_from_stack(previous);
        }
        reconstruct_active_formatting_elements();
        push_formatting(insert_html_element(tok));
        return;
    }
    if (tok.one_of({b, big, code, em, font, i, s, small, strike, strong, tt, u})) {
        reconstruct_active_formatting_elements();
        push_formatting(insert_html_element(tok));
        return;
    }
    if (tok.is_start(nobr)) {
        reconstruct_active_formatting_elements();
        if (has_in_scope(nobr, Scope::Default)) {
            Tok end = tok;
            end.type = TokenType::EndTag;
            if (!adoption_agency(end)) in_body_any_other_end_tag(end);
            reconstruct_active_formatting_elements();
        }
        push_formatting(insert_html_element(tok));
        return;
    }
    if (tok.one_of({applet, marquee, object})) {
        reconstruct_active_formatting_elements();
        insert_html_element(tok);
        push_marker();
        frameset_ok_ = false;
        return;
    }
    if (tok.is_start(table)) {
        if (s_.quirks != QuirksMode::Quirks) close_p_if_in_button_scope();
        insert_html_element(tok);
        frameset_ok_ = false;
        mode_ = Mode::InTable;
        return;
    }
    if (tok.one_of({area, br, embed, img, keygen, wbr})) {
        reconstruct_active_formatting_elements();
        insert_html_element(tok);
        pop();
        acknowledge_self_closing();
        frameset_ok_ = false;
        return;
    }
    if (tok.is_start(input)) {
        if (context_ != NO_NODE && is_html(context_, select)) return;
        if (has_in_scope(select, Scope::Default)) pop_until(select);
        reconstruct_active_formatting_elements();
        insert_html_element(tok);
        pop();
        acknowledge_self_closing();
        const Attribute* type = tok.attribute("type");
        if (!type || !equals_ignoring_ascii_case(type->value, "hidden")) frameset_ok_ = false;
        return;
    }
    if (tok.one_of({param, source, track})) {
        insert_html_element(tok);
        pop();
        return acknowledge_self_closing();
    }
    if (tok.is_start(hr)) {
        close_p_if_in_button_scope();
        if (has_in_scope(select, Scope::Default)) generate_implied_end_tags();
        insert_html_element(tok);
        pop();
        acknowledge_self_closing();
        frameset_ok_ = false;
        return;
    }
    if (tok.is_start(image)) {
        Tok img_tok = tok;
        img_tok.id = tag_id(img);
        img_tok.name = "img";
        return reprocess(img_tok);
    }
    if (tok.is_start(textarea)) {
        insert_html_element(tok);
        skip_next_newline_ = true;
        answer_ = SinkAnswer::SwitchToRcdata;
        original_mode_ = mode_;
        frameset_ok_ = false;
        mode_ = Mode::Text;
        return;
    }
    if (tok.is_start(xmp)) {
        close_p_if_in_button_scope();
        reconstruct_active_formatting_elements();
        frameset_ok_ = false;
        return generic_raw_text(tok, SinkAnswer::SwitchToRawtext);
    }
    if (tok.is_start(iframe)) {
        frameset_ok_ = false;
        return generic_raw_text(tok, SinkAnswer::SwitchToRawtext);
    }
    // Scripting is enabled, so noscript content is raw text.
    if (tok.one_of({noembed, noscript})) return generic_raw_text(tok, SinkAnswer::SwitchToRawtext);
    if (tok.is_start(select)) {
        if (context_ != NO_NODE && is_html(context_, select)) return;
        if (has_in_scope(select, Scope::Default)) {
            pop_until(select);
            return;
        }
        reconstruct_active_formatting_elements();
        insert_html_element(tok);
        frameset_ok_ = false;
        return;
    }
    if (tok.is_start(option)) {
        if (has_in_scope(select, Scope::Default)) {
            generate_implied_end_tags(tag_id(optgroup));
        } else if (is_html(current_node(), option)) {
            pop();
        }
        reconstruct_active_formatting_elements();
        insert_html_element(tok);
        return;
    }
    if (tok.is_start(optgroup)) {
        if (has_in_scope(select, Scope::Default)) {
            generate_implied_end_tags();
        } else if (is_html(current_node(), option)) {
            pop();
        }
        reconstruct_active_formatting_elements();
        insert_html_element(tok);
        return;
    }
    if (tok.one_of({rb, rtc})) {
        if (has_in_scope(ruby, Scope::Default)) generate_implied_end_tags();
        insert_html_element(tok);
        return;
    }
    if (tok.one_of({rp, rt})) {
        if (has_in_scope(ruby, Scope::Default)) generate_implied_end_tags(tag_id(rtc));
        insert_html_element(tok);
        return;
    }
    if (tok.is_start(math) || tok.is_start(svg)) {
        reconstruct_active_formatting_elements();
        insert_foreign_element(tok, tok.is_start(math) ? Namespace::MathMl : Namespace::Svg);
        if (tok.self_closing) {
            pop();
            acknowledge_self_closing();
        }
        return;
    }
    if (tok.one_of({caption, col, colgroup, frame, head, tbody, td, tfoot, th, thead, tr})) return;
    reconstruct_active_formatting_elements();
    insert_html_element(tok);
}

void TreeBuilder::in_body_end_tag(const Tok& tok) {
    if (tok.is_end(template_)) return in_head(tok);
    if (tok.is_end(body) || tok.is_end(html)) {
        if (!has_in_scope(body, Scope::Default)) return;
        mode_ = Mode::AfterBody;
        if (tok.is_end(html)) reprocess(tok);
        return;
    }
    if (tok.one_of({address, article, aside, blockquote, button, center, details, dialog, dir, div, dl,
                    fieldset, figcaption, figure, footer, header, hgroup, listing, main, menu, nav, ol, pre,
                    search, section, select, summary, ul})) {
        if (!has_in_scope(static_cast<Tag>(tok.id), Scope::Default)) return;
        generate_implied_end_tags();
        pop_until(static_cast<Tag>(tok.id));
        return;
    }
    if (tok.is_end(form)) {
        if (!template_open()) {
            const NodeId element = form_element_;
            form_element_ = NO_NODE;
            if (element == NO_NODE || !has_node_in_scope(element, Scope::Default)) return;
            generate_implied_end_tags();
            remove_from_stack(element);
            return;
        }
        if (!has_in_scope(form, Scope::Default)) return;
        generate_implied_end_tags();
        pop_until(form);
        return;
    }
    if (tok.is_end(p)) {
        if (!has_in_scope(p, Scope::Button)) insert_html_element(p);
        close_p_element();
        return;
    }
    if (tok.is_end(li)) {
        if (!has_in_scope(li, Scope::ListItem)) return;
        generate_implied_end_tags(tag_id(li));
        pop_until(li);
        return;
    }
    if (tok.one_of({dd, dt})) {
        if (!has_in_scope(static_cast<Tag>(tok.id), Scope::Default)) return;
        generate_implied_end_tags(tok.id);
        pop_until(static_cast<Tag>(tok.id));
        return;
    }
    if (tok.one_of({h1, h2, h3, h4, h5, h6})) {
        if (!has_in_scope({h1, h2, h3, h4, h5, h6}, Scope::Default)) return;
        generate_implied_end_tags();
        pop_until_one_of({h1, h2, h3, h4, h5, h6});
        return;
    }
    if (tok.one_of({a, b, big, code, em, font, i, nobr, s, small, strike, strong, tt, u})) {
        if (!adoption_agency(tok)) in_body_any_other_end_tag(tok);
        return;
    }
    if (tok.one_of({applet, marquee, object})) {
        if (!has_in_scope(static_cast<Tag>(tok.id), Scope::Default)) return;
        generate_implied_end_tags();
        pop_until(static_cast<Tag>(tok.id));
        clear_formatting_to_last_marker();
        return;
    }
    if (tok.is_end(br)) {
        Tok start = synthetic_start(s_, br);
        return in_body_start_tag(start);
    }
    in_body_any_other_end_tag(tok);
}

// The walk from the current node stops at the first HTML element of the
// token's name (closing it) or at the first special element (ignoring the tag).
void TreeBuilder::in_body_any_other_end_tag(const Tok& tok) {
    const NodeId target = topmost_named(tok.id);
    if (!at_or_above(target, special_elements_.top(slots_))) return;
    generate_implied_end_tags(tok.id);
    pop_until_node(target);
}

// The "text" insertion mode

void TreeBuilder::text(const Tok& tok) {
    if (tok.type == TokenType::Characters || tok.type == TokenType::NullCharacter) return insert_characters(tok.text);
    if (tok.type == TokenType::EndOfInput) {
        pop();
        mode_ = original_mode_;
        return reprocess(tok);
    }
    if (tok.type == TokenType::EndTag) {
        pop();
        mode_ = original_mode_;
    }
}

// The "in table" insertion mode

void TreeBuilder::in_table(const Tok& tok) {
    if ((tok.type == TokenType::Characters || tok.type == TokenType::NullCharacter) &&
        is_html_of(current_node(), {table, tbody, template_, tfoot, thead, tr})) {
        pending_table_text_.clear();
        pending_table_text_dirty_ = false;
        original_mode_ = mode_;
        mode_ = Mode::InTableText;
        return reprocess(tok);
    }
    if (tok.type == TokenType::Comment) return insert_comment(tok.text);
    if (tok.type == TokenType::Doctype) return;
    if (tok.is_start(caption)) {
        clear_stack_back_to({table, template_, html});
        push_marker();
        insert_html_element(tok);
        mode_ = Mode::InCaption;
        return;
    }
    if (tok.is_start(colgroup)) {
        clear_stack_back_to({table, template_, html});
        insert_html_element(tok);
        mode_ = Mode::InColumnGroup;
        return;
    }
    if (tok.is_start(col)) {
        clear_stack_back_to({table, template_, html});
        insert_html_element(colgroup);
        mode_ = Mode::InColumnGroup;
        return reprocess(tok);
    }
    if (tok.is_start_of({tbody, tfoot, thead})) {
        clear_stack_back_to({table, template_, html});
        insert_html_element(tok);
        mode_ = Mode::InTableBody;
        return;
    }
    if (tok.is_start_of({td, th, tr})) {
        clear_stack_back_to({table, template_, html});
        insert_html_element(tbody);
        mode_ = Mode::InTableBody;
        return reprocess(tok);
    }
    if (tok.is_start(table)) {
        if (!has_in_scope(table, Scope::Table)) return;
        pop_until(table);
        reset_insertion_mode();
        return reprocess(tok);
    }
    if (tok.is_end(table)) {
        if (!has_in_scope(table, Scope::Table)) return;
        pop_until(table);
        reset_insertion_mode();
        return;
    }
    if (tok.is_end_of({body, caption, col, colgroup, html, tbody, td, tfoot, th, thead, tr})) return;
    if (tok.is_start_of({style, script, template_}) || tok.is_end(template_)) return in_head(tok);
    if (tok.is_start(input)) {
        const Attribute* type = tok.attribute("type");
        if (type && equals_ignoring_ascii_case(type->value, "hidden")) {
            insert_html_element(tok);
            pop();
            return acknowledge_self_closing();
        }
    }
    if (tok.is_start(form)) {
        if (template_open() || form_element_ != NO_NODE) return;
        form_element_ = insert_html_element(tok);
        pop();
        return;
    }
    if (tok.type == TokenType::EndOfInput) return in_body(tok);
    in_table_anything_else(tok);
}

void TreeBuilder::in_table_anything_else(const Tok& tok) {
    foster_parenting_ = true;
    in_body(tok);
    foster_parenting_ = false;
}

// The "in table text" insertion mode

void TreeBuilder::in_table_text(const Tok& tok) {
    if (tok.type == TokenType::NullCharacter) return;
    if (tok.type == TokenType::Characters) {
        pending_table_text_.append(tok.text);
        if (!pending_table_text_dirty_ && !all_whitespace(tok.text)) pending_table_text_dirty_ = true;
        return;
    }
    // Copy out: processing may come back here with more text.
    const std::string pending = std::move(pending_table_text_);
    pending_table_text_.clear();
    if (pending_table_text_dirty_) {
        in_table_anything_else(characters(pending));
    } else {
        insert_characters(pending);
    }
    pending_table_text_dirty_ = false;
    mode_ = original_mode_;
    reprocess(tok);
}

// The "in caption" insertion mode

void TreeBuilder::in_caption(const Tok& tok) {
    const bool closes = tok.is_end(caption) ||
                        tok.is_start_of({caption, col, colgroup, tbody, td, tfoot, th, thead, tr}) ||
                        tok.is_end(table);
    if (closes) {
        if (!has_in_scope(caption, Scope::Table)) return;
        generate_implied_end_tags();
        pop_until(caption);
        clear_formatting_to_last_marker();
        mode_ = Mode::InTable;
        if (!tok.is_end(caption)) reprocess(tok);
        return;
    }
    if (tok.is_end_of({body, col, colgroup, html, tbody, td, tfoot, th, thead, tr})) return;
    in_body(tok);
}

// The "in column group" insertion mode

void TreeBuilder::in_column_group(const Tok& tok) {
    if (tok.type == TokenType::Characters) {
        const std::string_view space = leading_whitespace(tok.text);
        insert_characters(space);
        if (space.size() == tok.text.size()) return;
        Tok rest = characters(tok.text.substr(space.size()));
        if (!is_html(current_node(), colgroup)) {
            // Each other character is ignored on its own; the white space among them is inserted.
            std::string kept;
            for (char c : rest.text)
                if (is_whitespace(c)) kept.push_back(c);
            return insert_characters(kept);
        }
        pop();
        mode_ = Mode::InTable;
        return reprocess(rest);
    }
    if (tok.type == TokenType::Comment) return insert_comment(tok.text);
    if (tok.type == TokenType::Doctype) return;
    if (tok.is_start(html)) return in_body(tok);
    if (tok.is_start(col)) {
        insert_html_element(tok);
        pop();
        return acknowledge_self_closing();
    }
    if (tok.is_end(colgroup)) {
        if (!is_html(current_node(), colgroup)) return;
        pop();
        mode_ = Mode::InTable;
        return;
    }
    if (tok.is_end(col)) return;
    if (tok.is_start(template_) || tok.is_end(template_)) return in_head(tok);
    if (tok.type == TokenType::EndOfInput) return in_body(tok);
    if (!is_html(current_node(), colgroup)) return;
    pop();
    mode_ = Mode::InTable;
    reprocess(tok);
}

// The "in table body" insertion mode

void TreeBuilder::in_table_body(const Tok& tok) {
    if (tok.is_start(tr)) {
        clear_stack_back_to({tbody, tfoot, thead, template_, html});
        insert_html_element(tok);
        mode_ = Mode::InRow;
        return;
    }
    if (tok.is_start_of({th, td})) {
        clear_stack_back_to({tbody, tfoot, thead, template_, html});
        insert_html_element(tr);
        mode_ = Mode::InRow;
        return reprocess(tok);
    }
    if (tok.is_end_of({tbody, tfoot, thead})) {
        if (!has_in_scope(static_cast<Tag>(tok.id), Scope::Table)) return;
        clear_stack_back_to({tbody, tfoot, thead, template_, html});
        pop();
        mode_ = Mode::InTable;
        return;
    }
    if (tok.is_start_of({caption, col, colgroup, tbody, tfoot, thead}) || tok.is_end(table)) {
        if (!has_in_scope({tbody, thead, tfoot}, Scope::Table)) return;
        clear_stack_back_to({tbody, tfoot, thead, template_, html});
        pop();
        mode_ = Mode::InTable;
        return reprocess(tok);
    }
    if (tok.is_end_of({body, caption, col, colgroup, html, td, th, tr})) return;
    in_table(tok);
}

// The "in row" insertion mode

void TreeBuilder::in_row(const Tok& tok) {
    if (tok.is_start_of({th, td})) {
        clear_stack_back_to({tr, template_, html});
        insert_html_element(tok);
        mode_ = Mode::InCell;
        push_marker();
        return;
    }
    if (tok.is_end(tr)) {
        if (!has_in_scope(tr, Scope::Table)) return;
        clear_stack_back_to({tr, template_, html});
        pop();
        mode_ = Mode::InTableBody;
        return;
    }
    if (tok.is_start_of({caption, col, colgroup, tbody, tfoot, thead, tr}) || tok.is_end(table)) {
        if (!has_in_scope(tr, Scope::Table)) return;
        clear_stack_back_to({tr, template_, html});
        pop();
        mode_ = Mode::InTableBody;
        return reprocess(tok);
    }
    if (tok.is_end_of({tbody, tfoot, thead})) {
        if (!has_in_scope(static_cast<Tag>(tok.id), Scope::Table)) return;
        if (!has_in_scope(tr, Scope::Table)) return;
        clear_stack_back_to({tr, template_, html});
        pop();
        mode_ = Mode::InTableBody;
        return reprocess(tok);
    }
    if (tok.is_end_of({body, caption, col, colgroup, html, td, th})) return;
    in_table(tok);
}

// The "in cell" insertion mode

void TreeBuilder::in_cell(const Tok& tok) {
    if (tok.is_end_of({td, th})) {
        if (!has_in_scope(static_cast<Tag>(tok.id), Scope::Table)) return;
        generate_implied_end_tags();
        pop_until(static_cast<Tag>(tok.id));
        clear_formatting_to_last_marker();
        mode_ = Mode::InRow;
        return;
    }
    if (tok.is_start_of({caption, col, colgroup, tbody, td, tfoot, th, thead, tr})) {
        if (!has_in_scope({td, th}, Scope::Table)) return;
        close_the_cell();
        return reprocess(tok);
    }
    if (tok.is_end_of({body, caption, col, colgroup, html})) return;
    if (tok.is_end_of({table, tbody, tfoot, thead, tr})) {
        if (!has_in_scope(static_cast<Tag>(tok.id), Scope::Table)) return;
        close_the_cell();
        return reprocess(tok);
    }
    in_body(tok);
}

// The "in template" insertion mode

void TreeBuilder::in_template(const Tok& tok) {
    switch (tok.type) {
        case TokenType::Characters:
        case TokenType::NullCharacter:
        case TokenType::Comment:
        case TokenType::Doctype: return in_body(tok);
        default: break;
    }
    if (tok.is_start_of({base, basefont, bgsound, link, meta, noframes, script, style, template_, title}) ||
        tok.is_end(template_))
        return in_head(tok);
    auto switch_to = [&](Mode mode) {
        template_modes_.pop_back();
        template_modes_.push_back(mode);
        mode_ = mode;
        reprocess(tok);
    };
    if (tok.is_start_of({caption, colgroup, tbody, tfoot, thead})) return switch_to(Mode::InTable);
    if (tok.is_start(col)) return switch_to(Mode::InColumnGroup);
    if (tok.is_start(tr)) return switch_to(Mode::InTableBody);
    if (tok.is_start_of({td, th})) return switch_to(Mode::InRow);
    if (tok.type == TokenType::StartTag) return switch_to(Mode::InBody);
    if (tok.type == TokenType::EndTag) return;
    if (tok.type == TokenType::EndOfInput) {
        if (!template_open()) return;  // stop parsing (fragment case)
        pop_until(template_);
        clear_formatting_to_last_marker();
        template_modes_.pop_back();
        reset_insertion_mode();
        return reprocess(tok);
    }
}

// The "after body" insertion mode

void TreeBuilder::after_body(const Tok& tok) {
    if (tok.type == TokenType::Characters) {
        const std::string_view space = leading_whitespace(tok.text);
        in_body(characters(space));
        if (space.size() == tok.text.size()) return;
        mode_ = Mode::InBody;
        return reprocess(characters(tok.text.substr(space.size())));
    }
    if (tok.type == TokenType::Comment) return insert_comment(tok.text, bottom_);
    if (tok.type == TokenType::Doctype) return;
    if (tok.is_start(html)) return in_body(tok);
    if (tok.is_end(html)) {
        if (context_ != NO_NODE) return;
        mode_ = Mode::AfterAfterBody;
        return;
    }
    if (tok.type == TokenType::EndOfInput) return;
    mode_ = Mode::InBody;
    reprocess(tok);
}

// The "in frameset" insertion mode

void TreeBuilder::in_frameset(const Tok& tok) {
    if (tok.type == TokenType::Characters) {
        // Only white space is inserted; every other character is ignored.
        std::string space;
        for (char c : tok.text)
            if (is_whitespace(c)) space.push_back(c);
        return insert_characters(space);
    }
    if (tok.type == TokenType::Comment) return insert_comment(tok.text);
    if (tok.type == TokenType::Doctype) return;
    if (tok.is_start(html)) return in_body(tok);
    if (tok.is_start(frameset)) {
        insert_html_element(tok);
        return;
    }
    if (tok.is_end(frameset)) {
        if (current_node() == bottom_) return;
        pop();
        if (context_ == NO_NODE && !is_html(current_node(), frameset)) mode_ = Mode::AfterFrameset;
        return;
    }
    if (tok.is_start(frame)) {
        insert_html_element(tok);
        pop();
        return acknowledge_self_closing();
    }
    if (tok.is_start(noframes)) return in_head(tok);
}

// The "after frameset" insertion mode

void TreeBuilder::after_frameset(const Tok& tok) {
    if (tok.type == TokenType::Characters) {
        std::string space;
        for (char c : tok.text)
            if (is_whitespace(c)) space.push_back(c);
        return insert_characters(space);
    }
    if (tok.type == TokenType::Comment) return insert_comment(tok.text);
    if (tok.type == TokenType::Doctype) return;
    if (tok.is_start(html)) return in_body(tok);
    if (tok.is_end(html)) {
        mode_ = Mode::AfterAfterFrameset;
        return;
    }
    if (tok.is_start(noframes)) return in_head(tok);
}

// The "after after body" insertion mode

void TreeBuilder::after_after_body(const Tok& tok) {
    if (tok.type == TokenType::Comment) return insert_comment(tok.text, 0);
    if (tok.type == TokenType::Characters) {
        const std::string_view space = leading_whitespace(tok.text);
        in_body(characters(space));
        if (space.size() == tok.text.size()) return;
        mode_ = Mode::InBody;
        return reprocess(characters(tok.text.substr(space.size())));
    }
    if (tok.type == TokenType::Doctype || tok.is_start(html)) return in_body(tok);
    if (tok.type == TokenType::EndOfInput) return;
    mode_ = Mode::InBody;
    reprocess(tok);
}

// The "after after frameset" insertion mode

void TreeBuilder::after_after_frameset(const Tok& tok) {
    if (tok.type == TokenType::Comment) return insert_comment(tok.text, 0);
    if (tok.type == TokenType::Characters) {
        std::string space;
        for (char c : tok.text)
            if (is_whitespace(c)) space.push_back(c);
        return in_body(characters(space));
    }
    if (tok.type == TokenType::Doctype || tok.is_start(html)) return in_body(tok);
    if (tok.is_start(noframes)) return in_head(tok);
}

// The rules for parsing tokens in foreign content

void TreeBuilder::foreign_content(const Tok& tok) {
    switch (tok.type) {
        case TokenType::NullCharacter: return insert_characters("\xEF\xBF\xBD");
        case TokenType::Characters:
            if (tok.text.find('\0') != std::string_view::npos) {
                // A CDATA section keeps U+0000 as text; here it becomes U+FFFD.
                std::string replaced;
                for (char c : tok.text) {
                    if (c == '\0') replaced += "\xEF\xBF\xBD";
                    else replaced.push_back(c);
                }
                insert_characters(replaced);
            } else {
                insert_characters(tok.text);
            }
            if (!all_whitespace(tok.text)) frameset_ok_ = false;
            return;
        case TokenType::Comment: return insert_comment(tok.text);
        case TokenType::Doctype: return;
        default: break;
    }
    const bool breakout =
        (tok.type == TokenType::StartTag &&
         (tok.one_of(FOREIGN_BREAKOUT) ||
          (tok.id == tag_id(font) && (tok.attribute("color") || tok.attribute("face") || tok.attribute("size"))))) ||
        tok.is_end(br) || tok.is_end(p);
    if (breakout) {
        while (top_ != NO_NODE && node(current_node()).ns != Namespace::Html &&
               !is_mathml_text_integration_point(current_node()) && !is_html_integration_point(current_node()))
            pop();
        return process(mode_, tok);
    }
    if (tok.type == TokenType::StartTag) {
        const Namespace ns = node(adjusted_current_node()).ns;
        insert_foreign_element(tok, ns);
        if (tok.self_closing) {
            pop();
            acknowledge_self_closing();
        }
        return;
    }
    if (tok.type == TokenType::EndTag) {
        const NodeId current = current_node();
        if (tok.is_end(script) && node(current).ns == Namespace::Svg && name_id(current) == tag_id(script)) {
            pop();
            return;
        }
        if (current == bottom_) return;  // fragment case
        // The walk from the current node down the foreign elements stops at the
        // first of the token's name (in any ASCII case) or at the first HTML element.
        const NodeId target = foreign_tops_.top(slots_, tok.id);
        if (target != NO_NODE && !at_or_above(html_elements_.top(slots_), target)) return pop_until_node(target);
        return process(mode_, tok);
    }
}

// ---------------------------------------------------------------------------
// The fragment parsing algorithm's set-up

void TreeBuilder::start_fragment(Tokenizer& tokenizer, std::string_view context_name,
                                 Namespace context_namespace) {
    Tok context_tok;
    context_tok.type = TokenType::StartTag;
    context_tok.name = context_name;
    context_tok.id = s_.intern(context_name);
    context_ = create_element(context_tok, context_namespace);
    if (context_namespace == Namespace::Html) {
        switch (static_cast<Tag>(std::min<NameId>(context_tok.id, KNOWN))) {
            case title:
            case textarea: tokenizer.set_state(State::Rcdata); break;
            case style:
            case xmp:
            case iframe:
            case noembed:
            case noframes:
            case noscript: tokenizer.set_state(State::Rawtext); break;
            case script: tokenizer.set_state(State::ScriptData); break;
            case plaintext: tokenizer.set_state(State::Plaintext); break;
            default: break;
        }
    }
    const NodeId root = create_element(synthetic_start(s_, html), Namespace::Html);
    s_.insert_before(0, root, NO_NODE);
    push(root);
    if (is_html(context_, template_)) template_modes_.push_back(Mode::InTemplate);
    reset_insertion_mode();
    allow_cdata_ = context_namespace != Namespace::Html;
    tokenizer.set_allow_cdata(allow_cdata_);
}

}  // namespace

void build_document(Document::Storage& storage, std::string_view utf8) {
    Tokenizer tokenizer(utf8);
    TreeBuilder builder(storage, utf8.size());
    tokenizer.run(builder);
    storage.too_complex = builder.too_complex();
}

RideEnd build_document(Document::Storage& storage, std::string_view utf8, TokenSink& rider) {
    Tokenizer tokenizer(utf8);
    TreeBuilder builder(storage, utf8.size());
    const RideEnd ride = tokenizer.run(builder, rider);
    storage.too_complex = builder.too_complex();
    return ride;
}

void build_fragment(Document::Storage& storage, std::string_view utf8, std::string_view context_name,
                    Namespace context_namespace) {
    Tokenizer tokenizer(utf8);
    TreeBuilder builder(storage, utf8.size());
    builder.start_fragment(tokenizer, context_name, context_namespace);
    tokenizer.run(builder);
    storage.too_complex = builder.too_complex();
}

namespace {

std::unique_ptr<Document::Storage> storage_for_page(std::size_t bytes) {
    auto storage = std::make_unique<Document::Storage>();
    // Typical pages hold about one node and one attribute per 60 bytes and half
    // their bytes as text; reserving a little above that spares the regrowth
    // copies that would otherwise double the peak.
    storage->nodes.reserve(bytes / 48 + 16);
    storage->attributes.reserve(bytes / 48 + 16);
    storage->attribute_namespaces.reserve(bytes / 48 + 16);
    storage->text.reserve(bytes / 8 * 5 + 16);
    return storage;
}

}  // namespace

Document Document::parse(std::string_view utf8) {
    auto storage = storage_for_page(utf8.size());
    build_document(*storage, utf8);
    return Document(std::move(storage));
}

Document Document::parse(std::string_view utf8, TokenSink& rider, RideEnd& ride) {
    auto storage = storage_for_page(utf8.size());
    ride = build_document(*storage, utf8, rider);
    return Document(std::move(storage));
}

Document Document::parse_fragment(std::string_view utf8, std::string_view context_name,
                                  Namespace context_namespace) {
    auto storage = std::make_unique<Storage>();
    build_fragment(*storage, utf8, context_name, context_namespace);
    return Document(std::move(storage));
}

}  // namespace vantrel::html
