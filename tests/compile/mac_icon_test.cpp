// macOS icon families as the built tool compiles them: the atlas layout, the slots an app icon
// set's mac entries fill on a macOS target, .iconset folders, and bad input naming the set.
#include <map>
#include <set>

#include "catalog/csi.h"
#include "catalog/packed.h"
#include "codec/payload.h"
#include "compile/compile_helpers.h"
#include "compile/mac_icon_family.h"
#include "image/icns.h"
#include "platform/file.h"

namespace {

// Layouts read from Apple's catalogs: a Mac family's 1x and 2x atlases and an iPhone 2x one.
TEST(MacIconPack, LaysOutAsApple) {
    struct Case {
        std::vector<int32_t> sides;
        int32_t width, height;
        std::vector<std::pair<int32_t, int32_t>> places;
    };
    const Case cases[] = {
        {{128, 32, 16}, 166, 132, {{2, 2}, {132, 2}, {132, 36}}},
        {{64, 32}, 102, 68, {{2, 2}, {68, 2}}},
        {{128, 128}, 262, 132, {{2, 2}, {132, 2}}},
        {{120, 80, 58, 40}, 206, 184, {{2, 2}, {124, 2}, {2, 124}, {62, 124}}},
        {{1}, 6, 6, {{2, 2}}},  // an odd side takes a cell of the next even size
    };
    for (const Case& k : cases) {
        int32_t w = 0, h = 0;
        const std::vector<PackPlace> places = MacIcon_Pack(k.sides, &w, &h);
        EXPECT_EQ(w, k.width);
        EXPECT_EQ(h, k.height);
        ASSERT_EQ(places.size(), k.places.size());
        for (size_t i = 0; i < places.size(); ++i) {
            EXPECT_EQ(places[i].x, k.places[i].first) << i;
            EXPECT_EQ(places[i].bottom, k.places[i].second) << i;
        }
    }
}

struct Built {
    ToolRun run;
    CARStore catalog;
    const Facet* facet = nullptr;
    PackedIndex packed;
};

void Build(const TempDir& dir, const std::string& facet, Built* b) {
    b->run = RunTool({"-compile", "Src.xcassets", "-out", "out", "-target_platform", "macosx"},
                     dir.path());
    ASSERT_TRUE(CARStore_Open(&b->catalog, dir.Join("out.car").c_str()));
    b->facet = FindFacet(b->catalog, facet);
    PackedIndex_Build(&b->catalog, &b->packed);
}

// (scale, icon index, pixel width) of each icon of the facet.
std::set<std::tuple<uint32_t, uint32_t, uint32_t>> Icons(const Built& b) {
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> out;
    for (const Rendition& r : b.facet->renditions) {
        const SeenRendition s = See(b.catalog, r);
        if (s.attributes[kAttrPart] == kPartAppIconSet)
            out.insert({s.attributes[kAttrScale], s.attributes[kAttrDimension2], s.header.width});
    }
    return out;
}

// The table of sizes: point size and icon index per entry.
std::set<std::pair<uint32_t, uint32_t>> SizeTable(const Built& b) {
    std::set<std::pair<uint32_t, uint32_t>> out;
    for (const Rendition& r : b.facet->renditions) {
        const uint8_t* payload = nullptr;
        uint64_t size = 0;
        if (See(b.catalog, r).header.layout != kLayoutMultisizeImage ||
            !CSI_GetPayload(RecordData(b.catalog, r), RecordSize(b.catalog, r), &payload, &size))
            continue;
        for (uint64_t at = 12; at + 12 <= size; at += 12)
            out.insert({Bytes_LoadU32LE(payload + at), Bytes_LoadU32LE(payload + at + 8)});
    }
    return out;
}

// Only the slots the set fills are made; an empty slot, a file outside the folder and a missing
// file are named with the set; the packed icon keeps its pixels.
TEST(CompileMacIcon, AppIconSetFillsItsSlots) {
    TempDir dir;
    const std::string set = "Src.xcassets/AppIcon.appiconset/";
    WritePng(dir.Join(set + "a16.png"), 16, 16, 255, 3);
    WritePng(dir.Join(set + "a256.png"), 256, 256, 128, 5);
    WritePng(dir.Join("Src.xcassets/outside.png"), 16, 16);
    WriteText(dir.Join(set + "Contents.json"),
              ImagesJson({"\"idiom\":\"mac\",\"size\":\"16x16\",\"scale\":\"1x\",\"filename\":\"a16.png\"",
                          "\"idiom\":\"mac\",\"size\":\"16x16\",\"scale\":\"2x\"",
                          "\"idiom\":\"mac\",\"size\":\"32x32\",\"scale\":\"1x\",\"filename\":\"../outside.png\"",
                          "\"idiom\":\"mac\",\"size\":\"32x32\",\"scale\":\"2x\",\"filename\":\"gone.png\"",
                          "\"idiom\":\"mac\",\"size\":\"128x128\",\"scale\":\"2x\",\"filename\":\"a256.png\"",
                          "\"idiom\":\"iphone\",\"size\":\"60x60\",\"scale\":\"3x\",\"filename\":\"a256.png\""}));
    Built b;
    Build(dir, "AppIcon", &b);
    EXPECT_EQ(b.run.status, 0);
    EXPECT_EQ(b.run.err,
              "Notice: app icon set 'AppIcon' leaves the slot mac 16x16@2x empty (item #1): no "
              "image for it.\n"
              "Warning: app icon set 'AppIcon' names the file '../outside.png' outside its folder "
              "or too long (item #2)! ignoring.\n"
              "Warning: unable to read image file gone.png for app icon set 'AppIcon' (errno = "
              "2)! ignoring.\n"
              "Notice: item #5 in app icon set 'AppIcon' is for the idiom 'iphone', which macosx "
              "catalogs leave out: skipping it.\n");
    ASSERT_NE(b.facet, nullptr);
    const std::set<std::tuple<uint32_t, uint32_t, uint32_t>> icons = {{1, 0, 16}, {2, 2, 256}};
    EXPECT_EQ(Icons(b), icons);
    const std::set<std::pair<uint32_t, uint32_t>> table = {{16, 0}, {128, 2}};
    EXPECT_EQ(SizeTable(b), table);
    for (const Rendition& r : b.facet->renditions) {
        const SeenRendition s = See(b.catalog, r);
        if (s.header.width != 16) continue;
        EXPECT_EQ(s.header.layout, kLayoutInternalReference);
        int32_t w = 0, h = 0;
        const std::vector<uint8_t> pixels = BgraPixels(b.catalog, b.packed, r, &w, &h);
        ASSERT_EQ(pixels.size(), 16u * 16u * 4u);
        Buffer file;
        int32_t fw = 0, fh = 0, stride = 0;
        ASSERT_TRUE(Image_ReadFromFile(dir.Join(set + "a16.png").c_str(), "BGRA", &file, &fw, &fh, &stride));
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), file.data));
    }
}

// An .iconset folder: its files name their slots; names that are no slot, odd sizes and a
// 1 x 1 icon draw warnings naming the set or compile, and indexes count from 1.
TEST(CompileMacIcon, IconsetFolder) {
    TempDir dir;
    const std::string set = "Src.xcassets/Mine.iconset/";
    WritePng(dir.Join(set + "icon_16x16.png"), 16, 16);
    WritePng(dir.Join(set + "icon_16x16@2x.png"), 32, 32);
    WritePng(dir.Join(set + "icon_512x512@2x.png"), 1024, 1024);
    WritePng(dir.Join(set + "icon_32x30.png"), 32, 30);
    WritePng(dir.Join(set + "icon_1x1.png"), 1, 1);
    WritePng(dir.Join(set + "icon_99999x99999@2x.png"), 2, 2);
    WriteText(dir.Join(set + "icon_64x64@3x.png"), "not read");
    WriteText(dir.Join(set + "notes.txt"), "hello");
    WriteText(dir.Join(set + "icon_128x128.png"), "not an image");
    Built b;
    Build(dir, "Mine", &b);
    EXPECT_EQ(b.run.status, 0);
    EXPECT_NE(b.run.err.find("Warning: icon set 'Mine' holds 'icon_32x30.png' of 32x30 points at "
                             "1x, which is no square icon of 1 to 4096 pixels! ignoring.\n"),
              std::string::npos)
        << b.run.err;
    for (const char* named : {"'icon_99999x99999@2x.png', which is no icon_",
                              "'icon_64x64@3x.png', which is no icon_", "'notes.txt', which is no icon_",
                              "image file icon_128x128.png for icon set 'Mine'"})
        EXPECT_NE(b.run.err.find(named), std::string::npos) << named << "\n" << b.run.err;
    EXPECT_FALSE(MentionsSanitizer(b.run.err));
    ASSERT_NE(b.facet, nullptr);
    EXPECT_EQ(b.facet->part, int32_t(kPartAppIconSet));
    const std::set<std::tuple<uint32_t, uint32_t, uint32_t>> icons = {
        {1, 6, 1}, {1, 1, 16}, {2, 1, 32}, {2, 5, 1024}};
    EXPECT_EQ(Icons(b), icons);
    const std::set<std::pair<uint32_t, uint32_t>> table = {{1, 6}, {16, 1}, {512, 5}};
    EXPECT_EQ(SizeTable(b), table);
}

// Icons of one size are stored with their own pixels, whether an earlier icon of the family had
// the same pixels (an .iconset's 128-point @2x icon and its 256-point one) or other ones.
TEST(CompileMacIcon, IconsOfOneSizeKeepTheirOwnPixels) {
    TempDir dir;
    const std::string set = "Src.xcassets/Mine.iconset/";
    WritePng(dir.Join(set + "icon_128x128@2x.png"), 256, 256, 255, 1);
    WritePng(dir.Join(set + "icon_256x256.png"), 256, 256, 255, 1);
    WritePng(dir.Join(set + "icon_256x256@2x.png"), 512, 512, 200, 2);
    WritePng(dir.Join(set + "icon_512x512.png"), 512, 512, 200, 3);
    Built b;
    Build(dir, "Mine", &b);
    EXPECT_EQ(b.run.status, 0) << b.run.err;
    ASSERT_NE(b.facet, nullptr);
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> pixels;  // by scale and index
    for (const Rendition& r : b.facet->renditions) {
        const SeenRendition seen = See(b.catalog, r);
        if (seen.header.layout == kLayoutOnePartScale)
            pixels[{seen.attributes[kAttrScale], seen.attributes[kAttrDimension2]}] = seen.pixels;
    }
    ASSERT_EQ(pixels.size(), 4u);
    const auto& at_128_2x = pixels[{2, 3}];
    const auto& at_256 = pixels[{1, 4}];
    const auto& at_256_2x = pixels[{2, 4}];
    const auto& at_512 = pixels[{1, 5}];
    ASSERT_FALSE(at_256.empty());
    EXPECT_TRUE(at_128_2x == at_256);
    ASSERT_EQ(at_256_2x.size(), at_512.size());
    EXPECT_FALSE(at_256_2x == at_512);
    // Each is what its file gives when it is the family's only icon of its size.
    TempDir alone;
    WritePng(alone.Join(set + "icon_512x512.png"), 512, 512, 200, 3);
    Built only;
    Build(alone, "Mine", &only);
    ASSERT_NE(only.facet, nullptr);
    bool found = false;
    for (const Rendition& r : only.facet->renditions) {
        const SeenRendition seen = See(only.catalog, r);
        if (seen.header.layout != kLayoutOnePartScale) continue;
        found = true;
        EXPECT_TRUE(seen.pixels == at_512);
    }
    EXPECT_TRUE(found);
}

// -app_icon: NAME.icns beside the catalog for a macOS target, from an app icon set or an
// .iconset; a name no set has, another target and a name that is no file name.
TEST(CompileMacIcon, AppIconOptionWritesTheIcnsFile) {
    TempDir dir;
    WritePng(dir.Join("Src.xcassets/Mine.iconset/icon_16x16.png"), 16, 16);
    WritePng(dir.Join("Src.xcassets/Mine.iconset/icon_512x512@2x.png"), 1024, 1024);
    WritePng(dir.Join("Src.xcassets/Set.appiconset/b.png"), 64, 64);
    WriteText(dir.Join("Src.xcassets/Set.appiconset/Contents.json"),
              ImagesJson({"\"idiom\":\"mac\",\"size\":\"32x32\",\"scale\":\"2x\",\"filename\":\"b.png\"",
                          "\"idiom\":\"mac\",\"size\":\"128x128\",\"scale\":\"1x\",\"filename\":\"b.png\""}));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        const char* icns;  // the file written, or null for none
        std::vector<std::string> types;
    };
    const Case cases[] = {
        {{"-target_platform", "macosx", "-app_icon", "Mine"}, 0, "", "out/Mine.icns", {"icp4", "ic10"}},
        {{"-target_platform", "macosx", "-app_icon", "Set"}, 0, "", "out/Set.icns", {"ic12", "ic07"}},
        {{"-target_platform", "macosx", "-app_icon", "None"}, 1,
         "nimbrel: no app icon set or .iconset named 'None': None.icns not written\n", nullptr, {}},
        {{"-app_icon", "Set"}, 0,
         "Notice: item #0 in app icon set 'Set' is for the idiom 'mac', which ios catalogs leave "
         "out: skipping it.\n"
         "Notice: item #1 in app icon set 'Set' is for the idiom 'mac', which ios catalogs leave "
         "out: skipping it.\n"
         "Warning: app icon set 'Set' has no icon to make the app icon from! ignoring.\n"
         "Notice: -app_icon writes an .icns file for macosx targets only.\n", nullptr, {}},
        {{"-target_platform", "macosx", "-app_icon", "../Set"}, 1,
         "nimbrel: -app_icon: '../Set' is not an asset name\n", nullptr, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args.back());
        std::filesystem::remove_all(dir.Join("out"));
        std::vector<std::string> args = {"-compile", "Src.xcassets", "-out", "out/c"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        const ToolRun run = RunTool(args, dir.path());
        EXPECT_EQ(run.status, k.status);
        EXPECT_EQ(run.err, k.err);
        size_t files = 0;
        if (std::filesystem::exists(dir.Join("out")))
            for (const auto& e : std::filesystem::directory_iterator(dir.Join("out")))
                files += e.path().extension() == ".icns";
        EXPECT_EQ(files, k.icns != nullptr ? 1u : 0u);
        if (k.icns == nullptr) continue;
        Buffer bytes;
        ASSERT_TRUE(Buffer_ReadFromFile(&bytes, dir.Join(k.icns).c_str()));
        std::vector<IcnsEntry> entries;
        ASSERT_TRUE(Icns_Read(bytes.data, bytes.length, &entries));
        std::vector<std::string> types;
        for (const IcnsEntry& e : entries) types.push_back(e.type);
        std::vector<std::string> expected = {"TOC "};
        expected.insert(expected.end(), k.types.begin(), k.types.end());
        EXPECT_EQ(types, expected);
    }
}

}  // namespace
