/*
 * Exercises the image transforms: layout conversion, crop, palette expansion, opacity check, blank
 * creation, overlay and half-float conversion. Pixels holds the Buffer that a call works on, and
 * Numbered supplies bytes whose values help show where they came from. Results are compared with
 * bytes worked out by hand, and a returned stride becomes the input stride of a later call on that
 * buffer. Refused calls are checked through errno and, in some tests, through pixels that must be
 * untouched.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "image/image.h"
#include "image/transform.h"
#include "platform/buffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A Buffer owned by the test, filled from bytes.
struct Pixels {
    Buffer buffer;
    explicit Pixels(const Bytes& bytes) { Buffer_AppendBytes(&buffer, bytes.data(), bytes.size()); }
    Pixels() = default;
    // Frees whatever storage the transforms left in the buffer, also when a failed ASSERT returns
    // early from the test.
    ~Pixels() { Buffer_Free(&buffer); }
    Bytes bytes() const { return Bytes(buffer.data, buffer.data + buffer.length); }
    uint8_t* at(int x, int y, int stride, int channels) {
        return buffer.data + y * stride + x * channels;
    }
};

// A width x height image of the given stride whose pixel bytes are numbered.
Bytes Numbered(int width, int height, int stride, int channels) {
    // Row y starts at y * 37 + 1, so a 3 x 2 BGRA image holds 1 to 12 and 38 to 49; larger images
    // wrap at 256. Padding stays zero.
    Bytes b(size_t(stride) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * channels; ++i) b[y * stride + i] = uint8_t(y * 37 + i + 1);
    return b;
}

TEST(ImageConvertLayout, SameLayoutChangesNothing) {
    const Bytes original = Numbered(3, 2, 40, 4);
    Pixels p(original);
    int32_t stride = 0;
    // 40 is not a multiple of 32, so getting it back shows that the rows were not laid out again.
    ASSERT_TRUE(Image_ConvertLayout("BGRA", &p.buffer, 3, 2, 40, "BGRA", &stride));
    EXPECT_EQ(stride, 40);
    EXPECT_EQ(p.bytes(), original);
}

// Grey is copied into all three colours and alpha is kept; the way back takes green as the grey.
// Both results get 32-byte rows, so the 8 and 4 pixel bytes are followed by zeros.
TEST(ImageConvertLayout, GreyToColourAndBack) {
    Pixels p(Bytes{10, 200, 20, 100});  // "MA", 2 x 1, packed
    int32_t stride = 0;
    ASSERT_TRUE(Image_ConvertLayout("MA", &p.buffer, 2, 1, 4, "BGRA", &stride));
    EXPECT_EQ(stride, 32);
    Bytes expected = {10, 10, 10, 200, 20, 20, 20, 100};
    expected.resize(32, 0);
    EXPECT_EQ(p.bytes(), expected);

    Pixels colour(Bytes{1, 2, 3, 4, 5, 6, 7, 8});  // "BGRA": green 2 and 6
    ASSERT_TRUE(Image_ConvertLayout("BGRA", &colour.buffer, 2, 1, 8, "MA", &stride));
    EXPECT_EQ(stride, 32);
    Bytes grey = {2, 4, 6, 8};
    grey.resize(32, 0);
    EXPECT_EQ(colour.bytes(), grey);  // green kept, alpha kept, padding zero
}

TEST(ImageConvertLayout, BgraToRgbaSwapsRedAndBlue) {
    Pixels p(Bytes{1, 2, 3, 4});
    int32_t stride = 0;
    ASSERT_TRUE(Image_ConvertLayout("BGRA", &p.buffer, 1, 1, 4, "RGBA", &stride));
    EXPECT_EQ(stride, 32);
    const Bytes b = p.bytes();
    ASSERT_EQ(b.size(), 32u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{3, 2, 1, 4}));

    // Dropping alpha: three bytes a pixel.
    ASSERT_TRUE(Image_ConvertLayout("RGBA", &p.buffer, 1, 1, 32, "RGB", &stride));
    // RGB uses three bytes, so byte 3, formerly alpha 4, must now be zero padding.
    EXPECT_EQ(Bytes(p.buffer.data, p.buffer.data + 4), (Bytes{3, 2, 1, 0}));
}

TEST(ImageConvertLayout, BadTargetLeavesThePixels) {
    const Bytes original = Numbered(2, 2, 8, 4);
    Pixels p(original);
    int32_t stride = 0;
    errno = 0;
    EXPECT_FALSE(Image_ConvertLayout("BGRA", &p.buffer, 2, 2, 8, "GA16", &stride));
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(p.bytes(), original);
}

TEST(ImageCrop, CutsTheRectangleWithZeroPadding) {
    const Bytes original = Numbered(10, 10, 64, 4);
    Pixels p(original);
    int32_t stride = 0;
    ASSERT_TRUE(Image_Crop("BGRA", &p.buffer, 10, 10, 64, 4, 5, 3, 2, &stride));
    EXPECT_EQ(stride, 32);
    ASSERT_EQ(p.buffer.length, 64u);
    for (int i = 0; i < 2; ++i) {
        // The rectangle starts at x = 4, y = 5, so row i begins at (5 + i) * 64 + 4 * 4 in the
        // source and spans 3 * 4 = 12 bytes; the other 20 of each 32-byte row are padding.
        EXPECT_EQ(0, std::memcmp(p.buffer.data + i * 32, &original[(5 + i) * 64 + 16], 12));
        for (int k = 12; k < 32; ++k) EXPECT_EQ(p.buffer.data[i * 32 + k], 0);
    }
}

TEST(ImageCrop, FullSizeChangesNothingAndPackedRowsWork) {
    const Bytes original = Numbered(3, 3, 12, 4);
    Pixels p(original);
    int32_t stride = 0;
    // The offset 9, 9 lies outside the image, yet a crop to full size succeeds and leaves pixels
    // and stride as they are.
    ASSERT_TRUE(Image_Crop("BGRA", &p.buffer, 3, 3, 12, 9, 9, 3, 3, &stride));
    EXPECT_EQ(stride, 12);
    EXPECT_EQ(p.bytes(), original);

    // Rows packed tighter than the new stride: the crop must not overrun its source.
    ASSERT_TRUE(Image_Crop("BGRA", &p.buffer, 3, 3, 12, 0, 1, 3, 2, &stride));
    // The source is only 36 bytes, while the result takes 2 * 32 = 64: copying whole 32-byte rows
    // would read past it.
    EXPECT_EQ(stride, 32);
    ASSERT_EQ(p.buffer.length, 64u);
    EXPECT_EQ(0, std::memcmp(p.buffer.data, &original[12], 12));
    EXPECT_EQ(0, std::memcmp(p.buffer.data + 32, &original[24], 12));

    errno = 0;
    // The buffer is now 3 x 2 with stride 32; x = 2 plus width 2 ends at 4, beyond the width of 3.
    EXPECT_FALSE(Image_Crop("BGRA", &p.buffer, 3, 2, 32, 2, 0, 2, 1, &stride));
    EXPECT_EQ(errno, EINVAL);
}

// Palette entries: alpha, red, green, blue.
const Bytes kPalette = {255, 10, 20, 30, 128, 40, 50, 60, 0, 70, 80, 90};

// Swapping makes the indices 0, 1 act as 1, 0, so entry 1 comes first. In BGRA order its colours
// read 60, 50, 40 and then alpha 128. Stride -1 leaves the row length to the function, here 32.
TEST(ImageExpandPalette, SwapTradesTheIndicesOfAPair) {
    Pixels p(Bytes{0, 1});
    ASSERT_TRUE(Image_ExpandPalette("BGRA", &p.buffer, 2, 1, -1, 1, kPalette.data(), 3, true));
    ASSERT_EQ(p.buffer.length, 32u);
    EXPECT_EQ(Bytes(p.buffer.data, p.buffer.data + 8), (Bytes{60, 50, 40, 128, 30, 20, 10, 255}));
    for (int k = 8; k < 32; ++k) EXPECT_EQ(p.buffer.data[k], 0);

    Pixels plain(Bytes{0, 1});
    // For a grey layout the entry's green is taken: 20 from entry 0 and 50 from entry 1.
    ASSERT_TRUE(Image_ExpandPalette("MA", &plain.buffer, 2, 1, -1, 1, kPalette.data(), 3, false));
    EXPECT_EQ(Bytes(plain.buffer.data, plain.buffer.data + 4), (Bytes{20, 255, 50, 128}));
}

TEST(ImageExpandPalette, OddWidthsStrideAndTwoByteIndices) {
    // Two rows of three: the last pixel of each row has no partner and keeps its own index.
    Pixels p(Bytes{0, 1, 2, 2, 1, 0});
    // Pairs restart in each row. Pairing the six indices in one run would give the last pixel
    // index 1, red 40, instead of 10.
    ASSERT_TRUE(Image_ExpandPalette("RGBA", &p.buffer, 3, 2, 48, 1, kPalette.data(), 3, true));
    ASSERT_EQ(p.buffer.length, 96u);
    EXPECT_EQ(p.buffer.data[0], 40);       // pixel 0 takes index 1
    EXPECT_EQ(p.buffer.data[4], 10);       // pixel 1 takes index 0
    EXPECT_EQ(p.buffer.data[8], 70);       // pixel 2 keeps index 2
    EXPECT_EQ(p.buffer.data[48 + 8], 10);  // row 1, pixel 2 keeps index 0
    EXPECT_EQ(p.buffer.data[12], 0);       // nothing lands in the padding

    Pixels wide(Bytes{2, 0, 1, 0});  // little-endian 16-bit indices 2 and 1
    ASSERT_TRUE(Image_ExpandPalette("RGBA", &wide.buffer, 2, 1, -1, 2, kPalette.data(), 3, false));
    EXPECT_EQ(Bytes(wide.buffer.data, wide.buffer.data + 8), (Bytes{70, 80, 90, 0, 40, 50, 60, 128}));
}

TEST(ImageExpandPalette, Refusals) {
    Pixels p(Bytes{0, 3});
    errno = 0;
    EXPECT_FALSE(Image_ExpandPalette("BGRA", &p.buffer, 2, 1, -1, 1, kPalette.data(), 3, false));
    EXPECT_EQ(errno, EINVAL);  // index equal to the entry count
    errno = 0;
    // 16 would hold the 8 pixel bytes but is refused all the same, and ENOSPC wins over the bad
    // index 3.
    EXPECT_FALSE(Image_ExpandPalette("BGRA", &p.buffer, 2, 1, 16, 1, kPalette.data(), 3, false));
    EXPECT_EQ(errno, ENOSPC);
    errno = 0;
    EXPECT_FALSE(Image_ExpandPalette("BGRA", &p.buffer, 2, 2, -1, 1, kPalette.data(), 4, false));
    EXPECT_EQ(errno, EINVAL);  // four indices wanted, two given
    errno = 0;
    EXPECT_FALSE(Image_ExpandPalette("GA16", &p.buffer, 2, 1, -1, 1, kPalette.data(), 3, false));
    EXPECT_EQ(errno, ERANGE);
}

TEST(ImageIsOpaque, LooksOnlyAtAlpha) {
    EXPECT_TRUE(Image_IsOpaque("RGB", nullptr, 5, 5, 15));  // no alpha: pixels not looked at
    Pixels p(Bytes{1, 2, 3, 255, 4, 5, 6, 255, 0, 0, 0, 0, 7, 8, 9, 254});
    EXPECT_TRUE(Image_IsOpaque("BGRA", &p.buffer, 2, 1, 16));
    // With stride 8 the second row is read, and its alphas are 0 and 254.
    EXPECT_FALSE(Image_IsOpaque("BGRA", &p.buffer, 2, 2, 8));
    EXPECT_FALSE(Image_IsOpaque(" 8AG", &p.buffer, 2, 1, 4));  // grey plus alpha: 2 is not 255
    errno = 0;
    // False also stands for an unsupported layout, so callers need errno to tell the two apart.
    EXPECT_FALSE(Image_IsOpaque("GA16", &p.buffer, 2, 1, 8));
    EXPECT_EQ(errno, ERANGE);
}

TEST(ImageCreateBlank, IsTransparentBlack) {
    Pixels p;
    int32_t stride = 0;
    ASSERT_TRUE(Image_CreateBlank("BGRA", 3, 3, &p.buffer, &stride));
    EXPECT_EQ(stride, 32);
    EXPECT_EQ(p.bytes(), Bytes(96, 0));
    Pixels refused;
    errno = 0;
    EXPECT_FALSE(Image_CreateBlank("xyz", 3, 3, &refused.buffer, &stride));
    EXPECT_EQ(errno, ERANGE);
}

// The replicated edge is one pixel wide. At 0, 0 the left and top strips fall outside the target
// and are dropped, so column 4 and row 4 are the only additions, with source pixel (3, 3) repeated
// in the corner.
TEST(ImageOverlay, ReplicatesEdgesInsideTheTarget) {
    Pixels target(Bytes(8 * 32, 0));
    const Bytes source = Numbered(4, 4, 16, 4);
    Pixels src(source);
    ASSERT_TRUE(Image_Overlay("BGRA", &target.buffer, 8, 8, 32, "BGRA", &src.buffer, 4, 4, 16, 0, 0,
                              true));
    auto pixel = [&](int x, int y) { return Bytes(target.at(x, y, 32, 4), target.at(x, y, 32, 4) + 4); };
    auto source_pixel = [&](int x, int y) {
        return Bytes(&source[y * 16 + x * 4], &source[y * 16 + x * 4] + 4);
    };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(pixel(x, y), source_pixel(x, y));
    for (int x = 0; x < 4; ++x) EXPECT_EQ(pixel(x, 4), source_pixel(x, 3)) << x;
    for (int y = 0; y < 4; ++y) EXPECT_EQ(pixel(4, y), source_pixel(3, y)) << y;
    EXPECT_EQ(pixel(4, 4), source_pixel(3, 3));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (x > 4 || y > 4) {
                EXPECT_EQ(pixel(x, y), Bytes(4, 0)) << x << "," << y;
            }
}

TEST(ImageOverlay, FrameAroundAPasteInTheMiddle) {
    Pixels target(Bytes(6 * 32, 0));
    Pixels src(Bytes{1, 1, 2, 2, 3, 3, 4, 4});  // "MA" 2 x 2, converted to "BGRA"
    ASSERT_TRUE(Image_Overlay("BGRA", &target.buffer, 6, 6, 32, "MA", &src.buffer, 2, 2, 4, 2, 2,
                              true));
    auto grey = [&](int x, int y) { return int(target.at(x, y, 32, 4)[1]); };
    // The paste covers columns and rows 2 and 3; the frame copies its nearest pixels into 1 and 4.
    const int expected[6][6] = {{0, 0, 0, 0, 0, 0}, {0, 1, 1, 2, 2, 0}, {0, 1, 1, 2, 2, 0},
                                {0, 3, 3, 4, 4, 0}, {0, 3, 3, 4, 4, 0}, {0, 0, 0, 0, 0, 0}};
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(grey(x, y), expected[y][x]) << x << "," << y;
    EXPECT_EQ(target.at(1, 1, 32, 4)[3], 1);  // alpha travels with the conversion
}

TEST(ImageOverlay, RefusesASourceThatDoesNotFit) {
    const Bytes original(8 * 32, 7);
    Pixels target(original);
    Pixels src(Bytes(5 * 20, 1));
    errno = 0;
    // 4 + 5 = 9 exceeds 8, so nothing may be drawn; the 7s would show any stray byte of 1.
    EXPECT_FALSE(Image_Overlay("BGRA", &target.buffer, 8, 8, 32, "BGRA", &src.buffer, 5, 5, 20, 4, 4,
                               true));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(target.bytes(), original);
}

}  // namespace

TEST(HalfFloat, ConvertsToBytesWithClamping) {
    // One row of two pixels: (1.0, 0.5, 0, 1.0) and (-1, 2.0, tiny, NaN).
    const uint16_t halves[] = {0x3C00, 0x3800, 0x0000, 0x3C00, 0xBC00, 0x4000, 0x0001, 0x7E00};
    Buffer pixels{};
    // Two pixels of four halves use 16 bytes; the other 16 are row padding up to the stride of 32.
    ASSERT_EQ(Buffer_AppendBytes(&pixels, nullptr, 32), 1);
    for (int i = 0; i < 8; ++i) {
        pixels.data[2 * i] = uint8_t(halves[i]);
        pixels.data[2 * i + 1] = uint8_t(halves[i] >> 8);
    }
    int32_t stride = 0;
    ASSERT_TRUE(Image_ConvertHalfFloat(&pixels, 2, 1, 32, &stride));
    EXPECT_EQ(stride, 32);
    // 0.5 * 255 = 127.5 comes out as 128, not 127; -1 and NaN give 0, and 2.0 gives 255.
    const uint8_t expected[] = {255, 128, 0, 255, 0, 255, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(pixels.data, pixels.data + 8),
              std::vector<uint8_t>(expected, expected + 8));
    EXPECT_EQ(pixels.length, 32u);
    // A buffer shorter than its rows is refused and left alone.
    int32_t unused = 0;
    // Two rows of 32 need 64 bytes, but the buffer holds 32.
    EXPECT_FALSE(Image_ConvertHalfFloat(&pixels, 4, 2, 32, &unused));
    EXPECT_EQ(errno, EINVAL);
    Buffer_Free(&pixels);
}
