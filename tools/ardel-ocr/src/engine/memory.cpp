// What the process keeps of memory it has freed, between images of a run.
#include "engine/memory.h"

// Any C library header defines __GLIBC__ on glibc; without one the tests below never hold.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ardel::ocr::engine {

void limit_retained_memory() {
#if defined(__GLIBC__)
    // glibc gives every thread that allocates at once a heap of its own, up to eight per
    // processor, and what one heap frees serves only that heap. The recognition runs allocate
    // from several threads at once: two heaps keep their freed memory shared instead of spread.
    mallopt(M_ARENA_MAX, 2);
#endif
}

std::size_t free_memory_held() {
#if defined(__GLIBC__)
    return mallinfo2().fordblks;
#else
    return 0;
#endif
}

void return_free_memory() {
#if defined(__GLIBC__)
    // Handing memory back drops its pages, and the next image faults every one of them in
    // again; kept, the next image reuses them, as its work has much the same sizes.
    if (free_memory_held() > retained_free_bytes) malloc_trim(0);
#endif
}

bool tunes_allocator() {
#if defined(__GLIBC__)
    return true;
#else
    return false;
#endif
}

}  // namespace ardel::ocr::engine
