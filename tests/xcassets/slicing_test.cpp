// Sliced images: "resizing" read against the image, the stored caps and centre, the record's
// slices and layout, and the way back from a record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xcassets/json.h"
#include "xcassets/slicing.h"

namespace {

bool Read(const std::string& resizing, uint32_t w, uint32_t h, SliceSpec* slicing,
          std::string* problem) {
    JsonTree tree(Json_Parse(resizing.data(), resizing.size()));
    EXPECT_NE(tree.root, nullptr) << resizing;
    return Slicing_Read(tree.root, w, h, slicing, problem);
}

std::vector<uint32_t> Words(const std::vector<CSISlice>& slices) {
    std::vector<uint32_t> out;
    for (const CSISlice& s : slices) out.insert(out.end(), {s.x, s.y, s.width, s.height});
    return out;
}

struct LayoutCase {
    const char* resizing;
    uint32_t width, height;
    uint32_t layout, stored_width, stored_height;
    std::vector<uint32_t> slices;  // x, y, width, height each
};

// The cases are the sets Apple's compiler stored this way (acextract's s_horizontal,
// s_vertical and s_horizontal_vertical at 1x and 2x).
const LayoutCase kLayouts[] = {
    {R"({"mode":"3-part-horizontal","center":{"mode":"tile","width":4},"cap-insets":{"right":10,"left":10}})",
     50, 50, kLayoutThreePartHTile, 24, 50, {0, 0, 10, 50, 10, 0, 4, 50, 14, 0, 10, 50}},
    {R"({"mode":"3-part-horizontal","center":{"mode":"stretch","width":9},"cap-insets":{"right":19,"left":20}})",
     100, 100, kLayoutThreePartHScale, 48, 100, {0, 0, 20, 100, 20, 0, 9, 100, 29, 0, 19, 100}},
    {R"({"mode":"3-part-vertical","center":{"mode":"tile","height":3},"cap-insets":{"top":10,"bottom":10}})",
     50, 50, kLayoutThreePartVTile, 50, 23, {0, 13, 50, 10, 0, 10, 50, 3, 0, 0, 50, 10}},
    {R"({"mode":"3-part-vertical","center":{"mode":"stretch","height":7},"cap-insets":{"top":20,"bottom":20}})",
     100, 100, kLayoutThreePartVScale, 100, 47, {0, 27, 100, 20, 0, 20, 100, 7, 0, 0, 100, 20}},
    {R"({"mode":"9-part","center":{"mode":"stretch","width":2,"height":3},"cap-insets":{"bottom":12,"top":10,"right":13,"left":11}})",
     50, 50, kLayoutNinePartScale, 26, 25,
     {0, 15, 11, 10, 11, 15, 2, 10, 13, 15, 13, 10, 0, 12, 11, 3, 11, 12, 2, 3,
      13, 12, 13, 3, 0, 0, 11, 12, 11, 0, 2, 12, 13, 0, 13, 12}},
    // No centre size keeps the whole centre; no centre mode stretches.
    {R"({"mode":"3-part-horizontal","cap-insets":{"left":3,"right":2}})",
     10, 4, kLayoutThreePartHScale, 10, 4, {0, 0, 3, 4, 3, 0, 5, 4, 8, 0, 2, 4}},
};

TEST(Slicing, LayoutSizeAndSlicesAndTheWayBack) {
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(c.resizing);
        SliceSpec slicing;
        std::string problem;
        ASSERT_TRUE(Read(c.resizing, c.width, c.height, &slicing, &problem)) << problem;
        EXPECT_EQ(Slicing_Layout(slicing), c.layout);
        uint32_t sw = 0, sh = 0;
        Slicing_StoredSize(slicing, c.width, c.height, &sw, &sh);
        EXPECT_EQ(sw, c.stored_width);
        EXPECT_EQ(sh, c.stored_height);
        const std::vector<CSISlice> slices = Slicing_Rectangles(slicing, sw, sh);
        EXPECT_EQ(Words(slices), c.slices);
        // The record gives the same slicing back, which compiles to the same record.
        SliceSpec back;
        ASSERT_TRUE(Slicing_FromRecord(c.layout, slices, sw, sh, &back));
        EXPECT_EQ(back.mode, slicing.mode);
        EXPECT_EQ(back.tile, slicing.tile);
        EXPECT_EQ(Words(Slicing_Rectangles(back, sw, sh)), c.slices);
        EXPECT_EQ(back.left + back.center_width + back.right,
                  slicing.mode == SliceMode::kVertical ? 0u : sw);
    }
}

TEST(Slicing, ResizingThatCannotBeUsed) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"mode":"4-part"})", "unknown resizing mode"},
        {R"({"center":{"mode":"tile"}})", "unknown resizing mode"},
        {R"({"mode":"9-part","center":{"mode":"squash"}})", "unknown centre mode"},
        {R"({"mode":"3-part-horizontal","cap-insets":{"left":6,"right":4}})", "centre width"},
        {R"({"mode":"3-part-horizontal","center":{"width":0},"cap-insets":{"left":1}})", "centre width"},
        {R"({"mode":"3-part-horizontal","center":{"width":8},"cap-insets":{"left":1,"right":2}})", "centre width"},
        {R"({"mode":"3-part-horizontal","cap-insets":{"left":-1}})", "centre width"},
        {R"({"mode":"3-part-horizontal","cap-insets":{"left":1.5}})", "centre width"},
        {R"({"mode":"3-part-vertical","cap-insets":{"top":4000000000}})", "centre height"},
        {R"({"mode":"9-part","center":{"width":1,"height":9},"cap-insets":{"top":1}})", "centre height"},
    };
    for (const auto& [resizing, why] : cases) {
        SCOPED_TRACE(resizing);
        SliceSpec slicing;
        slicing.mode = SliceMode::kNinePart;
        std::string problem;
        EXPECT_FALSE(Read(resizing, 10, 8, &slicing, &problem));
        EXPECT_NE(problem.find(why), std::string::npos) << problem;
        EXPECT_EQ(slicing.mode, SliceMode::kNone);  // stored whole
    }
    SliceSpec none;
    std::string problem;
    EXPECT_TRUE(Slicing_Read(nullptr, 10, 8, &none, &problem));
    EXPECT_EQ(Slicing_Layout(none), kLayoutOnePartScale);
}

// Each pixel of the source names its column and row; the stored image shows where each of its
// pixels came from.
std::vector<uint8_t> Cut(const SliceSpec& slicing, uint32_t w, uint32_t h, uint32_t* sw,
                         uint32_t* sh) {
    const uint32_t stride = w * 4 + 8;
    std::vector<uint8_t> pixels(size_t(stride) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            pixels[y * stride + x * 4] = uint8_t(x);
            pixels[y * stride + x * 4 + 1] = uint8_t(y);
        }
    Buffer stored;
    EXPECT_TRUE(Slicing_Cut(slicing, pixels.data(), pixels.size(), w, h, stride, &stored));
    Slicing_StoredSize(slicing, w, h, sw, sh);
    EXPECT_EQ(stored.length, uint64_t(*sw) * *sh * 4);
    return std::vector<uint8_t>(stored.data, stored.data + stored.length);
}

TEST(Slicing, StoredPixelsComeFromTheCapsAndCentreAsApplesDo) {
    SliceSpec slicing;
    slicing.mode = SliceMode::kNinePart;
    slicing.left = 3, slicing.center_width = 2, slicing.right = 4;
    slicing.top = 2, slicing.center_height = 3, slicing.bottom = 2;
    uint32_t sw = 0, sh = 0;
    const std::vector<uint8_t> stored = Cut(slicing, 20, 16, &sw, &sh);
    ASSERT_EQ(sw, 9u);
    ASSERT_EQ(sh, 7u);
    // Left cap but its last column, which repeats the centre's first; the centre but its last
    // column, which repeats the right cap's first; the right cap.
    const uint8_t columns[] = {0, 1, 3, 3, 16, 16, 17, 18, 19};
    // Top cap but its last row, which repeats the centre's first; the centre; the bottom cap.
    const uint8_t rows[] = {0, 2, 2, 3, 4, 14, 15};
    for (uint32_t y = 0; y < sh; ++y)
        for (uint32_t x = 0; x < sw; ++x) {
            EXPECT_EQ(stored[(y * sw + x) * 4], columns[x]) << x << "," << y;
            EXPECT_EQ(stored[(y * sw + x) * 4 + 1], rows[y]) << x << "," << y;
        }
    // Nothing is cut from an image of the stored size, seams or not: what the decompiler writes
    // compiles to the same pixels.
    const uint32_t stride = sw * 4;
    Buffer again;
    ASSERT_TRUE(Slicing_Cut(slicing, stored.data(), stored.size(), sw, sh, stride, &again));
    EXPECT_EQ(std::vector<uint8_t>(again.data, again.data + again.length), stored);
    uint32_t w2 = 0, h2 = 0;
    const std::vector<uint8_t> whole = Cut(slicing, sw, sh, &w2, &h2);
    for (uint32_t y = 0; y < h2; ++y)
        for (uint32_t x = 0; x < w2; ++x) {
            EXPECT_EQ(whole[(y * w2 + x) * 4], x);
            EXPECT_EQ(whole[(y * w2 + x) * 4 + 1], y);
        }
    // Cut along one direction only, the other keeps its lines.
    SliceSpec narrow = slicing;
    narrow.mode = SliceMode::kHorizontal;
    const std::vector<uint8_t> across = Cut(narrow, 20, 5, &w2, &h2);
    ASSERT_EQ(h2, 5u);
    for (uint32_t y = 0; y < h2; ++y) {
        EXPECT_EQ(across[(y * w2 + 2) * 4], 3);   // the seam
        EXPECT_EQ(across[(y * w2 + 4) * 4], 16);  // the other seam
        EXPECT_EQ(across[(y * w2 + 2) * 4 + 1], y);
    }
}

TEST(Slicing, RecordsThatAreNoSlicing) {
    const std::vector<CSISlice> three = {{0, 0, 10, 50}, {10, 0, 4, 50}, {14, 0, 10, 50}};
    SliceSpec slicing;
    EXPECT_TRUE(Slicing_FromRecord(kLayoutThreePartHTile, three, 24, 50, &slicing));
    EXPECT_FALSE(Slicing_FromRecord(kLayoutOnePartScale, three, 24, 50, &slicing));
    EXPECT_FALSE(Slicing_FromRecord(kLayoutThreePartHTile, three, 25, 50, &slicing));  // a gap
    EXPECT_FALSE(Slicing_FromRecord(kLayoutNinePartTile, three, 24, 50, &slicing));    // a count
    std::vector<CSISlice> shifted = three;
    shifted[1].y = 1;
    EXPECT_FALSE(Slicing_FromRecord(kLayoutThreePartHTile, shifted, 24, 50, &slicing));
    std::vector<CSISlice> empty_centre = {{0, 0, 10, 50}, {10, 0, 0, 50}, {10, 0, 14, 50}};
    EXPECT_FALSE(Slicing_FromRecord(kLayoutThreePartHScale, empty_centre, 24, 50, &slicing));
    std::vector<CSISlice> huge = {{0, 0, 0xFFFFFFF0u, 50}, {0xFFFFFFF0u, 0, 20, 50}, {4, 0, 20, 50}};
    EXPECT_FALSE(Slicing_FromRecord(kLayoutThreePartHScale, huge, 24, 50, &slicing));
}

}  // namespace
