#include "world_page/world_root.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "html/document.hpp"
#include "html/selector.hpp"
#include "world_page/page_reading.hpp"
#include "world_page/text.hpp"

namespace vantrel {
namespace {

constexpr std::string_view CONTROLS_SENTENCE =
    "Vantrel Engine's world page cannot contain model-authored controls or retired interface chrome";
constexpr std::string_view ROOT_SENTENCE =
    "Vantrel Engine output must contain exactly one valid version 2 world root";
constexpr std::string_view NARRATION_SENTENCE =
    "Vantrel Engine output must contain exactly one bounded plain-text narration";
constexpr std::string_view SCENE_SENTENCE =
    "Vantrel Engine world output must contain exactly one graphical .scene field";
constexpr std::string_view LEDGER_SENTENCE =
    "Vantrel Engine world output must contain exactly one state ledger";
constexpr std::string_view CHARTER_SENTENCE =
    "Vantrel Engine world output must contain exactly one world charter";
constexpr std::string_view TRUSTED_ASSET_SENTENCE =
    "Vantrel Engine world output cannot request a bundled asset";

constexpr NameList CONTROL_ELEMENTS(std::array<std::string_view, 13>{
    "form", "input", "select", "output", "option", "button", "dialog", "details", "summary", "textarea",
    "fieldset", "datalist", "optgroup"});
constexpr NameList CONTROL_ATTRIBUTES(std::array<std::string_view, 12>{
    "contenteditable", "tabindex", "draggable", "accesskey", "autofocus", "popover", "popovertarget",
    "popovertargetaction", "command", "commandfor", "data-vantrel-option", "data-vantrel-action"});

// A narration holds at most this many scalar values and bytes.
constexpr std::size_t NARRATION_MAX_CHARACTERS = 2000;
constexpr std::size_t NARRATION_MAX_BYTES = 8192;

bool is_bounded_narration(std::string_view text) {
    return !trim_unicode_whitespace(text).empty() && text.size() <= NARRATION_MAX_BYTES &&
           count_scalar_values(text) <= NARRATION_MAX_CHARACTERS;
}

// --- The document reading -----------------------------------------------------

// The order of WORLD_ROOT_QUERIES.
enum Region : std::size_t { ROOT, BODY, CONTROLS, NARRATION, SCENE, LEDGER, CHARTER, TRUSTED_ASSET };

bool attribute_equals(const html::Document& document, html::NodeId element, std::string_view name,
                      std::string_view value) {
    const auto actual = document.attribute(element, name);
    return actual && *actual == value;
}

// No hidden, inert or style attribute, and aria-hidden not "true".
bool is_visible_region(const html::Document& document, html::NodeId element) {
    return !document.attribute(element, "hidden") && !document.attribute(element, "inert") &&
           !document.attribute(element, "style") &&
           !attribute_equals(document, element, "aria-hidden", "true");
}

bool has_descendant_element(const html::Document& document, const html::SelectorList& any_element,
                            html::NodeId element) {
    return !any_element.select_all(document, element).empty();
}

// The charter and ledger sections: exactly id, class "ledger", aria-hidden "true" and their marker.
bool is_ledger_section(const html::Document& document, const html::SelectorList& any_element,
                       html::NodeId element, std::string_view id) {
    return document.name(element) == "section" && document.attribute_count(element) == 4 &&
           attribute_equals(document, element, "id", id) &&
           attribute_equals(document, element, "class", "ledger") &&
           attribute_equals(document, element, "aria-hidden", "true") &&
           !has_descendant_element(document, any_element, element);
}

std::vector<html::NodeId> element_children(const html::Document& document, html::NodeId parent) {
    std::vector<html::NodeId> children;
    for (html::NodeId child = document.first_child(parent); child != html::NO_NODE;
         child = document.next_sibling(child))
        if (document.type(child) == html::NodeType::Element) children.push_back(child);
    return children;
}

Result<WorldRootTexts> read_document_view(const html::Document& document,
                                          std::span<const std::vector<html::NodeId>> found) {
    constexpr std::string_view ANY_ELEMENT[] = {"*"};
    TRY(const auto any_element_list, fixed_engine_selectors(ANY_ELEMENT));
    const html::SelectorList& any_element = *any_element_list;

    TRY(const html::NodeId root, require_exactly_one(found[ROOT], "valid world root"));
    if (!attribute_equals(document, root, "data-vantrel-app", "vantrel-engine") ||
        !attribute_equals(document, root, "data-vantrel-version", "2") ||
        !attribute_equals(document, root, "data-vantrel-page", "world") || !is_visible_region(document, root))
        return new_message_error(ROOT_SENTENCE);

    TRY(const html::NodeId body, require_exactly_one(found[BODY], "world body"));
    if (!is_visible_region(document, body))
        return new_message_error("Vantrel Engine's world body must remain visible");

    if (!found[CONTROLS].empty()) return new_message_error(CONTROLS_SENTENCE);

    TRY(const html::NodeId narration, require_exactly_one(found[NARRATION], "plain-text narration"));
    std::string narration_text = document.descendant_text(narration);
    if (document.name(narration) != "section" || document.attribute_count(narration) != 1 ||
        !attribute_equals(document, narration, "class", "narration") ||
        has_descendant_element(document, any_element, narration) || !is_bounded_narration(narration_text))
        return new_message_error(NARRATION_SENTENCE);

    TRY(const html::NodeId scene, require_exactly_one(found[SCENE], "graphical .scene field"));
    if (document.name(scene) != "div" || !element_has_class_token(document, scene, "scene"))
        return new_message_error(SCENE_SENTENCE);

    TRY(const html::NodeId ledger, require_exactly_one(found[LEDGER], "state ledger"));
    if (!is_ledger_section(document, any_element, ledger, "world-state"))
        return new_message_error(LEDGER_SENTENCE);

    TRY(const html::NodeId charter, require_exactly_one(found[CHARTER], "world charter"));
    if (!is_ledger_section(document, any_element, charter, "world-charter"))
        return new_message_error(CHARTER_SENTENCE);

    const std::vector<html::NodeId> expected_order = {scene, narration, charter, ledger};
    if (element_children(document, body) != expected_order || has_loose_text(document, body))
        return new_message_error(
            "Vantrel Engine world output must confine visible authored content to the graphical .scene");

    if (!found[TRUSTED_ASSET].empty()) return new_message_error(TRUSTED_ASSET_SENTENCE);

    return WorldRootTexts{document.descendant_text(ledger), document.descendant_text(charter),
                          std::move(narration_text)};
}

// --- The token stream reading -----------------------------------------------

// What the start-tag rules read of a tag's attributes, in one pass over them.
struct TagAttributes {
    std::optional<std::string_view> class_value;  // the first class attribute's
    bool trusted_asset = false;
    bool control_attribute = false;
};

TagAttributes read_tag_attributes(const html::TagToken& tag) {
    TagAttributes read;
    for (const html::Attribute& attribute : tag.attributes) {
        const std::string_view name = attribute.name;
        if (name == "class") {
            if (!read.class_value) read.class_value = attribute.value;
        } else if (name == "data-vantrel-trusted-asset") {
            read.trusted_asset = true;
        } else if (is_listed(CONTROL_ATTRIBUTES, name) || name == "data-vantrel-simulation-gearworks") {
            read.control_attribute = true;
        }
    }
    return read;
}

// The token-level image of the forbidden-control list: the tag's name, its
// attribute names and its class tokens.
bool is_control_tag(const html::TagToken& tag, const TagAttributes& attributes) {
    const std::string_view name = tag.name;
    if (is_listed(CONTROL_ELEMENTS, name) || attributes.control_attribute) return true;
    const auto& class_value = attributes.class_value;
    return class_value && ((name == "nav" && class_value_has_token(*class_value, "options")) ||
                           (name == "header" && class_value_has_token(*class_value, "hud")) ||
                           (name == "main" && class_value_has_token(*class_value, "dock")) ||
                           class_value_has_token(*class_value, "gearworks"));
}

bool tag_attribute_equals(const html::TagToken& tag, std::string_view name, std::string_view value) {
    const auto actual = tag_attribute(tag, name);
    return actual && *actual == value;
}

// A ledger or charter opening tag: exactly four attributes with the fixed values, not self-closing.
bool is_valid_ledger_tag(const html::TagToken& tag, std::string_view id) {
    return tag.attributes.size() == 4 && tag_attribute_equals(tag, "id", id) &&
           tag_attribute_equals(tag, "class", "ledger") && tag_attribute_equals(tag, "aria-hidden", "true") &&
           !tag.self_closing;
}

html::SinkAnswer process_start_tag(WorldPageSink& sink, const html::TagToken& tag) {
    const TagAttributes attributes = read_tag_attributes(tag);
    if (attributes.trusted_asset) sink.trusted_assets.add();

    if (sink.ledger_open || sink.charter_open)
        record_first_violation(sink.violation, "Vantrel Engine ledgers must contain rendered text only");
    if (sink.narration_open)
        record_first_violation(sink.violation, "Vantrel Engine narration must contain plain text only");

    if (is_control_tag(tag, attributes)) {
        sink.controls.add();
        record_first_violation(sink.violation, CONTROLS_SENTENCE);
    }

    const std::string_view name = tag.name;
    if (name == "div" && attributes.class_value && class_value_has_scene(*attributes.class_value)) {
        sink.scenes.add();
        if (tag.self_closing)
            record_first_violation(sink.violation, "Vantrel Engine world output has an invalid .scene field");
    } else if (name == "html") {
        sink.html_tags.add();
        if (tag_attribute_equals(tag, "data-vantrel-app", "vantrel-engine") &&
            tag_attribute_equals(tag, "data-vantrel-version", "2") &&
            tag_attribute_equals(tag, "data-vantrel-page", "world"))
            sink.valid_roots.add();
    } else if (name == "style") {
        return html::SinkAnswer::SwitchToRawtext;
    } else if (name == "title") {
        return html::SinkAnswer::SwitchToRcdata;
    } else if (name == "section") {
        if (tag_attribute_equals(tag, "class", "narration")) {
            sink.narrations.add();
            if (tag.attributes.size() == 1 && !tag.self_closing && !sink.narration_open) {
                sink.narration_open = true;
            } else {
                record_first_violation(sink.violation,
                                       "Vantrel Engine output has an invalid plain-text narration");
            }
        } else if (tag_has_attribute(tag, "data-vantrel-state")) {
            sink.ledgers.add();
            if (is_valid_ledger_tag(tag, "world-state") && !sink.ledger_open) {
                sink.ledger_open = true;
            } else {
                record_first_violation(sink.violation, "Vantrel Engine output has an invalid state ledger");
            }
        } else if (tag_has_attribute(tag, "data-vantrel-charter")) {
            sink.charters.add();
            if (is_valid_ledger_tag(tag, "world-charter") && !sink.charter_open) {
                sink.charter_open = true;
            } else {
                record_first_violation(sink.violation, "Vantrel Engine output has an invalid world charter");
            }
        }
    }
    return html::SinkAnswer::Continue;
}

Result<void> sink_verdict(const WorldPageSink& sink) {
    if (sink.violation) return new_message_error(*sink.violation);
    if (sink.html_tags.value != 1 || sink.valid_roots.value != 1) return new_message_error(ROOT_SENTENCE);
    if (sink.controls.value != 0) return new_message_error(CONTROLS_SENTENCE);
    if (sink.narrations.value != 1 || sink.narration_open || !is_bounded_narration(sink.narration_text))
        return new_message_error(NARRATION_SENTENCE);
    if (sink.scenes.value != 1) return new_message_error(SCENE_SENTENCE);
    if (sink.ledgers.value != 1 || sink.ledger_open) return new_message_error(LEDGER_SENTENCE);
    if (sink.charters.value != 1 || sink.charter_open) return new_message_error(CHARTER_SENTENCE);
    if (sink.trusted_assets.value != 0) return new_message_error(TRUSTED_ASSET_SENTENCE);
    if (sink.head_ends.value != 1)
        return new_message_error("Vantrel Engine world output must contain exactly one structural </head>");
    return success();
}

}  // namespace

html::SinkAnswer process_world_token(WorldPageSink& sink, const html::Token& token) {
    switch (token.type) {
        case html::TokenType::Characters:
            if (sink.narration_open) sink.narration_text += token.text;
            if (sink.ledger_open) sink.ledger_text += token.text;
            if (sink.charter_open) sink.charter_text += token.text;
            return html::SinkAnswer::Continue;
        case html::TokenType::Comment:
            record_first_violation(sink.violation, "Vantrel Engine output cannot contain HTML comments");
            return html::SinkAnswer::Continue;
        case html::TokenType::EndTag: {
            const std::string_view name = token.tag->name;
            if (name == "section") {
                // Closes the first open section in the order narration, ledger, charter.
                if (sink.narration_open) {
                    sink.narration_open = false;
                } else if (sink.ledger_open) {
                    sink.ledger_open = false;
                } else if (sink.charter_open) {
                    sink.charter_open = false;
                }
            } else if (name == "head") {
                sink.head_ends.add();
            }
            return html::SinkAnswer::Continue;
        }
        case html::TokenType::StartTag:
            return process_start_tag(sink, *token.tag);
        case html::TokenType::Doctype:
        case html::TokenType::NullCharacter:
        case html::TokenType::EndOfInput:
        case html::TokenType::ParseError:
            return html::SinkAnswer::Continue;
    }
    return html::SinkAnswer::Continue;
}

Result<WorldRootTexts> parse_world_root(std::string_view page) {
    return parse_world_root(read_page(page, false));
}

Result<WorldRootTexts> parse_world_root(const html::Document& document, const WorldPageSink& tokens,
                                        std::span<const std::vector<html::NodeId>> regions) {
    TRY(auto texts, read_document_view(document, regions));
    TRY_VOID(sink_verdict(tokens));

    if (tokens.ledger_text != texts.ledger_text || tokens.charter_text != texts.charter_text ||
        tokens.narration_text != texts.narration_text)
        return new_message_error("Vantrel Engine's parsed world state or narration is ambiguous");
    return texts;
}

}  // namespace vantrel
