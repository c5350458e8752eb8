#pragma once

// Heap allocations of the calling thread between Start and Stop: operator new and, outside sanitizer builds
// (whose allocators must keep the C functions), malloc, calloc and realloc, which the codec libraries use.
// A binary that links AllocationCounter.cpp replaces these functions for the whole process.

void StartCountingAllocations() noexcept;
long StopCountingAllocations() noexcept;
// Whether the C allocation functions are counted in this build.
bool CountingCAllocations() noexcept;

template <class F> long AllocationsOf(F&& f) {
    StartCountingAllocations();
    f();
    return StopCountingAllocations();
}
