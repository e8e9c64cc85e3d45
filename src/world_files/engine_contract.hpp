#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "world_files/world_folder.hpp"

// The world contract: the contract folder "VantrelEngine" inside the world
// folder, holding context.txt (the world contract the model works under) and
// index.html (the program's own copy of the current page). Loading checks and
// reads it; it never writes or repairs anything (the seed merge does that).
namespace vantrel {

// The one contract folder, and the program name every caller loads.
inline constexpr std::string_view ENGINE_PROGRAM_NAME = "VantrelEngine";
// The largest context.txt.
inline constexpr std::uint64_t ENGINE_CONTEXT_LIMIT = 2'097'152;

// A loaded contract, owned by the caller.
struct EngineContract {
    std::string program;  // always ENGINE_PROGRAM_NAME
    std::string context;  // the whole of context.txt, untrimmed
    std::string page;     // the whole of the contract folder's index.html
};

// Whether an entry of the contract folder may be there: "context.txt",
// "index.html" or ".DS_Store", compared byte for byte (name is the entry's
// name as text, ill-formed UTF-8 replaced).
bool is_contract_entry_name(std::string_view name);

// Loads the contract of program from the world folder. The first violation wins:
//  1. program must be one plain path component, else "Vantrel Engine must
//     remain in its top-level folder"; 2. UTF-8, else "Vantrel Engine folder
//     names must be UTF-8"; 3. exactly "VantrelEngine", else "Vantrel Engine
//     has no secondary application folder".
//  4. The folder is resolve_world_path of program (it must exist); 5. a
//     folder, else "Vantrel Engine's contract folder is unavailable"; 6. right
//     below root.
//  7. The world folder's listing must hold program spelled exactly (case
//     matters), else "Vantrel Engine path does not exist: VantrelEngine".
//  8. The contract folder holds only the entries is_contract_entry_name
//     allows, else "Vantrel Engine's contract folder contains only context.txt
//     and index.html; found {entry}" for the first other entry listed.
//  9. context.txt: a regular file ("Vantrel Engine is missing context.txt",
//     "Vantrel Engine context.txt must be a regular file" for a folder or
//     link) of at most ENGINE_CONTEXT_LIMIT bytes ("Engine context exceeds
//     Vantrel Engine's 2 MB limit: {full path}"), UTF-8 ("Engine context is not
//     UTF-8: {full path}"), not only white space ("Vantrel Engine context.txt
//     cannot be empty").
// 10. index.html: the same file rules, at most WORLD_PAGE_LIMIT bytes ("Vantrel
//     Engine index.html exceeds its 4 MB safety limit"), UTF-8 ("Vantrel Engine
//     index.html is not valid UTF-8").
// 11. The page must be its own canonical form against the built-in title page:
//     canonicalize_field_layer's error as it is, or "Vantrel Engine's current
//     world requires startup reconciliation".
Result<EngineContract> load_engine_contract(const WorldFolder& folder, std::string_view program);

}  // namespace vantrel
