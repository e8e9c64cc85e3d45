#include "state/state_gate.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "platform/app_config.hpp"
#include "platform/file_paths.hpp"
#include "platform/files.hpp"
#include "platform/json.hpp"
#include "state/atomic_write.hpp"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

// The record's members, in the order of the file.
constexpr std::array<std::string_view, 6> MEMBER_NAMES = {
    "state_format", "state_schema", "world_format", "world_schema", "settings_schema", "minimum_reader_build",
};

AppError compatibility_record_invalid() {
    return read_only_stop("the compatibility record is invalid or unreadable");
}

AppError no_metadata_parent() {
    return new_message_error("Vantrel Engine state metadata has no parent folder");
}

// The file form: two-space indent, one member per line, one final line feed.
Result<std::string> format_state_metadata(const StateMetadata& record) {
    nlohmann::ordered_json document;
    document["state_format"] = record.state_format;
    document["state_schema"] = record.state_schema;
    document["world_format"] = record.world_format;
    document["world_schema"] = record.world_schema;
    document["settings_schema"] = record.settings_schema;
    document["minimum_reader_build"] = record.minimum_reader_build;
    try {
        // Strict: a text that is not UTF-8 cannot be written as JSON.
        return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict) + "\n";
    } catch (const nlohmann::json::exception& error) {
        return AppError::invalid_data(JsonError{error.what()});
    }
}

bool read_text(const nlohmann::json& value, std::string& out) {
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
}

// A non-negative integer of 64 bits. The reader keeps integers above the
// signed range as unsigned and anything fractional, written with an exponent
// or past 64 bits as a float, so only those two kinds can qualify.
bool read_number(const nlohmann::json& value, std::uint64_t& out) {
    if (value.is_number_unsigned()) {
        out = value.get<std::uint64_t>();
        return true;
    }
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {  // "-0"
        out = 0;
        return true;
    }
    return false;
}

// The six values in member order, as the object's members or the array's entries.
bool read_members(const std::array<const nlohmann::json*, 6>& values, StateMetadata& record) {
    return read_text(*values[0], record.state_format) && read_number(*values[1], record.state_schema) &&
           read_text(*values[2], record.world_format) && read_number(*values[3], record.world_schema) &&
           read_number(*values[4], record.settings_schema) &&
           read_number(*values[5], record.minimum_reader_build);
}

std::optional<StateMetadata> decode_state_metadata(std::string_view text) {
    // A byte-order mark is not JSON, though the reader would skip it.
    if (starts_with_byte_order_mark(text)) return std::nullopt;
    // parse_json refuses a member named twice.
    auto parsed = parse_json(text);
    if (!parsed.ok()) return std::nullopt;
    const nlohmann::json& document = *parsed;
    std::array<const nlohmann::json*, 6> values{};
    if (document.is_object()) {
        // Six distinct members, each one of the six names: no other member.
        if (document.size() != MEMBER_NAMES.size()) return std::nullopt;
        for (std::size_t i = 0; i < MEMBER_NAMES.size(); ++i) {
            const auto member = document.find(std::string(MEMBER_NAMES[i]));
            if (member == document.end()) return std::nullopt;
            values[i] = &*member;
        }
    } else if (document.is_array()) {
        if (document.size() != MEMBER_NAMES.size()) return std::nullopt;
        for (std::size_t i = 0; i < MEMBER_NAMES.size(); ++i) values[i] = &document[i];
    } else {
        return std::nullopt;
    }
    StateMetadata record;
    if (!read_members(values, record)) return std::nullopt;
    return record;
}

}  // namespace

AppError read_only_stop(std::string_view reason) {
    std::string text = "Vantrel Engine opened local state read-only and stopped because ";
    text += reason;
    text += ". No local data was changed. Install the same or a newer Vantrel Engine build.";
    return AppError::local_state(std::move(text));
}

std::optional<std::uint64_t> read_decimal_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

Result<std::uint64_t> read_reader_build(std::string_view configuration) {
    TRY(const nlohmann::json document, parse_json(configuration));
    const nlohmann::json* value = find_json_pointer(document, READER_BUILD_POINTER);
    std::optional<std::uint64_t> build;
    if (value != nullptr && value->is_string()) build = read_decimal_number(value->get<std::string>());
    if (!build || *build == 0)
        return AppError::local_state("Vantrel Engine's compiled reader build identity is unavailable");
    return *build;
}

Result<std::uint64_t> compiled_reader_build() { return read_reader_build(APP_CONFIG_JSON); }

Result<StateGate> open_state_gate(const fs::path& settings_path, const fs::path& world_path) {
    TRY(const std::uint64_t reader_build, compiled_reader_build());

    const auto state_folder = parent_folder(settings_path);
    if (!state_folder) return new_message_error("Vantrel Engine settings have no parent folder");
    const fs::path metadata_path = *state_folder / STATE_METADATA_NAME;

    TRY_VOID(refuse_symlinked_state_path(*state_folder, "state folder"));
    TRY_VOID(refuse_symlinked_state_path(settings_path, "settings record"));
    TRY_VOID(refuse_symlinked_state_path(world_path, "world folder"));
    TRY_VOID(refuse_symlinked_state_path(metadata_path, "state metadata record"));

    // A missing record is no refusal here: ensure_state_metadata publishes it next.
    if (path_exists(metadata_path)) {
        TRY(const StateMetadata record, read_state_metadata(metadata_path));
        TRY_VOID(check_state_metadata(record, reader_build));
    }

    TRY_VOID(inspect_settings_record(settings_path));
    TRY_VOID(inspect_persisted_world(world_path));
    return StateGate{metadata_path, reader_build};
}

Result<void> ensure_state_metadata(const StateGate& gate) {
    if (path_exists(gate.metadata_path)) {
        TRY_VOID(ensure_state_writable(gate));
        return success();
    }
    const auto published = publish_state_metadata(gate.metadata_path, make_initial_state_metadata());
    if (published.ok()) return success();
    // Another writer published first; its record is judged like any other.
    if (is_file_error(published.error(), std::errc::file_exists)) {
        TRY_VOID(ensure_state_writable(gate));
        return success();
    }
    return published.error();
}

Result<StateMetadata> ensure_state_writable(const StateGate& gate) {
    auto record = read_state_metadata(gate.metadata_path);
    if (!record.ok()) {
        std::string text =
            "Vantrel Engine cannot write local state because its compatibility record is unavailable: ";
        format_app_error(record.error(), text);
        return AppError::local_state(std::move(text));
    }
    TRY_VOID(check_state_metadata(*record, gate.reader_build));
    return record;
}

Result<void> record_state_compatibility(const StateGate& gate) {
    TRY(const StateMetadata stored, ensure_state_writable(gate));
    const StateMetadata desired{
        std::string(STATE_FORMAT), STATE_SCHEMA,
        std::string(WORLD_FORMAT), WORLD_SCHEMA,
        SETTINGS_SCHEMA,           std::max(stored.minimum_reader_build, gate.reader_build)};
    if (stored == desired) return success();

    const auto folder = parent_folder(gate.metadata_path);
    const auto name = final_name(gate.metadata_path);
    if (!folder || !name) return no_metadata_parent();
    TRY(const std::string bytes, format_state_metadata(desired));
    TRY(const OpenFolder state_folder, open_state_folder(*folder, MissingFolders::Create));
    return write_file_atomically(state_folder, *name, bytes, STATE_METADATA_NAME);
}

StateMetadata make_initial_state_metadata() {
    return StateMetadata{std::string(STATE_FORMAT), 0, std::string(WORLD_FORMAT), 0, 0, 0};
}

Result<void> publish_state_metadata(const fs::path& target, const StateMetadata& record) {
    const auto folder = parent_folder(target);
    const auto name = final_name(target);
    if (!folder || !name) return no_metadata_parent();
    TRY(const OpenFolder state_folder, open_state_folder(*folder, MissingFolders::Create));
    return publish_state_metadata(state_folder, *name, record);
}

// What the disk holds when this stops, by a failure or by the process dying
// (the folder, made when missing, is already there):
//   - from the temporary file's creation to the link: no record, and the
//     temporary file beside it; a failure removes it, a killed process leaves it.
//   - after the link: the complete record under both names. The folder's
//     fsync follows (its failure is returned, the record stays), then the
//     temporary name is removed.
Result<void> publish_state_metadata(const OpenFolder& folder, std::string_view name,
                                    const StateMetadata& record) {
    // The fixed name, whatever the target's: the migration publishes the
    // record of its staging folder through here as well.
    TRY(const std::string temporary, temporary_file_name(STATE_METADATA_NAME));
    TRY(const std::string bytes, format_state_metadata(record));
    // Failures before the link name the record, not the temporary file.
    TRY(WritableFile file, folder.create_new(temporary, folder.path() / name));
    Result<void> published = fill_file_durably(std::move(file), bytes);
    if (published.ok()) published = publish_hard_link(folder, temporary, name);
    // Only a file this call created is removed; the removal's own failure is ignored.
    (void)folder.remove_file(temporary);
    return published;
}

namespace {

Result<OpenFolder> open_anchor_refusing_link(const fs::path& anchor, MissingFolders missing,
                                             std::string_view label) {
    auto opened = OpenFolder::open_anchor(anchor, missing);
    if (!opened.ok() && is_file_error(opened.error(), FileError::LinkInPlaceOfFolder))
        return read_only_stop("the " + std::string(label) + " is a symbolic link");
    return opened;
}

}  // namespace

Result<OpenFolder> open_state_folder(const fs::path& state_folder, MissingFolders missing) {
    return open_anchor_refusing_link(state_folder, missing, "state folder");
}

Result<OpenFolder> open_state_root(const fs::path& root, MissingFolders missing) {
    return open_anchor_refusing_link(root, missing, "legacy state folder");
}

Result<StateMetadata> read_state_metadata(const fs::path& path) {
    TRY(const FileStatus status, file_status(path, Links::DoNotFollow));
    if (status.kind != FileKind::RegularFile)
        return read_only_stop("the compatibility record is not a regular file");
    if (status.size > STATE_METADATA_LIMIT) return read_only_stop("the compatibility record is oversized");
    TRY(const FileRead read, read_regular_file(path, STATE_METADATA_LIMIT, Links::DoNotFollow));
    if (read.too_large) return read_only_stop("the compatibility record is oversized");
    auto record = decode_state_metadata(read.bytes);
    if (!record) return compatibility_record_invalid();
    return std::move(*record);
}

Result<void> check_state_metadata(const StateMetadata& record, std::uint64_t reader_build) {
    if (record.state_format != STATE_FORMAT || record.world_format != WORLD_FORMAT)
        return read_only_stop("the local state uses an unknown storage format");
    if (record.minimum_reader_build > reader_build)
        return read_only_stop("the local state requires reader build " +
                              std::to_string(record.minimum_reader_build) + " but this executable is build " +
                              std::to_string(reader_build));
    if (record.state_schema > STATE_SCHEMA || record.world_schema > WORLD_SCHEMA ||
        record.settings_schema > SETTINGS_SCHEMA)
        return read_only_stop("the local state was written with a newer schema");
    return success();
}

}  // namespace vantrel
