#pragma once

#include <cstddef>

// Heap accounting for the benchmarks' peak-memory counters: a benchmark
// executable that links heap_counter.cpp counts every operator new and delete
// of the process.
namespace vantrel::heap_counter {

std::size_t live_bytes();

// Peak heap use above what was live when the measurement started.
class PeakMeasure {
public:
    PeakMeasure();
    std::size_t peak_above_start() const;

private:
    std::size_t start_;
};

}  // namespace vantrel::heap_counter
