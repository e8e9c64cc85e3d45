#include "world_files/engine_contract.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "platform/file_paths.hpp"
#include "platform/files.hpp"
#include "world_page/field_layer.hpp"
#include "world_page/known_pages.hpp"
#include "world_page/text.hpp"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view CONTEXT_FILE = "context.txt";
constexpr std::string_view PAGE_FILE = "index.html";

AppError outside_top_level_folder() {
    return new_message_error("Vantrel Engine must remain in its top-level folder");
}

// Whether the listing holds an entry spelled exactly name. A file system that
// ignores letter case finds the folder under any spelling; only the exact one
// counts.
bool lists_entry_named(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The path of a file of the contract folder, which must be a regular file (a
// FIFO or device passes here and is refused by the read, without blocking).
Result<fs::path> contract_file_path(const fs::path& contract_folder, std::string_view name) {
    fs::path path = contract_folder / name;
    auto status = file_status(path, Links::DoNotFollow);
    if (!status.ok()) {
        if (is_not_found(status.error()))
            return new_message_error("Vantrel Engine is missing " + std::string(name));
        return std::move(status).error();
    }
    if (status->kind == FileKind::Folder || status->kind == FileKind::Link)
        return new_message_error("Vantrel Engine " + std::string(name) + " must be a regular file");
    return path;
}

// The contract files lately accepted, each by its exact bytes. Every check of
// a contract file depends on its bytes alone, so a load whose file holds the
// bytes a load accepted before accepts them again without judging them again.
// The files are still read on every load: a file changed by a single byte is
// judged afresh, and a damaged one refused. A load per step of a turn reads
// the same context and the same page each time.
KnownPages<bool, 1>& accepted_contexts() {
    static KnownPages<bool, 1> contexts;
    return contexts;
}

KnownPages<bool, 2>& accepted_pages() {
    static KnownPages<bool, 2> pages;
    return pages;
}

// The files were just found not to be links; reading without following keeps
// a link swapped in since then from being read through.
Result<std::string> read_contract_context(const fs::path& contract_folder) {
    TRY(const fs::path path, contract_file_path(contract_folder, CONTEXT_FILE));
    // The bounded read checks the size the opened file reports and again the
    // bytes it reads, since the file may grow in between.
    TRY(FileRead read, read_regular_file(path, ENGINE_CONTEXT_LIMIT, Links::DoNotFollow));
    if (read.too_large)
        return new_message_error("Engine context exceeds Vantrel Engine's 2 MB limit: " + display_path(path));
    if (accepted_contexts().find(read.bytes)) return std::move(read.bytes);
    if (!is_valid_utf8(read.bytes))
        return new_message_error("Engine context is not UTF-8: " + display_path(path));
    if (trim_unicode_whitespace(read.bytes).empty())
        return new_message_error("Vantrel Engine " + std::string(CONTEXT_FILE) + " cannot be empty");
    accepted_contexts().remember(read.bytes, true);
    return std::move(read.bytes);
}

struct ContractPage {
    std::string bytes;
    bool accepted_before = false;  // its UTF-8 and canonical checks passed for these bytes
};

Result<ContractPage> read_contract_page(const fs::path& contract_folder) {
    TRY(const fs::path path, contract_file_path(contract_folder, PAGE_FILE));
    TRY(FileRead read, read_regular_file(path, WORLD_PAGE_LIMIT, Links::DoNotFollow));
    if (read.too_large) return new_message_error("Vantrel Engine index.html exceeds its 4 MB safety limit");
    if (accepted_pages().find(read.bytes)) return ContractPage{std::move(read.bytes), true};
    if (!is_valid_utf8(read.bytes)) return new_message_error("Vantrel Engine index.html is not valid UTF-8");
    return ContractPage{std::move(read.bytes), false};
}

}  // namespace

bool is_contract_entry_name(std::string_view name) {
    return name == CONTEXT_FILE || name == PAGE_FILE || name == ".DS_Store";
}

Result<EngineContract> load_engine_contract(const WorldFolder& folder, std::string_view program) {
    const auto names = plain_world_names(program);
    if (!names || names->size() != 1) return outside_top_level_folder();
    if (!is_valid_utf8(program)) return new_message_error("Vantrel Engine folder names must be UTF-8");
    if (program != ENGINE_PROGRAM_NAME)
        return new_message_error("Vantrel Engine has no secondary application folder");

    TRY(const fs::path contract_folder, resolve_world_path(folder, program, false));
    const auto kind = file_status(contract_folder, Links::Follow);
    if (!kind.ok() || kind->kind != FileKind::Folder)
        return new_message_error("Vantrel Engine's contract folder is unavailable");
    const auto parent = parent_folder(contract_folder);
    if (!parent || path_components(*parent) != path_components(folder.root))
        return outside_top_level_folder();

    TRY(const auto world_entries, list_folder(folder.root, Links::DoNotFollow));
    if (!lists_entry_named(world_entries, program))
        return new_message_error("Vantrel Engine path does not exist: " + std::string(program));

    TRY(const auto contract_entries, list_folder(contract_folder, Links::DoNotFollow));
    for (const std::string& entry : contract_entries) {
        const std::string name = to_utf8_lossy(entry);
        if (!is_contract_entry_name(name))
            return new_message_error(
                "Vantrel Engine's contract folder contains only context.txt and index.html; found " + name);
    }

    TRY(std::string context, read_contract_context(contract_folder));
    TRY(ContractPage page, read_contract_page(contract_folder));
    // Read afresh every time, so a copy changed by anyone is judged again; the
    // copy a commit just wrote is the page that commit checked.
    if (!page.accepted_before) {
        TRY(const bool canonical, is_canonical_world_page(page.bytes));
        if (!canonical)
            return new_message_error("Vantrel Engine's current world requires startup reconciliation");
        accepted_pages().remember(page.bytes, true);
    }
    return EngineContract{std::string(ENGINE_PROGRAM_NAME), std::move(context), std::move(page.bytes)};
}

}  // namespace vantrel
