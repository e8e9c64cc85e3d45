#include "base/large_pages.hpp"

#include <sys/mman.h>

#include <new>

namespace vantrel {

namespace {

constexpr std::size_t LARGE_PAGE = 2 * 1024 * 1024;
// Smaller blocks gain little and would round up to a whole large page.
constexpr std::size_t SMALLEST_LARGE_BLOCK = LARGE_PAGE;

std::size_t rounded_up(std::size_t bytes) { return (bytes + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE; }

}  // namespace

void* allocate_table_memory(std::size_t bytes) {
    if (bytes < SMALLEST_LARGE_BLOCK) return ::operator new(bytes);
    const std::size_t size = rounded_up(bytes);
    void* block = ::operator new (size, std::align_val_t{LARGE_PAGE});
    // Only advice: without transparent large pages the block works the same.
    madvise(block, size, MADV_HUGEPAGE);
    return block;
}

void free_table_memory(void* block, std::size_t bytes) {
    if (bytes < SMALLEST_LARGE_BLOCK) return ::operator delete(block);
    ::operator delete (block, std::align_val_t{LARGE_PAGE});
}

}  // namespace vantrel
