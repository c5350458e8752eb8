// Heap allocations of the calling thread, counted between Start and Stop.

#include <cstdlib>
#include <new>

namespace {
thread_local bool Counting = false;
thread_local long Allocations = 0;
} // namespace

void StartCountingAllocations() noexcept {
    Allocations = 0;
    Counting = true;
}

long StopCountingAllocations() noexcept {
    Counting = false;
    return Allocations;
}

void* operator new(std::size_t size) {
    if (Counting) ++Allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
