#pragma once

// The arena behind Document, shared by the tree builder and the selector engine.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/table_allocator.hpp"
#include "html/document.hpp"

namespace vantrel::html {

// Tag names the tree builder tests by identity. Their ids are fixed: the name
// table of every document starts with them in this order.
// The formatter folds an X-macro list into a tangle.
// clang-format off
#define VANTREL_HTML_KNOWN_NAMES(X)                                                          \
    X(a, "a") X(address, "address") X(annotation_xml, "annotation-xml") X(applet, "applet")  \
    X(area, "area") X(article, "article") X(aside, "aside") X(b, "b") X(base, "base")        \
    X(basefont, "basefont") X(bgsound, "bgsound") X(big, "big") X(blockquote, "blockquote")  \
    X(body, "body") X(br, "br") X(button, "button") X(caption, "caption")                    \
    X(center, "center") X(code, "code") X(col, "col") X(colgroup, "colgroup") X(dd, "dd")    \
    X(desc, "desc") X(details, "details") X(dialog, "dialog") X(dir, "dir") X(div, "div")    \
    X(dl, "dl") X(dt, "dt") X(em, "em") X(embed, "embed") X(fieldset, "fieldset")            \
    X(figcaption, "figcaption") X(figure, "figure") X(font, "font") X(footer, "footer")      \
    X(foreignObject, "foreignObject") X(form, "form") X(frame, "frame")                      \
    X(frameset, "frameset") X(h1, "h1") X(h2, "h2") X(h3, "h3") X(h4, "h4") X(h5, "h5")      \
    X(h6, "h6") X(head, "head") X(header, "header") X(hgroup, "hgroup") X(hr, "hr")          \
    X(html, "html") X(i, "i") X(iframe, "iframe") X(image, "image") X(img, "img")            \
    X(input, "input") X(keygen, "keygen") X(li, "li") X(link, "link") X(listing, "listing")  \
    X(main, "main") X(malignmark, "malignmark") X(marquee, "marquee") X(math, "math")        \
    X(menu, "menu") X(meta, "meta") X(mglyph, "mglyph") X(mi, "mi") X(mn, "mn") X(mo, "mo")  \
    X(ms, "ms") X(mtext, "mtext") X(nav, "nav") X(nobr, "nobr") X(noembed, "noembed")       \
    X(noframes, "noframes") X(noscript, "noscript") X(object, "object") X(ol, "ol")          \
    X(optgroup, "optgroup") X(option, "option") X(p, "p") X(param, "param")                  \
    X(plaintext, "plaintext") X(pre, "pre") X(rb, "rb") X(rp, "rp") X(rt, "rt")              \
    X(rtc, "rtc") X(ruby, "ruby") X(s, "s") X(script, "script") X(search, "search")          \
    X(section, "section") X(select, "select") X(small, "small") X(source, "source")          \
    X(span, "span") X(strike, "strike") X(strong, "strong") X(style, "style") X(sub, "sub")  \
    X(summary, "summary") X(sup, "sup") X(svg, "svg") X(table, "table") X(tbody, "tbody")    \
    X(td, "td") X(template_, "template") X(textarea, "textarea") X(tfoot, "tfoot")           \
    X(th, "th") X(thead, "thead") X(title, "title") X(tr, "tr") X(track, "track")            \
    X(tt, "tt") X(u, "u") X(ul, "ul") X(var, "var") X(wbr, "wbr") X(xmp, "xmp")
// clang-format on

enum class Tag : std::uint32_t {
#define VANTREL_HTML_TAG_ENUM(id, text) id,
    VANTREL_HTML_KNOWN_NAMES(VANTREL_HTML_TAG_ENUM)
#undef VANTREL_HTML_TAG_ENUM
        known_count
};

using NameId = std::uint32_t;
inline constexpr NameId tag_id(Tag tag) { return static_cast<NameId>(tag); }

struct Document::Storage {
    struct Node {
        NodeType type = NodeType::Element;
        Namespace ns = Namespace::Html;
        NodeId parent = NO_NODE;
        NodeId first_child = NO_NODE;
        NodeId next_sibling = NO_NODE;
        // The first child's previous sibling is the last child, so that the
        // last child needs no field of its own (pages can hold millions of nodes).
        NodeId previous_sibling = NO_NODE;
        // Element: name id, first attribute, attribute count.
        // Text and comment: offset, length and capacity in `text`.
        // Document type: index in `doctypes`.
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        std::uint32_t c = 0;
    };

    struct Doctype {
        std::string name;
        std::string public_identifier;
        std::string system_identifier;
    };

    Storage();

    // Attribute names and values, in blocks that never move, so that the views
    // of them stay valid as more are added. A copied element shares its
    // original's views.
    class AttributeText {
    public:
        std::string_view keep(std::string_view bytes);

    private:
        std::vector<std::unique_ptr<char[]>> blocks_;
        char* free_ = nullptr;
        std::size_t left_ = 0;
        std::size_t next_block_ = 4096;
    };

    // The tables of a hostile page can hold millions of records.
    std::vector<Node, TableAllocator<Node>> nodes;
    // Attributes of all elements, each element owning one contiguous range
    // (with spare room after it when it has grown).
    std::vector<ElementAttribute, TableAllocator<ElementAttribute>> attributes;
    AttributeText attribute_text;
    std::vector<AttributeNamespace, TableAllocator<AttributeNamespace>> attribute_namespaces;
    // The capacity of attribute ranges moved to the end to grow (html and body
    // take attributes from later tags); other ranges have none to spare.
    std::unordered_map<NodeId, std::uint32_t> attribute_room;
    // Character data of all text and comment nodes.
    std::string text;
    std::vector<Doctype> doctypes;
    QuirksMode quirks = QuirksMode::NoQuirks;
    bool too_complex = false;
    std::size_t nesting_depth = 0;

    // Looks names up by string_view without building a string per tag.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    // Element names by id: the known names first (the same ids in every
    // document), then the names interned in `name_ids`, whose keys `names`
    // views (the map's nodes never move).
    std::unordered_map<std::string, NameId, NameHash, std::equal_to<>> name_ids;
    std::vector<std::string_view> names;
    // Per name id: whether some element was made with that name.
    std::vector<bool> name_in_use;

    NameId intern(std::string_view name);
    std::string_view name_of(NameId id) const { return names[id]; }

    NodeId create_node(NodeType type);
    NodeId create_element(NameId name, Namespace ns);
    NodeId create_comment(std::string_view data);
    // A text node not yet in the tree; insert_text is the usual way to add text.
    NodeId create_text(std::string_view data);
    NodeId create_doctype(std::string name, std::string public_identifier, std::string system_identifier);
    NodeId create_fragment_root();
    // A template element's content is made with it, as the node right after it.
    NodeId create_template(NameId name);
    NodeId template_content(NodeId element) const;

    // Adds a copy of the name and value.
    void add_attribute(NodeId element, std::string_view name, std::string_view value,
                       AttributeNamespace ns = AttributeNamespace::None);
    // Adds an attribute whose views the document holds already (an element's copy).
    void add_attribute(NodeId element, ElementAttribute attribute, AttributeNamespace ns);
    const ElementAttribute* find_attribute(NodeId element, std::string_view name) const;

    NodeId last_child(NodeId parent) const {
        const NodeId first = nodes[parent].first_child;
        return first == NO_NODE ? NO_NODE : nodes[first].previous_sibling;
    }

    // Tree edits; `before` may be NO_NODE to append.
    void insert_before(NodeId parent, NodeId child, NodeId before);
    void remove(NodeId child);
    // Inserts text at that place, extending a text node right before it.
    void insert_text(NodeId parent, NodeId before, std::string_view data);

    std::string_view data_of(const Node& node) const { return std::string_view(text).substr(node.a, node.b); }
};

}  // namespace vantrel::html
