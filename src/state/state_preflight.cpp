#include <nlohmann/json.hpp>
#include <string>

#include "base/utf8.hpp"
#include "html/document.hpp"
#include "html/selector.hpp"
#include "platform/files.hpp"
#include "platform/json.hpp"
#include "state/state_gate.hpp"

// The pre-flight inspections look at what a newer build may have left before
// anything is written. They read only: a link, folder, FIFO or device where a
// file belongs is refused, never opened through.
namespace vantrel {
namespace fs = std::filesystem;

namespace {

// The metadata of the entry itself (a link not followed), or none when it
// does not exist; any other failure is returned.
Result<std::optional<FileStatus>> entry_status(const fs::path& path) {
    auto status = file_status(path, Links::DoNotFollow);
    if (status.ok()) return std::optional<FileStatus>(*status);
    if (is_not_found(status.error())) return std::optional<FileStatus>();
    return std::move(status).error();
}

// Whether the settings text declares a schema_version above this build's.
// Text that is not JSON (a byte-order mark included), or a negative,
// fractional or non-numeric version, is left for the settings load to judge.
bool declares_newer_settings_schema(std::string_view text) {
    if (starts_with_byte_order_mark(text)) return false;
    const auto parsed = parse_json(text);
    if (!parsed.ok() || !parsed->is_object()) return false;
    const auto version = parsed->find("schema_version");
    return version != parsed->end() && version->is_number_unsigned() &&
           version->get<std::uint64_t>() > SETTINGS_SCHEMA;
}

// Whether the first html element of the page carries a data-vantrel-version
// above this build's world schema. A missing or unreadable value passes.
Result<bool> declares_newer_world_schema(const html::Document& document) {
    TRY(const html::SelectorList selector, html::SelectorList::compile("html"));
    const auto elements = selector.select_all(document);
    if (elements.empty()) return false;
    const auto value = document.attribute(elements.front(), "data-vantrel-version");
    if (!value) return false;
    const auto version = read_decimal_number(*value);
    return version && *version > WORLD_SCHEMA;
}

Result<void> inspect_world_index(const fs::path& path) {
    TRY(const auto status, entry_status(path));
    if (!status) return success();
    if (status->kind != FileKind::RegularFile)
        return read_only_stop("a persisted world index is not a regular file");
    const AppError too_large =
        read_only_stop("a persisted world is too large to inspect safely before migration");
    if (status->size > WORLD_INDEX_LIMIT) return too_large;
    TRY(const FileRead read, read_regular_file(path, WORLD_INDEX_LIMIT, Links::DoNotFollow));
    if (read.too_large) return too_large;
    if (!is_valid_utf8(read.bytes))
        return read_only_stop("a persisted world is not UTF-8 and cannot be inspected safely");
    const html::Document document = html::Document::parse(read.bytes);
    // The parser stops building a tree that outgrows its input (formatting
    // elements reopened over and over); what it left out could declare a
    // newer schema. No page this build accepts is like that.
    if (document.too_complex()) return too_large;
    TRY(const bool newer, declares_newer_world_schema(document));
    if (newer) return read_only_stop("a persisted world declares a newer world schema");
    return success();
}

}  // namespace

Result<void> refuse_symlinked_state_path(const fs::path& path, std::string_view label) {
    TRY(const FileKind kind, path_kind(path));
    if (kind == FileKind::Link) return read_only_stop("the " + std::string(label) + " is a symbolic link");
    return success();
}

Result<void> inspect_settings_record(const fs::path& settings_path) {
    TRY(const auto status, entry_status(settings_path));
    if (!status) return success();
    if (status->kind != FileKind::RegularFile)
        return read_only_stop("the settings record is not a regular file");
    const AppError too_large =
        read_only_stop("settings.json is too large to inspect safely before migration");
    if (status->size > SETTINGS_RECORD_LIMIT) return too_large;
    // Bounded again on the bytes read: the file may have grown since.
    TRY(const FileRead read, read_regular_file(settings_path, SETTINGS_RECORD_LIMIT, Links::DoNotFollow));
    if (read.too_large) return too_large;
    if (declares_newer_settings_schema(read.bytes))
        return read_only_stop("settings.json declares a newer settings schema");
    return success();
}

Result<void> inspect_persisted_world(const fs::path& world_path) {
    TRY_VOID(inspect_world_index(world_path / "index.html"));
    TRY_VOID(inspect_world_index(world_path / "VantrelEngine" / "index.html"));
    return success();
}

}  // namespace vantrel
