#pragma once

#include <cstddef>

// Memory for tables of millions of small records that are filled front to
// back (the nodes of a document). Where the system has huge memory pages, a
// big block is backed by them: touching its memory then costs one page fault
// per 2 MiB instead of one per 4 KiB, which on a document of millions of
// elements is most of the time spent building its tree.
namespace vantrel {

// A block of at least bytes, aligned for any record; never null (std::bad_alloc).
void* allocate_table_memory(std::size_t bytes);
// Frees a block from allocate_table_memory, given the same size.
void free_table_memory(void* block, std::size_t bytes);

// A standard allocator over those blocks, for std::vector.
template <class T>
struct TableAllocator {
    using value_type = T;
    TableAllocator() = default;
    template <class U>
    TableAllocator(const TableAllocator<U>&) {}
    T* allocate(std::size_t count) { return static_cast<T*>(allocate_table_memory(count * sizeof(T))); }
    void deallocate(T* block, std::size_t count) { free_table_memory(block, count * sizeof(T)); }
    template <class U>
    bool operator==(const TableAllocator<U>&) const {
        return true;
    }
};

}  // namespace vantrel
