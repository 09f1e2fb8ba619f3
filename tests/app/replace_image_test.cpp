// -replace_img end to end: which renditions the built binary replaces (whole images, atlas
// slots, packed frames, -asset), its messages byte for byte, and that a failed run leaves the
// input as it was and writes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/car_store.h"
#include "catalog/replace_image_fixture.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

std::vector<uint8_t> BlockOf(const std::string& path, const std::string& facet) {
    CARStore c;
    EXPECT_TRUE(CARStore_Open(&c, path.c_str()));
    const int64_t b = ReplaceFixture_Block(c, facet);
    if (b < 0) return {};
    const BOMBlock& block = c.store.blocks[b];
    return {block.data, block.data + block.length};
}

// Whether the picture lies at (x, top) of the rendition in the catalog at path.
bool Holds(const std::string& path, const std::string& facet, int32_t w, int32_t h, uint32_t x,
           uint32_t top) {
    CARStore c;
    DecodedImage image;
    if (!CARStore_Open(&c, path.c_str()) ||
        !ReplaceFixture_Decode(c, ReplaceFixture_Block(c, facet), &image))
        return false;
    const std::vector<uint8_t> expected = ReplaceFixture_Expected(w, h);
    for (int32_t y = 0; y < h; ++y)
        if (std::memcmp(image.At(x, top + uint32_t(y)), expected.data() + 4ull * w * y, 4ull * w))
            return false;
    return true;
}

uint32_t Crc32(const char* data, size_t size) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint8_t(data[i]);
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

const std::vector<ImagePlan> kIcons = {
    {.facet = "Icon", .width = 57, .height = 57},
    {.facet = "Atlas", .width = 92, .height = 60},
    {.facet = "Big", .width = 100, .height = 100},
    {.facet = "Other", .width = 57, .height = 57},
};

TEST(ReplaceImageMode, ReplacesEveryRenditionOfThePictureSizeAndTheAtlasSlot) {
    TempDir dir;
    const std::string car = dir.Join("a.car"), out = dir.Join("b.car"), pic = dir.Join("p.png");
    ReplaceFixture_Write(car, kIcons);
    ReplaceFixture_Picture(pic, 57, 57);
    const ToolRun run = RunTool({"-replace_img", pic, car, "-out", out});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "\nReplacing new image in " + out + "...\n");
    EXPECT_EQ(run.err,
              "nimbrel: warning: CTSI header discrepancy at offset 36 (layout or rendition "
              "type): theirs = 0x0000000c, ours = 0x000003ec\n");
    EXPECT_TRUE(Holds(out, "Icon", 57, 57, 0, 0));
    EXPECT_TRUE(Holds(out, "Other", 57, 57, 0, 0));
    EXPECT_TRUE(Holds(out, "Atlas", 57, 57, 2, 1));
    EXPECT_EQ(BlockOf(out, "Big"), BlockOf(car, "Big"));
}

TEST(ReplaceImageMode, PicturesOfNoMatchingSizeChangeNothingButTheCatalogIsWritten) {
    for (auto [w, h] : {std::pair{30, 30}, std::pair{57, 58}}) {
        TempDir dir;
        const std::string car = dir.Join("a.car"), out = dir.Join("b.car"), pic = dir.Join("p.png");
        ReplaceFixture_Write(car, kIcons);
        ReplaceFixture_Picture(pic, w, h);
        const ToolRun run = RunTool({"-replace_img", pic, car, "-out", out});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        for (const char* facet : {"Icon", "Atlas", "Big", "Other"})
            EXPECT_EQ(BlockOf(out, facet), BlockOf(car, facet)) << facet << " " << w << "x" << h;
    }
}

TEST(ReplaceImageMode, WithoutOutTheInputIsReplaced) {
    TempDir dir;
    const std::string car = dir.Join("a.car"), pic = dir.Join("p.png");
    ReplaceFixture_Write(car, kIcons);
    ReplaceFixture_Picture(pic, 100, 100);
    const ToolRun run = RunTool({"-replace_img", pic, car});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "\nReplacing new image in " + car + "...\n");
    EXPECT_TRUE(Holds(car, "Big", 100, 100, 0, 0));
}

TEST(ReplaceImageMode, AssetOptionLimitsTheReplacementToOneFacet) {
    TempDir dir;
    const std::string car = dir.Join("a.car"), out = dir.Join("b.car"), pic = dir.Join("p.png");
    ReplaceFixture_Write(car, kIcons);
    ReplaceFixture_Picture(pic, 57, 57);
    const ToolRun run = RunTool({"-replace_img", pic, car, "-asset", "Other", "-out", out});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(Holds(out, "Other", 57, 57, 0, 0));
    EXPECT_EQ(BlockOf(out, "Icon"), BlockOf(car, "Icon"));
    EXPECT_EQ(BlockOf(out, "Atlas"), BlockOf(car, "Atlas"));

    const ToolRun missing = RunTool({"-replace_img", pic, car, "-asset", "Nope", "-out", out + "2"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "nimbrel: no asset named Nope in " + car + "\n");
    EXPECT_FALSE(std::filesystem::exists(out + "2"));
}

TEST(ReplaceImageMode, PackedFrameIsReplacedInsideItsAtlas) {
    TempDir dir;
    const std::string car = dir.Join("a.car"), out = dir.Join("b.car"), pic = dir.Join("p.png");
    ReplaceFixture_Write(car, {{.facet = "", .width = 40, .height = 30},
                               {.facet = "Small", .width = 10, .height = 8, .reference = true,
                                .x = 3, .y = 5},
                               {.facet = "Else", .width = 10, .height = 8, .reference = true,
                                .x = 20, .y = 5}});
    ReplaceFixture_Picture(pic, 10, 8);
    const ToolRun run = RunTool({"-replace_img", pic, car, "-asset", "Small", "-out", out});
    EXPECT_EQ(run.status, 0) << run.err;
    // The frame's top row is the atlas height - y - h = 17.
    EXPECT_TRUE(Holds(out, "", 10, 8, 3, 17));
    EXPECT_FALSE(Holds(out, "", 10, 8, 20, 17));
    EXPECT_EQ(BlockOf(out, "Small"), BlockOf(car, "Small"));
}

TEST(ReplaceImageMode, FailedRunsLeaveTheInputAndWriteNothing) {
    TempDir dir;
    const std::string car = dir.Join("a.car"), pic = dir.Join("p.png");
    ReplaceFixture_Write(car, kIcons);
    ReplaceFixture_Picture(pic, 57, 57);
    const std::string good = ReadFileText(pic);
    // A PNG header claiming 1,000,000 x 1,000,000 pixels (its checksum right), then nothing.
    std::string huge = good.substr(0, 33);
    for (int i : {16, 20}) {
        huge[i] = 0, huge[i + 1] = 0x0F, huge[i + 2] = 0x42, huge[i + 3] = 0x40;
    }
    const uint32_t crc = Crc32(huge.data() + 12, 17);
    for (int i = 0; i < 4; ++i) huge[29 + i] = char(crc >> (24 - 8 * i));
    WriteFileText(dir.Join("huge.png"), huge);
    WriteFileText(dir.Join("cut.png"), good.substr(0, good.size() / 2));
    WriteFileText(dir.Join("text.png"), "not an image at all\n");
    WriteFileText(dir.Join("text.car"), "not a catalog\n");
    std::filesystem::create_directory(dir.Join("folder.car"));
    const std::string before = ReadFileText(car);
    struct Case {
        std::vector<std::string> args;
        std::string err;  // the run's last message
    } cases[] = {
        {{"-replace_img", dir.Join("missing.png"), car},
         "nimbrel: unable to read image file " + dir.Join("missing.png") + "\n"},
        {{"-replace_img", dir.Join("huge.png"), car},
         "nimbrel: internal image library error reading " + dir.Join("huge.png") + "\n"},
        {{"-replace_img", dir.Join("cut.png"), car},
         "nimbrel: internal image library error reading " + dir.Join("cut.png") + "\n"},
        {{"-replace_img", dir.Join("text.png"), car},
         "nimbrel: internal image library error reading " + dir.Join("text.png") + "\n"},
        {{"-replace_img", pic, dir.Join("text.car")},
         "nimbrel: failed to parse " + dir.Join("text.car") + " as an assets catalog file\n"},
        {{"-replace_img", pic, car, "-out", dir.Join("folder.car")},
         "nimbrel: unable to write " + dir.Join("folder.car") + " (errno = "},
        {{"-replace_img", pic, car, "-out", dir.Join("text.png") + "/x.car"},
         "nimbrel: unable to write " + dir.Join("text.png") + "/x.car (errno = "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(run.err.back(), '\n');
        EXPECT_FALSE(MentionsSanitizer(run.err)) << run.err;
        EXPECT_EQ(ReadFileText(car), before);
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.Join("folder.car")));
    EXPECT_TRUE(std::filesystem::is_empty(dir.Join("folder.car")));
    EXPECT_EQ(std::vector<std::string>(), [&] {
        std::vector<std::string> strays;  // temporary files left behind
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename().string().find(".tmp") != std::string::npos)
                strays.push_back(e.path().string());
        return strays;
    }());
}

}  // namespace
