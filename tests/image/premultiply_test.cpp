#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "image/transform.h"
#include "platform/buffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Pixels {
    Buffer buffer;
    explicit Pixels(const Bytes& bytes) { Buffer_AppendBytes(&buffer, bytes.data(), bytes.size()); }
    ~Pixels() { Buffer_Free(&buffer); }
    Bytes bytes() const { return Bytes(buffer.data, buffer.data + buffer.length); }
};

TEST(Premultiply, EveryStoredValueComesBackExactly) {
    for (int a = 0; a < 256; ++a)
        for (int p = 0; p <= a; ++p) {
            const uint8_t c = Pixel_Unpremultiply(uint8_t(p), uint8_t(a));
            ASSERT_EQ(Pixel_Premultiply(c, uint8_t(a)), p) << "p " << p << " a " << a;
        }
}

struct RuleCase {
    uint8_t value, alpha, unpremultiplied, premultiplied;
};

TEST(Premultiply, RoundsToNearestBothWays) {
    const RuleCase cases[] = {
        {0, 0, 0, 0},         // transparent black
        {10, 0, 0, 0},        // colour under zero alpha is lost both ways
        {128, 255, 128, 128}, // opaque: unchanged
        {64, 128, 128, 32},   // 127.5 rounds up; 32.1 down
        {1, 2, 128, 0},       // 127.5 up; 0.008 down
        {1, 3, 85, 0},
        {200, 201, 254, 158}, // 253.7 up; 157.6 up
        {100, 50, 255, 20},   // a stored value above its alpha saturates
        {255, 128, 255, 128}, // 128.0
    };
    for (const RuleCase& c : cases) {
        EXPECT_EQ(Pixel_Unpremultiply(c.value, c.alpha), c.unpremultiplied)
            << int(c.value) << "/" << int(c.alpha);
        EXPECT_EQ(Pixel_Premultiply(c.value, c.alpha), c.premultiplied)
            << int(c.value) << "*" << int(c.alpha);
    }
}

TEST(Premultiply, ConvertsColourChannelsOnlyAndKeepsRowPadding) {
    // "BGRA", 2 x 2, stride 12: row padding of 4 bytes that must stay as it is.
    Pixels p(Bytes{32, 64, 96, 128,  1, 2, 3, 255,  9, 9, 9, 9,
                   0, 0, 0, 0,       5, 6, 7, 0,    9, 9, 9, 9});
    ASSERT_TRUE(Image_Unpremultiply("BGRA", &p.buffer, 2, 2, 12));
    EXPECT_EQ(p.bytes(), (Bytes{64, 128, 191, 128,  1, 2, 3, 255,  9, 9, 9, 9,
                                0, 0, 0, 0,         0, 0, 0, 0,    9, 9, 9, 9}));
    ASSERT_TRUE(Image_Premultiply("BGRA", &p.buffer, 2, 2, 12));
    EXPECT_EQ(p.bytes(), (Bytes{32, 64, 96, 128,  1, 2, 3, 255,  9, 9, 9, 9,
                                0, 0, 0, 0,       0, 0, 0, 0,    9, 9, 9, 9}));
}

TEST(Premultiply, GreyAlphaAsStoredAndLayoutsWithoutAlpha) {
    Pixels grey(Bytes{50, 100, 100, 200});  // " 8AG" reads as grey, alpha
    ASSERT_TRUE(Image_Unpremultiply(" 8AG", &grey.buffer, 2, 1, 4));
    EXPECT_EQ(grey.bytes(), (Bytes{128, 100, 128, 200}));

    Pixels opaque(Bytes{10, 20, 30, 40, 50, 60});
    ASSERT_TRUE(Image_Unpremultiply("RGB", &opaque.buffer, 2, 1, 6));
    EXPECT_EQ(opaque.bytes(), (Bytes{10, 20, 30, 40, 50, 60}));
}

TEST(Premultiply, RefusesBadLayoutsAndShortBuffers) {
    Pixels p(Bytes{1, 2, 3, 4});
    errno = 0;
    EXPECT_FALSE(Image_Unpremultiply("GA16", &p.buffer, 1, 1, 4));
    EXPECT_EQ(errno, ERANGE);
    errno = 0;
    EXPECT_FALSE(Image_Premultiply("BGRA", &p.buffer, 2, 1, 8));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(p.bytes(), (Bytes{1, 2, 3, 4}));
}

// Resampling premultiplied pixels can overshoot at hard edges; clamping brings every colour
// channel down to its alpha and leaves valid pixels, alpha and row padding alone.
TEST(Premultiply, ClampToAlphaAfterResampling) {
    Pixels p(Bytes{90, 20, 200, 100,  7, 8, 9, 255,  9, 9, 9, 9,
                   5, 0, 0, 0,        60, 61, 62, 60, 9, 9, 9, 9});
    ASSERT_TRUE(Image_ClampToAlpha("BGRA", &p.buffer, 2, 2, 12));
    EXPECT_EQ(p.bytes(), (Bytes{90, 20, 100, 100,  7, 8, 9, 255,  9, 9, 9, 9,
                                0, 0, 0, 0,        60, 60, 60, 60, 9, 9, 9, 9}));
}

}  // namespace
