#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/memory.h"

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NIMBREL_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NIMBREL_OWN_ALLOCATOR 1
#endif

// (A sanitizer's allocator keeps its own heap, which the settings do not reach.)
#if defined(__linux__) && defined(__GLIBC__) && !defined(NIMBREL_OWN_ALLOCATOR)
// Resident pages of this process, from the system's own count.
long ResidentPages() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident;
}

// A large block freed below a live one stays resident while the heap is kept as
// Memory_KeepLargeBlocks keeps it, and goes back to the system once Memory_ReturnFreed is asked.
TEST(Memory, FreedBlocksGoBackWhenAsked) {
    Memory_KeepLargeBlocks();
    constexpr size_t kSize = 16 << 20;
    auto* freed = static_cast<char*>(std::malloc(kSize));
    auto* kept = static_cast<char*>(std::malloc(4096));  // holds the heap above the block
    ASSERT_NE(freed, nullptr);
    ASSERT_NE(kept, nullptr);
    std::memset(freed, 1, kSize);
    kept[0] = 1;
    std::free(freed);
    const long before = ResidentPages();
    Memory_ReturnFreed();
    const long after = ResidentPages();
    EXPECT_GT(before - after, long(kSize / 2 / 4096)) << before << " " << after;
    std::free(kept);
}
#endif

}  // namespace
