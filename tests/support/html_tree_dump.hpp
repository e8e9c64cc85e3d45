#pragma once

#include <string>

#include "html/document.hpp"

namespace vantrel::html {

// The tree of a document in the html5lib tree-construction tests' dump format
// ("| " lines, two spaces of indent per level, attributes sorted), without
// recursion, so any depth prints. With fragment, the children of the root
// element that holds a fragment's nodes.
std::string dump_tree(const Document& document, bool fragment = false);

}  // namespace vantrel::html
