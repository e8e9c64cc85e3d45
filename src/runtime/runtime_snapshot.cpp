#include "runtime/runtime_snapshot.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "base/utc_time.hpp"
#include "base/utf8.hpp"
#include "gateway/gateway_key.hpp"
#include "platform/json.hpp"
#include "runtime/trusted_interaction.hpp"
#include "world_files/world_folder.hpp"
#include "world_page/display_page.hpp"
#include "world_page/frame_bridge.hpp"

namespace vantrel {

namespace {

// The size of text written as a JSON string, quotes included, or the
// InvalidData error naming the first byte that is not UTF-8.
Result<std::size_t> json_string_size(std::string_view text) {
    const JsonStringEscapes& escapes = json_string_escapes();
    std::size_t size = text.size() + 2;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            const std::size_t escape = escapes[byte].size();
            if (escape != 0) size += escape - 1;
            ++i;
            continue;
        }
        const Utf8Read read = read_utf8_sequence(text, i);
        if (!read.valid) {
            char detail[64];
            std::snprintf(detail, sizeof detail, "invalid UTF-8 byte at index %zu: 0x%02X", i, byte);
            return AppError::invalid_data(JsonError{detail});
        }
        i += read.length;
    }
    return size;
}

// One member of the snapshot object: its name, and how its value is written.
struct JsonMember {
    std::string_view name;
    // The text of a string value; none for a literal written as it stands.
    std::optional<std::string_view> text;
    std::string_view literal;
};

JsonMember string_member(std::string_view name, std::string_view text) { return {name, text, {}}; }
JsonMember literal_member(std::string_view name, std::string_view literal) {
    return {name, std::nullopt, literal};
}
JsonMember optional_member(std::string_view name, const std::optional<std::string>& text) {
    return text ? string_member(name, *text) : literal_member(name, "null");
}
std::string_view boolean(bool value) { return value ? "true" : "false"; }

// Writes the members as one compact object, sized exactly before a byte is written.
Result<std::string> write_json_object(std::initializer_list<JsonMember> members) {
    std::size_t size = 2 + (members.size() - 1);
    for (const JsonMember& member : members) {
        TRY(const std::size_t name_size, json_string_size(member.name));
        size += name_size + 1;
        if (member.text) {
            TRY(const std::size_t text_size, json_string_size(*member.text));
            size += text_size;
        } else {
            size += member.literal.size();
        }
    }
    std::string out;
    out.reserve(size);
    out += '{';
    bool first = true;
    for (const JsonMember& member : members) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, member.name);
        out += ':';
        if (member.text)
            append_json_string(out, *member.text);
        else
            out += member.literal;
    }
    out += '}';
    return out;
}

}  // namespace

Result<RuntimeSnapshot> build_runtime_snapshot(EngineRuntime& runtime) {
    TRY_VOID(check_resources_ready(runtime));
    RuntimeSnapshot snapshot;
    {
        const auto state = runtime.state.lock();
        snapshot.model = state->settings.model;
        snapshot.connected = state->connected;
        snapshot.hard_wall = state->hard_wall;
    }
    TRY(snapshot.index_html, read_world_index(runtime.world_folder));
    TRY(snapshot.rendered_index_html, assemble_display_page(snapshot.index_html, FRAME_BRIDGE_SCRIPT));
    if (snapshot.hard_wall) snapshot.connection_error = snapshot.hard_wall->message;
    // The key leaves scope (and is wiped) at once; a failed read is no key.
    if (const auto key = read_gateway_key(); key.ok()) snapshot.has_credential = key->has_value();
    snapshot.revision = hash_page_revision(snapshot.index_html);
    return snapshot;
}

Result<std::string> serialize_runtime_snapshot(RuntimeSnapshot snapshot) {
    std::string hard_wall = "null";
    if (snapshot.hard_wall) {
        const std::string occurred_at = format_rfc3339_utc(snapshot.hard_wall->occurred_at, UtcSuffix::Z);
        TRY(hard_wall, write_json_object({string_member("kind", snapshot.hard_wall->kind),
                                          string_member("message", snapshot.hard_wall->message),
                                          string_member("occurred_at", occurred_at)}));
    }
    return write_json_object({
        string_member("model", snapshot.model),
        literal_member("connected", boolean(snapshot.connected)),
        literal_member("has_credential", boolean(snapshot.has_credential)),
        optional_member("connection_error", snapshot.connection_error),
        literal_member("hard_wall", hard_wall),
        string_member("revision", snapshot.revision),
        string_member("index_html", snapshot.index_html),
        string_member("rendered_index_html", snapshot.rendered_index_html),
    });
}

Result<std::string> runtime_state(EngineRuntime& runtime) {
    TRY(RuntimeSnapshot snapshot, build_runtime_snapshot(runtime));
    return serialize_runtime_snapshot(std::move(snapshot));
}

}  // namespace vantrel
