#include "world_page/model_html.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.hpp"

namespace vantrel {
namespace {

constexpr NameList REFUSED_ELEMENTS(std::array<std::string_view, 27>{
    "a",      "img",    "svg",     "xmp",     "base",     "link",     "area",     "math",     "embed",
    "video",  "audio",  "track",   "frame",   "script",   "iframe",   "object",   "source",   "canvas",
    "applet", "portal", "picture", "noembed", "template", "noscript", "noframes", "frameset", "plaintext",
});

constexpr NameList FORM_DESTINATION_ATTRIBUTES(std::array<std::string_view, 3>{"form", "formaction",
                                                                               "action"});

constexpr NameList RESOURCE_ATTRIBUTES(std::array<std::string_view, 9>{
    "href",
    "ping",
    "src",
    "srcset",
    "poster",
    "archive",
    "codebase",
    "manifest",
    "background",
});

bool is_refused_attribute_name(std::string_view name) {
    // A bare "on" is not an event handler; every longer on* name is treated as one.
    return (name.starts_with("on") && name.size() > 2) || name == "data-vantrel-native" ||
           name == "data-vantrel-field" || name == "srcdoc";
}

bool is_refused_element_name(std::string_view name) { return is_listed_ascii_lower(REFUSED_ELEMENTS, name); }

std::string refused_element_message(std::string_view name) {
    return "Model-authored <" + std::string(name) + "> elements are not allowed";
}

// The tokenizer delivers names lower-cased already; only a name that is not
// is copied to lower-case it.
std::string_view lower_cased(std::string_view name, std::string& copy, TokenNames names) {
    if (names == TokenNames::LowerCased) return name;
    if (std::none_of(name.begin(), name.end(), [](char c) { return is_ascii_upper_alpha(c); })) return name;
    copy = ascii_lower(name);
    return copy;
}

void check_start_tag(ViolationCell& violation, const html::TagToken& tag, std::string_view tag_name,
                     TokenNames names) {
    if (is_listed(REFUSED_ELEMENTS, tag_name))
        record_first_violation(violation, refused_element_message(tag_name));

    std::string copy;
    for (const html::Attribute& attribute : tag.attributes) {
        const std::string_view name = lower_cased(attribute.name, copy, names);
        if (is_refused_attribute_name(name))
            record_first_violation(violation,
                                   "Model-authored " + std::string(name) + " attributes are not allowed");
        if (name == "http-equiv" && tag_name == "meta")
            record_first_violation(violation, "Model-authored http-equiv metadata is not allowed");
        if (is_listed(FORM_DESTINATION_ATTRIBUTES, name))
            record_first_violation(violation, "Model-authored forms cannot declare a submission destination");
        if (is_listed(RESOURCE_ATTRIBUTES, name))
            record_first_violation(violation,
                                   "Model-authored HTML cannot declare links or resource locations");
    }
}

}  // namespace

html::SinkAnswer ModelHtmlSink::process_token(html::Tokenizer&, const html::Token& token) {
    return process_model_html_token(*this, token);
}

html::SinkAnswer process_model_html_token(ModelHtmlSink& sink, const html::Token& token, TokenNames names) {
    switch (token.type) {
        case html::TokenType::Comment:
            record_first_violation(sink.violation, "Model-authored HTML comments are not allowed");
            return html::SinkAnswer::Continue;
        case html::TokenType::NullCharacter:
            record_first_violation(sink.violation, "Model-authored HTML cannot contain null characters");
            return html::SinkAnswer::Continue;
        case html::TokenType::StartTag: {
            std::string copy;
            const std::string_view tag_name = lower_cased(token.tag->name, copy, names);
            check_start_tag(sink.violation, *token.tag, tag_name, names);
            // Content that the browser will not read as markup must not be read as markup here either.
            return read_text_content(tag_name);
        }
        case html::TokenType::Doctype:
        case html::TokenType::EndTag:
        case html::TokenType::Characters:
        case html::TokenType::EndOfInput:
        case html::TokenType::ParseError:
            return html::SinkAnswer::Continue;
    }
    return html::SinkAnswer::Continue;
}

Result<void> check_document_elements(const html::Document& document) {
    // A document none of whose element names is refused needs no walk to find the first such element.
    const std::vector<std::string_view> names = document.element_names();
    if (std::none_of(names.begin(), names.end(), is_refused_element_name)) return success();
    const html::NodeId root = document.root();
    for (html::NodeId node = root; node != html::NO_NODE; node = document.next_in_order(node, root)) {
        if (document.type(node) != html::NodeType::Element) continue;
        const std::string_view name = document.name(node);
        // The message names the element as the list does, lower-cased.
        if (is_refused_element_name(name))
            return new_message_error(refused_element_message(ascii_lower(name)));
    }
    return success();
}

}  // namespace vantrel
