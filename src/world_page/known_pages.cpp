#include "world_page/known_pages.hpp"

namespace vantrel {

KnownPages<PageStanding, 2>& checked_world_pages() {
    static KnownPages<PageStanding, 2> pages;
    return pages;
}

}  // namespace vantrel
