// CSI_ReplaceImage on records this tool writes: warnings, the slot's edge extension, the
// re-encoding with the record's own method and chunking, and the failures that leave the record
// alone.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/csi.h"
#include "codec/bitmap.h"
#include "catalog/car_store.h"
#include "catalog/replace_image.h"
#include "catalog/replace_image_fixture.h"
#include "platform/bytes.h"
#include "support/temp_dir.h"

namespace {

struct Opened {
    TempDir dir;
    CARStore catalog;
    int64_t block = -1;
};

void Open(Opened* o, const std::vector<ImagePlan>& plans, const std::string& target) {
    const std::string path = o->dir.Join("a.car");
    ReplaceFixture_Write(path, plans);
    ASSERT_TRUE(CARStore_Open(&o->catalog, path.c_str()));
    o->block = ReplaceFixture_Block(o->catalog, target);
    ASSERT_GE(o->block, 0);
}

std::vector<uint8_t> BlockBytes(const CARStore& c, int64_t b) {
    const BOMBlock& block = c.store.blocks[b];
    return {block.data, block.data + block.length};
}

// Replaces and returns what went to standard error.
std::string Replace(Opened* o, const std::string& picture, int32_t x, int32_t y, bool* ok) {
    testing::internal::CaptureStderr();
    *ok = CSI_ReplaceImage(&o->catalog, o->block, picture.c_str(), -1, x, y);
    return testing::internal::GetCapturedStderr();
}

uint32_t PayloadWord(const CARStore& c, int64_t b, uint64_t offset) {
    const BOMBlock& block = c.store.blocks[b];
    const uint8_t* payload = nullptr;
    uint64_t size = 0;
    EXPECT_TRUE(CSI_GetPayload(block.data, block.length, &payload, &size));
    return size >= offset + 4 ? Bytes_LoadU32LE(payload + offset) : 0xFFFFFFFF;
}

TEST(ReplaceImage, OwnOpaqueRecordGivesNoWarningAndHoldsThePremultipliedPicture) {
    struct Case {
        uint32_t celm_flags;
        const char* warnings;
    } cases[] = {
        {3, ""},
        {1, "nimbrel: warning: CTSI CELM header discrepancy at offset 4 (flags): theirs = "
            "0x00000001, ours = 0x00000003\n"},
    };
    for (const Case& c : cases) {
        Opened o;
        Open(&o, {{.facet = "Icon", .width = 7, .height = 5, .celm_flags = c.celm_flags}}, "Icon");
        ReplaceFixture_Picture(o.dir.Join("p.png"), 7, 5);
        bool ok = false;
        EXPECT_EQ(Replace(&o, o.dir.Join("p.png"), -1, -1, &ok), c.warnings);
        ASSERT_TRUE(ok);
        DecodedImage image;
        ASSERT_TRUE(ReplaceFixture_Decode(o.catalog, o.block, &image));
        const std::vector<uint8_t> expected = ReplaceFixture_Expected(7, 5);
        for (uint32_t y = 0; y < 5; ++y)
            EXPECT_EQ(0, std::memcmp(image.At(0, y), expected.data() + 28 * y, 28)) << y;
    }
}

TEST(ReplaceImage, SliceOffsetIsReported) {
    Opened o;
    Open(&o, {{.facet = "Icon", .width = 4, .height = 4, .slice_x = 3}}, "Icon");
    ReplaceFixture_Picture(o.dir.Join("p.png"), 4, 4);
    bool ok = false;
    EXPECT_EQ(Replace(&o, o.dir.Join("p.png"), -1, -1, &ok),
              "nimbrel: warning: CTSI rendition info 'slices' subblock discrepancy at offset 12 "
              "(X position): theirs = 0x00000003, ours = 0x00000000\n");
    EXPECT_TRUE(ok);
}

TEST(ReplaceImage, FailuresLeaveTheRecordUnchanged) {
    struct Case {
        ImagePlan plan;
        int32_t picture_width, picture_height, x, y;
        int error;
    } cases[] = {
        {{.facet = "Icon", .width = 4, .height = 4, .uti = true}, 4, 4, -1, -1, ENOTSUP},
        {{.facet = "Icon", .width = 4, .height = 4}, 5, 4, -1, -1, EFAULT},
        {{.facet = "Icon", .width = 8, .height = 8}, 4, 4, 5, 0, ENOSPC},
        {{.facet = "Icon", .width = 8, .height = 8}, 4, 4, 0, 5, ENOSPC},
    };
    for (const Case& c : cases) {
        Opened o;
        Open(&o, {c.plan}, "Icon");
        ReplaceFixture_Picture(o.dir.Join("p.png"), c.picture_width, c.picture_height);
        const std::vector<uint8_t> before = BlockBytes(o.catalog, o.block);
        bool ok = true;
        Replace(&o, o.dir.Join("p.png"), c.x, c.y, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(BlockBytes(o.catalog, o.block), before);
    }
    Opened o;
    Open(&o, {{.facet = "Icon", .width = 4, .height = 4}}, "Icon");
    const std::vector<uint8_t> before = BlockBytes(o.catalog, o.block);
    bool ok = true;
    Replace(&o, o.dir.Join("missing.png"), -1, -1, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(BlockBytes(o.catalog, o.block), before);
}

TEST(ReplaceImage, SlotExtendsItsEdgesOnePixelOutward) {
    Opened o;
    Open(&o, {{.facet = "Atlas", .width = 92, .height = 60}}, "Atlas");
    DecodedImage old;
    ASSERT_TRUE(ReplaceFixture_Decode(o.catalog, o.block, &old));
    ReplaceFixture_Picture(o.dir.Join("p.png"), 57, 57);
    bool ok = false;
    Replace(&o, o.dir.Join("p.png"), 2, 1, &ok);
    ASSERT_TRUE(ok);
    DecodedImage image;
    ASSERT_TRUE(ReplaceFixture_Decode(o.catalog, o.block, &image));
    const std::vector<uint8_t> picture = ReplaceFixture_Expected(57, 57);
    auto source = [&](int32_t x, int32_t y) { return picture.data() + 4 * (57 * y + x); };
    // Inside the slot, the picture; the row above and below (row 58 is in the atlas) copies of
    // its first and last row; columns 1 and 59 copies of its first and last column.
    for (int32_t y = 0; y <= 58; ++y)
        for (int32_t x = 1; x <= 59; ++x) {
            const int32_t sx = std::min(std::max(x - 2, 0), 56);
            const int32_t sy = std::min(std::max(y - 1, 0), 56);
            ASSERT_EQ(0, std::memcmp(image.At(x, y), source(sx, sy), 4)) << x << "," << y;
        }
    // Outside the extended edges nothing changes.
    for (uint32_t y = 0; y < 60; ++y) {
        EXPECT_EQ(0, std::memcmp(image.At(0, y), old.At(0, y), 4));
        EXPECT_EQ(0, std::memcmp(image.At(60, y), old.At(60, y), 4 * 32));
    }
    EXPECT_EQ(0, std::memcmp(image.At(0, 59), old.At(0, 59), 4 * 92));
}

TEST(ReplaceImage, PayloadKeepsItsMethodAndChunking) {
    struct Case {
        uint32_t method, chunks, bytes_per_line;
    } cases[] = {
        {4, 4, 0}, {2, 0, 0}, {3, 2, 0}, {1, 0, 0}, {0, 0, 0}, {0, 3, 96}, {0, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << "/" << c.chunks << "/" << c.bytes_per_line);
        Opened o;
        Open(&o,
             {{.facet = "Icon", .width = 20, .height = 6, .method = c.method, .chunks = c.chunks,
               .bytes_per_line = c.bytes_per_line}},
             "Icon");
        ReplaceFixture_Picture(o.dir.Join("p.png"), 20, 6);
        bool ok = false;
        Replace(&o, o.dir.Join("p.png"), -1, -1, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(PayloadWord(o.catalog, o.block, 8), c.method);
        // Never more chunks than rows: an empty chunk cannot be compressed.
        if (c.chunks != 0) {
            EXPECT_EQ(PayloadWord(o.catalog, o.block, 12), std::min(c.chunks, 6u));
        }
        DecodedImage image;
        ASSERT_TRUE(ReplaceFixture_Decode(o.catalog, o.block, &image));
        EXPECT_EQ(image.bytes_per_line, c.bytes_per_line != 0 ? c.bytes_per_line : 80);
        const std::vector<uint8_t> expected = ReplaceFixture_Expected(20, 6);
        for (uint32_t y = 0; y < 6; ++y)
            EXPECT_EQ(0, std::memcmp(image.At(0, y), expected.data() + 80 * y, 80)) << y;
    }
}

}  // namespace
