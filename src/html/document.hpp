#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "html/tokenizer.hpp"

namespace vantrel::html {

using NodeId = std::uint32_t;
inline constexpr NodeId NO_NODE = 0xFFFFFFFFu;

enum class NodeType : std::uint8_t { Document, DocumentType, Element, Text, Comment };
enum class Namespace : std::uint8_t { Html, Svg, MathMl };
enum class QuirksMode : std::uint8_t { NoQuirks, LimitedQuirks, Quirks };
// The namespace of an attribute: foreign elements' xlink:href, xml:lang, xmlns
// and the few others the tree builder adjusts have one; every other attribute has none.
enum class AttributeNamespace : std::uint8_t { None, XLink, Xml, Xmlns };

// An attribute of an element, viewing text the document holds.
struct ElementAttribute {
    std::string_view name;
    std::string_view value;
};

// An HTML document built by the WHATWG tree construction rules (scripting
// enabled), stored as an arena of nodes, at any depth. Building takes time and
// memory linear in the input, and nothing here recurses on tree depth.
//
// The standard's tree can grow faster than its input (formatting elements
// copied for every block that reopens them); building stops at a budget of
// copies tied to the input, which ordinary pages stay far below, and the
// document is then marked too complex and must not be judged.
class Document {
public:
    // Builds the document of a whole page.
    static Document parse(std::string_view utf8);
    // The same while rider reads the tokens the tree is built from
    // (Tokenizer::run with a rider); ride tells how far it read along. After a
    // Stop the tree is unfinished and is only good for dropping.
    static Document parse(std::string_view utf8, TokenSink& rider, RideEnd& ride);
    // Builds the children of a context element (the fragment parsing algorithm);
    // the result's root element is the html element holding them.
    static Document parse_fragment(std::string_view utf8, std::string_view context_name,
                                   Namespace context_namespace = Namespace::Html);

    NodeId root() const { return 0; }  // the Document node
    std::size_t node_count() const;

    NodeType type(NodeId node) const;
    NodeId parent(NodeId node) const;       // NO_NODE for the root
    NodeId first_child(NodeId node) const;  // NO_NODE when none
    NodeId last_child(NodeId node) const;
    NodeId next_sibling(NodeId node) const;  // NO_NODE when none
    // The next node in document order below scope (pre-order), NO_NODE at the end.
    NodeId next_in_order(NodeId node, NodeId scope) const;

    // Elements: local name (lower case for HTML; SVG names adjusted), namespace, attributes.
    std::string_view name(NodeId element) const;
    // The names of the elements made while building, each once, in no
    // particular order (elements the tree builder made and later dropped count too).
    std::vector<std::string_view> element_names() const;
    Namespace element_namespace(NodeId element) const;
    std::span<const ElementAttribute> attributes(NodeId element) const;  // source order
    // The namespace of each attribute, in the same order.
    std::span<const AttributeNamespace> attribute_namespaces(NodeId element) const;
    std::size_t attribute_count(NodeId element) const { return attributes(element).size(); }
    std::optional<std::string_view> attribute(NodeId element, std::string_view name) const;
    // template elements: the root of their content (a child list of its own).
    NodeId template_content(NodeId element) const;

    // Text and comment nodes: their data; document type: its name.
    std::string_view data(NodeId node) const;
    // The document type's public and system identifiers (empty when missing).
    std::string_view public_identifier(NodeId doctype) const;
    std::string_view system_identifier(NodeId doctype) const;

    // The concatenated text nodes below node, in document order.
    std::string descendant_text(NodeId node) const;

    QuirksMode quirks_mode() const;
    // Building stopped at the copy budget: the tree is incomplete.
    bool too_complex() const;
    // The most elements that were open at once while the tree was built
    // (html = 1): the depth at which the page, as written, nests its deepest
    // element. It counts open elements, not the ancestors each element ended
    // up with: a browser that caps its tree's depth caps that count (content
    // moved out of a table still has the table open above it).
    std::size_t nesting_depth() const;

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    struct Storage;
    // The nodes themselves, for the selector engine (document_storage.hpp).
    const Storage& storage() const { return *storage_; }

private:
    explicit Document(std::unique_ptr<Storage> storage);
    std::unique_ptr<Storage> storage_;
};

}  // namespace vantrel::html
