// Inputs found by fuzzing the bitmap payload decoder, kept so that their faults stay fixed.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codec/bitmap.h"
#include "platform/buffer.h"
#include "platform/bytes.h"

#if defined(__SANITIZE_ADDRESS__)
#define NIMBREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NIMBREL_ASAN 1
#endif
#endif

namespace {

std::vector<uint8_t> UncompressedPayload(size_t data_size) {
    std::vector<uint8_t> p(16 + data_size, 0x5A);
    Bytes_StoreU32LE(p.data(), kPayloadBitmap);
    Bytes_StoreU32LE(p.data() + 4, 0);
    Bytes_StoreU32LE(p.data() + 8, kBitmapUncompressed);
    Bytes_StoreU32LE(p.data() + 12, uint32_t(data_size));
    return p;
}

#ifndef NIMBREL_ASAN
// Leaves room for the test itself and about 512 MiB more.
void LimitAddressSpace() {
    unsigned long pages = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr || std::fscanf(f, "%lu", &pages) != 1) std::exit(2);
    std::fclose(f);
    const rlim_t limit = rlim_t(pages) * 4096 + (rlim_t(512) << 20);
    rlimit r{limit, limit};
    if (setrlimit(RLIMIT_AS, &r) != 0) std::exit(2);
}
#endif

// A 48-byte payload whose header claims a 4000 x 60000 image once reserved close to 2 GiB of
// output room before looking at the data; under a tight address-space limit that failed with
// ENOMEM. The room is now bounded by what the payload can produce.
TEST(BitmapRegressionTest, HeaderSizeDoesNotReserveMemoryTheDataCannotFill) {
#ifdef NIMBREL_ASAN
    GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<uint8_t> payload = UncompressedPayload(32);
    EXPECT_EXIT(
        {
            LimitAddressSpace();
            Buffer pixels{};
            const bool ok = Bitmap_DecodePayload(payload.data(), payload.size(),
                                                 kPixelFormatARGB, 4000, 60000, 16000, &pixels);
            const bool right = ok && pixels.length == 32 && pixels.data[31] == 0x5A;
            Buffer_Free(&pixels);
            std::exit(right ? 0 : errno == ENOMEM ? 3 : 4);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

// Data beyond what the bounded room holds is still refused as corrupt, not as a lack of memory.
TEST(BitmapRegressionTest, OutputBeyondTheImageIsRefused) {
    const std::vector<uint8_t> payload = UncompressedPayload(200);
    Buffer pixels{};
    EXPECT_FALSE(Bitmap_DecodePayload(payload.data(), payload.size(), kPixelFormatARGB, 4, 2,
                                      16, &pixels));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(pixels.length, 0u);
}

}  // namespace
