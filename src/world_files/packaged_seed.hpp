#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "world_files/world_folder.hpp"

// The packaged seed: the seed files installed beside the executable (the build
// copies them there from the files the seed is compiled from). Before any turn
// the packaged seed must equal the compiled seed tree byte for byte, and is
// then merged into the world folder.
namespace vantrel {

// The largest existing seed-manifest.json the merge reads: a small fixed
// record, bounded like the compatibility record. (context.txt and the
// contract's index.html are bounded by their own limits.)
inline constexpr std::uint64_t SEED_MANIFEST_LIMIT = 65'536;

// One validated seed file.
struct SeedFile {
    std::string path;   // the compiled relative path, "/"-separated
    std::string bytes;  // the packaged bytes, equal to the compiled ones
};

// The candidate packaged seed folders, in order: "resources/seed" and then
// "seed" in the program's resource folder; none when the resource folder is
// empty (it could not be named). Whether a candidate exists is the caller's
// question.
std::vector<std::filesystem::path> list_seed_roots(const std::filesystem::path& resource_folder);

// The program's resource folder: the folder of the running executable, or
// empty when that cannot be named.
std::filesystem::path program_resource_folder();

// list_seed_roots of the program's own resource folder.
std::vector<std::filesystem::path> list_seed_roots();

// Proves that the packaged seed in seed_folder equals the compiled seed tree
// and returns its files in the tree's order. The first violation wins:
//  1. the folder itself, links not followed, must be a folder: "Vantrel
//     Engine's packaged seed must be a regular directory";
//  2. the walk below its canonical form (links never followed, ".DS_Store"
//     passed over at any depth) may not fail: "Could not inspect bundled
//     Vantrel Engine seed: {error}"; each name must be UTF-8: "Bundled Vantrel
//     Engine seed paths must be valid UTF-8"; a link is refused: "Bundled
//     Vantrel Engine seed contains a symbolic link at {relative path}";
//  3. the files and folders found must be those of the tree: "Vantrel
//     Engine's packaged seed does not match the compiled current seed tree
//     ({items})", the items "missing files", "unexpected files", "missing
//     directories", "unexpected directories" (each only when not empty, its
//     paths in byte order joined by ", "), joined by "; ";
//  4. each file, read up to its compiled length plus one byte, must equal the
//     compiled bytes: "Vantrel Engine's packaged seed manifest does not match
//     the compiled current seed manifest", or "Vantrel Engine's packaged seed
//     file {path} does not match the compiled current seed".
// A failed open or read of a seed file is its Filesystem error.
Result<std::vector<SeedFile>> validate_packaged_seed(const std::filesystem::path& seed_folder);

// Validates the packaged seed, then brings the world folder in line with it
// and returns how many files it wrote:
//  - every entry of the contract folder "VantrelEngine" other than
//    context.txt, index.html, ".DS_Store" and temporary files of atomic
//    writes (is_temporary_file_name) is moved to runtime/seed-backups
//    as "VantrelEngine__{name}.retired" (or, when taken, ".retired.1",
//    ".retired.2", ...; a name taken meanwhile is passed over, never
//    replaced) and "seed.engine_entry_quarantined" {entry} is logged;
//  - a missing seed file is written (the contract's index.html as below);
//  - an existing context.txt or seed-manifest.json that differs is backed up
//    and replaced; a failure there (a file over its limit included) is logged
//    as "seed.sync_skipped" {path, reason} and the merge goes on;
//  - the contract's index.html is put in its canonical form against the seed
//    page, or, when it is no acceptable page, backed up and replaced; a
//    failure there is logged as "seed.live_state_recovery_skipped" {path,
//    reason} and the merge goes on;
//  - a contract index.html that is missing or no acceptable page is
//    recovered from the world's own index.html when that is an acceptable
//    world page (its canonical form against the seed page), logged as
//    "seed.live_state_recovered" {path, reason: "missing" or why the copy
//    was refused}; otherwise it gets the seed page.
// A failure of the validation, of a move, of resolving a path or of writing a
// missing file is returned and stops the merge. The world's own index.html is
// only read, never written. Every write passes the folder's gate first.
Result<std::uint64_t> merge_seed_resources(const WorldFolder& folder,
                                           const std::filesystem::path& seed_folder);

}  // namespace vantrel
