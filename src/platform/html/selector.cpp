#include "platform/html/selector.hpp"

#include <string>
#include <utility>

#include "platform/ascii.hpp"
#include "platform/html/document_storage.hpp"
#include "platform/utf8.hpp"

namespace vantrel::html {

namespace {

enum class SimpleKind : std::uint8_t {
    Type,
    Id,
    Class,
    AttributePresent,
    AttributeEquals,      // [a=v]
    AttributeIncludes,    // [a~=v]
    AttributePrefix,      // [a^=v]
    AttributeSuffix,      // [a$=v]
    AttributeSubstring,   // [a*=v]
    AttributeDashMatch,   // [a|=v]
};

struct SimpleSelector {
    SimpleKind kind = SimpleKind::Type;
    std::string name;   // type name, attribute name, or the id/class value
    std::string value;  // attribute value
    bool ignore_case = false;
};

// Simple selectors that must all hold for one element (a universal selector adds none).
struct Compound {
    std::vector<SimpleSelector> simples;
};

// Compounds joined by child combinators, the last one being the subject side.
struct ChildChain {
    std::vector<Compound> compounds;
};

// A complex selector as chains joined by descendant combinators, left to right.
struct Complex {
    std::vector<ChildChain> chains;
};

bool is_ascii_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }


bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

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
        while (!at_end() && is_ascii_whitespace(peek())) ++pos_;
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
                case '~': out.kind = SimpleKind::AttributeIncludes; break;
                case '^': out.kind = SimpleKind::AttributePrefix; break;
                case '$': out.kind = SimpleKind::AttributeSuffix; break;
                case '*': out.kind = SimpleKind::AttributeSubstring; break;
                case '|': out.kind = SimpleKind::AttributeDashMatch; break;
                default: return false;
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

    static bool is_name_start(unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
    }
    static bool is_name_char(unsigned char c) {
        return is_name_start(c) || (c >= '0' && c <= '9') || c == '-';
    }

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

    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // After a backslash: a hexadecimal code point (with one optional following
    // white space) or the next character itself.
    void consume_escape(std::string& out) {
        if (at_end()) {
            append_utf8(out, 0xFFFD);
            return;
        }
        if (hex_value(peek()) >= 0) {
            char32_t value = 0;
            for (int digits = 0; digits < 6 && !at_end() && hex_value(peek()) >= 0; ++digits) {
                value = value * 16 + static_cast<char32_t>(hex_value(peek()));
                ++pos_;
            }
            if (!at_end() && is_ascii_whitespace(peek())) ++pos_;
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
// Matching

bool has_class_token(std::string_view value, std::string_view token) {
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && is_ascii_whitespace(value[i])) ++i;
        const std::size_t start = i;
        while (i < value.size() && !is_ascii_whitespace(value[i])) ++i;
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
        case SimpleKind::AttributeEquals: return values_equal(actual, wanted, ic);
        case SimpleKind::AttributeIncludes: {
            if (wanted.empty()) return false;
            for (char c : wanted)
                if (is_ascii_whitespace(c)) return false;
            std::size_t i = 0;
            while (i < actual.size()) {
                while (i < actual.size() && is_ascii_whitespace(actual[i])) ++i;
                const std::size_t start = i;
                while (i < actual.size() && !is_ascii_whitespace(actual[i])) ++i;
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
        case SimpleKind::AttributePresent: break;
    }
    return false;
}

// An attribute by the selector's name: HTML elements' attribute names are lower
// case, so the selector's name is compared without case there.
const Attribute* find_attribute(const Document& document, NodeId element, std::string_view name) {
    const bool html = document.element_namespace(element) == Namespace::Html;
    for (const Attribute& attribute : document.attributes(element)) {
        if (html ? equals_ignoring_ascii_case(attribute.name, name) : attribute.name == name) return &attribute;
    }
    return nullptr;
}

bool matches_simple(const Document& document, NodeId element, const SimpleSelector& simple) {
    switch (simple.kind) {
        case SimpleKind::Type:
            // HTML documents match HTML elements' names without ASCII case; others exactly.
            if (document.element_namespace(element) == Namespace::Html)
                return equals_ignoring_ascii_case(document.name(element), simple.name);
            return document.name(element) == simple.name;
        case SimpleKind::Id: {
            const auto id = document.attribute(element, "id");
            return id && *id == simple.name;
        }
        case SimpleKind::Class: {
            const auto cls = document.attribute(element, "class");
            return cls && has_class_token(*cls, simple.name);
        }
        case SimpleKind::AttributePresent: return find_attribute(document, element, simple.name) != nullptr;
        default: {
            const Attribute* attribute = find_attribute(document, element, simple.name);
            return attribute && attribute_value_matches(simple, attribute->value);
        }
    }
}

bool matches_compound(const Document& document, NodeId element, const Compound& compound) {
    if (document.type(element) != NodeType::Element) return false;
    for (const SimpleSelector& simple : compound.simples)
        if (!matches_simple(document, element, simple)) return false;
    return true;
}

// Whether the chain matches with its last compound on element; returns the
// element matched by its first compound, or NO_NODE.
NodeId match_chain(const Document& document, NodeId element, const ChildChain& chain) {
    NodeId at = element;
    for (std::size_t i = chain.compounds.size(); i-- > 0;) {
        if (at == NO_NODE || !matches_compound(document, at, chain.compounds[i])) return NO_NODE;
        if (i > 0) at = document.parent(at);
    }
    return at;
}

// Right to left: the last chain must match on the element itself; each earlier
// chain on the nearest ancestor above the previous match where it matches.
// Taking the nearest such ancestor is always safe for descendant combinators
// (it leaves the most room above), so no backtracking is needed and the cost
// per element is bounded by its depth times the longest chain.
bool matches_complex(const Document& document, NodeId element, const Complex& complex) {
    NodeId top = match_chain(document, element, complex.chains.back());
    if (top == NO_NODE) return false;
    for (std::size_t i = complex.chains.size() - 1; i-- > 0;) {
        NodeId candidate = document.parent(top);
        NodeId found = NO_NODE;
        while (candidate != NO_NODE) {
            found = match_chain(document, candidate, complex.chains[i]);
            if (found != NO_NODE) break;
            candidate = document.parent(candidate);
        }
        if (found == NO_NODE) return false;
        top = found;
    }
    return true;
}

}  // namespace

struct SelectorList::Compiled {
    std::vector<Complex> selectors;
};

Result<SelectorList> SelectorList::compile(std::string_view text) {
    auto compiled = std::make_unique<Compiled>();
    Parser parser(text);
    if (!parser.parse(compiled->selectors))
        return new_message_error("Unsupported or invalid selector \"" + std::string(text) + "\"");
    return SelectorList(std::move(compiled));
}

SelectorList::SelectorList(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
SelectorList::SelectorList(SelectorList&&) noexcept = default;
SelectorList& SelectorList::operator=(SelectorList&&) noexcept = default;
SelectorList::~SelectorList() = default;

bool SelectorList::matches(const Document& document, NodeId element) const {
    if (document.type(element) != NodeType::Element) return false;
    for (const Complex& complex : compiled_->selectors)
        if (matches_complex(document, element, complex)) return true;
    return false;
}

std::vector<NodeId> SelectorList::select_all(const Document& document) const {
    return select_all(document, document.root());
}

std::vector<NodeId> SelectorList::select_all(const Document& document, NodeId scope) const {
    std::vector<NodeId> found;
    for (NodeId at = document.next_in_order(scope, scope); at != NO_NODE; at = document.next_in_order(at, scope)) {
        if (matches(document, at)) found.push_back(at);
    }
    return found;
}

}  // namespace vantrel::html
