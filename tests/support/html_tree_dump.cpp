#include "support/html_tree_dump.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::html {
namespace {

// The lines of one node without its children.
void dump_node(const Document& document, NodeId node, std::size_t depth, std::string& out) {
    const std::string indent = "| " + std::string(depth * 2, ' ');
    switch (document.type(node)) {
        case NodeType::DocumentType: {
            out += indent + "<!DOCTYPE " + std::string(document.data(node));
            const auto public_id = document.public_identifier(node);
            const auto system_id = document.system_identifier(node);
            if (!public_id.empty() || !system_id.empty())
                out += " \"" + std::string(public_id) + "\" \"" + std::string(system_id) + "\"";
            out += ">\n";
            return;
        }
        case NodeType::Text:
            out += indent + "\"" + std::string(document.data(node)) + "\"\n";
            return;
        case NodeType::Comment:
            out += indent + "<!-- " + std::string(document.data(node)) + " -->\n";
            return;
        case NodeType::Document:
            return;
        case NodeType::Element:
            break;
    }
    std::string prefix;
    if (document.element_namespace(node) == Namespace::Svg) prefix = "svg ";
    if (document.element_namespace(node) == Namespace::MathMl) prefix = "math ";
    out += indent + "<" + prefix + std::string(document.name(node)) + ">\n";
    std::vector<std::pair<std::string, std::string>> attributes;
    const auto namespaces = document.attribute_namespaces(node);
    for (std::size_t k = 0; k < namespaces.size(); ++k) {
        const ElementAttribute& attribute = document.attributes(node)[k];
        // An attribute in the xlink, xml or xmlns namespace prints as "prefix local".
        std::string name(attribute.name);
        const std::string local = name.substr(name.find(':') + 1);
        switch (namespaces[k]) {
            case AttributeNamespace::None:
                break;
            case AttributeNamespace::XLink:
                name = "xlink " + local;
                break;
            case AttributeNamespace::Xml:
                name = "xml " + local;
                break;
            case AttributeNamespace::Xmlns:
                name = "xmlns " + local;
                break;
        }
        attributes.emplace_back(name, attribute.value);
    }
    std::sort(attributes.begin(), attributes.end());
    const std::string attribute_indent = "| " + std::string((depth + 1) * 2, ' ');
    for (const auto& [name, value] : attributes) out += attribute_indent + name + "=\"" + value + "\"\n";
    if (document.template_content(node) != NO_NODE) out += attribute_indent + "content\n";
}

}  // namespace

// Depth first without recursion: template contents come before the
// template's own children, two levels deeper.
std::string dump_tree(const Document& document, bool fragment) {
    const NodeId top = fragment ? document.first_child(document.root()) : document.root();
    std::string out;
    std::vector<std::pair<NodeId, std::size_t>> pending;  // (node, depth), next one last
    const auto push_children = [&](NodeId parent, std::size_t depth) {
        const std::size_t first = pending.size();
        for (NodeId child = document.first_child(parent); child != NO_NODE;
             child = document.next_sibling(child))
            pending.emplace_back(child, depth);
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    };
    push_children(top, 0);
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        dump_node(document, node, depth, out);
        if (document.type(node) != NodeType::Element) continue;
        push_children(node, depth + 1);
        if (const NodeId content = document.template_content(node); content != NO_NODE)
            push_children(content, depth + 2);
    }
    if (!out.empty()) out.pop_back();
    return out;
}

}  // namespace vantrel::html
