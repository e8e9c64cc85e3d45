#pragma once

#include <benchmark/benchmark.h>

#include "platform/process_memory.hpp"

// The page checks and commits are measured as the program runs them: after
// the memory settings it makes at start.
#define VANTREL_BENCHMARK_MAIN()                                          \
    int main(int argc, char** argv) {                                     \
        vantrel::keep_freed_memory_for_reuse();                           \
        benchmark::Initialize(&argc, argv);                               \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
        benchmark::RunSpecifiedBenchmarks();                              \
        benchmark::Shutdown();                                            \
        return 0;                                                         \
    }
