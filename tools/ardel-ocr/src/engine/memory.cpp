// What the process keeps of memory it has freed, between images of a run.
#include "engine/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ardel::ocr::engine {

void limit_retained_memory() {
#if defined(__GLIBC__)
    // glibc raises its threshold for mapping blocks of their own each time such a block is
    // freed, up to 32 MB, after which tensors and crops of many sizes come from its heaps and
    // stay there, fragmented, for the rest of the run. A fixed threshold keeps every block of
    // a megabyte or more mapped on its own and handed back when freed.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

void return_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace ardel::ocr::engine
