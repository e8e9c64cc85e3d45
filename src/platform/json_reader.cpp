#include "platform/json_reader.hpp"

#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "platform/json.hpp"

namespace vantrel {
namespace {

using Json = nlohmann::json;

class PlainJsonReader {
public:
    explicit PlainJsonReader(std::string_view text) : text_(text) {}

    // The whole text as one value. No recursion: the open arrays and objects
    // are a stack of their own, so any depth the library reads is read here.
    std::optional<Json> read() {
        Json root;
        std::vector<Json*> open;
        Json* slot = &root;
        for (;;) {
            skip_whitespace();
            if (!read_value(*slot)) return std::nullopt;
            if (slot->is_structured() && !slot->empty()) {
                // read_value left an open array or object with its first slot.
                open.push_back(slot);
                slot = first_slot_;
                continue;
            }
            // The value is whole: close what ends here, then find the next slot.
            slot = nullptr;
            while (slot == nullptr) {
                skip_whitespace();
                if (open.empty()) {
                    if (at_end()) return root;
                    return std::nullopt;
                }
                if (at_end()) return std::nullopt;
                Json& container = *open.back();
                const char c = text_[at_++];
                if (c == ',') {
                    slot = container.is_object() ? next_member(container) : &next_element(container);
                    if (slot == nullptr) return std::nullopt;
                } else if (c == (container.is_object() ? '}' : ']')) {
                    open.pop_back();
                } else {
                    return std::nullopt;
                }
            }
        }
    }

private:
    bool at_end() const { return at_ == text_.size(); }

    void skip_whitespace() {
        while (!at_end()) {
            const char c = text_[at_];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
            ++at_;
        }
    }

    // One value into slot. An array or object that is not empty is left open
    // holding its first element or member, whose slot is first_slot_.
    bool read_value(Json& slot) {
        if (at_end()) return false;
        switch (text_[at_]) {
            case '{': {
                ++at_;
                slot = Json::object();
                skip_whitespace();
                if (!at_end() && text_[at_] == '}') {
                    ++at_;
                    return true;
                }
                first_slot_ = member(slot);
                return first_slot_ != nullptr;
            }
            case '[': {
                ++at_;
                slot = Json::array();
                skip_whitespace();
                if (!at_end() && text_[at_] == ']') {
                    ++at_;
                    return true;
                }
                first_slot_ = &next_element(slot);
                return true;
            }
            case '"': {
                std::string text;
                if (!read_string(text)) return false;
                slot = std::move(text);
                return true;
            }
            case 't':
                slot = true;
                return read_word("true");
            case 'f':
                slot = false;
                return read_word("false");
            case 'n':
                slot = nullptr;
                return read_word("null");
            default:
                return read_number(slot);
        }
    }

    Json& next_element(Json& array) { return array.get_ref<Json::array_t&>().emplace_back(); }

    Json* next_member(Json& object) {
        skip_whitespace();
        return member(object);
    }

    // A member's key and colon; the slot for its value, or null on an error or
    // a key the object already has (the caller refuses those).
    Json* member(Json& object) {
        if (at_end() || text_[at_] != '"') return nullptr;
        std::string key;
        if (!read_string(key)) return nullptr;
        skip_whitespace();
        if (at_end() || text_[at_] != ':') return nullptr;
        ++at_;
        const auto [place, added] = object.get_ref<Json::object_t&>().emplace(std::move(key), nullptr);
        return added ? &place->second : nullptr;
    }

    bool read_word(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    // A string after its opening quote, as the library decodes it: escapes
    // resolved, surrogate pairs joined, raw control characters and ill-formed
    // UTF-8 refused.
    bool read_string(std::string& out) {
        ++at_;
        std::size_t run = at_;
        // The decoded text is never longer than the written one: room for it
        // at once, where a page's text grown by doubling is copied over and
        // over into ever larger blocks.
        std::size_t end = at_;
        for (;;) {
            end = find_json_string_stop(text_, end, false);
            if (end >= text_.size() - 1 || text_[end] != '\\') break;
            end += 2;
        }
        out.reserve(end - at_);
        for (;;) {
            at_ = find_json_string_stop(text_, at_, true);
            if (at_end()) return false;
            const auto byte = static_cast<unsigned char>(text_[at_]);
            if (byte == '"') {
                out.append(text_.data() + run, at_ - run);
                ++at_;
                return true;
            }
            if (byte == '\\') {
                out.append(text_.data() + run, at_ - run);
                ++at_;
                if (!read_escape(out)) return false;
                run = at_;
            } else if (byte < 0x20) {
                return false;
            } else if (byte >= 0x80) {
                const Utf8Read read = read_utf8_sequence(text_, at_);
                if (!read.valid) return false;
                at_ += read.length;
            } else {
                ++at_;
            }
        }
    }

    bool read_escape(std::string& out) {
        if (at_end()) return false;
        const char c = text_[at_++];
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out.push_back(c);
                return true;
            case 'b':
                out.push_back('\b');
                return true;
            case 'f':
                out.push_back('\f');
                return true;
            case 'n':
                out.push_back('\n');
                return true;
            case 'r':
                out.push_back('\r');
                return true;
            case 't':
                out.push_back('\t');
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        std::uint32_t unit = 0;
        if (!read_hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!read_word("\\u") || !read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, static_cast<char32_t>(unit));
        return true;
    }

    bool read_hex4(std::uint32_t& unit) {
        if (text_.size() - at_ < 4) return false;
        for (int i = 0; i < 4; ++i) {
            const int digit = ascii_hex_digit_value(text_[at_++]);
            if (digit < 0) return false;
            unit = (unit << 4) | static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    std::size_t skip_digits() {
        const std::size_t start = at_;
        while (!at_end() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        return at_ - start;
    }

    // The JSON number grammar. As the library reads them: an integer with a
    // minus sign is signed, one without unsigned, anything with a fraction or
    // an exponent a double (each correctly rounded, so the same double).
    bool read_number(Json& slot) {
        const std::size_t start = at_;
        const bool negative = text_[at_] == '-';
        if (negative) ++at_;
        if (at_end()) return false;
        if (text_[at_] == '0') {
            ++at_;
        } else if (skip_digits() == 0) {
            return false;
        }
        bool integer = true;
        if (!at_end() && text_[at_] == '.') {
            ++at_;
            if (skip_digits() == 0) return false;
            integer = false;
        }
        if (!at_end() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (!at_end() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (skip_digits() == 0) return false;
            integer = false;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + at_;
        if (integer && negative) {
            std::int64_t value = 0;
            const auto [end, error] = std::from_chars(first, last, value);
            if (error != std::errc() || end != last) return false;
            slot = value;
        } else if (integer) {
            std::uint64_t value = 0;
            const auto [end, error] = std::from_chars(first, last, value);
            if (error != std::errc() || end != last) return false;
            slot = value;
        } else {
            double value = 0;
            const auto [end, error] = std::from_chars(first, last, value);
            if (error != std::errc() || end != last) return false;
            slot = value;
        }
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    Json* first_slot_ = nullptr;
};

}  // namespace

std::optional<nlohmann::json> read_plain_json(std::string_view text) { return PlainJsonReader(text).read(); }

}  // namespace vantrel
