// Builds a document from arbitrary bytes and runs a selector taken from the
// same input: the first line (at most 256 bytes) is the selector, the rest the
// page. Also parses the page as a fragment in a context picked by its length.
// Every node of both is visited, template contents included, and both are
// serialised, so that a link into the wrong node or past the node table shows.
// The per-input timeout of the fuzz run catches a build that is not linear.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "html/document.hpp"
#include "html/selector.hpp"

namespace {

using namespace vantrel::html;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Visits every node below the root once, through children and template
// contents, checking that the links agree; answers the bytes of text seen.
std::size_t walk_every_node(const Document& document) {
    const std::size_t count = document.node_count();
    std::vector<bool> seen(count);
    std::vector<NodeId> pending{document.root()};
    seen[document.root()] = true;
    std::size_t text_bytes = 0;
    const auto reach = [&](NodeId node, NodeId parent) {
        check(node < count && !seen[node] && document.parent(node) == parent);
        seen[node] = true;
        pending.push_back(node);
    };
    while (!pending.empty()) {
        const NodeId at = pending.back();
        pending.pop_back();
        if (document.type(at) == NodeType::Text) text_bytes += document.data(at).size();
        NodeId last = NO_NODE;
        for (NodeId child = document.first_child(at); child != NO_NODE;
             child = document.next_sibling(child)) {
            reach(child, at);
            last = child;
        }
        check(document.last_child(at) == last);
        if (document.type(at) != NodeType::Element) continue;
        const NodeId content = document.template_content(at);
        if (content == NO_NODE) continue;
        // A template's contents are a fragment of their own, hanging off no parent.
        reach(content, NO_NODE);
        check(document.type(content) == NodeType::Document);
    }
    return text_bytes;
}

bool is_void(const Document& document, NodeId element) {
    static constexpr std::string_view VOID_ELEMENTS[] = {
        "area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr",
        "img",  "input", "keygen",   "link",    "meta", "param", "source", "track", "wbr",
    };
    if (document.element_namespace(element) != Namespace::Html) return false;
    for (std::string_view name : VOID_ELEMENTS)
        if (document.name(element) == name) return true;
    return false;
}

bool holds_raw_text(const Document& document, NodeId element) {
    static constexpr std::string_view RAW_TEXT_ELEMENTS[] = {
        "style", "script", "xmp", "iframe", "noembed", "noframes", "plaintext", "noscript",
    };
    if (element == NO_NODE || document.type(element) != NodeType::Element ||
        document.element_namespace(element) != Namespace::Html)
        return false;
    for (std::string_view name : RAW_TEXT_ELEMENTS)
        if (document.name(element) == name) return true;
    return false;
}

void append_escaped(std::string& out, std::string_view text, bool attribute) {
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (c == '&')
            out += "&amp;";
        else if (c == '\xC2' && k + 1 < text.size() && text[k + 1] == '\xA0')
            out += "&nbsp;", ++k;
        else if (attribute && c == '"')
            out += "&quot;";
        else if (!attribute && c == '<')
            out += "&lt;";
        else if (!attribute && c == '>')
            out += "&gt;";
        else
            out += c;
    }
}

// The HTML serialisation of the document, template contents in their
// template, without recursion.
std::string serialise(const Document& document) {
    std::string out;
    // (node, whether its end tag is due), the next one last.
    std::vector<std::pair<NodeId, bool>> pending;
    const auto push_children = [&](NodeId parent) {
        const std::size_t first = pending.size();
        for (NodeId child = document.first_child(parent); child != NO_NODE;
             child = document.next_sibling(child))
            pending.emplace_back(child, false);
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    };
    push_children(document.root());
    while (!pending.empty()) {
        const auto [at, end_tag] = pending.back();
        pending.pop_back();
        switch (document.type(at)) {
            case NodeType::Document:
                break;
            case NodeType::DocumentType:
                out += "<!DOCTYPE ";
                out += document.data(at);
                out += '>';
                break;
            case NodeType::Comment:
                out += "<!--";
                out += document.data(at);
                out += "-->";
                break;
            case NodeType::Text:
                if (holds_raw_text(document, document.parent(at)))
                    out += document.data(at);
                else
                    append_escaped(out, document.data(at), false);
                break;
            case NodeType::Element: {
                if (end_tag) {
                    out += "</";
                    out += document.name(at);
                    out += '>';
                    break;
                }
                out += '<';
                out += document.name(at);
                for (const ElementAttribute& attribute : document.attributes(at)) {
                    out += ' ';
                    out += attribute.name;
                    out += "=\"";
                    append_escaped(out, attribute.value, true);
                    out += '"';
                }
                out += '>';
                if (is_void(document, at)) break;
                pending.emplace_back(at, true);
                const NodeId content = document.template_content(at);
                push_children(content != NO_NODE ? content : at);
                break;
            }
        }
    }
    return out;
}

void check_whole(const Document& document) {
    const std::size_t text_bytes = walk_every_node(document);
    // Escaping only lengthens text, so all of it is in the serialisation.
    check(serialise(document).size() >= text_bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::html;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.substr(0, 256).find('\n');
    const std::string_view selector =
        line_end == std::string_view::npos ? std::string_view() : input.substr(0, line_end);
    const std::string_view page = line_end == std::string_view::npos ? input : input.substr(line_end + 1);

    const Document document = Document::parse(page);
    // Building is linear: tags and text make at most about one node per byte,
    // and all copies together stay within the copy budget (16 bytes of tree per
    // byte of input and 64 KiB, at 48 bytes or more per copied node).
    if (document.node_count() > page.size() + (16 * page.size() + 65536) / 48 + 64) __builtin_trap();
    const std::string text = document.descendant_text(document.root());
    // Decoding at most triples text; copied text (selectedcontent) stays within the budget.
    if (text.size() > page.size() * 3 + 16 * page.size() + 65536) __builtin_trap();
    check_whole(document);

    const auto compiled = SelectorList::compile(selector);
    if (compiled.ok()) {
        const auto found = compiled->select_all(document);
        // Matches come in document order, once each.
        std::size_t next = 0;
        for (NodeId at = document.root(); at != NO_NODE && next < found.size();
             at = document.next_in_order(at, document.root())) {
            if (at == found[next]) ++next;
        }
        if (next != found.size()) __builtin_trap();
        for (NodeId element : found)
            if (!compiled->matches(document, element)) __builtin_trap();
        if (!found.empty()) (void)compiled->select_all(document, found.front());
    }

    static constexpr std::pair<std::string_view, Namespace> CONTEXTS[] = {
        {"body", Namespace::Html},   {"table", Namespace::Html},    {"tr", Namespace::Html},
        {"select", Namespace::Html}, {"template", Namespace::Html}, {"textarea", Namespace::Html},
        {"svg", Namespace::Svg},     {"math", Namespace::MathMl},   {"plaintext", Namespace::Html},
    };
    const auto& [context, ns] = CONTEXTS[page.size() % std::size(CONTEXTS)];
    const Document fragment = Document::parse_fragment(page, context, ns);
    (void)fragment.descendant_text(fragment.root());
    check_whole(fragment);
    return 0;
}
