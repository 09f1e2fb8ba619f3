/*
 * Checks Image_Resize byte for byte against a slow float model of the same bicubic resampling.
 * Random pixels go through the function, which leaves its result in the same Buffer, and through
 * Reference, which maps output positions back with Coordinate and blends with Cubic. Two further
 * tests need no model: a one-colour image must keep its colour, and a ramp pins the unchanged,
 * one-column and refused cases.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <random>
#include <vector>

#include "image/image.h"
#include "image/transform.h"
#include "platform/buffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The resampling written out plainly, one output value at a time: four horizontal cubics over
// a 4 x 4 neighbourhood, then one vertical cubic, all in single precision.
float Cubic(float p0, float p1, float p2, float p3, float t) {
    // t = 0 gives p1 and t = 1 gives p2; p0 and p3 only shape the curve between. Keep the grouping
    // of the operations, since float rounding depends on it and the results are compared for
    // equality.
    float A = (((p1 * 3) * 0.5f - p0 * 0.5f) - (p2 * 3) * 0.5f) + p3 * 0.5f;
    float B = ((p0 - (p1 * 5) * 0.5f) + (p2 + p2)) - p3 * 0.5f;
    float D = p2 * 0.5f - p0 * 0.5f;
    return ((((A * t) * t) * t + (B * t) * t) + D * t) + p1;
}

float Coordinate(int i, int new_size, int size) {
    // A single output position samples the middle of the source.
    if (new_size == 1) return 0.5f * float(size) - 0.5f;
    // For size 7 and new_size 13, i = 0, 6 and 12 give -0.5, 3.0 and 6.5. With new_size 1 the
    // divisor would be zero.
    return float(i) / float(new_size - 1) * float(size) - 0.5f;
}

Bytes Reference(const Bytes& src, int w, int h, int stride, int ch, int nw, int nh) {
    // Rows are padded to a multiple of 32: 13 pixels of 4 bytes take 52, and (52 + 31) & ~31 is
    // 64.
    const int new_stride = (ch * nw + 31) & ~31;
    Bytes out(size_t(new_stride) * nh, 0);
    auto sample = [&](int x, int y, int c) {
        x = x < 0 ? 0 : x > w - 1 ? w - 1 : x;
        y = y < 0 ? 0 : y > h - 1 ? h - 1 : y;
        return float(src[y * stride + x * ch + c]);
    };
    for (int i = 0; i < nh; ++i) {
        const float sy = Coordinate(i, nh, h);
        // Truncation is towards zero, so -0.5 gives ty = 0 and fy = -0.5, not -1 and 0.5; edge
        // pixels depend on it.
        const int ty = int(sy);
        const float fy = sy - float(ty);
        for (int r = 0; r < nw; ++r) {
            const float sx = Coordinate(r, nw, w);
            const int tx = int(sx);
            const float fx = sx - float(tx);
            for (int c = 0; c < ch; ++c) {
                float rows[4];
                for (int m = 0; m < 4; ++m) {
                    const int y = ty - 1 + m;
                    rows[m] = Cubic(sample(tx - 1, y, c), sample(tx, y, c), sample(tx + 1, y, c),
                                    sample(tx + 2, y, c), fx);
                }
                const float v = Cubic(rows[0], rows[1], rows[2], rows[3], fy);
                // The cubic can overshoot, so clamp before the cast: -3 would otherwise wrap to
                // 253. The fraction is dropped, so 99.9 becomes 99.
                out[i * new_stride + r * ch + c] = v < 0 ? 0 : v > 255 ? 255 : uint8_t(int(v));
            }
        }
    }
    return out;
}

struct ResizeCase {
    const char* layout;
    int channels, width, height, new_width, new_height;
};

class ImageResize : public testing::TestWithParam<ResizeCase> {};

TEST_P(ImageResize, MatchesThePlainEvaluation) {
    const ResizeCase& c = GetParam();
    const int stride = c.width * c.channels + 3;  // a caller's stride need not be ours
    Bytes src(size_t(stride) * c.height, 0);
    // Seeded from the widths, so a failing case repeats with the same pixels.
    std::mt19937 random(c.width * 100 + c.new_width);
    for (int y = 0; y < c.height; ++y)
        for (int i = 0; i < c.width * c.channels; ++i) src[y * stride + i] = uint8_t(random());
    Buffer pixels{};
    Buffer_AppendBytes(&pixels, src.data(), src.size());
    int32_t new_stride = 0;
    ASSERT_TRUE(Image_Resize(c.layout, &pixels, c.width, c.height, stride, c.new_width,
                             c.new_height, &new_stride));
    EXPECT_EQ(new_stride, Image_RowStride(c.channels, c.new_width));
    const Bytes got(pixels.data, pixels.data + pixels.length);
    Buffer_Free(&pixels);
    // Equality of the vectors also covers the length and the zero padding.
    EXPECT_EQ(got, Reference(src, c.width, c.height, stride, c.channels, c.new_width, c.new_height));
}

// Covers growing, shrinking, both at once (31 x 2 to 8 x 17), a single output column or row, and a
// one-pixel source.
INSTANTIATE_TEST_SUITE_P(Sizes, ImageResize,
                         testing::Values(ResizeCase{"BGRA", 4, 7, 5, 13, 9},
                                         ResizeCase{"BGRA", 4, 16, 12, 5, 3},
                                         ResizeCase{"MA", 2, 9, 9, 4, 6},
                                         ResizeCase{"RGB", 3, 31, 2, 8, 17},
                                         ResizeCase{"BGRA", 4, 6, 6, 1, 4},
                                         ResizeCase{"BGRA", 4, 5, 8, 3, 1},
                                         ResizeCase{"BGRA", 4, 1, 1, 4, 3}));

// Equal inputs make all three cubic coefficients zero, so the colour must come back exact, with no
// rounding allowance.
TEST(ImageResizeUniform, StaysUniformAtAnySize) {
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {2, 3}, {9, 7}, {64, 1}}) {
        for (const auto& [nw, nh] : std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {5, 11}, {40, 3}, {1, 9}}) {
            const uint8_t pixel[4] = {17, 128, 250, 3};
            const int stride = Image_RowStride(4, w);
            Bytes src(size_t(stride) * h, 0);
            // Row padding stays zero while the pixel bytes are not, so a read past the row's
            // pixels would change the colour.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) std::copy(pixel, pixel + 4, &src[y * stride + x * 4]);
            Buffer pixels{};
            Buffer_AppendBytes(&pixels, src.data(), src.size());
            int32_t new_stride = 0;
            ASSERT_TRUE(Image_Resize("BGRA", &pixels, w, h, stride, nw, nh, &new_stride));
            ASSERT_EQ(pixels.length, size_t(new_stride) * nh);
            for (int y = 0; y < nh; ++y)
                for (int i = 0; i < new_stride; ++i) {
                    const int expected = i < nw * 4 ? pixel[i % 4] : 0;
                    ASSERT_EQ(pixels.data[y * new_stride + i], expected)
                        << w << "x" << h << " -> " << nw << "x" << nh << " at " << i << "," << y;
                }
            Buffer_Free(&pixels);
        }
    }
}

TEST(ImageResizeEdges, SingleColumnTakesTheMiddleAndSameSizeChangesNothing) {
    Bytes src = {0, 100, 200};  // "M", 3 x 1, a ramp
    Buffer pixels{};
    Buffer_AppendBytes(&pixels, src.data(), src.size());
    int32_t stride = 0;
    // A returned stride of 3, not 32, shows that the rows were not laid out again.
    ASSERT_TRUE(Image_Resize("M", &pixels, 3, 1, 3, 3, 1, &stride));
    EXPECT_EQ(stride, 3);
    EXPECT_EQ(Bytes(pixels.data, pixels.data + pixels.length), src);
    // The position is 0.5 * 3 - 0.5 = 1.0, so the cubic returns column 1 unblended.
    ASSERT_TRUE(Image_Resize("M", &pixels, 3, 1, 3, 1, 1, &stride));
    EXPECT_EQ(pixels.data[0], 100);

    errno = 0;
    // errno is cleared before each refusal so that an older value cannot satisfy the check.
    EXPECT_FALSE(Image_Resize("M", &pixels, 1, 1, 32, 0, 4, &stride));
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_FALSE(Image_Resize("GA16", &pixels, 1, 1, 32, 2, 2, &stride));
    EXPECT_EQ(errno, ERANGE);
    Buffer_Free(&pixels);
}

}  // namespace
