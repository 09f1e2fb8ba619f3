// -info end to end: facet kinds, rendition lines, packed frames and the packed list, compared
// byte for byte with what the built tool prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "catalog/rendition_key.h"
#include "inspect_fixture.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

std::string Format(const char* format, auto... args) {
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

std::string Rend(int number, const BuiltCatalog& c, size_t i, const std::string& rest) {
    return Format("  Rend #%d @blk %d-%d: ", number, int(c.Key(i)), int(c.Value(i))) + rest;
}

const char kTip[] = "\ntip: use -list for more detailed info (and prepare some aspirin)\n";

TEST(Info, ListsEveryKindOfFacetAndThePackedRenditions) {
    CatalogFixture f;
    // Facet ids follow the tree (name) order, so facet numbers are id - 1.
    const int app_icon = f.AddFacet("AppIcon", kPartAppIconSet);
    const int blue = f.AddFacet("Blue", kPartNamedColor);
    const int broken = f.AddFacet("Broken");
    const int data = f.AddFacet("Data");
    const int group = f.AddFacet("Group", kPartARResourceGroup);
    const int icon = f.AddFacet("Icon");
    f.AddFacet("Lonely");
    const int lost = f.AddFacet("Lost");
    const int marker = f.AddFacet("Marker");
    const int odd = f.AddFacet("Odd", 999);
    const int vector = f.AddFacet("Vector");

    auto colour = [](FixtureRendition& r, const char* name) {
        SetName(&r, name);
        r.header.layout = kLayoutColor;
        r.header.pixel_format = 0;
    };
    colour(f.AddRendition(app_icon, {{kAttrIdiom, 1}}), "AppIconColor");   // 0
    colour(f.AddRendition(blue), "BlueColor");                              // 1
    FixtureRendition& no_sub = f.AddRendition(broken, {{kAttrIdiom, 1}});    // 2
    SetName(&no_sub, "broken.png");
    no_sub.header.layout = kLayoutInternalReference;
    no_sub.header.width = no_sub.header.height = 10;
    no_sub.header.scale_factor = 200;
    MakeRawData(&f.AddRendition(data), "data.json", "{}");                  // 3
    FixtureRendition& g = f.AddRendition(group);                             // 4
    SetName(&g, "group");
    g.header.layout = kLayoutRecognitionObject;
    g.header.pixel_format = 0;
    g.AddSubblock(kSubblockNameList, NameListBody({"Mark", "Marker"}));
    MakeImage(&f.AddRendition(icon, {{kAttrScale, 1}, {kAttrIdiom, 1}}), "icon.png", 12, 12,
              GradientPixels(12, 12, 1));                                    // 5
    FixtureRendition& odd_scale = f.AddRendition(icon, {{kAttrScale, 1}, {kAttrIdiom, 2}});  // 6
    MakeImage(&odd_scale, "icon~ipad.png", 18, 18, GradientPixels(18, 18, 2));
    odd_scale.header.scale_factor = 150;
    const std::vector<std::pair<uint16_t, uint16_t>> atlas_pairs = {
        {kAttrElement, kElementPacked}, {kAttrPart, kPartImageSet}, {kAttrScale, 2}, {kAttrIdiom, 1}};
    FixtureRendition& ref = f.AddRendition(icon, {{kAttrScale, 2}, {kAttrIdiom, 1}});  // 7
    SetName(&ref, "icon@2x.png");
    ref.header.layout = kLayoutInternalReference;
    ref.header.width = ref.header.height = 8;
    ref.header.scale_factor = 200;
    ref.AddSubblock(kSubblockReference, ReferenceBody(4, 2, 8, 8, atlas_pairs));
    FixtureRendition& lost_ref = f.AddRendition(lost, {{kAttrScale, 2}, {kAttrIdiom, 1}});  // 8
    SetName(&lost_ref, "lost@2x.png");
    lost_ref.header.layout = kLayoutInternalReference;
    lost_ref.header.width = lost_ref.header.height = 8;
    lost_ref.header.scale_factor = 200;
    lost_ref.AddSubblock(kSubblockReference, ReferenceBody(30, 1, 8, 8, atlas_pairs));
    FixtureRendition& m = f.AddRendition(marker);                            // 9
    SetName(&m, "marker.pdf");
    m.header.pixel_format = kPixelFormatPDF;
    MakeImage(&f.AddRendition(odd), "odd.png", 2, 2, GradientPixels(2, 2, 3));  // 10
    FixtureRendition& v = f.AddRendition(vector);                            // 11
    SetName(&v, "vector.pdf");
    v.header.pixel_format = kPixelFormatPDF;
    // Atlases: facet id 0, element "packed". The second has another idiom and is not used.
    FixtureRendition& atlas = f.AddRendition(0, {{kAttrElement, kElementPacked},
                                                 {kAttrPart, kPartImageSet},
                                                 {kAttrScale, 2},
                                                 {kAttrIdiom, 1}});          // 12
    MakeImage(&atlas, "ZZZZPackedAsset-1.0.0-gamut0", 32, 32, GradientPixels(32, 32, 4));
    atlas.header.scale_factor = 200;
    FixtureRendition& other = f.AddRendition(0, {{kAttrElement, kElementPacked},
                                                 {kAttrPart, kPartImageSet},
                                                 {kAttrScale, 1},
                                                 {kAttrIdiom, 2}});          // 13
    MakeImage(&other, "ZZZZPackedAsset-2.0.0-gamut0", 24, 16, GradientPixels(24, 16, 5));

    TempDir dir;
    const BuiltCatalog c = WriteCatalog(f, dir.Join("a.car"));
    const ToolRun run = RunTool({"-info", "a.car"}, dir.path());
    const std::string packed = Format("%d-%d", int(c.Key(12)), int(c.Value(12)));
    const std::string expected =
        "\nContents of a.car: 11 facets and 14 renditions\n"
        "appiconset: name \"AppIcon\", format \\x00\\x00\\x00\\x00, part 220\n" +
        Rend(0, c, 0, "Color, idiom 1, 1x1@1x \"AppIconColor\"\n") +
        "colorset: name \"Blue\", format \\x00\\x00\\x00\\x00, part 217\n" +
        Rend(0, c, 1, "Color, idiom 0, 1x1@1x \"BlueColor\"\n") +
        "imageset: name \"Broken\", format ARGB, part 181\n" +
        Rend(0, c, 2, "frame (no reference subblock), idiom 1, 10x10@2x \"broken.png\"\n") +
        "dataset: name \"Data\", format DATA, part 181\n" +
        Rend(0, c, 3, "Data, idiom 0, 1x1@1x \"data.json\"\n") +
        "arresourcegroup: name \"Group\", format \\x00\\x00\\x00\\x00, part 206\n" +
        Rend(0, c, 4, "RecognitionObject, idiom 0, 1x1@1x \"group\"\n") +
        "imageset: name \"Icon\", format ARGB, part 181\n" +
        Rend(0, c, 5, "OnePartScale, idiom 1, 12x12@1x \"icon.png\"\n") +
        Rend(1, c, 6, "OnePartScale, idiom 2, 18x18@1x \"icon~ipad.png\"\n") +
        Rend(2, c, 7, "frame +4x,-2y in packed rendition " + packed +
                          ", idiom 1, 8x8@2x \"icon@2x.png\"\n") +
        "imageset: name \"Lost\", format ARGB, part 181\n" +
        Rend(0, c, 8, "frame +30x,-1y in packed rendition (not found), idiom 1, 8x8@2x "
                      "\"lost@2x.png\"\n") +
        "arreferenceimage: name \"Marker\", format PDF , part 181\n" +
        Rend(0, c, 9, "OnePartScale, idiom 0, 1x1@1x \"marker.pdf\"\n") +
        "unknown/unsupported: name \"Odd\", format ARGB, part 999\n" +
        Rend(0, c, 10, "OnePartScale, idiom 0, 2x2@1x \"odd.png\"\n") +
        "imageset: name \"Vector\", format PDF , part 181\n" +
        Rend(0, c, 11, "OnePartScale, idiom 0, 1x1@1x \"vector.pdf\"\n") +
        "Packed renditions:\n" +
        Format("  Packed rend @blk %d-%d: 24x16@1x, idiom 2\n", int(c.Key(13)), int(c.Value(13))) +
        Format("  Packed rend @blk %s: 32x32@2x, idiom 1\n", packed.c_str()) + kTip;
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "vontu: warning: facet #6 (Lonely) has no rendition! Skipping.\n");
    EXPECT_EQ(run.status, 0);
}

TEST(Info, CatalogWithoutFacetsStillListsItsPackedRenditions) {
    CatalogFixture f;
    MakeImage(&f.AddRendition(0, {{kAttrIdiom, 1}, {kAttrScale, 3}}), "ZZZZPackedAsset-1.0.0", 6,
              4, GradientPixels(6, 4, 9));
    f.renditions.back().header.scale_factor = 300;
    MakeImage(&f.AddRendition(0, {{kAttrIdiom, 2}}), "loose.png", 2, 2, GradientPixels(2, 2, 1));
    TempDir dir;
    const BuiltCatalog c = WriteCatalog(f, dir.Join("empty.car"));
    const ToolRun run = RunTool({"-info", "empty.car"}, dir.path());
    EXPECT_EQ(run.out, "\nContents of empty.car: 0 facets and 2 renditions\nPacked renditions:\n" +
                           Format("  Packed rend @blk %d-%d: 6x4@3x, idiom 1\n", int(c.Key(0)),
                                  int(c.Value(0))) +
                           kTip);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

TEST(Info, KeyFormatWithoutIdiomPrintsMinusOne) {
    CatalogFixture f;
    f.key_format = {kAttrScale, kAttrFacetID, kAttrElement, kAttrPart};
    const int id = f.AddFacet("Icon");
    MakeImage(&f.AddRendition(id, {{kAttrScale, 1}}), "icon.png", 3, 5, GradientPixels(3, 5, 7));
    TempDir dir;
    const BuiltCatalog c = WriteCatalog(f, dir.Join("a.car"));
    const ToolRun run = RunTool({"-info", "a.car"}, dir.path());
    EXPECT_EQ(run.out, "\nContents of a.car: 1 facets and 1 renditions\n"
                       "imageset: name \"Icon\", format ARGB, part 181\n" +
                           Rend(0, c, 0, "OnePartScale, idiom -1, 3x5@1x \"icon.png\"\n") +
                           "Packed renditions:\n" + kTip);
    EXPECT_EQ(run.status, 0);
}

TEST(Info, UnparsableCatalogIsFatal) {
    TempDir dir;
    WriteFileText(dir.Join("bad.car"), std::string(64, 'x'));
    CatalogFixture f;
    f.mutate = [](BOMStore* s, const FixtureLayout& l) { Fixture_DropLabel(s, l.facets); };
    f.WriteTo(dir.Join("nokeys.car"));  // reading needs FACETKEYS
    for (const char* mode : {"-info", "-extract"}) {
        SCOPED_TRACE(mode);
        const char* prefix = std::string(mode) == "-info" ? "vontu" : "nimbrel";
        ToolRun run = RunTool({mode, "nokeys.car"}, dir.path());
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string(prefix) +
                               ": failed to parse nokeys.car as an assets catalog file\n");
        EXPECT_EQ(run.status, 1);
        run = RunTool({mode, "bad.car"}, dir.path());
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "BOMStore_ReadFromFile(): bad.car is not a BOMStore file\n" +
                               std::string(prefix) +
                               ": failed to parse bad.car as an assets catalog file\n");
        EXPECT_EQ(run.status, 1);
    }
}

}  // namespace
