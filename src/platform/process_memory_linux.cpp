#include "platform/process_memory.hpp"

#include <malloc.h>

namespace vantrel {

namespace {

constexpr int LARGEST_KEPT_BLOCK = 32 * 1024 * 1024;  // the most glibc allows
constexpr int KEPT_FREE_MEMORY = 64 * 1024 * 1024;

}  // namespace

void keep_freed_memory_for_reuse() {
    // Only advice: an allocator that ignores it (a sanitizer's) works the same.
    (void)mallopt(M_MMAP_THRESHOLD, LARGEST_KEPT_BLOCK);
    (void)mallopt(M_TRIM_THRESHOLD, KEPT_FREE_MEMORY);
}

}  // namespace vantrel
