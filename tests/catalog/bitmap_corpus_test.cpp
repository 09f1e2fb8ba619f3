// Every bitmap of the real catalogs decodes to the size its header gives.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "catalog/bitmap.h"
#include "catalog/car_store.h"
#include "catalog/csi.h"
#include "catalog/rendition_payload.h"
#include "support/temp_dir.h"

namespace {

// Decodes the bitmap payloads found in the .car files of a corpus directory and checks each result
// against the pitch and height the decoder reports. An entry's value block goes through
// CSI_GetPayload first, so that other payloads are passed over, and its number then goes to
// CSI_DecodeBitmap. Failures with an accepted errno are tallied, while successes are counted by
// method, and those counts must show that methods 10 and 11 occurred. Without a corpus the test is
// skipped.
TEST(BitmapCorpus, EveryDecodableBitmapHasItsHeaderSize) {
    const std::string corpus = CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << "NIMBREL_CORPUS not set";
    std::map<uint32_t, int> decoded_by_method;
    int unsupported = 0;
    int no_line_length = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus + "/car")) {
        if (entry.path().extension() != ".car") continue;
        CARStore catalog;
        ASSERT_TRUE(CARStore_Open(&catalog, entry.path().c_str())) << entry.path();
        // Every entry of the renditions tree, packed atlases (which belong to no facet) included.
        for (uint64_t i = 0; i < BOMTree_EntryCount(&catalog.rendition_tree); ++i) {
            {
                uint32_t value_block = 0, key_block = 0;
                ASSERT_TRUE(BOMTree_GetEntry(&catalog.rendition_tree, i, &value_block, &key_block));
                const BOMBlock* block = BOMStore_GetBlock(&catalog.store, value_block);
                ASSERT_NE(block, nullptr);
                const struct { uint32_t value_block; } r{value_block};
                const uint8_t* payload = nullptr;
                uint64_t size = 0;
                // The size test stands before the tag read because || stops at the first true
                // operand; 16 bytes also cover the method word read at offset 8.
                if (!CSI_GetPayload(block->data, block->length, &payload, &size) || size < 16 ||
                    Bytes_LoadU32LE(payload) != kBitmapTag)
                    continue;
                const uint32_t method = Bytes_LoadU32LE(payload + 8);
                ScopedBuffer pixels;
                uint32_t width, height, format, pitch;
                if (!CSI_DecodeBitmap(&catalog, r.value_block, pixels.get(), &width, &height,
                                      &format, &pitch)) {
                    // Only what the decoder leaves out may fail: RGB5 and methods 5-7 and 9
                    // (ENOTSUP), and records without a bytes-per-line subblock, which old
                    // catalogs (storage version 8) omit (ENOENT).
                    const int error = errno;
                    // Works on the copy of errno taken right after the call, since building the
                    // message could change errno itself.
                    EXPECT_TRUE(error == ENOTSUP || error == ENOENT)
                        << entry.path().filename() << " block " << r.value_block << " method "
                        << method << " errno " << error;
                    ++(error == ENOTSUP ? unsupported : no_line_length);
                    continue;
                }
                EXPECT_EQ(pixels->length, uint64_t(pitch) * height)
                    << entry.path().filename() << " block " << r.value_block;
                // A lower bound, because rows may carry padding after their pixels.
                EXPECT_GE(pitch, width * Bitmap_DecodedBytesPerPixel(format, method));
                ++decoded_by_method[method];
            }
        }
        CARStore_Free(&catalog);
    }
    for (const auto& [method, count] : decoded_by_method)
        std::printf("method %u: %d bitmaps decoded\n", method, count);
    std::printf("unsupported: %d, without bytes per line: %d\n", unsupported, no_line_length);
    // operator[] inserts a zero for a method that never occurred, which fails here; after the loop
    // above, such zeros are not printed.
    EXPECT_GT(decoded_by_method[10], 0);
    EXPECT_GT(decoded_by_method[11], 0);
}

}  // namespace
