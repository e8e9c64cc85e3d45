#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "html/document.hpp"

namespace vantrel::html {

// A compiled CSS selector list: type, universal, class, id, attribute presence
// and = ~= ^= $= *= |= (values case-sensitive unless flagged i), compound
// selectors, descendant and child combinators. Only HTML-namespace matching
// semantics for type selectors; no pseudo-classes.
class SelectorList {
public:
    // A list it cannot compile is an error value naming the selector.
    static Result<SelectorList> compile(std::string_view text);
    // Several lists (1 to 64) compiled to be run together: select_each answers
    // for all of them in one walk over a document. As one list, they are their union.
    static Result<SelectorList> compile_each(std::span<const std::string_view> texts);

    // Elements below the document root that match, in document order, once each.
    std::vector<NodeId> select_all(const Document& document) const;
    // Elements strictly inside scope that match, in document order, once each.
    // (Combinators may still look at ancestors outside scope, as querySelectorAll does.)
    std::vector<NodeId> select_all(const Document& document, NodeId scope) const;
    // Whether one element matches.
    bool matches(const Document& document, NodeId element) const;
    // For each list given to compile_each, in its order, what select_all of it alone would give.
    std::vector<std::vector<NodeId>> select_each(const Document& document) const;

    SelectorList(SelectorList&&) noexcept;
    SelectorList& operator=(SelectorList&&) noexcept;
    ~SelectorList();

    struct Compiled;

private:
    explicit SelectorList(std::unique_ptr<Compiled> compiled);
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace vantrel::html
