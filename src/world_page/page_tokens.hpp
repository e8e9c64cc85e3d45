#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/ascii.hpp"
#include "base/result.hpp"
#include "html/document.hpp"
#include "html/same_text.hpp"
#include "html/selector.hpp"
#include "html/tokenizer.hpp"

// Small routines shared by the token sinks, the DOM checks and the CSS
// validator of the world page rules.
namespace vantrel {

// The set-once violation cell: a sink reports the first rule a page broke in token order.
using ViolationCell = std::optional<std::string>;

void record_first_violation(ViolationCell& cell, std::string_view message);

// The value of the first attribute named exactly name (names arrive lower-cased).
std::optional<std::string_view> tag_attribute(const html::TagToken& tag, std::string_view name);
bool tag_has_attribute(const html::TagToken& tag, std::string_view name);

// How the model HTML rules read an element's content: a style element's as raw
// text, a textarea's and a title's as RCDATA, so no markup is seen inside them.
html::SinkAnswer read_text_content(std::string_view tag_name);

// Splits the class value at ASCII white space and compares each piece byte for byte.
bool class_value_has_token(std::string_view class_value, std::string_view token);
// The class-token test on a tag's first class attribute.
bool tag_has_class_token(const html::TagToken& tag, std::string_view token);
// The same on an element of a document.
bool element_has_class_token(const html::Document& document, html::NodeId element, std::string_view token);

inline bool class_value_has_scene(std::string_view value) { return class_value_has_token(value, "scene"); }
inline bool class_value_has_options(std::string_view value) {
    return class_value_has_token(value, "options");
}
inline bool class_value_has_opt_key(std::string_view value) {
    return class_value_has_token(value, "opt-key");
}
inline bool class_value_has_opt_text(std::string_view value) {
    return class_value_has_token(value, "opt-text");
}
inline bool class_value_has_option(std::string_view value) { return class_value_has_token(value, "option"); }
inline bool class_value_has_ledger(std::string_view value) { return class_value_has_token(value, "ledger"); }

// Whether name is one of a fixed list of names.
template <std::size_t N>
bool is_listed(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// A fixed list of names asked about every tag of a page. It notes the length
// and first letter of each of its names, so a name that shares neither with
// any of them (most of the names a page uses) is told apart without a comparison.
template <std::size_t N>
class NameList {
public:
    constexpr explicit NameList(const std::array<std::string_view, N>& names) : names_(names) {
        for (std::string_view name : names_) {
            const unsigned bit = signature(name);
            signatures_[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
    }
    constexpr bool contains(std::string_view name) const {
        const unsigned bit = signature(name);
        if ((signatures_[bit / 64] >> (bit % 64) & 1) == 0) return false;
        return std::any_of(names_.begin(), names_.end(),
                           [&](std::string_view listed) { return html::same_text(listed, name); });
    }
    constexpr auto begin() const { return names_.begin(); }
    constexpr auto end() const { return names_.end(); }

private:
    // One of 256 bits from the length and the first byte.
    static constexpr unsigned signature(std::string_view name) {
        const unsigned first = name.empty() ? 0 : static_cast<unsigned char>(name.front());
        return (static_cast<unsigned>(name.size()) * 31 + first) & 255;
    }

    std::array<std::string_view, N> names_;
    std::array<std::uint64_t, 4> signatures_{};
};

template <std::size_t N>
bool is_listed(const NameList<N>& list, std::string_view name) {
    return list.contains(name);
}

// Whether name, in any ASCII case, is one of a list of lower-case names.
template <typename List>
bool is_listed_ascii_lower(const List& list, std::string_view name) {
    return std::any_of(list.begin(), list.end(),
                       [&](std::string_view listed) { return equals_ascii_lower(name, listed); });
}

// Compiles a selector list; a failure is "Invalid Engine DOM selector".
Result<html::SelectorList> parse_engine_selector(std::string_view text);
// The same for several lists to run together (SelectorList::select_each).
Result<html::SelectorList> parse_engine_selectors(std::span<const std::string_view> texts);
// The same for the checks' own fixed lists: each is compiled once for the life
// of the process and shared between threads (matching only reads it).
Result<std::shared_ptr<const html::SelectorList>> fixed_engine_selectors(
    std::span<const std::string_view> texts);

// The page's document tree. A page whose tree would outgrow what building
// allows for its size (see html::Document) fails with
// "Model output is too complex for Vantrel Engine to check".
Result<html::Document> parse_page_document(std::string_view page);
// That refusal for a tree already built.
Result<void> require_complete_document(const html::Document& document);

// How deep a page may nest its elements (html = 1, see
// html::Document::nesting_depth). The webview's parser attaches an element
// that would stand deeper beside its parent instead, so its frame would show
// a tree the checks never read; at this depth it still builds the page as
// written.
inline constexpr std::size_t MAX_PAGE_NESTING_DEPTH = 512;
// A page nested deeper fails with
// "Model output nests elements deeper than Vantrel Engine's 512-level limit".
Result<void> require_shown_nesting(const html::Document& document);

// The single element the selector matches in the whole document, else
// "Vantrel Engine output must contain exactly one {thing}".
Result<html::NodeId> require_exactly_one(const html::Document& document, const html::SelectorList& selector,
                                         std::string_view thing);
// The same on the matches of a selector list already run.
Result<html::NodeId> require_exactly_one(std::span<const html::NodeId> matches, std::string_view thing);

// True when some direct text child of the element is non-empty once trimmed of Unicode white space.
bool has_loose_text(const html::Document& document, html::NodeId element);

}  // namespace vantrel
