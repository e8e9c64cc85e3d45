// The machinery of tree construction, numbered by the sections of the HTML
// Standard that define it: https://html.spec.whatwg.org/multipage/parsing.html
// The insertion-mode rules that use it are in tree_builder_modes.cpp, the tag
// sets in tag_sets.hpp; tree_builder_internal.hpp explains the bookkeeping
// that keeps every step amortised constant time.

#include "html/tree_builder.hpp"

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

#include "html/tree_builder_internal.hpp"

namespace vantrel::html::tree_construction {

namespace {

// ---------------------------------------------------------------------------
// Foreign name adjustments: adjust SVG attributes, adjust MathML attributes
// and adjust foreign attributes (13.2.6.1); the SVG tag names are those that
// 13.2.6.5 adjusts.

struct NamePair {
    std::string_view from;
    std::string_view to;
};

constexpr NamePair SVG_TAG_NAMES[] = {
    {"altglyph", "altGlyph"},
    {"altglyphdef", "altGlyphDef"},
    {"altglyphitem", "altGlyphItem"},
    {"animatecolor", "animateColor"},
    {"animatemotion", "animateMotion"},
    {"animatetransform", "animateTransform"},
    {"clippath", "clipPath"},
    {"feblend", "feBlend"},
    {"fecolormatrix", "feColorMatrix"},
    {"fecomponenttransfer", "feComponentTransfer"},
    {"fecomposite", "feComposite"},
    {"feconvolvematrix", "feConvolveMatrix"},
    {"fediffuselighting", "feDiffuseLighting"},
    {"fedisplacementmap", "feDisplacementMap"},
    {"fedistantlight", "feDistantLight"},
    {"fedropshadow", "feDropShadow"},
    {"feflood", "feFlood"},
    {"fefunca", "feFuncA"},
    {"fefuncb", "feFuncB"},
    {"fefuncg", "feFuncG"},
    {"fefuncr", "feFuncR"},
    {"fegaussianblur", "feGaussianBlur"},
    {"feimage", "feImage"},
    {"femerge", "feMerge"},
    {"femergenode", "feMergeNode"},
    {"femorphology", "feMorphology"},
    {"feoffset", "feOffset"},
    {"fepointlight", "fePointLight"},
    {"fespecularlighting", "feSpecularLighting"},
    {"fespotlight", "feSpotLight"},
    {"fetile", "feTile"},
    {"feturbulence", "feTurbulence"},
    {"foreignobject", "foreignObject"},
    {"glyphref", "glyphRef"},
    {"lineargradient", "linearGradient"},
    {"radialgradient", "radialGradient"},
    {"textpath", "textPath"},
};

constexpr NamePair SVG_ATTRIBUTE_NAMES[] = {
    {"attributename", "attributeName"},
    {"attributetype", "attributeType"},
    {"basefrequency", "baseFrequency"},
    {"baseprofile", "baseProfile"},
    {"calcmode", "calcMode"},
    {"clippathunits", "clipPathUnits"},
    {"diffuseconstant", "diffuseConstant"},
    {"edgemode", "edgeMode"},
    {"filterunits", "filterUnits"},
    {"glyphref", "glyphRef"},
    {"gradienttransform", "gradientTransform"},
    {"gradientunits", "gradientUnits"},
    {"kernelmatrix", "kernelMatrix"},
    {"kernelunitlength", "kernelUnitLength"},
    {"keypoints", "keyPoints"},
    {"keysplines", "keySplines"},
    {"keytimes", "keyTimes"},
    {"lengthadjust", "lengthAdjust"},
    {"limitingconeangle", "limitingConeAngle"},
    {"markerheight", "markerHeight"},
    {"markerunits", "markerUnits"},
    {"markerwidth", "markerWidth"},
    {"maskcontentunits", "maskContentUnits"},
    {"maskunits", "maskUnits"},
    {"numoctaves", "numOctaves"},
    {"pathlength", "pathLength"},
    {"patterncontentunits", "patternContentUnits"},
    {"patterntransform", "patternTransform"},
    {"patternunits", "patternUnits"},
    {"pointsatx", "pointsAtX"},
    {"pointsaty", "pointsAtY"},
    {"pointsatz", "pointsAtZ"},
    {"preservealpha", "preserveAlpha"},
    {"preserveaspectratio", "preserveAspectRatio"},
    {"primitiveunits", "primitiveUnits"},
    {"refx", "refX"},
    {"refy", "refY"},
    {"repeatcount", "repeatCount"},
    {"repeatdur", "repeatDur"},
    {"requiredextensions", "requiredExtensions"},
    {"requiredfeatures", "requiredFeatures"},
    {"specularconstant", "specularConstant"},
    {"specularexponent", "specularExponent"},
    {"spreadmethod", "spreadMethod"},
    {"startoffset", "startOffset"},
    {"stddeviation", "stdDeviation"},
    {"stitchtiles", "stitchTiles"},
    {"surfacescale", "surfaceScale"},
    {"systemlanguage", "systemLanguage"},
    {"tablevalues", "tableValues"},
    {"targetx", "targetX"},
    {"targety", "targetY"},
    {"textlength", "textLength"},
    {"viewbox", "viewBox"},
    {"viewtarget", "viewTarget"},
    {"xchannelselector", "xChannelSelector"},
    {"ychannelselector", "yChannelSelector"},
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

}  // namespace

// ---------------------------------------------------------------------------
// 13.2.4.2 The stack of open elements

NameId TreeBuilder::foreign_index_name(NodeId id) {
    const NameId name = name_id(id);
    // Foreign elements come from start tags, whose names are lower case, except
    // the SVG names the tree builder adjusts (foreignObject and the like).
    if (node(id).ns != Namespace::Svg) return name;
    const auto found = svg_lower_names_.find(name);
    if (found != svg_lower_names_.end()) return found->second;
    const std::string_view text = s_.name_of(name);
    const bool lower_case =
        std::none_of(text.begin(), text.end(), [](char c) { return is_ascii_upper_alpha(c); });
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
    if (top_ != NO_NODE)
        slots_.at(top_).above = id;
    else
        bottom_ = id;
    top_ = id;
    note_deeper();
    if (node(id).ns == Namespace::Html)
        html_tops_.pushed(slots_, name_id(id), id);
    else
        foreign_tops_.pushed(slots_, foreign_index_name(id), id);
    for_each_index(id, [&](TopIndex& index) { index.pushed(id); });
}

void TreeBuilder::name_index_removed(NodeId id) {
    if (node(id).ns == Namespace::Html)
        html_tops_.removed(slots_, name_id(id), id);
    else
        foreign_tops_.removed(slots_, foreign_index_name(id), id);
}

void TreeBuilder::unlink_from_stack(NodeId id) {
    name_index_removed(id);
    OpenSlot& slot = slots_.at(id);
    const NodeId down = slot.below;
    const NodeId up = slot.above;
    slot.below = slot.above = NO_NODE;
    slot.key = {};
    if (down != NO_NODE)
        slots_.at(down).above = up;
    else
        bottom_ = up;
    if (up != NO_NODE)
        slots_.at(up).below = down;
    else
        top_ = down;
    --depth_;
    slots_.release_if_unused(id);
}

void TreeBuilder::pop() {
    const NodeId id = top_;
    unlink_from_stack(id);
    for_each_index(id, [&](TopIndex& index) { index.popped(id); });
    if (!open_selects_.empty()) {
        if (is_html(id, option))
            maybe_clone_option_into_selectedcontent(id);
        else if (open_selects_.back().select == id)
            open_selects_.pop_back();
    }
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
    if (up != NO_NODE)
        slots_.at(up).below = id;
    else
        top_ = id;
    note_deeper();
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
    if (down != NO_NODE)
        slots_.at(down).above = new_element;
    else
        bottom_ = new_element;
    if (up != NO_NODE)
        slots_.at(up).below = new_element;
    else
        top_ = new_element;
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

// ---------------------------------------------------------------------------
// What a selectedcontent element copies: the select element's list of
// options, its selectedness setting algorithm and display size, and the
// selectedcontent element's steps, as far as parsing reaches them (no script
// changes a selectedness or an attribute).
//
// The standard states them as walks up an element's ancestors. The parser
// inserts an option or a selectedcontent element as a child of the current
// node (or fosters it beside a table, with the same open ancestors of the
// kinds asked about here), and pops an option off the top of the stack, so
// those ancestors are the open elements: each walk is a look at the topmost
// open element of a few names. Copies the builder makes run none of these
// steps: an option copied into a selectedcontent element does not join the
// list of options.

namespace {

// Whether a select's display size is 1: its size attribute as the rules for
// parsing non-negative integers read it, 1 when absent or unreadable (the
// default of a select with the multiple attribute is 4, but that one copies
// nothing anyway).
bool display_size_is_one(const ElementAttribute* size) {
    if (!size) return true;
    const std::string_view text = size->value;
    std::size_t at = 0;
    while (at < text.size() && is_html_whitespace(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    const std::size_t first_digit = at;
    while (at < text.size() && is_ascii_digit(text[at])) ++at;
    if (at == first_digit) return true;
    // Leading zeros dropped, a number of any length reads without overflow.
    std::string_view digits = text.substr(first_digit, at - first_digit);
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    // A number below zero is an error, so the default; "-0" is 0.
    if (negative) return !digits.empty();
    return digits == "1";
}

}  // namespace

TreeBuilder::SelectState& TreeBuilder::select_state(NodeId select_element) {
    if (!open_selects_.empty() && open_selects_.back().select == select_element) return open_selects_.back();
    SelectState& state = open_selects_.emplace_back();
    state.select = select_element;
    state.multiple = s_.find_attribute(select_element, "multiple") != nullptr;
    state.display_size_one = display_size_is_one(s_.find_attribute(select_element, "size"));
    return state;
}

// The option element nearest ancestor select, for an option not on the stack
// whose ancestors are the open elements: the nearest select, unless a
// datalist, hr or option element or a second optgroup comes first. A
// template's contents are a tree of their own, so an open template above the
// select ends the walk.
NodeId TreeBuilder::option_nearest_select() {
    const NodeId owner = topmost(select);
    if (owner == NO_NODE) return NO_NODE;
    // Most options are the select's children, or its optgroup's.
    const NodeId parent = current_node();
    if (parent == owner || (is_html(parent, optgroup) && below(parent) == owner)) return owner;
    const std::uint64_t owner_key = key(owner);
    for (const Tag stop : {template_, hr, option})
        if (key(topmost(stop)) > owner_key) return NO_NODE;
    if (key(topmost_datalist()) > owner_key) return NO_NODE;
    const NodeId group = topmost(optgroup);
    if (key(group) > owner_key && key(same_name_below(group)) > owner_key) return NO_NODE;
    return owner;
}

// datalist is not a known name: until a tag of that name is read, no
// datalist is open, and the name is looked for again only once new names came.
NodeId TreeBuilder::topmost_datalist() {
    if (!datalist_name_) {
        if (s_.names.size() == names_without_datalist_) return NO_NODE;
        names_without_datalist_ = s_.names.size();
        const auto found = s_.name_ids.find(std::string_view("datalist"));
        if (found == s_.name_ids.end()) return NO_NODE;
        datalist_name_ = found->second;
    }
    return topmost_named(*datalist_name_);
}

// An option is disabled by its own attribute or by a disabled optgroup
// between it and its select (at most one comes between).
bool TreeBuilder::option_disabled(NodeId option_element, NodeId owner) {
    if (s_.find_attribute(option_element, "disabled")) return true;
    const NodeId group = topmost(optgroup);
    return key(group) > key(owner) && s_.find_attribute(group, "disabled");
}

// The option's insertion steps: it joins its select's list of options and
// the select runs its selectedness setting algorithm. An option with the
// selected attribute is selected from its making, and of two selected options
// the one later in tree order stays selected; with none selected, a select of
// display size 1 selects its first option that is not disabled. The parser
// inserts options in tree order (but where fostering puts one before a table
// that holds earlier ones), so the later option is the new one, and the first
// one not disabled is the new one while none is selected.
void TreeBuilder::note_option(NodeId option_element) {
    const NodeId owner = option_nearest_select();
    if (owner == NO_NODE) return;
    SelectState& state = select_state(owner);
    if (state.multiple) return;  // its selectedcontent copies nothing
    if (s_.find_attribute(option_element, "selected")) {
        state.selected = option_element;
    } else if (state.selected == NO_NODE && state.display_size_one &&
               !option_disabled(option_element, owner)) {
        state.selected = option_element;
    }
}

// The selectedcontent element's post-connection steps. Walking up its
// ancestors it finds its select, unless an option or another selectedcontent
// element comes first; it is disabled inside an option, another
// selectedcontent element or a second select. The select then updates its
// first selectedcontent element, whichever one was inserted: a later one
// copies the selected option into the first again, or clears it, so what the
// page put there after the last copy goes. One nested in the first finds no
// select, so it never clears its own open ancestor.
// In a template's contents nothing is connected: the element is never
// disabled there, and copies only when an option is closed.
void TreeBuilder::note_selectedcontent(NodeId element, NameId name) {
    const NodeId owner = topmost(select);
    if (owner == NO_NODE || key(topmost(template_)) > key(owner)) return;
    SelectState& state = select_state(owner);
    const bool connected = topmost(template_) == NO_NODE;
    const bool select_found = key(topmost(option)) < key(owner) && key(topmost_named(name)) < key(owner);
    if (state.selectedcontent == NO_NODE) {
        state.selectedcontent = element;
        const bool disabled = connected && (topmost(option) != NO_NODE || topmost_named(name) != NO_NODE ||
                                            same_name_below(owner) != NO_NODE);
        state.selectedcontent_enabled = !disabled && !state.multiple;
    }
    if (connected && select_found) update_selectedcontent(state);
}

// Update a select's selectedcontent: its first selectedcontent element, if
// enabled, copies the selected option, or holds nothing while none is.
void TreeBuilder::update_selectedcontent(const SelectState& state) {
    if (!state.selectedcontent_enabled) return;
    if (state.selected == NO_NODE)
        clear_selectedcontent(state.selectedcontent);
    else
        clone_option_into_selectedcontent(state.selected, state.selectedcontent);
}

// Replace all with null. Each child leaves the tree once, so a clear costs
// no more than what was put there, paid for when it was parsed or copied.
void TreeBuilder::clear_selectedcontent(NodeId target) {
    while (node(target).first_child != NO_NODE) s_.remove(node(target).first_child);
}

// The option's popping steps: the selected option of a select copies itself
// into the select's enabled selectedcontent element as the parser closes it.
void TreeBuilder::maybe_clone_option_into_selectedcontent(NodeId option_element) {
    const SelectState& state = open_selects_.back();
    if (state.selected != option_element || !state.selectedcontent_enabled) return;
    if (option_nearest_select() == state.select)
        clone_option_into_selectedcontent(option_element, state.selectedcontent);
}

void TreeBuilder::clone_option_into_selectedcontent(NodeId option_element, NodeId target) {
    // Misnested markup can put one inside the other. A selectedcontent element
    // holding the option (<select><selectedcontent><option>A) would have its
    // children replaced by the copy: the page's own option would leave the
    // tree, its copy taking its place. One inside the option (only in a
    // template's contents, elsewhere it is disabled) would copy itself into
    // itself. Neither copies: the tree keeps the markup as written.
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
    clear_selectedcontent(target);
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
                case NodeType::Comment:
                    duplicate = s_.create_comment(std::string(s_.data_of(node(child))));
                    break;
                case NodeType::Text:
                    duplicate = s_.create_text(std::string(s_.data_of(node(child))));
                    break;
                case NodeType::Document:
                case NodeType::DocumentType:
                    continue;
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

void TreeBuilder::pop_until_one_of(TagSet tags) {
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

NodeId TreeBuilder::topmost_of(TagSet tags) {
    NodeId found = NO_NODE;
    tags.for_each([&](NameId name) { found = higher(found, topmost_named(name)); });
    return found;
}

NodeId TreeBuilder::topmost_boundary(Scope scope) {
    switch (scope) {
        case Scope::Default:
            return default_scope_boundaries_.top(slots_);
        case Scope::ListItem:
            return higher(default_scope_boundaries_.top(slots_), topmost_of(LIST_ITEM_SCOPE_ADDED));
        case Scope::Button:
            return higher(default_scope_boundaries_.top(slots_), topmost(button));
        case Scope::Table:
            return topmost_of(TABLE_SCOPE_BOUNDARIES);
    }
    return NO_NODE;
}

// Has an element in the specific scope (13.2.4.2).
bool TreeBuilder::has_in_scope(TagSet tags, Scope scope) { return topmost_in_scope(topmost_of(tags), scope); }

bool TreeBuilder::has_in_scope(Tag tag, Scope scope) { return topmost_in_scope(topmost(tag), scope); }

// The walk from the current node stops at the first target (a match) or the
// first boundary of the scope (no match), whichever is higher; a target that
// is itself a boundary matches.
bool TreeBuilder::topmost_in_scope(NodeId target, Scope scope) {
    return target != NO_NODE && at_or_above(target, topmost_boundary(scope));
}

bool TreeBuilder::has_node_in_scope(NodeId target, Scope scope) {
    return on_stack(target) && at_or_above(target, topmost_boundary(scope));
}

// ---------------------------------------------------------------------------
// 13.2.4.3 The list of active formatting elements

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
    if (const auto found = shapes_.find(std::string_view(shape_key_)); found != shapes_.end())
        return found->second;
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
    if (last_entry_ != NO_ENTRY)
        entries_[last_entry_].next = entry;
    else
        first_entry_ = entry;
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
    for (std::uint32_t at = last_with_name_[name];
         at != NO_ENTRY && entries_[at].markers == markers_ && seen < 3; at = entries_[at].previous_same_name)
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
    if (e.previous != NO_ENTRY)
        entries_[e.previous].next = e.next;
    else
        first_entry_ = e.next;
    if (e.next != NO_ENTRY)
        entries_[e.next].previous = e.previous;
    else
        last_entry_ = e.previous;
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
    if (e.next != NO_ENTRY)
        entries_[e.next].previous = entry;
    else
        last_entry_ = entry;
    entries_[anchor].next = entry;
}

void TreeBuilder::push_marker() {
    const std::uint32_t entry = new_entry();
    entries_[entry].markers = markers_++;
    append_entry(entry);
}

// Push onto the list of active formatting elements, with the Noah's Ark clause.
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
             at != NO_ENTRY && entries_[at].markers == markers_ && equal < 3;
             at = entries_[at].previous_same_shape) {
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
        if (e.previous_same_name != NO_ENTRY)
            entries_[e.previous_same_name].next_same_name = e.next_same_name;
        if (e.next_same_name != NO_ENTRY)
            entries_[e.next_same_name].previous_same_name = e.previous_same_name;
        else
            last_with_name_[name_id(e.element)] = e.previous_same_name;
        if (e.shape != NO_ENTRY) {
            if (e.previous_same_shape != NO_ENTRY)
                entries_[e.previous_same_shape].next_same_shape = e.next_same_shape;
            if (e.next_same_shape != NO_ENTRY)
                entries_[e.next_same_shape].previous_same_shape = e.previous_same_shape;
            else
                last_with_shape_[e.shape] = e.previous_same_shape;
        }
        slots_.at(e.element).entry = NO_ENTRY;
        slots_.release_if_unused(e.element);
    }
    e.next = free_entries_;
    free_entries_ = entry;
}

// Clear the list of active formatting elements up to the last marker.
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

// Reconstruct the active formatting elements.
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
// 13.2.6.1 Creating and inserting nodes

// The appropriate place for inserting a node, foster parenting included.
TreeBuilder::Location TreeBuilder::appropriate_place(NodeId override_target) {
    const NodeId target = override_target != NO_NODE ? override_target : current_node();
    Location location{target, NO_NODE};
    if (foster_parenting_ && is_html_of(target, FOSTER_PARENTING_TARGETS)) {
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

// Create an element for the token.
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

// Insert a foreign element (an HTML element too: insert_html_element).
NodeId TreeBuilder::insert_foreign_element(const Tok& tok, Namespace ns) {
    const Location location = appropriate_place();
    const NodeId element = create_element(tok, ns);
    insert_at(location, element);
    // Their insertion steps, while the stack still holds only their ancestors.
    if (ns == Namespace::Html && tok.id == tag_id(option))
        note_option(element);
    else if (ns == Namespace::Html && tok.id >= KNOWN && tok.name == "selectedcontent")
        note_selectedcontent(element, tok.id);
    push(element);
    return element;
}

// Insert a character (a run of them at once).
void TreeBuilder::insert_characters(std::string_view data) {
    if (data.empty()) return;
    const Location location = appropriate_place();
    if (location.parent == 0) return;  // the Document node takes no text
    s_.insert_text(location.parent, location.before, data);
}

// Insert a comment.
void TreeBuilder::insert_comment(std::string_view data, NodeId parent) {
    const NodeId comment = s_.create_comment(data);
    if (parent != NO_NODE) {
        s_.insert_before(parent, comment, NO_NODE);
        return;
    }
    insert_at(appropriate_place(), comment);
}

// 13.2.6.2 Parsing elements that contain only text: the generic raw text and
// generic RCDATA element parsing algorithms.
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
        for (const ElementAttribute& attr :
             std::span(s_.attributes.data() + node(element).b, node(element).c))
            names->second.emplace(attr.name);
    for (const Attribute& attr : attributes)
        if (names->second.insert(attr.name).second) s_.add_attribute(element, attr.name, attr.value);
}

// ---------------------------------------------------------------------------
// Shared steps: the algorithms the insertion modes share

// 13.2.6.3 Closing elements that have implied end tags
void TreeBuilder::generate_implied_end_tags(NameId except) {
    while (top_ != NO_NODE) {
        const NodeId current = current_node();
        if (!is_html_of(current, IMPLIED_END_TAGS)) return;
        if (name_id(current) == except) return;
        pop();
    }
}

void TreeBuilder::generate_all_implied_end_tags_thoroughly() {
    while (top_ != NO_NODE && is_html_of(current_node(), IMPLIED_END_TAGS_THOROUGHLY)) pop();
}

// Close a p element (13.2.6.4.7).
void TreeBuilder::close_p_element() {
    generate_implied_end_tags(tag_id(p));
    pop_until(p);
}

// Clear the stack back to a table, table body or table row context
// (13.2.6.4.9, 13.2.6.4.13, 13.2.6.4.14).
void TreeBuilder::clear_stack_back_to(TagSet tags) {
    while (top_ != NO_NODE && !is_html_of(current_node(), tags)) pop();
}

// Reset the insertion mode appropriately (13.2.4.1).
void TreeBuilder::reset_insertion_mode() {
    // The walk from the current node passes over every element that decides
    // nothing, so it comes down to the topmost element that decides.
    if (top_ == NO_NODE) {
        mode_ = Mode::InBody;
        return;
    }
    NodeId at = topmost_of(MODE_DECIDING_ELEMENTS);
    const bool last = at == NO_NODE || at == bottom_;
    if (last) at = context_ != NO_NODE ? context_ : bottom_;
    if (is_html_of(at, TABLE_CELLS) && !last) {
        mode_ = Mode::InCell;
    } else if (is_html(at, tr)) {
        mode_ = Mode::InRow;
    } else if (is_html_of(at, TABLE_SECTIONS)) {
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

// Close the cell (13.2.6.4.15).
void TreeBuilder::close_the_cell() {
    generate_implied_end_tags();
    pop_until_one_of(TABLE_CELLS);
    clear_formatting_to_last_marker();
    mode_ = Mode::InRow;
}

// The adoption agency algorithm (in 13.2.6.4.7 The "in body" insertion
// mode); false when the caller should act as for "any other end tag". Its
// walks are paid for: the one up to the furthest block passes only elements
// that the inner loop then removes from the stack, but for at most three it
// copies, or that are popped when there is no furthest block; moving the
// furthest block's children leaves it one child.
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
        while (furthest_block != NO_NODE && !is_special(furthest_block))
            furthest_block = above(furthest_block);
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
// The fragment parsing algorithm's set-up (13.4 Parsing HTML fragments)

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
            case textarea:
                tokenizer.set_state(State::Rcdata);
                break;
            case style:
            case xmp:
            case iframe:
            case noembed:
            case noframes:
            case noscript:
                tokenizer.set_state(State::Rawtext);
                break;
            case script:
                tokenizer.set_state(State::ScriptData);
                break;
            case plaintext:
                tokenizer.set_state(State::Plaintext);
                break;
            default:
                break;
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

}  // namespace vantrel::html::tree_construction

namespace vantrel::html {

using tree_construction::TreeBuilder;

namespace {

// What building found out about the tree besides the tree itself.
void keep_building_outcome(Document::Storage& storage, const TreeBuilder& builder) {
    storage.too_complex = builder.too_complex();
    storage.nesting_depth = builder.nesting_depth();
}

}  // namespace

void build_document(Document::Storage& storage, std::string_view utf8) {
    Tokenizer tokenizer(utf8);
    TreeBuilder builder(storage, utf8.size());
    tokenizer.run(builder);
    keep_building_outcome(storage, builder);
}

RideEnd build_document(Document::Storage& storage, std::string_view utf8, TokenSink& rider) {
    Tokenizer tokenizer(utf8);
    TreeBuilder builder(storage, utf8.size());
    const RideEnd ride = tokenizer.run(builder, rider);
    keep_building_outcome(storage, builder);
    return ride;
}

void build_fragment(Document::Storage& storage, std::string_view utf8, std::string_view context_name,
                    Namespace context_namespace) {
    Tokenizer tokenizer(utf8);
    TreeBuilder builder(storage, utf8.size());
    builder.start_fragment(tokenizer, context_name, context_namespace);
    tokenizer.run(builder);
    keep_building_outcome(storage, builder);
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
