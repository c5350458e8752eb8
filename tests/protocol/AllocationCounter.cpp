#include "tests/protocol/AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QB_COUNT_C_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QB_COUNT_C_ALLOCATIONS 0
#endif
#endif
#ifndef QB_COUNT_C_ALLOCATIONS
#define QB_COUNT_C_ALLOCATIONS 1
#endif

namespace {
// Trivial thread-locals of the executable live in its static TLS block, so reading them never allocates.
thread_local bool Counting = false;
thread_local long Allocations = 0;

void Count() noexcept {
    if (Counting) ++Allocations;
}
} // namespace

void StartCountingAllocations() noexcept {
    Allocations = 0;
    Counting = true;
}

long StopCountingAllocations() noexcept {
    Counting = false;
    return Allocations;
}

bool CountingCAllocations() noexcept {
    return QB_COUNT_C_ALLOCATIONS != 0;
}

#if QB_COUNT_C_ALLOCATIONS
// glibc's own entry points; free, memalign and the rest stay glibc's, which owns every block either way.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* p, std::size_t size);

extern "C" void* malloc(std::size_t size) noexcept {
    Count();
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
    Count();
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, std::size_t size) noexcept {
    Count();
    return __libc_realloc(p, size);
}
#endif

void* operator new(std::size_t size) {
    if (!QB_COUNT_C_ALLOCATIONS) Count(); // otherwise malloc below counts it
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
