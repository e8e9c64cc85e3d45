#include "base/table_allocator.hpp"

#include <sys/mman.h>

#include <new>

namespace vantrel {

namespace {

constexpr std::size_t HUGE_PAGE = 2 * 1024 * 1024;
// Smaller blocks gain little and would round up to a whole huge page.
constexpr std::size_t SMALLEST_HUGE_BLOCK = HUGE_PAGE;

std::size_t rounded_up(std::size_t bytes) { return (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE; }

}  // namespace

void* allocate_table_memory(std::size_t bytes) {
    if (bytes < SMALLEST_HUGE_BLOCK) return ::operator new(bytes);
    const std::size_t size = rounded_up(bytes);
    void* block = ::operator new (size, std::align_val_t{HUGE_PAGE});
    // Only advice: without transparent huge pages the block works the same.
    madvise(block, size, MADV_HUGEPAGE);
    return block;
}

void free_table_memory(void* block, std::size_t bytes) {
    if (bytes < SMALLEST_HUGE_BLOCK) return ::operator delete(block);
    ::operator delete (block, std::align_val_t{HUGE_PAGE});
}

}  // namespace vantrel
