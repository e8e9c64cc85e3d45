// Builds a document from arbitrary bytes and runs a selector taken from the
// same input: the first line (at most 256 bytes) is the selector, the rest the
// page. Also parses the page as a fragment in a context picked by its length.
// The per-input timeout of the fuzz run catches a build that is not linear.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/html/document.hpp"
#include "platform/html/selector.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::html;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.substr(0, 256).find('\n');
    const std::string_view selector = line_end == std::string_view::npos ? std::string_view() : input.substr(0, line_end);
    const std::string_view page = line_end == std::string_view::npos ? input : input.substr(line_end + 1);

    const Document document = Document::parse(page);
    // Building is linear: tags and text make at most about one node per byte,
    // and all copies together stay within the copy budget (16 bytes of tree per
    // byte of input and 64 KiB, at 48 bytes or more per copied node).
    if (document.node_count() > page.size() + (16 * page.size() + 65536) / 48 + 64) __builtin_trap();
    const std::string text = document.descendant_text(document.root());
    // Decoding at most triples text; copied text (selectedcontent) stays within the budget.
    if (text.size() > page.size() * 3 + 16 * page.size() + 65536) __builtin_trap();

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
        {"body", Namespace::Html}, {"table", Namespace::Html}, {"tr", Namespace::Html},
        {"select", Namespace::Html}, {"template", Namespace::Html}, {"textarea", Namespace::Html},
        {"svg", Namespace::Svg}, {"math", Namespace::MathMl}, {"plaintext", Namespace::Html},
    };
    const auto& [context, ns] = CONTEXTS[page.size() % std::size(CONTEXTS)];
    const Document fragment = Document::parse_fragment(page, context, ns);
    (void)fragment.descendant_text(fragment.root());
    return 0;
}
