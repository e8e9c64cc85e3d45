#pragma once

#include "base/result.hpp"
#include "html/document.hpp"
#include "html/tokenizer.hpp"
#include "world_page/page_tokens.hpp"

// The static-safety rules for model-authored markup, read from the token stream:
// no comments, no null characters, none of the elements or attributes that run
// script, embed or link resources, or declare a submission destination.
namespace vantrel {

// Holds only the first violation in token order.
class ModelHtmlSink final : public html::TokenSink {
public:
    ViolationCell violation;

    html::SinkAnswer process_token(html::Tokenizer& tokenizer, const html::Token& token) override;
};

// Whether a token's tag and attribute names may hold upper-case letters
// (AsGiven), or are lower-cased already, as html::Tokenizer delivers them.
enum class TokenNames { AsGiven, LowerCased };

// Records the token's first offence, if any, and tells the tokenizer to read the
// content of style as raw text and of textarea and title as RCDATA.
html::SinkAnswer process_model_html_token(ModelHtmlSink& sink, const html::Token& token,
                                          TokenNames names = TokenNames::AsGiven);

// The refused element names once more, on the elements of the page's document
// tree: tree building names some elements otherwise than their tags (an image
// start tag becomes an img element), and none of them may come out refused.
// Refuses the first such element in document order with the token rule's sentence.
Result<void> check_document_elements(const html::Document& document);

}  // namespace vantrel
