#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/html/document.hpp"
#include "platform/result.hpp"

namespace vantrel::html {

// A compiled CSS selector list: type, universal, class, id, attribute presence
// and = ~= ^= $= *= |= (values case-sensitive unless flagged i), compound
// selectors, descendant and child combinators. Only HTML-namespace matching
// semantics for type selectors; no pseudo-classes.
class SelectorList {
public:
    // A list it cannot compile is an error value naming the selector.
    static Result<SelectorList> compile(std::string_view text);

    // Elements below the document root that match, in document order, once each.
    std::vector<NodeId> select_all(const Document& document) const;
    // Elements strictly inside scope that match, in document order, once each.
    // (Combinators may still look at ancestors outside scope, as querySelectorAll does.)
    std::vector<NodeId> select_all(const Document& document, NodeId scope) const;
    // Whether one element matches.
    bool matches(const Document& document, NodeId element) const;

    SelectorList(SelectorList&&) noexcept;
    SelectorList& operator=(SelectorList&&) noexcept;
    ~SelectorList();

    struct Compiled;

private:
    explicit SelectorList(std::unique_ptr<Compiled> compiled);
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace vantrel::html
