#include "html/document.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "html/document_storage.hpp"
#include "html/same_text.hpp"

namespace vantrel::html {

namespace {

constexpr std::string_view KNOWN_NAMES[] = {
#define VANTREL_HTML_TAG_TEXT(id, text) text,
    VANTREL_HTML_KNOWN_NAMES(VANTREL_HTML_TAG_TEXT)
#undef VANTREL_HTML_TAG_TEXT
};

// The known names' ids, the same in every document, so no document interns
// them: a tag name is looked up here by its length and three of its letters
// and one comparison, without hashing it whole. Other names go to the
// document's own table.
class KnownNames {
public:
    static constexpr NameId NONE = 0xFFFFFFFFu;

    KnownNames() {
        for (NameId id = 0; id < std::size(KNOWN_NAMES); ++id) {
            std::size_t at = slot(KNOWN_NAMES[id]);
            while (slots_[at].id != NONE) at = (at + 1) % SLOTS;
            slots_[at] = {KNOWN_NAMES[id], id};
        }
    }

    NameId find(std::string_view name) const {
        if (name.empty()) return NONE;
        for (std::size_t at = slot(name);; at = (at + 1) % SLOTS) {
            const Slot& entry = slots_[at];
            if (entry.id == NONE || same_text(entry.name, name)) return entry.id;
        }
    }

private:
    static constexpr std::size_t SLOTS = 512;  // a quarter full

    static std::size_t slot(std::string_view name) {
        const auto letter = [&](std::size_t i) {
            return static_cast<std::size_t>(static_cast<unsigned char>(name[i]));
        };
        return (name.size() * 31 + letter(0) * 7 + letter(name.size() / 2) * 5 +
                letter(name.size() - 1) * 3) %
               SLOTS;
    }

    struct Slot {
        std::string_view name;
        NameId id = NONE;
    };
    std::array<Slot, SLOTS> slots_{};
};

const KnownNames& known_names() {
    static const KnownNames table;
    return table;
}

}  // namespace

Document::Storage::Storage() {
    names.reserve(std::size(KNOWN_NAMES) + 16);
    names.assign(std::begin(KNOWN_NAMES), std::end(KNOWN_NAMES));
    name_in_use.resize(names.size());
    nodes.push_back(Node{.type = NodeType::Document});
}

NameId Document::Storage::intern(std::string_view name) {
    if (const NameId known = known_names().find(name); known != KnownNames::NONE) return known;
    if (const auto found = name_ids.find(name); found != name_ids.end()) return found->second;
    const auto [it, inserted] = name_ids.emplace(std::string(name), static_cast<NameId>(names.size()));
    names.push_back(it->first);
    return it->second;
}

NodeId Document::Storage::create_node(NodeType type) {
    nodes.push_back(Node{.type = type});
    return static_cast<NodeId>(nodes.size() - 1);
}

NodeId Document::Storage::create_element(NameId name, Namespace ns) {
    const NodeId id = create_node(NodeType::Element);
    Node& node = nodes[id];
    node.ns = ns;
    node.a = name;
    node.b = static_cast<std::uint32_t>(attributes.size());
    if (name >= name_in_use.size()) name_in_use.resize(names.size());
    name_in_use[name] = true;
    return id;
}

NodeId Document::Storage::create_comment(std::string_view data) {
    // data must not point into `text`, which may move as it grows.
    const NodeId id = create_node(NodeType::Comment);
    Node& node = nodes[id];
    node.a = static_cast<std::uint32_t>(text.size());
    node.b = node.c = static_cast<std::uint32_t>(data.size());
    text.append(data);
    return id;
}

NodeId Document::Storage::create_text(std::string_view data) {
    const NodeId id = create_comment(data);
    nodes[id].type = NodeType::Text;
    return id;
}

NodeId Document::Storage::create_doctype(std::string name, std::string public_identifier,
                                         std::string system_identifier) {
    const NodeId id = create_node(NodeType::DocumentType);
    nodes[id].a = static_cast<std::uint32_t>(doctypes.size());
    doctypes.push_back({std::move(name), std::move(public_identifier), std::move(system_identifier)});
    return id;
}

NodeId Document::Storage::create_fragment_root() { return create_node(NodeType::Document); }

NodeId Document::Storage::create_template(NameId name) {
    const NodeId element = create_element(name, Namespace::Html);
    create_fragment_root();
    return element;
}

NodeId Document::Storage::template_content(NodeId element) const {
    const Node& node = nodes[element];
    const bool is_template =
        node.type == NodeType::Element && node.ns == Namespace::Html && node.a == tag_id(Tag::template_);
    return is_template ? element + 1 : NO_NODE;
}

std::string_view Document::Storage::AttributeText::keep(std::string_view bytes) {
    if (bytes.empty()) return {};
    if (bytes.size() > left_) {
        // Blocks double up to 64 KiB; a longer text gets a block of its own size.
        const std::size_t size = std::max(next_block_, bytes.size());
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        free_ = blocks_.back().get();
        left_ = size;
        next_block_ = std::min<std::size_t>(next_block_ * 2, 1 << 16);
    }
    std::copy(bytes.begin(), bytes.end(), free_);
    const std::string_view kept(free_, bytes.size());
    free_ += bytes.size();
    left_ -= bytes.size();
    return kept;
}

void Document::Storage::add_attribute(NodeId element, std::string_view name, std::string_view value,
                                      AttributeNamespace ns) {
    add_attribute(element, ElementAttribute{attribute_text.keep(name), attribute_text.keep(value)}, ns);
}

void Document::Storage::add_attribute(NodeId element, ElementAttribute attribute, AttributeNamespace ns) {
    Node& node = nodes[element];
    // Only html and body elements ever have room recorded.
    const auto room = attribute_room.empty() ? attribute_room.end() : attribute_room.find(element);
    const std::uint32_t capacity = room == attribute_room.end() ? node.c : room->second;
    if (node.c == capacity && node.b + capacity != attributes.size()) {
        // Grown after later elements took the next slots (html and body merging
        // attributes): move the range to the end with room to spare, so repeated
        // growth stays linear.
        const std::uint32_t new_begin = static_cast<std::uint32_t>(attributes.size());
        const std::uint32_t new_capacity = std::max<std::uint32_t>(4, node.c * 2);
        attributes.resize(new_begin + new_capacity);
        attribute_namespaces.resize(new_begin + new_capacity);
        for (std::uint32_t i = 0; i < node.c; ++i) {
            attributes[new_begin + i] = attributes[node.b + i];
            attribute_namespaces[new_begin + i] = attribute_namespaces[node.b + i];
        }
        node.b = new_begin;
        attribute_room[element] = new_capacity;
    } else if (node.c == capacity) {
        // The range ends the buffer: grow it in place.
        attributes.emplace_back();
        attribute_namespaces.push_back(AttributeNamespace::None);
        if (room != attribute_room.end()) ++room->second;
    }
    attributes[node.b + node.c] = attribute;
    attribute_namespaces[node.b + node.c] = ns;
    ++node.c;
}

const ElementAttribute* Document::Storage::find_attribute(NodeId element, std::string_view name) const {
    const Node& node = nodes[element];
    for (std::uint32_t i = 0; i < node.c; ++i) {
        const ElementAttribute& attribute = attributes[node.b + i];
        if (same_text(attribute.name, name)) return &attribute;
    }
    return nullptr;
}

void Document::Storage::insert_before(NodeId parent, NodeId child, NodeId before) {
    Node& node = nodes[child];
    node.parent = parent;
    const NodeId first = nodes[parent].first_child;
    if (first == NO_NODE) {
        nodes[parent].first_child = child;
        node.previous_sibling = child;
        node.next_sibling = NO_NODE;
        return;
    }
    if (before == NO_NODE) {
        const NodeId last = nodes[first].previous_sibling;
        nodes[last].next_sibling = child;
        node.previous_sibling = last;
        node.next_sibling = NO_NODE;
        nodes[first].previous_sibling = child;
        return;
    }
    node.next_sibling = before;
    node.previous_sibling = nodes[before].previous_sibling;  // the last child when before is the first
    if (before == first)
        nodes[parent].first_child = child;
    else
        nodes[node.previous_sibling].next_sibling = child;
    nodes[before].previous_sibling = child;
}

void Document::Storage::remove(NodeId child) {
    Node& node = nodes[child];
    if (node.parent == NO_NODE) return;
    Node& parent_node = nodes[node.parent];
    const NodeId first = parent_node.first_child;
    const NodeId previous = node.previous_sibling;
    const NodeId next = node.next_sibling;
    if (child == first) {
        parent_node.first_child = next;
        if (next != NO_NODE) nodes[next].previous_sibling = previous;  // the last child
    } else {
        nodes[previous].next_sibling = next;
        if (next != NO_NODE)
            nodes[next].previous_sibling = previous;
        else
            nodes[first].previous_sibling = previous;
    }
    node.parent = node.previous_sibling = node.next_sibling = NO_NODE;
}

void Document::Storage::insert_text(NodeId parent, NodeId before, std::string_view data) {
    const NodeId previous = before == NO_NODE                     ? last_child(parent)
                            : before == nodes[parent].first_child ? NO_NODE
                                                                  : nodes[before].previous_sibling;
    if (previous != NO_NODE && nodes[previous].type == NodeType::Text) {
        Node& node = nodes[previous];
        if (node.b + data.size() > node.c) {
            if (node.a + node.c == text.size()) {
                // The last data in the buffer: it can grow where it is.
                node.c = static_cast<std::uint32_t>(node.b + data.size());
                text.resize(node.a + node.c);
            } else {
                // Move it to the end with room to spare, so that text interleaved
                // with other text (foster parenting) still grows in linear time.
                const std::size_t capacity = (node.b + data.size()) * 2;
                const std::size_t offset = text.size();
                text.resize(offset + capacity);
                std::copy_n(text.data() + node.a, node.b, text.data() + offset);
                node.a = static_cast<std::uint32_t>(offset);
                node.c = static_cast<std::uint32_t>(capacity);
            }
        }
        std::copy(data.begin(), data.end(), text.data() + node.a + node.b);
        node.b += static_cast<std::uint32_t>(data.size());
        return;
    }
    const NodeId id = create_node(NodeType::Text);
    Node& node = nodes[id];
    node.a = static_cast<std::uint32_t>(text.size());
    node.b = node.c = static_cast<std::uint32_t>(data.size());
    text.append(data);
    insert_before(parent, id, before);
}

// ---------------------------------------------------------------------------

Document::Document(std::unique_ptr<Storage> storage) : storage_(std::move(storage)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::size_t Document::node_count() const { return storage_->nodes.size(); }

NodeType Document::type(NodeId node) const { return storage_->nodes[node].type; }
NodeId Document::parent(NodeId node) const { return storage_->nodes[node].parent; }
NodeId Document::first_child(NodeId node) const { return storage_->nodes[node].first_child; }
NodeId Document::last_child(NodeId node) const { return storage_->last_child(node); }
NodeId Document::next_sibling(NodeId node) const { return storage_->nodes[node].next_sibling; }

NodeId Document::next_in_order(NodeId node, NodeId scope) const {
    const auto& nodes = storage_->nodes;
    if (nodes[node].first_child != NO_NODE) return nodes[node].first_child;
    while (node != scope && node != NO_NODE) {
        if (nodes[node].next_sibling != NO_NODE) return nodes[node].next_sibling;
        node = nodes[node].parent;
    }
    return NO_NODE;
}

std::vector<std::string_view> Document::element_names() const {
    std::vector<std::string_view> names;
    for (NameId id = 0; id < storage_->name_in_use.size(); ++id)
        if (storage_->name_in_use[id]) names.push_back(storage_->name_of(id));
    return names;
}

std::string_view Document::name(NodeId element) const {
    const auto& node = storage_->nodes[element];
    if (node.type != NodeType::Element) return {};
    return storage_->name_of(node.a);
}

Namespace Document::element_namespace(NodeId element) const { return storage_->nodes[element].ns; }

std::span<const ElementAttribute> Document::attributes(NodeId element) const {
    const auto& node = storage_->nodes[element];
    if (node.type != NodeType::Element) return {};
    return std::span<const ElementAttribute>(storage_->attributes.data() + node.b, node.c);
}

std::span<const AttributeNamespace> Document::attribute_namespaces(NodeId element) const {
    const auto& node = storage_->nodes[element];
    if (node.type != NodeType::Element) return {};
    return std::span<const AttributeNamespace>(storage_->attribute_namespaces.data() + node.b, node.c);
}

std::optional<std::string_view> Document::attribute(NodeId element, std::string_view name) const {
    if (storage_->nodes[element].type != NodeType::Element) return std::nullopt;
    const ElementAttribute* found = storage_->find_attribute(element, name);
    if (!found) return std::nullopt;
    return found->value;
}

NodeId Document::template_content(NodeId element) const { return storage_->template_content(element); }

std::string_view Document::data(NodeId node) const {
    const auto& entry = storage_->nodes[node];
    switch (entry.type) {
        case NodeType::Text:
        case NodeType::Comment:
            return storage_->data_of(entry);
        case NodeType::DocumentType:
            return storage_->doctypes[entry.a].name;
        case NodeType::Document:
        case NodeType::Element:
            break;
    }
    return {};
}

std::string_view Document::public_identifier(NodeId doctype) const {
    const auto& entry = storage_->nodes[doctype];
    if (entry.type != NodeType::DocumentType) return {};
    return storage_->doctypes[entry.a].public_identifier;
}

std::string_view Document::system_identifier(NodeId doctype) const {
    const auto& entry = storage_->nodes[doctype];
    if (entry.type != NodeType::DocumentType) return {};
    return storage_->doctypes[entry.a].system_identifier;
}

std::string Document::descendant_text(NodeId node) const {
    std::string out;
    // Template contents hang off their template, not below it, so this walk
    // skips them as textContent does.
    for (NodeId at = node; at != NO_NODE; at = next_in_order(at, node)) {
        const auto& entry = storage_->nodes[at];
        if (entry.type == NodeType::Text) out.append(storage_->data_of(entry));
    }
    return out;
}

QuirksMode Document::quirks_mode() const { return storage_->quirks; }
bool Document::too_complex() const { return storage_->too_complex; }
std::size_t Document::nesting_depth() const { return storage_->nesting_depth; }

}  // namespace vantrel::html
