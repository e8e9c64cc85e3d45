#include "seed/seed.hpp"

#include "world_page/title_page.hpp"

namespace vantrel {

std::array<CompiledSeedFile, 3> compiled_seed_tree() {
    return {{
        {SEED_MANIFEST_PATH, SEED_MANIFEST_JSON},
        {SEED_CONTEXT_PATH, SEED_CONTEXT_TEXT},
        {SEED_INDEX_PATH, TITLE_PAGE_HTML},
    }};
}

}  // namespace vantrel
