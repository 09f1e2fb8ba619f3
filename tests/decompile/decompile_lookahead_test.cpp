// Images made ahead of the walk: whatever order the walk asks in, it gets the image it would have
// made itself, and the run's files and messages come out in the walk's order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/car_store.h"
#include "decompile/decompile.h"
#include "decompile_helpers.h"
#include "image/image.h"
#include "platform/file.h"
#include "support/run_tool.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes BytesOf(const MadeImage& made) {
    return Bytes(made.file.bytes.data, made.file.bytes.data + made.file.bytes.length);
}

class Lookahead : public DecompileFixture {
protected:
    CARStore catalog;
    std::vector<int64_t> bitmaps;  // value blocks, in fixture order
    int64_t atlas = -1;

    // Six bitmaps of different sizes and a 40 x 100 atlas, opened as a catalog.
    void SetUp() override {
        FixtureRendition& packed = fixture.AddRendition(0);
        std::strcpy(packed.header.name, "ZZZZPackedAsset-1-0-0");
        MakeBitmap(&packed, 40, 100);
        for (uint32_t i = 0; i < 6; ++i) {
            FixtureRendition& r =
                fixture.AddRendition(fixture.AddFacet("Set" + std::to_string(i)), {{kAttrScale, 1}});
            std::strcpy(r.header.name, "pic");
            MakeBitmap(&r, 3 + i, 2 + i, i % 2 ? kBitmapLzfse : kBitmapUncompressed);
        }
        ASSERT_TRUE(CARStore_Open(&catalog, fixture.WriteTo(dir.Join("a.car")).c_str()));
        for (const Facet& facet : catalog.facets)
            for (const Rendition& r : facet.renditions) bitmaps.push_back(r.value_block);
        ASSERT_EQ(bitmaps.size(), 6u);
        for (uint64_t b = 0; b < catalog.store.count; ++b) {
            const BOMBlock& block = catalog.store.blocks[b];
            CSIHeader header;
            if (CSIHeader_Read(block.data, block.length, &header) &&
                std::strcmp(header.name, "ZZZZPackedAsset-1-0-0") == 0)
                atlas = int64_t(b);
        }
        ASSERT_GE(atlas, 0);
    }

    static ImageSource Bitmap(int64_t block) { return ImageSource{false, block, {}}; }
    ImageSource Frame(int32_t x, int32_t y, int32_t w, int32_t h) const {
        ImageSource s{true, atlas, {}};
        s.rect.x = x;
        s.rect.y = y;
        s.rect.width = w;
        s.rect.height = h;
        return s;
    }

    Bytes Direct(const ImageSource& s, const char* file) {
        if (!s.frame) return BytesOf(MadeImage_FromBitmap(&catalog, s.value_block, file));
        DecodedBitmap prepared;
        EXPECT_TRUE(DecodedBitmap_Decode(&catalog, atlas, &prepared));
        return BytesOf(MadeImage_FromFrame(&prepared, s.rect, file));
    }
};

// Taken in another order than planned, one image twice, one never: every image taken is the one
// the walk would have made, and one never planned is left to the walk.
TEST_F(Lookahead, TakesGiveTheImagesTheWalkWouldMake) {
    std::vector<PlannedImage> plan;
    for (int64_t b : bitmaps) plan.push_back({Bitmap(b), "pic.png"});
    plan.push_back({Frame(10, 0, 20, 30), "frame.png"});
    plan.push_back({Frame(0, 50, 40, 50), "frame.png"});
    ImageLookahead lookahead;
    lookahead.Start(&catalog, plan);
    const std::vector<size_t> order = {1, 0, 6, 3, 3, 2, 7, 5};  // 4 is never asked for
    for (size_t i : order) {
        const PlannedImage& p = plan[i];
        const MadeImage* made = lookahead.Take(p.source, p.file.c_str());
        ASSERT_NE(made, nullptr) << i;
        EXPECT_TRUE(made->prepared) << i;
        EXPECT_EQ(BytesOf(*made), Direct(p.source, p.file.c_str())) << i;
    }
    // Not planned: another frame, or a planned bitmap in another format.
    EXPECT_EQ(lookahead.Take(Frame(0, 0, 5, 5), "frame.png"), nullptr);
    EXPECT_EQ(lookahead.Take(Bitmap(bitmaps[4]), "pic.bmp"), nullptr);
}

// Frames of one atlas in several groups, and a large bitmap started far ahead of the walk,
// taken from the last to the first: each is still the image the walk would make.
TEST_F(Lookahead, AtlasGroupsAndLargeImagesTakenBackwards) {
    std::vector<PlannedImage> plan;
    for (int32_t i = 0; i < int32_t(2 * kFramesPerTask + 3); ++i)
        plan.push_back({Frame(i % 30, i % 70, 10, 30), "f" + std::to_string(i) + ".png"});
    plan.push_back({Bitmap(bitmaps[5]), "large.png", kLargeImagePixels});
    ImageLookahead lookahead;
    lookahead.Start(&catalog, plan);
    for (size_t i = plan.size(); i-- > 0;) {
        const MadeImage* made = lookahead.Take(plan[i].source, plan[i].file.c_str());
        ASSERT_NE(made, nullptr) << i;
        EXPECT_EQ(BytesOf(*made), Direct(plan[i].source, plan[i].file.c_str())) << i;
    }
}

// The budget of frames made ahead is a hard bound: with room for exactly one frame, a group
// makes its first frame only and leaves the others to the walk; with no room at all, none is
// made ahead. A bitmap is made ahead all the same.
TEST_F(Lookahead, FramesBeyondTheBudgetAreLeftToTheWalk) {
    std::vector<PlannedImage> plan;
    for (int32_t i = 0; i < 4; ++i) plan.push_back({Frame(i, 0, 10, 10), "f.png"});
    plan.push_back({Bitmap(bitmaps[0]), "pic.png"});
    const uint64_t one_frame = Direct(plan[0].source, "f.png").size();
    ASSERT_GT(one_frame, 0u);
    for (const uint64_t budget : {one_frame, uint64_t(0)}) {
        SCOPED_TRACE(budget);
        ImageLookahead lookahead;
        lookahead.Start(&catalog, plan, budget);
        const MadeImage* first = lookahead.Take(plan[0].source, "f.png");
        if (budget == 0) {
            EXPECT_EQ(first, nullptr);
        } else {
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(BytesOf(*first), Direct(plan[0].source, "f.png"));
        }
        for (size_t i = 1; i < 4; ++i)
            EXPECT_EQ(lookahead.Take(plan[i].source, "f.png"), nullptr) << i;
        EXPECT_NE(lookahead.Take(plan[4].source, "pic.png"), nullptr);
    }
}

// A frame outside its atlas cannot be made, ahead or not.
TEST_F(Lookahead, FrameOutsideItsAtlasIsNotPrepared) {
    ImageLookahead lookahead;
    lookahead.Start(&catalog, {{Frame(30, 0, 20, 30), "f.png"}, {Frame(0, 90, 10, 20), "g.png"}});
    for (const ImageSource& s : {Frame(30, 0, 20, 30), Frame(0, 90, 10, 20)}) {
        const MadeImage* made = lookahead.Take(s, "f.png");
        ASSERT_NE(made, nullptr);
        EXPECT_FALSE(made->prepared);
    }
}

// Far more images than are made ahead, every seventh one broken: the warnings come in facet
// order and every other image is written, as a run on one thread writes them.
TEST(LookaheadRun, WarningsComeInTheWalksOrder) {
    TempDir dir;
    CatalogFixture fixture;
    std::string expected_err;
    for (int i = 0; i < 200; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "S%03d", i);
        FixtureRendition& r = fixture.AddRendition(fixture.AddFacet(name), {{kAttrScale, 1}});
        std::snprintf(r.header.name, sizeof r.header.name, "img%03d", i);
        MakeBitmap(&r, 4 + uint32_t(i % 5), 3, kBitmapLzfse);
        if (i % 7 == 3) {
            r.payload.resize(r.payload.size() - 8);  // the compressed stream ends too soon
            expected_err += "Warning: failed to extract image for rendition '" +
                            std::string(r.header.name) + "'\n";
        }
    }
    fixture.WriteTo(dir.Join("a.car"));
    const ToolRun run = RunTool({"-decompile", "a.car", "-out", "out"}, dir.path());
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err, expected_err);
    for (int i = 0; i < 200; ++i) {
        char file[64];
        std::snprintf(file, sizeof file, "out.xcassets/S%03d.imageset/img%03d.png", i, i);
        EXPECT_EQ(File_Exists(dir.Join(file).c_str()), i % 7 != 3) << file;
    }
}

// Hundreds of facets naming the same frame, and one frame each of its own: every file is written,
// with its own pixels.
TEST(LookaheadRun, ManyFacetsNamingTheSameImages) {
    TempDir dir;
    CatalogFixture fixture;
    FixtureRendition& atlas = fixture.AddRendition(0);
    std::strcpy(atlas.header.name, "ZZZZPackedAsset-1-0-0");
    MakeBitmap(&atlas, 200, 100);
    for (int i = 0; i < 240; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d", i);
        const int32_t id = fixture.AddFacet(name);
        for (int k = 0; k < 2; ++k) {
            FixtureRendition& r = fixture.AddRendition(id, {{kAttrScale, uint32_t(k + 1)}});
            std::snprintf(r.header.name, sizeof r.header.name, k == 0 ? "same" : "own");
            r.header.layout = kLayoutInternalReference;
            r.header.scale_factor = 100;
            r.header.width = 10;
            r.header.height = 10;
            r.AddSubblock(kSubblockReference, LinkBody(k == 0 ? 0 : i % 190, 0, 10, 10));
        }
    }
    fixture.WriteTo(dir.Join("a.car"));
    const ToolRun run = RunTool({"-decompile", "a.car", "-out", "out"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    for (int i = 0; i < 240; i += 7) {
        char folder[64];
        std::snprintf(folder, sizeof folder, "out.xcassets/F%03d.imageset/", i);
        for (const char* file : {"same.png", "own.png"}) {
            Buffer pixels;
            int32_t w = 0, h = 0, stride = 0;
            ASSERT_TRUE(Image_ReadFromFile(dir.Join(std::string(folder) + file).c_str(), "BGRA",
                                           &pixels, &w, &h, &stride))
                << folder << file;
            EXPECT_EQ(w, 10);
            EXPECT_EQ(pixels.data[0], std::strcmp(file, "own.png") == 0 ? i % 190 : 0) << folder;
        }
    }
}

}  // namespace
