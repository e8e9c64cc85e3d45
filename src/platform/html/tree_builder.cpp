#include "platform/html/tree_builder.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <unordered_map>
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

constexpr std::array<bool, KNOWN> make_set(std::initializer_list<Tag> tags) {
    std::array<bool, KNOWN> set{};
    for (Tag tag : tags) set[static_cast<std::size_t>(tag)] = true;
    return set;
}

constexpr auto HTML_SPECIAL = make_set({
    address, applet, area, article, aside, base, basefont, bgsound, blockquote, body, br, button,
    caption, center, col, colgroup, dd, details, dir, div, dl, dt, embed, fieldset, figcaption,
    figure, footer, form, frame, frameset, h1, h2, h3, h4, h5, h6, head, header, hgroup, hr, html,
    iframe, img, input, keygen, li, link, listing, main, marquee, menu, meta, nav, noembed,
    noframes, noscript, object, ol, p, param, plaintext, pre, script, search, section, select,
    source, style, summary, table, tbody, td, template_, textarea, tfoot, th, thead, title, tr,
    track, ul, wbr, xmp,
});

// Start tags that break out of foreign content.
constexpr auto FOREIGN_BREAKOUT = make_set({
    b, big, blockquote, body, br, center, code, dd, div, dl, dt, em, embed, h1, h2, h3, h4, h5, h6,
    head, hr, i, img, li, listing, menu, meta, nobr, ol, p, pre, ruby, s, small, span, strong,
    strike, sub, sup, table, tt, u, ul, var,
});

bool in_set(const std::array<bool, KNOWN>& set, NameId id) { return id < KNOWN && set[id]; }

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
// no longer has select modes: select content is parsed in body, with a marker
// in the list of active formatting elements.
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
    bool is_start_of(std::initializer_list<Tag> tags) const { return type == TokenType::StartTag && one_of(tags); }
    bool is_end_of(std::initializer_list<Tag> tags) const { return type == TokenType::EndTag && one_of(tags); }
    bool one_of(std::initializer_list<Tag> tags) const {
        for (Tag tag : tags)
            if (id == tag_id(tag)) return true;
        return false;
    }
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

// An entry of the list of active formatting elements; NO_NODE is a marker.
struct FormattingEntry {
    NodeId element = NO_NODE;
    std::uint64_t signature = 0;
};

class TreeBuilder final : public TokenSink {
public:
    TreeBuilder(Document::Storage& storage, std::size_t input_size)
        : s_(storage), copy_budget_(2 * input_size + 1024) {}

    void start_fragment(Tokenizer& tokenizer, std::string_view context_name, Namespace context_namespace);
    SinkAnswer process_token(Tokenizer& tokenizer, const Token& token) override;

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
    bool is_special(NodeId id) const {
        const Node& n = s_.nodes[id];
        switch (n.ns) {
            case Namespace::Html: return in_set(HTML_SPECIAL, n.a);
            case Namespace::MathMl: return n.a == tag_id(mi) || n.a == tag_id(mo) || n.a == tag_id(mn) ||
                                           n.a == tag_id(ms) || n.a == tag_id(mtext) || n.a == tag_id(annotation_xml);
            case Namespace::Svg: return n.a == tag_id(foreignObject) || n.a == tag_id(desc) || n.a == tag_id(title);
        }
        return false;
    }
    bool is_mathml_text_integration_point(NodeId id) const {
        const Node& n = s_.nodes[id];
        return n.ns == Namespace::MathMl && (n.a == tag_id(mi) || n.a == tag_id(mo) || n.a == tag_id(mn) ||
                                             n.a == tag_id(ms) || n.a == tag_id(mtext));
    }
    bool is_html_integration_point(NodeId id) const {
        const Node& n = s_.nodes[id];
        if (n.ns == Namespace::Svg)
            return n.a == tag_id(foreignObject) || n.a == tag_id(desc) || n.a == tag_id(title);
        if (n.ns == Namespace::MathMl && n.a == tag_id(annotation_xml)) {
            const Attribute* encoding = s_.find_attribute(id, "encoding");
            return encoding && (equals_ignoring_ascii_case(encoding->value, "text/html") ||
                                equals_ignoring_ascii_case(encoding->value, "application/xhtml+xml"));
        }
        return false;
    }

    // --- the stack of open elements
    NodeId current_node() const { return stack_.empty() ? NO_NODE : stack_.back(); }
    NodeId adjusted_current_node() const {
        if (context_ != NO_NODE && stack_.size() == 1) return context_;
        return current_node();
    }
    bool on_stack(NodeId id) const { return id < open_.size() && open_[id]; }
    void note_opened(NodeId id);
    void note_closed(NodeId id);
    void push(NodeId id);
    void pop();
    void pop_until(Tag tag);
    void pop_until_one_of(std::initializer_list<Tag> tags);
    void pop_until_node(NodeId id);
    void remove_from_stack(NodeId id);
    std::size_t stack_index(NodeId id) const;
    std::uint32_t open_count(Tag tag) const {
        const auto id = tag_id(tag);
        return id < html_open_.size() ? html_open_[id] : 0;
    }
    bool is_scope_boundary(NodeId id, Scope scope) const;
    bool has_in_scope(std::initializer_list<Tag> tags, Scope scope) const;
    bool has_in_scope(Tag tag, Scope scope) const { return has_in_scope({tag}, scope); }
    bool has_node_in_scope(NodeId target, Scope scope) const;
    bool template_open() const { return open_count(template_) > 0; }

    // --- the list of active formatting elements
    std::uint64_t signature_of(NodeId element) const;
    bool same_element_shape(NodeId x, NodeId y) const;
    void push_formatting(NodeId element);
    void push_marker() { formatting_.push_back({}); }
    void clear_formatting_to_last_marker();
    void remove_formatting_at(std::size_t index);
    std::size_t formatting_index(NodeId element) const;
    NodeId formatting_after_marker(NameId name) const;
    void reconstruct_active_formatting_elements();

    // --- insertion
    struct Location {
        NodeId parent = NO_NODE;
        NodeId before = NO_NODE;
    };
    Location appropriate_place(NodeId override_target = NO_NODE) const;
    NodeId create_element(const Tok& tok, Namespace ns);
    NodeId clone_element(NodeId element);
    NodeId insert_foreign_element(const Tok& tok, Namespace ns);
    NodeId insert_html_element(const Tok& tok) { return insert_foreign_element(tok, Namespace::Html); }
    NodeId insert_html_element(Tag tag) { return insert_html_element(synthetic_start(s_, tag)); }
    void insert_at(Location location, NodeId child) { s_.insert_before(location.parent, child, location.before); }
    void insert_characters(std::string_view text);
    void insert_comment(std::string_view text, NodeId parent = NO_NODE);
    void generic_raw_text(const Tok& tok, SinkAnswer answer);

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
    std::vector<NodeId> stack_;
    // The special elements of the stack, in stack order: the walks that stop at
    // the first special element (scopes, resetting the insertion mode) use it so
    // that deep stacks of ordinary elements are not walked again and again.
    std::vector<NodeId> special_stack_;
    std::vector<std::uint8_t> open_;              // per node: on the stack
    std::vector<std::uint32_t> html_open_;        // per name: open HTML elements of that name
    std::vector<FormattingEntry> formatting_;
    std::unordered_map<std::uint64_t, std::uint32_t> signature_counts_;
    std::vector<std::uint32_t> formatting_name_counts_;  // per name: entries in the list
    NodeId head_element_ = NO_NODE;
    NodeId form_element_ = NO_NODE;
    NodeId context_ = NO_NODE;
    bool frameset_ok_ = true;
    bool foster_parenting_ = false;
    bool skip_next_newline_ = false;
    bool allow_cdata_ = false;
    std::string pending_table_text_;
    bool pending_table_text_dirty_ = false;

    // select elements with a selectedcontent element, which mirrors the
    // selected option's content as each option is closed.
    struct SelectMirror {
        NodeId selectedcontent = NO_NODE;
        NodeId explicitly_selected = NO_NODE;
        NodeId first_option = NO_NODE;
    };
    std::unordered_map<NodeId, SelectMirror> select_mirrors_;
    // Mirroring copies nodes; selects nested through MathML text integration
    // points could make those copies grow exponentially, so nested selects are
    // not mirrored and all copies together stay within a budget tied to the input.
    std::size_t copy_budget_ = 0;
    NodeId nearest_select(NodeId from) const;
    NodeId next_in_subtree(NodeId at, NodeId scope) const;
    void note_selectedcontent(NodeId element);
    void maybe_clone_option_into_selectedcontent(NodeId option);
    void copy_children(NodeId from, NodeId to);
};

// ---------------------------------------------------------------------------
// The stack of open elements

void TreeBuilder::note_opened(NodeId id) {
    if (open_.size() <= id) open_.resize(std::max<std::size_t>(id + 1, open_.size() * 2), 0);
    open_[id] = 1;
    const Node& n = node(id);
    if (n.ns == Namespace::Html) {
        if (html_open_.size() <= n.a) html_open_.resize(std::max<std::size_t>(n.a + 1, KNOWN), 0);
        ++html_open_[n.a];
    }
}

void TreeBuilder::note_closed(NodeId id) {
    open_[id] = 0;
    const Node& n = node(id);
    if (n.ns == Namespace::Html) --html_open_[n.a];
}

void TreeBuilder::push(NodeId id) {
    stack_.push_back(id);
    note_opened(id);
    if (is_special(id)) special_stack_.push_back(id);
}

void TreeBuilder::pop() {
    const NodeId id = stack_.back();
    stack_.pop_back();
    note_closed(id);
    if (!special_stack_.empty() && special_stack_.back() == id) special_stack_.pop_back();
    if (!select_mirrors_.empty() && is_html(id, option)) maybe_clone_option_into_selectedcontent(id);
}

NodeId TreeBuilder::next_in_subtree(NodeId at, NodeId scope) const {
    if (node(at).first_child != NO_NODE) return node(at).first_child;
    while (at != scope) {
        if (node(at).next_sibling != NO_NODE) return node(at).next_sibling;
        at = node(at).parent;
    }
    return NO_NODE;
}

NodeId TreeBuilder::nearest_select(NodeId from) const {
    for (NodeId at = from; at != NO_NODE; at = node(at).parent) {
        if (node(at).type != NodeType::Element) return NO_NODE;
        if (is_html(at, select)) return at;
    }
    return NO_NODE;
}

void TreeBuilder::note_selectedcontent(NodeId element) {
    const NodeId owner = nearest_select(node(element).parent);
    if (owner == NO_NODE) return;
    SelectMirror& mirror = select_mirrors_[owner];
    if (mirror.selectedcontent == NO_NODE) mirror.selectedcontent = element;
}

void TreeBuilder::maybe_clone_option_into_selectedcontent(NodeId option_element) {
    const NodeId owner = nearest_select(node(option_element).parent);
    if (owner == NO_NODE || s_.find_attribute(owner, "multiple")) return;
    const auto found = select_mirrors_.find(owner);
    if (found == select_mirrors_.end()) return;
    SelectMirror& mirror = found->second;
    // The selected option: the last one marked selected, else the first one.
    if (s_.find_attribute(option_element, "selected")) {
        mirror.explicitly_selected = option_element;
    } else if (mirror.explicitly_selected == NO_NODE && mirror.first_option == NO_NODE) {
        mirror.first_option = option_element;
    } else {
        return;
    }
    const NodeId target = mirror.selectedcontent;
    // Misnested markup can put one inside the other; copying would then feed on itself.
    const auto is_inside = [&](NodeId inner, NodeId outer) {
        for (NodeId at = inner; at != NO_NODE; at = node(at).parent)
            if (at == outer) return true;
        return false;
    };
    if (copy_budget_ == 0 || is_inside(target, option_element) || is_inside(option_element, target)) return;
    // Measure first: nothing is copied from an option holding a select, nor past
    // the budget, which also pays for the measuring so that all of it stays linear.
    std::size_t cost = 0;
    for (NodeId at = next_in_subtree(option_element, option_element); at != NO_NODE;
         at = next_in_subtree(at, option_element)) {
        cost += 1 + (node(at).type == NodeType::Text ? node(at).b : 0);
        if (cost > copy_budget_) {
            copy_budget_ = 0;
            return;
        }
        if (is_html(at, select)) {
            copy_budget_ -= cost;
            return;
        }
    }
    copy_budget_ -= cost;
    while (node(target).first_child != NO_NODE) s_.remove(node(target).first_child);
    copy_children(option_element, target);
}

// Deep copy without recursion: each pending pair is (source, copy).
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
    while (!stack_.empty()) {
        const bool found = is_html(current_node(), tag);
        pop();
        if (found) return;
    }
}

void TreeBuilder::pop_until_one_of(std::initializer_list<Tag> tags) {
    while (!stack_.empty()) {
        const bool found = is_html_of(current_node(), tags);
        pop();
        if (found) return;
    }
}

void TreeBuilder::pop_until_node(NodeId id) {
    while (!stack_.empty()) {
        const bool found = current_node() == id;
        pop();
        if (found) return;
    }
}

std::size_t TreeBuilder::stack_index(NodeId id) const {
    for (std::size_t k = stack_.size(); k-- > 0;)
        if (stack_[k] == id) return k;
    return stack_.size();
}

void TreeBuilder::remove_from_stack(NodeId id) {
    const std::size_t index = stack_index(id);
    if (index == stack_.size()) return;
    stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(index));
    note_closed(id);
    if (is_special(id)) {
        for (std::size_t k = special_stack_.size(); k-- > 0;) {
            if (special_stack_[k] == id) {
                special_stack_.erase(special_stack_.begin() + static_cast<std::ptrdiff_t>(k));
                break;
            }
        }
    }
}

bool TreeBuilder::is_scope_boundary(NodeId id, Scope scope) const {
    const Node& n = node(id);
    if (scope == Scope::Table) return is_html_of(id, {html, table, template_});
    switch (n.ns) {
        case Namespace::Html:
            if (is_html_of(id, {applet, caption, html, table, td, th, marquee, object, template_})) return true;
            if (scope == Scope::ListItem) return is_html_of(id, {ol, ul});
            if (scope == Scope::Button) return is_html(id, button);
            return false;
        case Namespace::MathMl:
        case Namespace::Svg: return is_special(id);
    }
    return false;
}

bool TreeBuilder::has_in_scope(std::initializer_list<Tag> tags, Scope scope) const {
    // Answer at once when no such element is open at all: the common case, and
    // what keeps pathological pages from walking deep stacks on every tag.
    bool any_open = false;
    bool all_special = true;
    for (Tag tag : tags) {
        if (open_count(tag) > 0) any_open = true;
        if (!in_set(HTML_SPECIAL, tag_id(tag))) all_special = false;
    }
    if (!any_open) return false;
    // Every scope boundary is special, so special targets need only the special elements.
    const std::vector<NodeId>& walk = all_special ? special_stack_ : stack_;
    for (std::size_t k = walk.size(); k-- > 0;) {
        const NodeId id = walk[k];
        if (is_html_of(id, tags)) return true;
        if (is_scope_boundary(id, scope)) return false;
    }
    return false;
}

bool TreeBuilder::has_node_in_scope(NodeId target, Scope scope) const {
    if (!on_stack(target)) return false;
    for (std::size_t k = stack_.size(); k-- > 0;) {
        if (stack_[k] == target) return true;
        if (is_scope_boundary(stack_[k], scope)) return false;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The list of active formatting elements

std::uint64_t TreeBuilder::signature_of(NodeId element) const {
    // Order-independent over the attributes, as the Noah's Ark comparison is.
    const Node& n = node(element);
    std::uint64_t attributes_hash = 0;
    for (const Attribute& attr : std::span(s_.attributes.data() + n.b, n.c)) {
        const std::uint64_t h = std::hash<std::string>{}(attr.name) * 31 + std::hash<std::string>{}(attr.value);
        attributes_hash += h * 0x9E3779B97F4A7C15ull;
    }
    return (static_cast<std::uint64_t>(n.a) << 40) ^ (static_cast<std::uint64_t>(n.ns) << 32) ^ attributes_hash;
}

bool TreeBuilder::same_element_shape(NodeId x, NodeId y) const {
    const Node& nx = node(x);
    const Node& ny = node(y);
    if (nx.a != ny.a || nx.ns != ny.ns || nx.c != ny.c) return false;
    for (std::uint32_t k = 0; k < nx.c; ++k) {
        const Attribute& attr = s_.attributes[nx.b + k];
        const Attribute* other = s_.find_attribute(y, attr.name);
        if (!other || other->value != attr.value) return false;
    }
    return true;
}

void TreeBuilder::push_formatting(NodeId element) {
    const std::uint64_t signature = signature_of(element);
    auto& count = signature_counts_[signature];
    // Noah's Ark: at most three equal elements after the last marker. The count
    // over the whole list spares the walk when there cannot be three.
    if (count >= 3) {
        std::size_t equal = 0;
        std::size_t earliest = formatting_.size();
        for (std::size_t k = formatting_.size(); k-- > 0;) {
            const FormattingEntry& entry = formatting_[k];
            if (entry.element == NO_NODE) break;
            if (entry.signature == signature && same_element_shape(entry.element, element)) {
                ++equal;
                earliest = k;
                if (equal == 3) break;
            }
        }
        if (equal >= 3) remove_formatting_at(earliest);
    }
    formatting_.push_back({element, signature});
    ++signature_counts_[signature];
    const NameId name = name_id(element);
    if (formatting_name_counts_.size() <= name) formatting_name_counts_.resize(std::max<std::size_t>(name + 1, KNOWN), 0);
    ++formatting_name_counts_[name];
}

void TreeBuilder::remove_formatting_at(std::size_t index) {
    const FormattingEntry entry = formatting_[index];
    formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(index));
    if (entry.element == NO_NODE) return;
    auto it = signature_counts_.find(entry.signature);
    if (it != signature_counts_.end() && --it->second == 0) signature_counts_.erase(it);
    --formatting_name_counts_[name_id(entry.element)];
}

void TreeBuilder::clear_formatting_to_last_marker() {
    while (!formatting_.empty()) {
        const bool marker = formatting_.back().element == NO_NODE;
        remove_formatting_at(formatting_.size() - 1);
        if (marker) return;
    }
}

std::size_t TreeBuilder::formatting_index(NodeId element) const {
    for (std::size_t k = formatting_.size(); k-- > 0;)
        if (formatting_[k].element == element) return k;
    return formatting_.size();
}

NodeId TreeBuilder::formatting_after_marker(NameId name) const {
    if (name >= formatting_name_counts_.size() || formatting_name_counts_[name] == 0) return NO_NODE;
    for (std::size_t k = formatting_.size(); k-- > 0;) {
        const NodeId element = formatting_[k].element;
        if (element == NO_NODE) return NO_NODE;
        if (node(element).ns == Namespace::Html && name_id(element) == name) return element;
    }
    return NO_NODE;
}

void TreeBuilder::reconstruct_active_formatting_elements() {
    if (formatting_.empty()) return;
    const NodeId last = formatting_.back().element;
    if (last == NO_NODE || on_stack(last)) return;
    // Rewind to the entry after the last marker or open element, then advance.
    std::size_t k = formatting_.size() - 1;
    while (k > 0) {
        const NodeId previous = formatting_[k - 1].element;
        if (previous == NO_NODE || on_stack(previous)) break;
        --k;
    }
    for (; k < formatting_.size(); ++k) {
        const NodeId clone = clone_element(formatting_[k].element);
        insert_at(appropriate_place(), clone);
        push(clone);
        formatting_[k].element = clone;  // same name and attributes: counts and signature unchanged
    }
}

// ---------------------------------------------------------------------------
// Creating and inserting nodes

TreeBuilder::Location TreeBuilder::appropriate_place(NodeId override_target) const {
    const NodeId target = override_target != NO_NODE ? override_target : current_node();
    Location location{target, NO_NODE};
    if (foster_parenting_ && is_html_of(target, {table, tbody, tfoot, thead, tr})) {
        // Whichever of the last template and the last table is higher up wins.
        NodeId last_table = NO_NODE;
        std::size_t table_index = 0;
        for (std::size_t k = stack_.size(); k-- > 0;) {
            if (is_html(stack_[k], template_)) return {node(stack_[k]).template_content, NO_NODE};
            if (is_html(stack_[k], table)) {
                last_table = stack_[k];
                table_index = k;
                break;
            }
        }
        if (last_table == NO_NODE) {
            location = {stack_.front(), NO_NODE};
        } else if (node(last_table).parent != NO_NODE) {
            return {node(last_table).parent, last_table};
        } else {
            location = {stack_[table_index - 1], NO_NODE};
        }
    }
    if (is_html(location.parent, template_)) return {node(location.parent).template_content, NO_NODE};
    // Like the browser engines, cap the depth: beyond 512 open elements new
    // nodes go into the current node's parent, so the tree stays at most 513
    // deep whatever the stack holds.
    if (stack_.size() > MAX_OPEN_ELEMENTS_DEPTH && location.before == NO_NODE) {
        const NodeId parent = node(location.parent).parent;
        if (parent != NO_NODE && node(parent).type == NodeType::Element) location.parent = parent;
    }
    return location;
}

NodeId TreeBuilder::create_element(const Tok& tok, Namespace ns) {
    NameId id = tok.id;
    if (ns == Namespace::Svg) {
        const std::string_view name = adjusted(SVG_TAG_NAMES, tok.name);
        if (name != tok.name) id = s_.intern(name);
    }
    const NodeId element = s_.create_element(id, ns);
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
    if (ns == Namespace::Html && id == tag_id(template_)) {
        const NodeId content = s_.create_fragment_root();
        s_.nodes[element].template_content = content;
    }
    return element;
}

NodeId TreeBuilder::clone_element(NodeId element) {
    const Node source = node(element);
    const NodeId clone = s_.create_element(source.a, source.ns);
    for (std::uint32_t k = 0; k < source.c; ++k) {
        const Attribute attr = s_.attributes[source.b + k];
        s_.add_attribute(clone, attr.name, attr.value, s_.attribute_namespaces[source.b + k]);
    }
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

// ---------------------------------------------------------------------------
// Shared steps

void TreeBuilder::generate_implied_end_tags(NameId except) {
    while (!stack_.empty()) {
        const NodeId current = current_node();
        if (!is_html_of(current, {dd, dt, li, optgroup, option, p, rb, rp, rt, rtc})) return;
        if (name_id(current) == except) return;
        pop();
    }
}

void TreeBuilder::generate_all_implied_end_tags_thoroughly() {
    while (!stack_.empty() && is_html_of(current_node(), {caption, colgroup, dd, dt, li, optgroup, option, p, rb,
                                                          rp, rt, rtc, tbody, td, tfoot, th, thead, tr}))
        pop();
}

void TreeBuilder::close_p_element() {
    generate_implied_end_tags(tag_id(p));
    pop_until(p);
}

void TreeBuilder::clear_stack_back_to(std::initializer_list<Tag> tags) {
    while (!stack_.empty() && !is_html_of(current_node(), tags)) pop();
}

void TreeBuilder::reset_insertion_mode() {
    // Every element this looks for is special, so the special elements suffice.
    for (std::size_t k = special_stack_.size(); k-- > 0;) {
        NodeId at = special_stack_[k];
        const bool last = at == stack_.front();
        if (last && context_ != NO_NODE) at = context_;
        if (is_html_of(at, {td, th}) && !last) {
            mode_ = Mode::InCell;
            return;
        }
        if (is_html(at, tr)) {
            mode_ = Mode::InRow;
            return;
        }
        if (is_html_of(at, {tbody, thead, tfoot})) {
            mode_ = Mode::InTableBody;
            return;
        }
        if (is_html(at, caption)) {
            mode_ = Mode::InCaption;
            return;
        }
        if (is_html(at, colgroup)) {
            mode_ = Mode::InColumnGroup;
            return;
        }
        if (is_html(at, table)) {
            mode_ = Mode::InTable;
            return;
        }
        if (is_html(at, template_)) {
            mode_ = template_modes_.empty() ? Mode::InBody : template_modes_.back();
            return;
        }
        if (is_html(at, head) && !last) {
            mode_ = Mode::InHead;
            return;
        }
        if (is_html(at, body)) {
            mode_ = Mode::InBody;
            return;
        }
        if (is_html(at, frameset)) {
            mode_ = Mode::InFrameset;
            return;
        }
        if (is_html(at, html)) {
            mode_ = head_element_ == NO_NODE ? Mode::BeforeHead : Mode::AfterHead;
            return;
        }
        if (last) break;
    }
    mode_ = Mode::InBody;
}

void TreeBuilder::close_the_cell() {
    generate_implied_end_tags();
    pop_until_one_of({td, th});
    clear_formatting_to_last_marker();
    mode_ = Mode::InRow;
}

// The adoption agency algorithm; false when the caller should act as for
// "any other end tag".
bool TreeBuilder::adoption_agency(const Tok& tok) {
    const NameId subject = tok.id;
    const NodeId current = current_node();
    if (node(current).ns == Namespace::Html && name_id(current) == subject &&
        formatting_index(current) == formatting_.size()) {
        pop();
        return true;
    }
    for (int outer = 0; outer < 8; ++outer) {
        const NodeId formatting_element = formatting_after_marker(subject);
        if (formatting_element == NO_NODE) return false;
        if (!on_stack(formatting_element)) {
            remove_formatting_at(formatting_index(formatting_element));
            return true;
        }
        if (!has_node_in_scope(formatting_element, Scope::Default)) return true;
        const std::size_t formatting_position = stack_index(formatting_element);
        NodeId furthest_block = NO_NODE;
        std::size_t furthest_position = 0;
        for (std::size_t k = formatting_position + 1; k < stack_.size(); ++k) {
            if (is_special(stack_[k])) {
                furthest_block = stack_[k];
                furthest_position = k;
                break;
            }
        }
        if (furthest_block == NO_NODE) {
            pop_until_node(formatting_element);
            remove_formatting_at(formatting_index(formatting_element));
            return true;
        }
        const NodeId common_ancestor = stack_[formatting_position - 1];
        std::size_t bookmark = formatting_index(formatting_element);
        NodeId at = furthest_block;
        NodeId last = furthest_block;
        std::size_t position = furthest_position;
        for (int inner = 1;; ++inner) {
            --position;
            at = stack_[position];
            if (at == formatting_element) break;
            std::size_t entry = formatting_index(at);
            if (inner > 3 && entry != formatting_.size()) {
                remove_formatting_at(entry);
                if (entry < bookmark) --bookmark;
                entry = formatting_.size();
            }
            if (entry == formatting_.size()) {
                stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(position));
                note_closed(at);
                continue;
            }
            const NodeId clone = clone_element(at);
            formatting_[entry].element = clone;
            note_closed(at);
            stack_[position] = clone;
            note_opened(clone);
            at = clone;
            if (last == furthest_block) bookmark = entry + 1;
            s_.remove(last);
            s_.insert_before(at, last, NO_NODE);
            last = at;
        }
        s_.remove(last);
        insert_at(appropriate_place(common_ancestor), last);
        const NodeId replacement = clone_element(formatting_element);
        while (node(furthest_block).first_child != NO_NODE) {
            const NodeId child = node(furthest_block).first_child;
            s_.remove(child);
            s_.insert_before(replacement, child, NO_NODE);
        }
        s_.insert_before(furthest_block, replacement, NO_NODE);
        const std::size_t old_entry = formatting_index(formatting_element);
        const std::uint64_t signature = formatting_[old_entry].signature;
        formatting_[old_entry].element = replacement;
        // Move the entry to the bookmark.
        FormattingEntry moved{replacement, signature};
        formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(old_entry));
        if (old_entry < bookmark) --bookmark;
        formatting_.insert(formatting_.begin() + static_cast<std::ptrdiff_t>(std::min(bookmark, formatting_.size())),
                           moved);
        remove_from_stack(formatting_element);
        const std::size_t block_position = stack_index(furthest_block);
        stack_.insert(stack_.begin() + static_cast<std::ptrdiff_t>(block_position + 1), replacement);
        note_opened(replacement);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Dispatch

SinkAnswer TreeBuilder::process_token(Tokenizer& tokenizer, const Token& token) {
    if (token.type == TokenType::ParseError) return SinkAnswer::Continue;
    tokenizer_ = &tokenizer;
    answer_ = SinkAnswer::Continue;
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
    while (reprocess_pending_) {
        reprocess_pending_ = false;
        const Tok again = reprocessed_;
        process(mode_, again);
    }
    if (tok.type == TokenType::EndOfInput) {
        // Stopping parsing pops every open element.
        while (!stack_.empty()) pop();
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
                if (data.empty()) return;
            }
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
        for (const Attribute& attr : tok.attributes)
            if (!s_.find_attribute(stack_.front(), attr.name)) s_.add_attribute(stack_.front(), attr.name, attr.value);
        return;
    }
    if (tok.one_of({base, basefont, bgsound, link, meta, noframes, script, style, template_, title}))
        return in_head(tok);
    if (tok.is_start(body)) {
        if (stack_.size() == 1 || !is_html(stack_[1], body) || template_open()) return;
        frameset_ok_ = false;
        for (const Attribute& attr : tok.attributes)
            if (!s_.find_attribute(stack_[1], attr.name)) s_.add_attribute(stack_[1], attr.name, attr.value);
        return;
    }
    if (tok.is_start(frameset)) {
        if (stack_.size() == 1 || !is_html(stack_[1], body)) return;
        if (!frameset_ok_) return;
        s_.remove(stack_[1]);
        while (stack_.size() > 1) pop();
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
        const bool is_li = tok.is_start(li);
        // Nothing to close when no such element is open at all.
        const bool any_open = is_li ? open_count(li) > 0 : open_count(dd) + open_count(dt) > 0;
        for (std::size_t k = stack_.size(); any_open && k-- > 0;) {
            const NodeId at = stack_[k];
            if (is_li ? is_html(at, li) : is_html_of(at, {dd, dt})) {
                generate_implied_end_tags(name_id(at));
                pop_until_node(at);
                break;
            }
            if (is_special(at) && !is_html_of(at, {address, div, p})) break;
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
            const std::size_t entry = formatting_index(previous);
            if (entry != formatting_.size()) remove_formatting_at(entry);
            if (on_stack(previous)) remove_from_stack(previous);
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
        // Formatting elements outside the select are not reopened or adopted inside it.
        push_marker();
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
                    search, section, summary, ul})) {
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
    if (tok.one_of({applet, marquee, object, select})) {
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

void TreeBuilder::in_body_any_other_end_tag(const Tok& tok) {
    for (std::size_t k = stack_.size(); k-- > 0;) {
        const NodeId at = stack_[k];
        if (node(at).ns == Namespace::Html && name_id(at) == tok.id) {
            generate_implied_end_tags(tok.id);
            pop_until_node(at);
            return;
        }
        if (is_special(at)) return;
    }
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
    if (tok.type == TokenType::Comment) return insert_comment(tok.text, stack_.front());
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
        if (current_node() == stack_.front()) return;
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
         (in_set(FOREIGN_BREAKOUT, tok.id) ||
          (tok.id == tag_id(font) && (tok.attribute("color") || tok.attribute("face") || tok.attribute("size"))))) ||
        tok.is_end(br) || tok.is_end(p);
    if (breakout) {
        while (!stack_.empty() && node(current_node()).ns != Namespace::Html &&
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
        for (std::size_t k = stack_.size(); k-- > 0;) {
            const NodeId at = stack_[k];
            if (k == 0) return;  // fragment case
            if (equals_ignoring_ascii_case(s_.name_of(name_id(at)), tok.name)) {
                pop_until_node(at);
                return;
            }
            if (node(stack_[k - 1]).ns == Namespace::Html) return process(mode_, tok);
        }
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
}

void build_fragment(Document::Storage& storage, std::string_view utf8, std::string_view context_name,
                    Namespace context_namespace) {
    Tokenizer tokenizer(utf8);
    TreeBuilder builder(storage, utf8.size());
    builder.start_fragment(tokenizer, context_name, context_namespace);
    tokenizer.run(builder);
}

Document Document::parse(std::string_view utf8) {
    auto storage = std::make_unique<Storage>();
    // Typical pages hold about one node and one attribute per 60 bytes and half
    // their bytes as text; reserving a little above that spares the regrowth
    // copies that would otherwise double the peak.
    storage->nodes.reserve(utf8.size() / 48 + 16);
    storage->attributes.reserve(utf8.size() / 48 + 16);
    storage->attribute_namespaces.reserve(utf8.size() / 48 + 16);
    storage->text.reserve(utf8.size() / 8 * 5 + 16);
    build_document(*storage, utf8);
    return Document(std::move(storage));
}

Document Document::parse_fragment(std::string_view utf8, std::string_view context_name,
                                  Namespace context_namespace) {
    auto storage = std::make_unique<Storage>();
    build_fragment(*storage, utf8, context_name, context_namespace);
    return Document(std::move(storage));
}

}  // namespace vantrel::html
