#include "platform/memory.h"

#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void Memory_KeepLargeBlocks() {
#if defined(__GLIBC__)
    // Blocks up to the allocator's largest threshold (32 MiB) come from the heap, and the heap
    // gives memory back only when 128 MiB lie free at its top. One heap for every thread: a block
    // a worker thread frees serves the next image whichever thread makes it.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    mallopt(M_ARENA_MAX, 1);
#endif
}

namespace {

// Gives advice for the whole huge pages inside a block; where the system has no huge pages,
// nothing.
#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr int kHugeAdvice = MADV_HUGEPAGE, kSmallAdvice = MADV_NOHUGEPAGE;

void AdviseHugePages(void* data, size_t size, int advice) {
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (size < kHuge) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}
#else
constexpr int kHugeAdvice = 0, kSmallAdvice = 0;

void AdviseHugePages(void*, size_t, int) {}
#endif

}  // namespace

void Memory_AdviseLarge(void* data, size_t size) { AdviseHugePages(data, size, kHugeAdvice); }

void Memory_AdviseSmall(void* data, size_t size) { AdviseHugePages(data, size, kSmallAdvice); }

void Memory_ReturnFreed() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
