#include "platform/memory.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void Memory_KeepLargeBlocks() {
#if defined(__GLIBC__)
    // Blocks up to the allocator's largest threshold (32 MiB) come from the heap, and the heap
    // gives memory back only when 128 MiB lie free at its top.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
}
