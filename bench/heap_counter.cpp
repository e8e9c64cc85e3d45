#include "heap_counter.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void* counted_allocation(std::size_t size, std::size_t alignment = 0) {
    void* pointer = alignment == 0
                        ? std::malloc(size == 0 ? 1 : size)
                        : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (!pointer) throw std::bad_alloc();
    const std::size_t now = live += malloc_usable_size(pointer);
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return pointer;
}

void counted_release(void* pointer) {
    if (!pointer) return;
    live -= malloc_usable_size(pointer);
    std::free(pointer);
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* pointer) noexcept { counted_release(pointer); }
void operator delete[](void* pointer) noexcept { counted_release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { counted_release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { counted_release(pointer); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return counted_allocation(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return counted_allocation(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* pointer, std::align_val_t) noexcept { counted_release(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { counted_release(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { counted_release(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { counted_release(pointer); }

namespace vantrel::heap_counter {

std::size_t live_bytes() { return live.load(); }

PeakMeasure::PeakMeasure() : start_(live.load()) { peak = start_; }

std::size_t PeakMeasure::peak_above_start() const { return peak.load() - start_; }

}  // namespace vantrel::heap_counter
