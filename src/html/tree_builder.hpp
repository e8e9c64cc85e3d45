#pragma once

// Tree construction over the tokenizer, filling a Document::Storage.

#include "html/document_storage.hpp"

namespace vantrel::html {

// Fills storage with the document of a whole page.
void build_document(Document::Storage& storage, std::string_view utf8);
// The same while a rider reads the tokens (Tokenizer::run with a rider).
RideEnd build_document(Document::Storage& storage, std::string_view utf8, TokenSink& rider);

// Fills storage with an html element (below the document node) holding the
// nodes of a fragment parsed in the given context element.
void build_fragment(Document::Storage& storage, std::string_view utf8, std::string_view context_name,
                    Namespace context_namespace);

}  // namespace vantrel::html
