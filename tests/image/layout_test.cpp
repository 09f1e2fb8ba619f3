#include <gtest/gtest.h>

#include <cstring>

#include "image/image.h"

namespace {

struct LayoutCase {
    const char* text;
    bool ok;
    PixelLayout expected;
};

class PixelLayoutParse : public testing::TestWithParam<LayoutCase> {};

TEST_P(PixelLayoutParse, GivesPositionsAndChannels) {
    const LayoutCase& c = GetParam();
    PixelLayout layout;
    EXPECT_EQ(PixelLayout_Parse(c.text, &layout), c.ok);
    EXPECT_EQ(layout.red, c.expected.red);
    EXPECT_EQ(layout.green, c.expected.green);
    EXPECT_EQ(layout.blue, c.expected.blue);
    EXPECT_EQ(layout.alpha, c.expected.alpha);
    EXPECT_EQ(layout.channels, c.expected.channels);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PixelLayoutParse,
    testing::Values(LayoutCase{"BGRA", true, {2, 1, 0, 3, 4}},
                    LayoutCase{"RGBA", true, {0, 1, 2, 3, 4}},
                    LayoutCase{"MA", true, {0, 0, 0, 1, 2}},
                    // Stored codes read backwards: " 8AG" is "GA8 ", grey plus alpha.
                    LayoutCase{" 8AG", true, {0, 0, 0, 1, 2}},
                    LayoutCase{"GA8 ", true, {0, 0, 0, 1, 2}},
                    // "GA16" names green and alpha only, stored or not.
                    LayoutCase{"61AG", false, {-1, 0, -1, 1, 2}},
                    LayoutCase{"GA16", false, {-1, 0, -1, 1, 2}},
                    LayoutCase{"5BGR", true, {0, 1, 2, -1, 3}},
                    LayoutCase{"RGB", true, {0, 1, 2, -1, 3}},
                    LayoutCase{"", false, {-1, -1, -1, -1, 0}},
                    LayoutCase{"xyzw", false, {-1, -1, -1, -1, 0}}));

TEST(PixelLayoutParse, ReadsNoMoreThanFourCharacters) {
    PixelLayout layout;
    EXPECT_TRUE(PixelLayout_Parse("BGRAR", &layout));
    EXPECT_EQ(layout.red, 2);
    EXPECT_EQ(layout.channels, 4);
}

TEST(ImageRowStride, RoundsToThirtyTwoAndRefusesOverflow) {
    EXPECT_EQ(Image_RowStride(4, 3), 32);
    EXPECT_EQ(Image_RowStride(4, 8), 32);
    EXPECT_EQ(Image_RowStride(2, 17), 64);
    EXPECT_EQ(Image_RowStride(4, 0x20000000), -1);
    EXPECT_EQ(Image_RowStride(4, -1), -1);
}

}  // namespace
