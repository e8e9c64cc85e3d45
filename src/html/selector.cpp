#include "html/selector.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "html/document_storage.hpp"
#include "html/same_text.hpp"

namespace vantrel::html {

namespace {

enum class SimpleKind : std::uint8_t {
    Type,
    Id,
    Class,
    AttributePresent,
    AttributeEquals,     // [a=v]
    AttributeIncludes,   // [a~=v]
    AttributePrefix,     // [a^=v]
    AttributeSuffix,     // [a$=v]
    AttributeSubstring,  // [a*=v]
    AttributeDashMatch,  // [a|=v]
};

struct SimpleSelector {
    SimpleKind kind = SimpleKind::Type;
    std::string name;   // type name, attribute name, or the id/class value
    std::string value;  // attribute value
    bool ignore_case = false;
    std::string folded;  // name in ASCII lower case, for names compared without case
};

// Simple selectors that must all hold for one element (a universal selector adds none).
struct Compound {
    std::vector<SimpleSelector> simples;
    // What the simples read of an element, so that nothing else is fetched.
    bool needs_name = false;
    bool needs_namespace = false;
    bool needs_attributes = false;
};

// Compounds joined by child combinators, the last one being the subject side.
struct ChildChain {
    std::vector<Compound> compounds;
};

// A complex selector as chains joined by descendant combinators, left to right.
struct Complex {
    std::vector<ChildChain> chains;
};

// ---------------------------------------------------------------------------
// Compiling

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    bool parse(std::vector<Complex>& out) {
        while (true) {
            skip_whitespace();
            Complex complex;
            if (!parse_complex(complex)) return false;
            out.push_back(std::move(complex));
            skip_whitespace();
            if (at_end()) return true;
            if (peek() != ',') return false;
            ++pos_;
        }
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    bool skip_whitespace() {
        const std::size_t start = pos_;
        while (!at_end() && is_html_whitespace(peek())) ++pos_;
        return pos_ != start;
    }

    bool parse_complex(Complex& complex) {
        ChildChain chain;
        Compound compound;
        if (!parse_compound(compound)) return false;
        chain.compounds.push_back(std::move(compound));
        while (true) {
            const bool had_space = skip_whitespace();
            if (at_end() || peek() == ',') break;
            if (peek() == '>') {
                ++pos_;
                skip_whitespace();
                Compound next;
                if (!parse_compound(next)) return false;
                chain.compounds.push_back(std::move(next));
                continue;
            }
            if (!had_space) return false;  // '+', '~' and anything else we do not support
            Compound next;
            if (!parse_compound(next)) return false;
            complex.chains.push_back(std::move(chain));
            chain = ChildChain{};
            chain.compounds.push_back(std::move(next));
        }
        complex.chains.push_back(std::move(chain));
        return true;
    }

    bool parse_compound(Compound& compound) {
        bool any = false;
        if (!at_end() && peek() == '*') {
            ++pos_;
            any = true;
        } else if (starts_identifier()) {
            SimpleSelector type;
            type.kind = SimpleKind::Type;
            if (!parse_identifier(type.name)) return false;
            compound.simples.push_back(std::move(type));
            any = true;
        }
        if (!at_end() && peek() == '|') return false;  // namespace prefixes are not supported
        while (!at_end()) {
            const char c = peek();
            if (c == '#') {
                ++pos_;
                SimpleSelector id;
                id.kind = SimpleKind::Id;
                if (!parse_name(id.name)) return false;
                compound.simples.push_back(std::move(id));
            } else if (c == '.') {
                ++pos_;
                SimpleSelector cls;
                cls.kind = SimpleKind::Class;
                if (!starts_identifier() || !parse_identifier(cls.name)) return false;
                compound.simples.push_back(std::move(cls));
            } else if (c == '[') {
                ++pos_;
                SimpleSelector attribute;
                if (!parse_attribute(attribute)) return false;
                compound.simples.push_back(std::move(attribute));
            } else {
                break;
            }
            any = true;
        }
        return any;
    }

    bool parse_attribute(SimpleSelector& out) {
        skip_whitespace();
        if (!starts_identifier() || !parse_identifier(out.name)) return false;
        skip_whitespace();
        if (at_end()) return false;
        if (peek() == ']') {
            ++pos_;
            out.kind = SimpleKind::AttributePresent;
            return true;
        }
        const char op = peek();
        if (op == '=') {
            out.kind = SimpleKind::AttributeEquals;
            ++pos_;
        } else {
            switch (op) {
                case '~':
                    out.kind = SimpleKind::AttributeIncludes;
                    break;
                case '^':
                    out.kind = SimpleKind::AttributePrefix;
                    break;
                case '$':
                    out.kind = SimpleKind::AttributeSuffix;
                    break;
                case '*':
                    out.kind = SimpleKind::AttributeSubstring;
                    break;
                case '|':
                    out.kind = SimpleKind::AttributeDashMatch;
                    break;
                default:
                    return false;
            }
            ++pos_;
            if (at_end() || peek() != '=') return false;
            ++pos_;
        }
        skip_whitespace();
        if (at_end()) return false;
        if (peek() == '"' || peek() == '\'') {
            if (!parse_string(out.value)) return false;
        } else {
            if (!starts_identifier() || !parse_identifier(out.value)) return false;
        }
        skip_whitespace();
        if (!at_end() && (peek() == 'i' || peek() == 'I' || peek() == 's' || peek() == 'S')) {
            out.ignore_case = peek() == 'i' || peek() == 'I';
            ++pos_;
            skip_whitespace();
        }
        if (at_end() || peek() != ']') return false;
        ++pos_;
        return true;
    }

    static bool is_name_start(unsigned char c) { return is_ascii_alpha(c) || c == '_' || c >= 0x80; }
    static bool is_name_char(unsigned char c) { return is_name_start(c) || is_ascii_digit(c) || c == '-'; }

    bool starts_escape(std::size_t at) const {
        return at + 1 < text_.size() && text_[at] == '\\' && text_[at + 1] != '\n';
    }

    // Whether an identifier starts here (CSS Syntax "would start an identifier").
    bool starts_identifier() const {
        if (at_end()) return false;
        const auto c = static_cast<unsigned char>(peek());
        if (c == '-') {
            if (pos_ + 1 >= text_.size()) return false;
            const auto next = static_cast<unsigned char>(text_[pos_ + 1]);
            return is_name_start(next) || next == '-' || starts_escape(pos_ + 1);
        }
        return is_name_start(c) || starts_escape(pos_);
    }

    // After a backslash: a hexadecimal code point (with one optional following
    // white space) or the next character itself.
    void consume_escape(std::string& out) {
        if (at_end()) {
            append_utf8(out, 0xFFFD);
            return;
        }
        if (ascii_hex_digit_value(peek()) >= 0) {
            char32_t value = 0;
            for (int digits = 0; digits < 6 && !at_end() && ascii_hex_digit_value(peek()) >= 0; ++digits) {
                value = value * 16 + static_cast<char32_t>(ascii_hex_digit_value(peek()));
                ++pos_;
            }
            if (!at_end() && is_html_whitespace(peek())) ++pos_;
            append_utf8(out, css_escaped_code_point(value));
            return;
        }
        out.push_back(peek());
        ++pos_;
    }

    bool parse_name(std::string& out) {
        const std::size_t start = pos_;
        while (!at_end()) {
            if (starts_escape(pos_)) {
                ++pos_;
                consume_escape(out);
            } else if (is_name_char(static_cast<unsigned char>(peek()))) {
                out.push_back(peek());
                ++pos_;
            } else {
                break;
            }
        }
        return pos_ != start;
    }

    bool parse_identifier(std::string& out) { return parse_name(out); }

    bool parse_string(std::string& out) {
        const char quote = peek();
        ++pos_;
        while (!at_end()) {
            const char c = peek();
            if (c == quote) {
                ++pos_;
                return true;
            }
            if (c == '\n') return false;
            if (c == '\\') {
                ++pos_;
                if (at_end()) return false;
                if (peek() == '\n') {
                    ++pos_;
                    continue;
                }
                consume_escape(out);
                continue;
            }
            out.push_back(c);
            ++pos_;
        }
        return false;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// ---------------------------------------------------------------------------
// Preparing for matching

// Cheapest discriminating tests first: a name compare rejects most elements
// before any attribute is looked at.
int simple_cost(SimpleKind kind) {
    switch (kind) {
        case SimpleKind::Type:
            return 0;
        case SimpleKind::Id:
            return 1;
        case SimpleKind::Class:
            return 2;
        case SimpleKind::AttributePresent:
            return 3;
        default:
            return 4;
    }
}

void prepare_compound(Compound& compound) {
    std::stable_sort(compound.simples.begin(), compound.simples.end(),
                     [](const SimpleSelector& a, const SimpleSelector& b) {
                         return simple_cost(a.kind) < simple_cost(b.kind);
                     });
    for (SimpleSelector& simple : compound.simples) {
        simple.folded = ascii_lower(simple.name);
        if (simple.kind == SimpleKind::Type)
            compound.needs_name = true;
        else
            compound.needs_attributes = true;
        if (simple.kind == SimpleKind::Type || simple.kind >= SimpleKind::AttributePresent)
            compound.needs_namespace = true;
    }
}

// ---------------------------------------------------------------------------
// Matching

// a equals folded, where folded is already ASCII lower case: the same answer as
// comparing a with the original name without ASCII case, with no folding of it.
bool equals_folded(std::string_view a, std::string_view folded) {
    if (a.size() != folded.size()) return false;
    // HTML names are lower case already: a plain compare settles most of them.
    if (same_text(a, folded)) return true;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != folded[i]) return false;
    return true;
}

bool has_class_token(std::string_view value, std::string_view token) {
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && is_html_whitespace(value[i])) ++i;
        const std::size_t start = i;
        while (i < value.size() && !is_html_whitespace(value[i])) ++i;
        if (i > start && value.substr(start, i - start) == token) return true;
    }
    return false;
}

bool values_equal(std::string_view a, std::string_view b, bool ignore_case) {
    return ignore_case ? equals_ignoring_ascii_case(a, b) : a == b;
}

bool attribute_value_matches(const SimpleSelector& simple, std::string_view actual) {
    const std::string_view wanted = simple.value;
    const bool ic = simple.ignore_case;
    switch (simple.kind) {
        case SimpleKind::AttributeEquals:
            return values_equal(actual, wanted, ic);
        case SimpleKind::AttributeIncludes: {
            if (wanted.empty()) return false;
            for (char c : wanted)
                if (is_html_whitespace(c)) return false;
            std::size_t i = 0;
            while (i < actual.size()) {
                while (i < actual.size() && is_html_whitespace(actual[i])) ++i;
                const std::size_t start = i;
                while (i < actual.size() && !is_html_whitespace(actual[i])) ++i;
                if (i > start && values_equal(actual.substr(start, i - start), wanted, ic)) return true;
            }
            return false;
        }
        case SimpleKind::AttributePrefix:
            return !wanted.empty() && actual.size() >= wanted.size() &&
                   values_equal(actual.substr(0, wanted.size()), wanted, ic);
        case SimpleKind::AttributeSuffix:
            return !wanted.empty() && actual.size() >= wanted.size() &&
                   values_equal(actual.substr(actual.size() - wanted.size()), wanted, ic);
        case SimpleKind::AttributeSubstring: {
            if (wanted.empty() || actual.size() < wanted.size()) return false;
            if (!ic) return actual.find(wanted) != std::string_view::npos;
            for (std::size_t i = 0; i + wanted.size() <= actual.size(); ++i)
                if (equals_ignoring_ascii_case(actual.substr(i, wanted.size()), wanted)) return true;
            return false;
        }
        case SimpleKind::AttributeDashMatch:
            if (values_equal(actual, wanted, ic)) return true;
            return actual.size() > wanted.size() && actual[wanted.size()] == '-' &&
                   values_equal(actual.substr(0, wanted.size()), wanted, ic);
        case SimpleKind::Type:
        case SimpleKind::Id:
        case SimpleKind::Class:
        case SimpleKind::AttributePresent:
            break;
    }
    return false;
}

// The first attribute named exactly so, as Document::attribute finds it.
const ElementAttribute* find_exact(std::span<const ElementAttribute> attributes, std::string_view name) {
    for (const ElementAttribute& attribute : attributes)
        if (same_text(attribute.name, name)) return &attribute;
    return nullptr;
}

// An attribute by the selector's name: HTML elements' attribute names are lower
// case, so the selector's name is compared without case there.
const ElementAttribute* find_attribute(std::span<const ElementAttribute> attributes,
                                       const SimpleSelector& simple, bool html) {
    for (const ElementAttribute& attribute : attributes)
        if (html ? equals_folded(attribute.name, simple.folded) : same_text(attribute.name, simple.name))
            return &attribute;
    return nullptr;
}

// The document's nodes read in place: matching reads every element of a page,
// often many times over, so these accessors must inline.
class Tree {
public:
    explicit Tree(const Document& document) : storage_(document.storage()) {}
    NodeType type(NodeId id) const { return storage_.nodes[id].type; }
    NodeId parent(NodeId id) const { return storage_.nodes[id].parent; }
    NodeId first_child(NodeId id) const { return storage_.nodes[id].first_child; }
    NodeId next_sibling(NodeId id) const { return storage_.nodes[id].next_sibling; }
    // Elements only.
    Namespace element_namespace(NodeId id) const { return storage_.nodes[id].ns; }
    std::string_view name(NodeId id) const { return storage_.name_of(storage_.nodes[id].a); }
    std::span<const ElementAttribute> attributes(NodeId id) const {
        const auto& node = storage_.nodes[id];
        return {storage_.attributes.data() + node.b, node.c};
    }

private:
    const Document::Storage& storage_;
};

// What the simple selectors read of one element.
struct ElementView {
    bool html = false;
    std::string_view name;
    std::span<const ElementAttribute> attributes;
};

bool matches_simples(const ElementView& element, const Compound& compound) {
    for (const SimpleSelector& simple : compound.simples) {
        switch (simple.kind) {
            case SimpleKind::Type:
                // HTML documents match HTML elements' names without ASCII case; others exactly.
                if (element.html ? !equals_folded(element.name, simple.folded) : element.name != simple.name)
                    return false;
                break;
            case SimpleKind::Id: {
                const ElementAttribute* id = find_exact(element.attributes, "id");
                if (!id || id->value != simple.name) return false;
                break;
            }
            case SimpleKind::Class: {
                const ElementAttribute* cls = find_exact(element.attributes, "class");
                if (!cls || !has_class_token(cls->value, simple.name)) return false;
                break;
            }
            case SimpleKind::AttributePresent:
                if (!find_attribute(element.attributes, simple, element.html)) return false;
                break;
            default: {
                const ElementAttribute* attribute = find_attribute(element.attributes, simple, element.html);
                if (!attribute || !attribute_value_matches(simple, attribute->value)) return false;
            }
        }
    }
    return true;
}

bool matches_compound(const Tree& document, NodeId element, const Compound& compound) {
    if (document.type(element) != NodeType::Element) return false;
    if (compound.simples.empty()) return true;
    ElementView view;
    view.html = compound.needs_namespace && document.element_namespace(element) == Namespace::Html;
    if (compound.needs_name) view.name = document.name(element);
    if (compound.needs_attributes) view.attributes = document.attributes(element);
    return matches_simples(view, compound);
}

// Whether the chain matches with its last compound on element; returns the
// element matched by its first compound, or NO_NODE.
NodeId match_chain(const Tree& document, NodeId element, const ChildChain& chain) {
    NodeId at = element;
    for (std::size_t i = chain.compounds.size(); i-- > 0;) {
        if (at == NO_NODE || !matches_compound(document, at, chain.compounds[i])) return NO_NODE;
        if (i > 0) at = document.parent(at);
    }
    return at;
}

// The same with the element's view already read: the last compound is tested on it.
NodeId match_chain(const Tree& document, NodeId element, const ElementView& view, const ChildChain& chain) {
    if (!matches_simples(view, chain.compounds.back())) return NO_NODE;
    NodeId at = element;
    for (std::size_t i = chain.compounds.size() - 1; i-- > 0;) {
        at = document.parent(at);
        if (at == NO_NODE || !matches_compound(document, at, chain.compounds[i])) return NO_NODE;
    }
    return at;
}

// ---------------------------------------------------------------------------
// Descendant combinators
//
// A complex selector is its chains joined by descendant combinators. Read right
// to left, each earlier chain must match on some ancestor above where the
// later one's top matched; the nearest such ancestor is always the best choice
// (it leaves the most room above), so "some ancestor matches chains 0..i" is a
// property of an element that its children inherit. It is computed once per
// element as the walk goes down, for each distinct prefix of the selectors, so
// matching never walks up a deep tree again and again.

constexpr std::uint32_t NO_PREFIX = 0xFFFFFFFFu;

// Chains 0..i of some complex selector, as the chain i and the prefix before it.
struct Prefix {
    const ChildChain* chain = nullptr;
    std::uint32_t before = NO_PREFIX;
};

// The elements on the path from the top of the tree down to where the walk
// is, and for each which prefixes match on it or on one of its ancestors. The
// levels are worked out from the top down when a match first asks about them,
// each once while it stays on the path.
class Ancestors {
public:
    Ancestors(const Tree& document, const std::vector<Prefix>& prefixes)
        : document_(document), prefixes_(prefixes), words_((prefixes.size() + 63) / 64) {}

    // The path from the top down to node (node included).
    void enter_path_to(NodeId node) {
        std::size_t depth = 0;
        for (NodeId at = node; at != NO_NODE; at = document_.parent(at)) ++depth;
        path_.resize(depth);
        for (NodeId at = node; at != NO_NODE; at = document_.parent(at)) path_[--depth] = at;
    }

    void push(NodeId node) { path_.push_back(node); }

    void pop() {
        path_.pop_back();
        computed_ = std::min(computed_, path_.size());
    }

    // Levels on the path; the next element down would sit at this level.
    std::size_t depth() const { return path_.size(); }

    bool has(std::size_t level, std::uint32_t prefix) {
        while (computed_ <= level) compute(computed_++);
        return (bits_[level * words_ + prefix / 64] >> (prefix % 64) & 1) != 0;
    }

private:
    void compute(std::size_t level) {
        bits_.resize((level + 1) * words_);
        std::fill_n(bits_.begin() + static_cast<std::ptrdiff_t>(level * words_), words_, 0);
        const NodeId node = path_[level];
        if (document_.type(node) != NodeType::Element) return;
        for (std::uint32_t prefix = 0; prefix < prefixes_.size(); ++prefix) {
            bool matched = level > 0 && has(level - 1, prefix);
            if (!matched) {
                const Prefix& wanted = prefixes_[prefix];
                const NodeId top = match_chain(document_, node, *wanted.chain);
                matched = top != NO_NODE && (wanted.before == NO_PREFIX ||
                                             has(level - wanted.chain->compounds.size(), wanted.before));
            }
            if (matched) bits_[level * words_ + prefix / 64] |= std::uint64_t{1} << (prefix % 64);
        }
    }

    const Tree& document_;
    const std::vector<Prefix>& prefixes_;
    std::size_t words_;
    std::vector<NodeId> path_;
    std::size_t computed_ = 0;         // levels from the top whose bits are worked out
    std::vector<std::uint64_t> bits_;  // words_ per worked-out level
};

// The last chain must match on the element itself, whose parent is the deepest
// element on the path; the rest of the selector on some ancestor above the top
// of that match.
bool matches_complex(const Tree& document, NodeId element, const ElementView& view, const Complex& complex,
                     std::uint32_t prefix, Ancestors* ancestors) {
    const NodeId top = match_chain(document, element, view, complex.chains.back());
    if (top == NO_NODE) return false;
    if (prefix == NO_PREFIX) return true;
    // The element would sit at depth(); the top of the match is len - 1 levels
    // up, and its parent one more (an element's level is never 0).
    return ancestors->has(ancestors->depth() - complex.chains.back().compounds.size(), prefix);
}

// ---------------------------------------------------------------------------
// Buckets: each selector of a list is filed under one key of its subject
// compound (id, else class, else type name, else attribute name), so that an
// element is only tested against the selectors its own id, classes, name and
// attribute names can satisfy; selectors with no key are tested everywhere.

// A small table from keys to lists of selector indices. With fold set, keys
// are stored lower-cased and looked up without ASCII case, which finds every
// selector an element can match whatever its namespace; the full compound
// test decides. Keys are filed by a signature of their length and first and
// last characters: most names and class tokens of a page differ from every key
// in one of those, and are told apart by one bit; the others are compared with
// the few keys of their signature.
class KeyIndex {
public:
    explicit KeyIndex(bool fold) : fold_(fold) {}

    void add(std::string_view key, std::uint32_t selector) {
        pending_.emplace_back(fold_ ? ascii_lower(key) : std::string(key), selector);
    }

    void build() {
        if (pending_.empty()) return;
        // By signature, then by key, each key's selectors in the order they were added.
        std::stable_sort(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
            const unsigned sa = signature(a.first);
            const unsigned sb = signature(b.first);
            return sa != sb ? sa < sb : a.first < b.first;
        });
        for (std::size_t i = 0; i < pending_.size();) {
            std::size_t end = i;
            while (end < pending_.size() && pending_[end].first == pending_[i].first) ++end;
            keys_.push_back({std::move(pending_[i].first), static_cast<std::uint32_t>(selectors_.size()),
                             static_cast<std::uint32_t>(end - i)});
            for (std::size_t k = i; k < end; ++k) selectors_.push_back(pending_[k].second);
            i = end;
        }
        pending_.clear();
        for (std::uint32_t k = 0; k < keys_.size(); ++k) {
            const unsigned bit = signature(keys_[k].text);
            if ((signatures_[bit / 64] >> (bit % 64) & 1) == 0) buckets_[bit].first = k;
            signatures_[bit / 64] |= std::uint64_t{1} << (bit % 64);
            buckets_[bit].second = k + 1;
        }
    }

    bool empty() const { return keys_.empty(); }

    std::span<const std::uint32_t> find(std::string_view key) const {
        const unsigned bit = signature(key);
        if ((signatures_[bit / 64] >> (bit % 64) & 1) == 0) return {};
        return find_listed(key, bit);
    }

private:
    // One of 256 bits from a key's length and first and last characters.
    // c | 0x20 agrees for characters that differ only in ASCII case, so the bit
    // is the same for every key that find may accept.
    static unsigned signature(std::string_view key) {
        if (key.empty()) return 0;
        const unsigned first = static_cast<unsigned char>(key.front()) | 0x20u;
        const unsigned last = static_cast<unsigned char>(key.back()) | 0x20u;
        return (static_cast<unsigned>(key.size()) * 37 + first * 3 + last * 11) & 255;
    }

    [[gnu::noinline]] std::span<const std::uint32_t> find_listed(std::string_view key, unsigned bit) const {
        for (std::uint32_t k = buckets_[bit].first; k < buckets_[bit].second; ++k) {
            const Key& listed = keys_[k];
            if (fold_ ? equals_folded(key, listed.text) : same_text(key, listed.text))
                return std::span<const std::uint32_t>(selectors_).subspan(listed.first, listed.count);
        }
        return {};
    }

    struct Key {
        std::string text;
        std::uint32_t first = 0;  // its selectors in selectors_
        std::uint32_t count = 0;
    };
    bool fold_;
    std::vector<std::pair<std::string, std::uint32_t>> pending_;
    std::vector<Key> keys_;  // by signature
    std::vector<std::uint32_t> selectors_;
    std::array<std::uint64_t, 4> signatures_{};  // the keys' signature bits; none when empty
    std::array<std::pair<std::uint32_t, std::uint32_t>, 256> buckets_{};  // per signature: its range of keys_
};

}  // namespace

struct SelectorList::Compiled {
    std::vector<Complex> selectors;
    // Lists compiled together (compile_each): the list of each selector, as a bit.
    std::vector<std::uint64_t> list_bit;
    std::uint64_t every_list = 1;
    std::vector<Prefix> prefixes;
    std::vector<std::uint32_t> needed_prefix;  // per selector: what an ancestor must match, if anything
    KeyIndex by_id{false};
    KeyIndex by_class{false};
    KeyIndex by_type{true};
    KeyIndex by_attribute{true};
    std::vector<std::uint32_t> everywhere;

    void index() {
        for (std::uint32_t i = 0; i < selectors.size(); ++i) {
            for (ChildChain& chain : selectors[i].chains)
                for (Compound& compound : chain.compounds) prepare_compound(compound);
            file(i);
        }
        index_prefixes();
        by_id.build();
        by_class.build();
        by_type.build();
        by_attribute.build();
    }

    // Every selector's chains before its last, as prefixes shared between
    // selectors that spell them alike.
    void index_prefixes() {
        std::unordered_map<std::string, std::uint32_t> known;
        for (const Complex& complex : selectors) {
            std::uint32_t before = NO_PREFIX;
            for (std::size_t c = 0; c + 1 < complex.chains.size(); ++c) {
                std::string key = std::to_string(before) + ':';
                for (const Compound& compound : complex.chains[c].compounds) {
                    key += '>';
                    for (const SimpleSelector& simple : compound.simples)
                        key += std::to_string(static_cast<int>(simple.kind)) +
                               (simple.ignore_case ? "i" : "s") + std::to_string(simple.name.size()) + ':' +
                               simple.name + std::to_string(simple.value.size()) + ':' + simple.value;
                }
                const auto [it, added] =
                    known.emplace(std::move(key), static_cast<std::uint32_t>(prefixes.size()));
                if (added) prefixes.push_back({&complex.chains[c], before});
                before = it->second;
            }
            needed_prefix.push_back(before);
        }
    }

    void file(std::uint32_t selector) {
        const auto& simples = selectors[selector].chains.back().compounds.back().simples;
        const auto with = [&](SimpleKind kind) -> const SimpleSelector* {
            for (const SimpleSelector& simple : simples)
                if (simple.kind == kind) return &simple;
            return nullptr;
        };
        if (const auto* id = with(SimpleKind::Id)) return by_id.add(id->name, selector);
        if (const auto* cls = with(SimpleKind::Class)) return by_class.add(cls->name, selector);
        if (const auto* type = with(SimpleKind::Type)) return by_type.add(type->name, selector);
        for (const SimpleSelector& simple : simples)
            if (simple.kind >= SimpleKind::AttributePresent) return by_attribute.add(simple.name, selector);
        everywhere.push_back(selector);
    }

    // What is read of the element under test, once for all its candidates:
    // the name or attributes its keys need, the rest when a first candidate comes.
    struct Subject {
        NodeId node;
        ElementView view;
        bool has_name = false;
        bool has_attributes = false;
        bool complete = false;
    };

    // Tests the candidates for the lists not matched yet, adding those they
    // match; true once every list has matched, when nothing is left to test.
    bool match_candidates(const Tree& document, Subject& subject, std::span<const std::uint32_t> candidates,
                          Ancestors* ancestors, std::uint64_t& matched) const {
        if (candidates.empty()) return false;
        if (!subject.complete) {
            subject.view.html = document.element_namespace(subject.node) == Namespace::Html;
            if (!subject.has_name) subject.view.name = document.name(subject.node);
            if (!subject.has_attributes) subject.view.attributes = document.attributes(subject.node);
            subject.complete = true;
        }
        for (std::uint32_t selector : candidates) {
            if ((matched & list_bit[selector]) != 0) continue;
            if (matches_complex(document, subject.node, subject.view, selectors[selector],
                                needed_prefix[selector], ancestors)) {
                matched |= list_bit[selector];
                if (matched == every_list) return true;
            }
        }
        return false;
    }

    bool match_class_candidates(const Tree& document, Subject& subject, std::string_view value,
                                Ancestors* ancestors, std::uint64_t& matched) const {
        std::size_t i = 0;
        while (i < value.size()) {
            while (i < value.size() && is_html_whitespace(value[i])) ++i;
            const std::size_t start = i;
            while (i < value.size() && !is_html_whitespace(value[i])) ++i;
            if (i > start &&
                match_candidates(document, subject, by_class.find(value.substr(start, i - start)), ancestors,
                                 matched))
                return true;
        }
        return false;
    }

    // The lists that match the element, as bits. The element's keys pick the
    // candidates; each is then tested in full.
    // ancestors: the path down to the element's parent (only read when the lists have prefixes).
    std::uint64_t matching_lists(const Tree& document, NodeId element, Ancestors* ancestors) const {
        std::uint64_t matched = 0;
        Subject subject{element, ElementView{}};
        if (match_candidates(document, subject, everywhere, ancestors, matched)) return matched;
        if (!by_type.empty()) {
            if (!subject.complete) subject.view.name = document.name(element);
            subject.has_name = true;
            if (match_candidates(document, subject, by_type.find(subject.view.name), ancestors, matched))
                return matched;
        }
        if (by_id.empty() && by_class.empty() && by_attribute.empty()) return matched;
        if (!subject.complete) subject.view.attributes = document.attributes(element);
        subject.has_attributes = true;
        bool seen_id = false;
        bool seen_class = false;
        for (const ElementAttribute& attribute : subject.view.attributes) {
            if (match_candidates(document, subject, by_attribute.find(attribute.name), ancestors, matched))
                return matched;
            // Only the first id and class attribute count, as for Document::attribute.
            if (!seen_id && attribute.name == "id") {
                seen_id = true;
                if (match_candidates(document, subject, by_id.find(attribute.value), ancestors, matched))
                    return matched;
            } else if (!seen_class && attribute.name == "class") {
                seen_class = true;
                if (!by_class.empty() &&
                    match_class_candidates(document, subject, attribute.value, ancestors, matched))
                    return matched;
            }
        }
        return matched;
    }

    // Pre-order below scope, keeping the path of ancestors when some selector
    // has a descendant combinator; found(element, lists) for every element that
    // matches some list.
    template <typename Found>
    void walk(const Tree& document, NodeId scope, Found&& found) const {
        const bool track = !prefixes.empty();
        Ancestors ancestors(document, prefixes);
        if (track) ancestors.enter_path_to(scope);
        NodeId at = document.first_child(scope);
        while (at != NO_NODE) {
            const bool element = document.type(at) == NodeType::Element;
            if (element) {
                if (const std::uint64_t lists = matching_lists(document, at, &ancestors); lists != 0)
                    found(at, lists);
            }
            if (element && document.first_child(at) != NO_NODE) {
                if (track) ancestors.push(at);
                at = document.first_child(at);
                continue;
            }
            while (document.next_sibling(at) == NO_NODE) {
                at = document.parent(at);
                if (at == scope) return;
                if (track) ancestors.pop();
            }
            at = document.next_sibling(at);
        }
    }
};

Result<SelectorList> SelectorList::compile(std::string_view text) {
    const std::string_view texts[] = {text};
    return compile_each(texts);
}

Result<SelectorList> SelectorList::compile_each(std::span<const std::string_view> texts) {
    if (texts.empty() || texts.size() > 64)
        return new_message_error("Between 1 and 64 selector lists compile together");
    auto compiled = std::make_unique<Compiled>();
    for (std::size_t list = 0; list < texts.size(); ++list) {
        Parser parser(texts[list]);
        if (!parser.parse(compiled->selectors))
            return new_message_error("Unsupported or invalid selector \"" + std::string(texts[list]) + "\"");
        compiled->list_bit.resize(compiled->selectors.size(), std::uint64_t{1} << list);
    }
    compiled->every_list = texts.size() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << texts.size()) - 1;
    compiled->index();
    return SelectorList(std::move(compiled));
}

SelectorList::SelectorList(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
SelectorList::SelectorList(SelectorList&&) noexcept = default;
SelectorList& SelectorList::operator=(SelectorList&&) noexcept = default;
SelectorList::~SelectorList() = default;

// One element: the path down to its parent is worked out first.
bool SelectorList::matches(const Document& whole, NodeId element) const {
    const Tree document(whole);
    if (document.type(element) != NodeType::Element) return false;
    Ancestors ancestors(document, compiled_->prefixes);
    if (!compiled_->prefixes.empty()) ancestors.enter_path_to(document.parent(element));
    return compiled_->matching_lists(document, element, &ancestors) != 0;
}

std::vector<NodeId> SelectorList::select_all(const Document& document) const {
    return select_all(document, document.root());
}

std::vector<NodeId> SelectorList::select_all(const Document& whole, NodeId scope) const {
    std::vector<NodeId> found;
    compiled_->walk(Tree(whole), scope, [&](NodeId element, std::uint64_t) { found.push_back(element); });
    return found;
}

std::vector<std::vector<NodeId>> SelectorList::select_each(const Document& whole) const {
    std::vector<std::vector<NodeId>> found(static_cast<std::size_t>(std::popcount(compiled_->every_list)));
    compiled_->walk(Tree(whole), whole.root(), [&](NodeId element, std::uint64_t lists) {
        for (; lists != 0; lists &= lists - 1)
            found[static_cast<std::size_t>(std::countr_zero(lists))].push_back(element);
    });
    return found;
}

}  // namespace vantrel::html
