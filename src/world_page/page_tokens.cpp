#include "world_page/page_tokens.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "world_page/text.hpp"

namespace vantrel {

void record_first_violation(ViolationCell& cell, std::string_view message) {
    if (!cell) cell.emplace(message);
}

std::optional<std::string_view> tag_attribute(const html::TagToken& tag, std::string_view name) {
    for (const html::Attribute& attribute : tag.attributes)
        if (html::same_text(attribute.name, name)) return std::string_view(attribute.value);
    return std::nullopt;
}

bool tag_has_attribute(const html::TagToken& tag, std::string_view name) {
    return tag_attribute(tag, name).has_value();
}

html::SinkAnswer read_text_content(std::string_view tag_name) {
    if (tag_name == "textarea" || tag_name == "title") return html::SinkAnswer::SwitchToRcdata;
    if (tag_name == "style") return html::SinkAnswer::SwitchToRawtext;
    return html::SinkAnswer::Continue;
}

bool class_value_has_token(std::string_view class_value, std::string_view token) {
    std::size_t start = 0;
    while (start < class_value.size()) {
        while (start < class_value.size() && is_html_whitespace(class_value[start])) ++start;
        std::size_t end = start;
        while (end < class_value.size() && !is_html_whitespace(class_value[end])) ++end;
        if (end > start && class_value.substr(start, end - start) == token) return true;
        start = end;
    }
    return false;
}

bool tag_has_class_token(const html::TagToken& tag, std::string_view token) {
    const auto value = tag_attribute(tag, "class");
    return value && class_value_has_token(*value, token);
}

bool element_has_class_token(const html::Document& document, html::NodeId element, std::string_view token) {
    const auto value = document.attribute(element, "class");
    return value && class_value_has_token(*value, token);
}

Result<html::SelectorList> parse_engine_selector(std::string_view text) {
    const std::string_view texts[] = {text};
    return parse_engine_selectors(texts);
}

Result<html::SelectorList> parse_engine_selectors(std::span<const std::string_view> texts) {
    auto compiled = html::SelectorList::compile_each(texts);
    if (!compiled.ok()) return new_message_error("Invalid Engine DOM selector");
    return std::move(compiled).value();
}

Result<std::shared_ptr<const html::SelectorList>> fixed_engine_selectors(
    std::span<const std::string_view> texts) {
    // The checks use a handful of fixed lists; should a caller bring more,
    // those are compiled for it alone rather than kept.
    constexpr std::size_t KEPT_LISTS = 8;
    struct Kept {
        std::vector<std::string> texts;
        std::shared_ptr<const html::SelectorList> compiled;
    };
    static std::mutex mutex;
    static std::vector<Kept> kept;
    const auto same_texts = [&](const Kept& entry) {
        return std::equal(entry.texts.begin(), entry.texts.end(), texts.begin(), texts.end());
    };
    {
        const std::lock_guard lock(mutex);
        if (const auto found = std::find_if(kept.begin(), kept.end(), same_texts); found != kept.end())
            return found->compiled;
    }
    TRY(html::SelectorList compiled, parse_engine_selectors(texts));
    auto shared = std::make_shared<const html::SelectorList>(std::move(compiled));
    const std::lock_guard lock(mutex);
    if (kept.size() < KEPT_LISTS && std::find_if(kept.begin(), kept.end(), same_texts) == kept.end())
        kept.push_back({std::vector<std::string>(texts.begin(), texts.end()), shared});
    return shared;
}

Result<html::Document> parse_page_document(std::string_view page) {
    auto document = html::Document::parse(page);
    TRY_VOID(require_complete_document(document));
    return document;
}

Result<void> require_complete_document(const html::Document& document) {
    if (document.too_complex())
        return new_message_error("Model output is too complex for Vantrel Engine to check");
    return success();
}

Result<void> require_shown_nesting(const html::Document& document) {
    if (document.nesting_depth() > MAX_PAGE_NESTING_DEPTH)
        return new_message_error("Model output nests elements deeper than Vantrel Engine's " +
                                 std::to_string(MAX_PAGE_NESTING_DEPTH) + "-level limit");
    return success();
}

Result<html::NodeId> require_exactly_one(const html::Document& document, const html::SelectorList& selector,
                                         std::string_view thing) {
    return require_exactly_one(selector.select_all(document), thing);
}

Result<html::NodeId> require_exactly_one(std::span<const html::NodeId> matches, std::string_view thing) {
    if (matches.size() != 1)
        return new_message_error("Vantrel Engine output must contain exactly one " + std::string(thing));
    return matches.front();
}

bool has_loose_text(const html::Document& document, html::NodeId element) {
    for (html::NodeId child = document.first_child(element); child != html::NO_NODE;
         child = document.next_sibling(child)) {
        if (document.type(child) == html::NodeType::Text &&
            !trim_unicode_whitespace(document.data(child)).empty())
            return true;
    }
    return false;
}

}  // namespace vantrel
