#pragma once

// The tree builder's own declarations, shared by its two halves and by
// nothing else: tree_builder.cpp holds the machinery (the stack of open
// elements, the list of active formatting elements, inserting nodes, the
// adoption agency), tree_builder_modes.cpp the insertion-mode rules. Section
// numbers are those of the HTML Standard's parsing chapter:
// https://html.spec.whatwg.org/multipage/parsing.html

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "html/tag_sets.hpp"
#include "html/tokenizer.hpp"
#include "html/tree_builder.hpp"

namespace vantrel::html::tree_construction {

inline std::string_view leading_whitespace(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && is_html_whitespace(text[n])) ++n;
    return text.substr(0, n);
}

inline bool all_whitespace(std::string_view text) { return leading_whitespace(text).size() == text.size(); }

inline std::size_t first_whitespace(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && !is_html_whitespace(text[n])) ++n;
    return n;
}

// ---------------------------------------------------------------------------
// The tree builder

// The insertion modes of the WHATWG HTML standard (13.2.4.1), in its order:
// 13.2.6.4.1 to 13.2.6.4.21. The standard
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

// The modes whose rules for a white space character differ from their rules
// for any other character.
constexpr bool tells_whitespace_apart(Mode mode) {
    switch (mode) {
        case Mode::Initial:
        case Mode::BeforeHtml:
        case Mode::BeforeHead:
        case Mode::InHead:
        case Mode::InHeadNoscript:
        case Mode::AfterHead:
        case Mode::InColumnGroup:
        case Mode::AfterBody:
        case Mode::InFrameset:
        case Mode::AfterFrameset:
        case Mode::AfterAfterBody:
        case Mode::AfterAfterFrameset:
            return true;
        default:
            return false;
    }
}

enum class Scope : std::uint8_t { Default, ListItem, Button, Table };

// A token as the tree builder sees it; tags carry their interned name.
struct Tok {
    TokenType type = TokenType::EndOfInput;
    NameId id = 0;
    std::string_view name;
    std::span<const Attribute> attributes;
    bool self_closing = false;
    // Characters split from their run as white space (see split_characters).
    bool whitespace = false;
    std::string_view text;
    const DoctypeToken* doctype = nullptr;

    bool is_whitespace() const { return type == TokenType::Characters && whitespace; }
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

inline Tok synthetic_start(Document::Storage& storage, Tag tag) {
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
        if (slot_of_.size() <= id)
            slot_of_.resize(std::max<std::size_t>(id + 1, slot_of_.capacity()), NO_SLOT);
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
        if (slot.name_above != NO_NODE)
            slots.at(slot.name_above).name_below = slot.name_below;
        else
            heads_[name] = slot.name_below;
        if (slot.name_below != NO_NODE) slots.at(slot.name_below).name_above = slot.name_above;
        slot.name_above = NO_NODE;
        slot.name_below = UNCHAINED;
    }
    // Inlined: the scope checks ask it for every tag, and out of line it costs them measurably.
    [[gnu::always_inline]] NodeId top(const Slots& slots, NameId name) {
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
    std::size_t nesting_depth() const { return deepest_; }

private:
    using Node = Document::Storage::Node;

    // --- nodes
    const Node& node(NodeId id) const { return s_.nodes[id]; }
    NameId name_id(NodeId id) const { return s_.nodes[id].a; }
    bool is_html(NodeId id, Tag tag) const {
        const Node& n = s_.nodes[id];
        return n.type == NodeType::Element && n.ns == Namespace::Html && n.a == tag_id(tag);
    }
    bool is_html_of(NodeId id, TagSet tags) const {
        const Node& n = s_.nodes[id];
        return n.type == NodeType::Element && n.ns == Namespace::Html && tags.contains(n.a);
    }
    std::uint8_t kinds(NodeId id) const {
        const Node& n = s_.nodes[id];
        switch (n.ns) {
            case Namespace::Html:
                return n.a < KNOWN ? HTML_KINDS[n.a] : 0;
            case Namespace::MathMl:
                return MATHML_SPECIAL.contains(n.a) ? FOREIGN_SPECIAL_KINDS : 0;
            case Namespace::Svg:
                return SVG_SPECIAL.contains(n.a) ? FOREIGN_SPECIAL_KINDS : 0;
        }
        return 0;
    }
    bool is_special(NodeId id) const { return (kinds(id) & SPECIAL) != 0; }
    bool is_mathml_text_integration_point(NodeId id) const {
        const Node& n = s_.nodes[id];
        return n.ns == Namespace::MathMl && MATHML_TEXT_INTEGRATION_POINTS.contains(n.a);
    }
    bool is_html_integration_point(NodeId id) const {
        const Node& n = s_.nodes[id];
        if (n.ns == Namespace::Svg) return SVG_HTML_INTEGRATION_POINTS.contains(n.a);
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

    // --- the stack of open elements (13.2.4.2)
    NodeId current_node() const { return top_; }
    NodeId adjusted_current_node() const {
        if (context_ != NO_NODE && depth_ == 1) return context_;
        return current_node();
    }
    NodeId below(NodeId id) const { return slots_.find(id)->below; }
    // The open element of the same name next below an open element pushed on the top.
    NodeId same_name_below(NodeId id) const {
        const NodeId lower = slots_.find(id)->name_below;
        return lower == UNCHAINED ? NO_NODE : lower;
    }
    NodeId above(NodeId id) const { return slots_.find(id)->above; }
    bool on_stack(NodeId id) const { return slots_.on_stack(id); }
    std::uint64_t key(NodeId id) const { return slots_.key(id); }
    // a is higher in the stack than b, or the same element (NO_NODE is below everything).
    bool at_or_above(NodeId a, NodeId b) const { return a != NO_NODE && key(a) >= key(b); }
    void push(NodeId id);
    // One element more on the stack, pushed on the top or inserted above
    // another. Its greatest height is how deep the page nests its elements:
    // a browser whose parser caps that depth builds another tree past its cap.
    void note_deeper() {
        ++depth_;
        if (depth_ > deepest_) deepest_ = depth_;
    }
    void pop();
    void pop_until(Tag tag);
    void pop_until_one_of(TagSet tags);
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
    NodeId topmost_of(TagSet tags);
    NodeId topmost_boundary(Scope scope);
    bool has_in_scope(TagSet tags, Scope scope);
    bool has_in_scope(Tag tag, Scope scope);
    bool topmost_in_scope(NodeId target, Scope scope);
    bool has_node_in_scope(NodeId target, Scope scope);
    bool template_open() { return topmost(template_) != NO_NODE; }

    // --- the list of active formatting elements (13.2.4.3)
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
    [[gnu::always_inline]] void reserve_ahead();

    // --- the copy budget
    // Whether cost still fits the budget; once it does not, the page is too
    // complex and the builder ignores the rest of the input.
    bool spend(std::size_t cost);
    std::size_t copy_cost(NodeId id) const;

    // --- insertion (13.2.6.1 Creating and inserting nodes)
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
    void insert_at(Location location, NodeId child) {
        s_.insert_before(location.parent, child, location.before);
    }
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
    void clear_stack_back_to(TagSet tags);
    void reset_insertion_mode();
    bool adoption_agency(const Tok& tok);
    void close_the_cell();
    void acknowledge_self_closing() {}

    // --- dispatch (13.2.6 Tree construction)
    void process_one(const Tok& tok);
    void split_characters(std::string_view text);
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
    // Out of line like the other modes: inlined into process, these small
    // ones would cost every token a stack frame there.
    [[gnu::noinline]] void after_after_body(const Tok& tok);
    [[gnu::noinline]] void after_after_frameset(const Tok& tok);
    void foreign_content(const Tok& tok);

    Document::Storage& s_;
    Tokenizer* tokenizer_ = nullptr;
    SinkAnswer answer_ = SinkAnswer::Continue;
    Tok reprocessed_;
    bool reprocess_pending_ = false;

    Mode mode_ = Mode::Initial;
    Mode original_mode_ = Mode::Initial;
    std::vector<Mode> template_modes_;  // the stack of template insertion modes

    // The stack of open elements, linked through slots_.
    Slots slots_;
    NodeId bottom_ = NO_NODE;
    NodeId top_ = NO_NODE;
    std::size_t depth_ = 0;
    std::size_t deepest_ = 0;  // the most elements open at once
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
    std::array<std::uint32_t, KNOWN> bare_shapes_ =
        filled_with_no_entry();               // shapes without attributes, per name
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

    // 13.2.4.4 The element pointers
    NodeId head_element_ = NO_NODE;
    NodeId form_element_ = NO_NODE;
    NodeId context_ = NO_NODE;
    bool frameset_ok_ = true;  // 13.2.4.5 Other parsing state flags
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

    // What a select element's selectedcontent element copies: which option of
    // its list is selected, and its first selectedcontent element. Kept for
    // open select elements only, in stack order: nothing is inserted into a
    // select once it is closed, and every option and selectedcontent element
    // belongs to the topmost open select if to any, so the last entry is the
    // only one ever looked up.
    struct SelectState {
        NodeId select = NO_NODE;
        NodeId selected = NO_NODE;         // the option of its list whose selectedness is true
        NodeId selectedcontent = NO_NODE;  // its first selectedcontent element
        bool selectedcontent_enabled = false;
        bool multiple = false;
        bool display_size_one = true;
    };
    std::vector<SelectState> open_selects_;
    std::optional<NameId> datalist_name_;
    std::size_t names_without_datalist_ = 0;
    NodeId topmost_datalist();
    SelectState& select_state(NodeId select);
    NodeId option_nearest_select();
    bool option_disabled(NodeId option, NodeId select);
    template <class Visit>
    bool each_to_copy(NodeId from, Visit visit);
    void note_option(NodeId option);
    void note_selectedcontent(NodeId element, NameId name);
    void update_selectedcontent(const SelectState& state);
    void clear_selectedcontent(NodeId selectedcontent);
    void maybe_clone_option_into_selectedcontent(NodeId option);
    void clone_option_into_selectedcontent(NodeId option, NodeId selectedcontent);
    void copy_children(NodeId from, NodeId to);
};

// ---------------------------------------------------------------------------
// Storage
//
// Here rather than in tree_builder.cpp: process_token runs it before every
// token, and called out of line it costs the whole parse measurably.

inline constexpr std::size_t SLACK = 64;

// The node and attribute tables grow straight to what the rest of the page
// will likely need, judged by what it needed per byte so far: grown by
// doubling, the tables of a page of millions of elements would be copied again
// and again, which costs more than building them.
inline void TreeBuilder::reserve_ahead() {
    if (s_.nodes.capacity() - s_.nodes.size() >= SLACK &&
        s_.attributes.capacity() - s_.attributes.size() >= SLACK)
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

}  // namespace vantrel::html::tree_construction
