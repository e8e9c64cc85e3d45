#pragma once

#include <array>
#include <string_view>

// The seed the application ships: the world contract, the opening page and the
// manifest. The packaged copies beside the executable must equal these bytes.
namespace vantrel {

// The world contract the model works under, compiled from
// resources/seed/VantrelEngine/context.txt. The program never parses it.
extern const std::string_view SEED_CONTEXT_TEXT;

// The seed manifest (`SeedManifest`), compiled from resources/seed/seed-manifest.json.
// Descriptive only: the program compares and copies its bytes and reads none of its members.
extern const std::string_view SEED_MANIFEST_JSON;

// Where each seed file lives, relative to the seed folder, "/"-separated.
inline constexpr std::string_view SEED_PROGRAM_FOLDER = "VantrelEngine";
inline constexpr std::string_view SEED_MANIFEST_PATH = "seed-manifest.json";
inline constexpr std::string_view SEED_CONTEXT_PATH = "VantrelEngine/context.txt";
inline constexpr std::string_view SEED_INDEX_PATH = "VantrelEngine/index.html";

// One file of the compiled seed tree.
struct CompiledSeedFile {
    std::string_view path;   // relative to the seed folder
    std::string_view bytes;  // the compiled contents
};

// The compiled seed tree in its fixed order: the manifest, the world contract,
// the opening page. The opening page is TITLE_PAGE_HTML itself, not a copy, so
// the title page and the seed's opening page cannot drift apart.
std::array<CompiledSeedFile, 3> compiled_seed_tree();

}  // namespace vantrel
