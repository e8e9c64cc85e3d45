#include "world_page/running_world.hpp"

#include <array>
#include <limits>
#include <vector>

#include "html/document.hpp"
#include "html/selector.hpp"
#include "world_page/text.hpp"

namespace vantrel {
namespace {

constexpr std::array<std::string_view, 3> OPTION_LETTERS = {"A", "B", "C"};
constexpr std::size_t GROUP_LABEL_LIMIT = 200;
constexpr std::size_t OPTION_LABEL_LIMIT = 700;

void saturating_increment(std::uint64_t& count) {
    if (count != std::numeric_limits<std::uint64_t>::max()) ++count;
}

// An aria-label or option label: not blank once trimmed, and at most limit
// characters (Unicode scalar values) of trimmed text.
bool is_bounded_label(std::string_view value, std::size_t limit) {
    const std::string_view trimmed = trim_unicode_whitespace(value);
    return !trimmed.empty() && count_scalar_values(trimmed) <= limit;
}

bool has_root_attributes(std::optional<std::string_view> app, std::optional<std::string_view> version,
                         std::optional<std::string_view> page) {
    return app == "vantrel-engine" && version == "1" && page == "world";
}

// ---------------------------------------------------------------------------
// Document view

bool is_html_element(const html::Document& document, html::NodeId node, std::string_view name) {
    return document.type(node) == html::NodeType::Element &&
           document.element_namespace(node) == html::Namespace::Html && document.name(node) == name;
}

// No hidden, inert or style attribute, and aria-hidden not "true".
bool is_left_interactive(const html::Document& document, html::NodeId element) {
    return !document.attribute(element, "hidden") && !document.attribute(element, "inert") &&
           !document.attribute(element, "style") && document.attribute(element, "aria-hidden") != "true";
}

bool has_element_descendant(const html::Document& document, html::NodeId element) {
    for (html::NodeId node = document.next_in_order(element, element); node != html::NO_NODE;
         node = document.next_in_order(node, element))
        if (document.type(node) == html::NodeType::Element) return true;
    return false;
}

std::vector<html::NodeId> element_children(const html::Document& document, html::NodeId element) {
    std::vector<html::NodeId> children;
    for (html::NodeId child = document.first_child(element); child != html::NO_NODE;
         child = document.next_sibling(child))
        if (document.type(child) == html::NodeType::Element) children.push_back(child);
    return children;
}

bool has_valid_group_attributes(const html::Document& document, html::NodeId group) {
    if (!is_html_element(document, group, "nav") || !element_has_class_token(document, group, "options"))
        return false;
    const auto attributes = document.attributes(group);
    if (attributes.size() > 2) return false;
    for (const html::ElementAttribute& attribute : attributes) {
        if (attribute.name == "class") continue;
        if (attribute.name == "aria-label" && is_bounded_label(attribute.value, GROUP_LABEL_LIMIT)) continue;
        return false;
    }
    return true;
}

// A span with exactly one attribute, a class holding class_token, and text only.
bool is_text_span(const html::Document& document, html::NodeId span, std::string_view class_token) {
    return is_html_element(document, span, "span") && document.attribute_count(span) == 1 &&
           element_has_class_token(document, span, class_token) && !has_element_descendant(document, span);
}

bool is_option_button(const html::Document& document, html::NodeId button, std::string_view letter) {
    const std::vector<html::NodeId> spans = element_children(document, button);
    if (spans.size() != 2) return false;

    if (!is_text_span(document, spans[0], "opt-key")) return false;
    if (trim_unicode_whitespace(document.descendant_text(spans[0])) != letter) return false;

    if (!is_text_span(document, spans[1], "opt-text")) return false;
    if (!is_bounded_label(document.descendant_text(spans[1]), OPTION_LABEL_LIMIT)) return false;

    const auto attributes = document.attributes(button);
    if (attributes.size() > 5) return false;
    for (const html::ElementAttribute& attribute : attributes) {
        const std::string_view name = attribute.name;
        if (name == "aria-label") {
            if (!is_bounded_label(attribute.value, OPTION_LABEL_LIMIT)) return false;
        } else if (name != "type" && name != "class" && name != "data-vantrel-action" &&
                   name != "data-vantrel-option") {
            return false;
        }
    }
    return document.attribute(button, "type") == "button" &&
           element_has_class_token(document, button, "option") &&
           document.attribute(button, "data-vantrel-action") == "choose-option" &&
           document.attribute(button, "data-vantrel-option") == letter;
}

// A section holding text only, with exactly id, class "ledger", aria-hidden "true"
// and the marker attribute the selector found it by.
bool is_ledger_section(const html::Document& document, html::NodeId section, std::string_view id) {
    return is_html_element(document, section, "section") && document.attribute_count(section) == 4 &&
           document.attribute(section, "id") == id && document.attribute(section, "class") == "ledger" &&
           document.attribute(section, "aria-hidden") == "true" && !has_element_descendant(document, section);
}

// ---------------------------------------------------------------------------
// Token view

bool is_open_prompt(std::string_view name) {
    static constexpr std::array<std::string_view, 9> PROMPTS = {
        "form", "input", "select", "output", "option", "textarea", "fieldset", "datalist", "optgroup",
    };
    for (const std::string_view prompt : PROMPTS)
        if (name == prompt) return true;
    return false;
}

bool is_valid_group_tag(const RunningWorldSink& sink, const html::TagToken& tag) {
    if (tag.self_closing || sink.in_option_group) return false;
    std::size_t classes = 0;
    std::size_t labels = 0;
    for (const html::Attribute& attribute : tag.attributes) {
        if (attribute.name == "class") {
            ++classes;
        } else if (attribute.name == "aria-label" && is_bounded_label(attribute.value, GROUP_LABEL_LIMIT)) {
            ++labels;
        } else {
            return false;
        }
    }
    return classes == 1 && labels <= 1;
}

bool is_valid_button_tag(const RunningWorldSink& sink, const html::TagToken& tag,
                         std::optional<std::string_view> expected_letter) {
    if (!sink.in_option_group || sink.group_depth != 1) return false;
    if (!expected_letter || tag_attribute(tag, "data-vantrel-option") != *expected_letter) return false;
    if (tag_attribute(tag, "type") != "button" || !tag_has_class_token(tag, "option") ||
        tag_attribute(tag, "data-vantrel-action") != "choose-option")
        return false;
    if (tag.attributes.size() > 5) return false;
    std::size_t types = 0, classes = 0, actions = 0, options = 0, labels = 0;
    for (const html::Attribute& attribute : tag.attributes) {
        const std::string_view name = attribute.name;
        if (name == "type") {
            ++types;
        } else if (name == "class") {
            ++classes;
        } else if (name == "data-vantrel-action") {
            ++actions;
        } else if (name == "data-vantrel-option") {
            ++options;
        } else if (name == "aria-label" && is_bounded_label(attribute.value, OPTION_LABEL_LIMIT)) {
            ++labels;
        } else {
            return false;
        }
    }
    if (types != 1 || classes != 1 || actions != 1 || options != 1 || labels > 1) return false;
    return !tag.self_closing && !sink.in_button;
}

bool is_ledger_tag(const html::TagToken& tag, std::string_view id, bool already_open) {
    return tag_attribute(tag, "id") == id && tag_has_class_token(tag, "ledger") &&
           tag_attribute(tag, "aria-hidden") == "true" && !tag.self_closing && !already_open;
}

void on_characters(RunningWorldSink& sink, std::string_view text) {
    if (sink.in_key_span) {
        sink.key_text += text;
    } else if (sink.in_text_span) {
        sink.label_text += text;
    } else if (sink.in_button) {
        std::size_t index = 0;
        while (index < text.size()) {
            if (!is_unicode_whitespace(decode_utf8_at(text, index))) {
                record_first_violation(sink.violation,
                                       "Vantrel Engine option text must stay inside its two spans");
                break;
            }
        }
    }
    if (sink.in_ledger) sink.ledger_text += text;
    if (sink.in_charter) sink.charter_text += text;
}

html::SinkAnswer on_start_tag(RunningWorldSink& sink, const html::TagToken& tag) {
    const std::string_view name = tag.name;

    // Rules that look at every start tag before its name is considered.
    if (sink.in_option_group) {
        saturating_increment(sink.group_depth);
        if (!sink.in_button && name != "button")
            record_first_violation(sink.violation,
                                   "Vantrel Engine option buttons must be direct children of nav.options");
    }
    if (tag_has_attribute(tag, "data-vantrel-trusted-asset")) saturating_increment(sink.asset_requests);
    if (sink.in_ledger || sink.in_charter)
        record_first_violation(sink.violation, "Vantrel Engine ledgers must contain rendered text only");
    if (sink.in_key_span || sink.in_text_span)
        record_first_violation(sink.violation, "Vantrel Engine option labels must contain text only");
    else if (sink.in_button && name != "span")
        record_first_violation(sink.violation,
                               "Vantrel Engine option buttons may contain only their two spans");

    if (name == "html") {
        saturating_increment(sink.html_start_tags);
        if (has_root_attributes(tag_attribute(tag, "data-vantrel-app"),
                                tag_attribute(tag, "data-vantrel-version"),
                                tag_attribute(tag, "data-vantrel-page")))
            saturating_increment(sink.valid_roots);
    } else if (name == "nav" && tag_has_class_token(tag, "options")) {
        saturating_increment(sink.option_groups);
        if (!is_valid_group_tag(sink, tag))
            record_first_violation(sink.violation, "Vantrel Engine output has an invalid A/B/C option group");
        if (!sink.in_option_group) {
            sink.in_option_group = true;
            sink.group_depth = 0;
        }
    } else if (name == "div" && tag_has_class_token(tag, "scene")) {
        saturating_increment(sink.scenes);
        if (tag.self_closing)
            record_first_violation(sink.violation, "Vantrel Engine world output has an invalid .scene field");
    } else if (name == "button") {
        const std::optional<std::string_view> expected_letter =
            sink.buttons < OPTION_LETTERS.size() ? std::optional(OPTION_LETTERS[sink.buttons]) : std::nullopt;
        if (is_valid_button_tag(sink, tag, expected_letter))
            sink.in_button = true;
        else
            record_first_violation(sink.violation, "Vantrel Engine output has an invalid option button");
        saturating_increment(sink.buttons);
        const auto letter = tag_attribute(tag, "data-vantrel-option");
        sink.button_letter = letter ? std::optional<std::string>(*letter) : std::nullopt;
        sink.key_text.clear();
        sink.label_text.clear();
    } else if (name == "span" && sink.in_button) {
        const bool neither_open = !sink.in_key_span && !sink.in_text_span;
        const bool one_attribute = tag.attributes.size() == 1 && !tag.self_closing;
        if (one_attribute && neither_open && tag_has_class_token(tag, "opt-key") &&
            sink.key_spans + 1 == sink.buttons) {
            saturating_increment(sink.key_spans);
            sink.in_key_span = true;
        } else if (one_attribute && neither_open && tag_has_class_token(tag, "opt-text") &&
                   sink.key_spans == sink.buttons && sink.text_spans + 1 == sink.key_spans) {
            saturating_increment(sink.text_spans);
            sink.in_text_span = true;
        } else {
            record_first_violation(sink.violation,
                                   "Vantrel Engine option buttons require opt-key then opt-text");
        }
    } else if (name == "section") {
        if (tag_has_attribute(tag, "data-vantrel-state")) {
            saturating_increment(sink.ledgers);
            if (is_ledger_tag(tag, "world-state", sink.in_ledger))
                sink.in_ledger = true;
            else
                record_first_violation(sink.violation, "Vantrel Engine output has an invalid state ledger");
        }
        if (tag_has_attribute(tag, "data-vantrel-charter")) {
            saturating_increment(sink.charters);
            if (is_ledger_tag(tag, "world-charter", sink.in_charter))
                sink.in_charter = true;
            else
                record_first_violation(sink.violation, "Vantrel Engine output has an invalid world charter");
        }
    } else if (is_open_prompt(name)) {
        saturating_increment(sink.open_prompts);
        record_first_violation(sink.violation,
                               "Vantrel Engine's running world cannot contain an open prompt");
    } else if (name == "style") {
        return html::SinkAnswer::SwitchToRawtext;
    } else if (name == "title") {
        return html::SinkAnswer::SwitchToRcdata;
    }
    return html::SinkAnswer::Continue;
}

void on_end_tag(RunningWorldSink& sink, const html::TagToken& tag) {
    const std::string_view name = tag.name;

    if (sink.in_option_group) {
        if (name == "nav" && sink.group_depth == 0) {
            sink.in_option_group = false;
        } else if (sink.group_depth == 0) {
            record_first_violation(sink.violation, "Vantrel Engine output has an invalid A/B/C option tree");
        } else {
            --sink.group_depth;
        }
    }

    if (name == "head") {
        saturating_increment(sink.head_end_tags);
    } else if (name == "span") {
        if (sink.in_key_span)
            sink.in_key_span = false;
        else if (sink.in_text_span)
            sink.in_text_span = false;
    } else if (name == "button" && sink.in_button) {
        const bool key_matches =
            sink.button_letter && trim_unicode_whitespace(sink.key_text) == *sink.button_letter;
        const bool label_fits = is_bounded_label(sink.label_text, OPTION_LABEL_LIMIT);
        if (!key_matches || !label_fits || sink.in_key_span || sink.in_text_span)
            record_first_violation(sink.violation, "Vantrel Engine output has an invalid option label");
        sink.in_button = false;
        sink.button_letter.reset();
    } else if (name == "section") {
        if (sink.in_ledger)
            sink.in_ledger = false;
        else if (sink.in_charter)
            sink.in_charter = false;
    }
}

}  // namespace

html::SinkAnswer RunningWorldSink::process_token(html::Tokenizer& tokenizer, const html::Token& token) {
    (void)tokenizer;
    return process_options_token(*this, token);
}

html::SinkAnswer process_options_token(RunningWorldSink& sink, const html::Token& token) {
    switch (token.type) {
        case html::TokenType::Comment:
            record_first_violation(sink.violation, "Vantrel Engine output cannot contain HTML comments");
            break;
        case html::TokenType::Characters:
            on_characters(sink, token.text);
            break;
        case html::TokenType::StartTag:
            return on_start_tag(sink, *token.tag);
        case html::TokenType::EndTag:
            on_end_tag(sink, *token.tag);
            break;
        case html::TokenType::Doctype:
        case html::TokenType::NullCharacter:
        case html::TokenType::EndOfInput:
        case html::TokenType::ParseError:
            break;
    }
    return html::SinkAnswer::Continue;
}

Result<RunningWorldTexts> parse_running_world_dom(std::string_view page) {
    TRY(const auto document, parse_page_document(page));

    TRY(const auto root_selector, parse_engine_selector("html"));
    TRY(const html::NodeId root, require_exactly_one(document, root_selector, "valid world root"));
    if (!has_root_attributes(document.attribute(root, "data-vantrel-app"),
                             document.attribute(root, "data-vantrel-version"),
                             document.attribute(root, "data-vantrel-page")) ||
        !is_left_interactive(document, root))
        return new_message_error("Vantrel Engine output must contain exactly one valid world root");

    TRY(const auto body_selector, parse_engine_selector("body"));
    TRY(const html::NodeId body, require_exactly_one(document, body_selector, "world body"));
    if (!is_left_interactive(document, body))
        return new_message_error("Vantrel Engine's world body must remain interactive");

    TRY(const auto prompt_selector,
        parse_engine_selector("form, textarea, input, select, fieldset, output, datalist, option, optgroup"));
    if (!prompt_selector.select_all(document).empty())
        return new_message_error("Vantrel Engine's running world supports only its three A/B/C choices");

    TRY(const auto group_selector, parse_engine_selector("nav.options"));
    TRY(const html::NodeId group, require_exactly_one(document, group_selector, "A/B/C option group"));
    TRY(const auto docked_group_selector, parse_engine_selector(".dock nav.options"));
    TRY(const html::NodeId docked_group,
        require_exactly_one(document, docked_group_selector, "A/B/C option group inside the retired dock"));
    if (group != docked_group)
        return new_message_error(
            "Vantrel Engine's legacy A/B/C option group must remain inside its retired dock");

    if (!has_valid_group_attributes(document, group))
        return new_message_error("Vantrel Engine's A/B/C option group has invalid attributes");

    TRY(const auto hidden_group_selector, parse_engine_selector("details nav.options, dialog nav.options"));
    if (!hidden_group_selector.select_all(document).empty())
        return new_message_error("Vantrel Engine's A/B/C option group must remain visible");

    const std::vector<html::NodeId> options = element_children(document, group);
    if (options.size() != OPTION_LETTERS.size())
        return new_message_error("Vantrel Engine output must contain exactly three option buttons");

    TRY(const auto button_selector, parse_engine_selector("button"));
    if (button_selector.select_all(document) != options)
        return new_message_error(
            "Vantrel Engine output added a button outside the required A/B/C choices; Reset and other "
            "controls belong to Vantrel's trusted chrome");

    for (std::size_t i = 0; i < options.size(); ++i)
        if (!is_option_button(document, options[i], OPTION_LETTERS[i]))
            return new_message_error("Vantrel Engine option " + std::string(OPTION_LETTERS[i]) +
                                     " is outside the A/B/C contract");

    TRY(const auto scene_selector, parse_engine_selector(".scene"));
    TRY(const html::NodeId scene, require_exactly_one(document, scene_selector, "graphical .scene field"));
    if (!is_html_element(document, scene, "div") || !element_has_class_token(document, scene, "scene"))
        return new_message_error(
            "Vantrel Engine world output must contain exactly one graphical .scene field");

    TRY(const auto ledger_selector, parse_engine_selector("[data-vantrel-state]"));
    TRY(const html::NodeId ledger, require_exactly_one(document, ledger_selector, "state ledger"));
    if (!is_ledger_section(document, ledger, "world-state"))
        return new_message_error("Vantrel Engine world output must contain exactly one state ledger");

    TRY(const auto charter_selector, parse_engine_selector("[data-vantrel-charter]"));
    TRY(const html::NodeId charter, require_exactly_one(document, charter_selector, "world charter"));
    if (!is_ledger_section(document, charter, "world-charter"))
        return new_message_error("Vantrel Engine world output must contain exactly one world charter");

    TRY(const auto asset_selector, parse_engine_selector("[data-vantrel-trusted-asset]"));
    if (!asset_selector.select_all(document).empty())
        return new_message_error("Vantrel Engine world output cannot request a bundled asset");

    return RunningWorldTexts{document.descendant_text(ledger), document.descendant_text(charter)};
}

Result<RunningWorldTexts> parse_running_world(std::string_view page) {
    TRY(RunningWorldTexts texts, parse_running_world_dom(page));

    // The tokenizer itself skips a leading byte order mark, as the document parser does.
    RunningWorldSink sink;
    html::Tokenizer tokenizer(page);
    tokenizer.run(sink);

    if (sink.violation) return new_message_error(*sink.violation);

    if (sink.html_start_tags != 1 || sink.valid_roots != 1)
        return new_message_error("Vantrel Engine output must contain exactly one valid world root");

    if (sink.open_prompts != 0)
        return new_message_error("Vantrel Engine's running world cannot contain an open prompt");

    const bool choices_complete = sink.option_groups == 1 && !sink.in_option_group && sink.group_depth == 0 &&
                                  sink.buttons == 3 && !sink.in_button && !sink.button_letter &&
                                  sink.key_spans == 3 && sink.text_spans == 3 && !sink.in_key_span &&
                                  !sink.in_text_span;
    if (!choices_complete)
        return new_message_error("Vantrel Engine output must contain exactly three complete A/B/C choices");

    if (sink.scenes != 1)
        return new_message_error(
            "Vantrel Engine world output must contain exactly one graphical .scene field");

    if (sink.ledgers != 1 || sink.in_ledger)
        return new_message_error("Vantrel Engine world output must contain exactly one state ledger");

    if (sink.charters != 1 || sink.in_charter)
        return new_message_error("Vantrel Engine world output must contain exactly one world charter");

    if (sink.asset_requests != 0)
        return new_message_error("Vantrel Engine world output cannot request a bundled asset");

    if (sink.head_end_tags != 1)
        return new_message_error("Vantrel Engine world output must contain exactly one structural </head>");

    if (sink.ledger_text != texts.ledger_text || sink.charter_text != texts.charter_text)
        return new_message_error("Vantrel Engine's parsed world state or charter is ambiguous");

    return texts;
}

}  // namespace vantrel
