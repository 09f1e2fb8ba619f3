// Golden folders and Contents.json files for small catalogs of every asset kind, run through
// the built tool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "decompile/decompile.h"
#include "decompile_helpers.h"
#include "image/image.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

const char kInfo[] = "    \"info\": {\n        \"version\": 1,\n        \"author\": \"xcode\"\n    }\n";
// The info block of an image set whose images carry rendering intent flags 0: "original".
const std::string kInfoOriginal = std::string(kInfo, sizeof kInfo - 2) +
                                  ",\n    \"properties\": {\n"
                                  "        \"template-rendering-intent\": \"original\"\n    }\n";

// The opening of an entry of a light or dark variant.
std::string Appearance(const char* value) {
    return std::string("        {\n"
                       "            \"appearances\": [\n"
                       "                {\n"
                       "                    \"appearance\": \"luminosity\",\n"
                       "                    \"value\": \"") +
           value + "\"\n                }\n            ],\n";
}

class DecompileAssets : public DecompileFixture {
protected:
    std::string Out(const std::string& relative) { return ReadFileText(dir.Join("out.xcassets/" + relative)); }
    std::string Pair(const std::string& facet, size_t index = 0) { return BlockPair(car, facet, index); }
};

TEST_F(DecompileAssets, ImageSetListsDistinctRenditionsWithTheirWords) {
    const int32_t id = fixture.AddFacet("Icon");
    FixtureRendition& a = fixture.AddRendition(id, {{kAttrScale, 2}, {kAttrIdiom, 1}});
    std::strcpy(a.header.name, "icon");
    a.header.colorspace = 0;
    MakeBitmap(&a, 3, 2);
    // Insets: right 0, top 3, left 0, bottom -1: only the top is written.
    a.AddSubblock(kSubblockMetrics, U32Bytes({1, 0, 3, 0, uint32_t(-1), 3, 2}));
    for (uint32_t deployment : {1u, 2u}) {  // differ only in what the record does not carry
        FixtureRendition& b = fixture.AddRendition(
            id, {{kAttrScale, 0}, {kAttrDisplayGamut, 1}, {kAttrDeploymentTarget, deployment}});
        std::strcpy(b.header.name, "photo.JPG");
        b.header.colorspace = 1;
        MakeBitmap(&b, 2, 2, kBitmapLzfse);
    }
    const ToolRun run = Decompile();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "\nDecompiling a.car to out.xcassets...\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Out("Icon.imageset/Contents.json"),
              std::string("{\n    \"images\": [\n"
                          "        {\n"
                          "            \"display-gamut\": \"display-P3\",\n"
                          "            \"filename\": \"photo.JPG\",\n"
                          "            \"scale\": \"\"\n"
                          "        },\n        {\n"
                          "            \"color-space\": \"generic\",\n"
                          "            \"filename\": \"icon.png\",\n"
                          "            \"idiom\": \"iphone\",\n"
                          "            \"scale\": \"2x\",\n"
                          "            \"alignment-insets\": {\n"
                          "                \"top\": 3\n"
                          "            }\n"
                          "        }\n    ],\n") +
                  kInfoOriginal + "}");
    EXPECT_EQ(ListTree(dir.Join("out.xcassets")),
              (std::set<std::string>{"Contents.json", "Icon.imageset/",
                                     "Icon.imageset/Contents.json", "Icon.imageset/icon.png",
                                     "Icon.imageset/photo.JPG"}));
    Buffer pixels{};
    int32_t w = 0, h = 0, stride = 0;
    ASSERT_TRUE(Image_ReadFromFile(dir.Join("out.xcassets/Icon.imageset/icon.png").c_str(),
                                   "BGRA", &pixels, &w, &h, &stride));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(pixels.data[stride + 2 * 4 + 0], 2);  // blue = x of pixel (2, 1)
    EXPECT_EQ(pixels.data[stride + 2 * 4 + 1], 1);  // green = y
    Buffer_Free(&pixels);
    const std::string jpeg = Out("Icon.imageset/photo.JPG");
    ASSERT_GE(jpeg.size(), 2u);
    EXPECT_EQ(uint8_t(jpeg[0]), 0xFF);
    EXPECT_EQ(uint8_t(jpeg[1]), 0xD8);
}

TEST_F(DecompileAssets, ImageNamesAndRawImages) {
    const int32_t id = fixture.AddFacet("Names");
    FixtureRendition& a = fixture.AddRendition(id, {{kAttrScale, 1}});
    std::strcpy(a.header.name, "a.png");  // five characters: gets another extension
    MakeBitmap(&a, 1, 1);
    FixtureRendition& b = fixture.AddRendition(id, {{kAttrScale, 2}});
    std::strcpy(b.header.name, "photo.heic");  // raw data: written as is, named by the rule
    b.header.pixel_format = kPixelFormatHEIF;
    b.payload = RawPayload("HEIF bytes");
    const ToolRun run = Decompile();
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Out("Names.imageset/photo.heic.png"), "HEIF bytes");
    EXPECT_NE(Out("Names.imageset/a.png.png").substr(1, 3), "");
    const std::string json = Out("Names.imageset/Contents.json");
    EXPECT_NE(json.find("\"filename\": \"a.png.png\""), std::string::npos);
    // Raw data has no compression method: the value 0, what automatic compression gives, is
    // left out.
    EXPECT_NE(json.find("\"filename\": \"photo.heic.png\""), std::string::npos);
    EXPECT_EQ(json.find("compression-type"), std::string::npos);
}

TEST_F(DecompileAssets, PackedFrameIsCutFromItsAtlasCountingFromTheBottom) {
    FixtureRendition& atlas = fixture.AddRendition(0);
    std::strcpy(atlas.header.name, "ZZZZPackedAsset-1-0-0");
    MakeBitmap(&atlas, 40, 100);
    const int32_t id = fixture.AddFacet("Star");
    FixtureRendition& frame = fixture.AddRendition(id, {{kAttrScale, 1}});
    std::strcpy(frame.header.name, "star");
    frame.header.layout = kLayoutInternalReference;
    frame.header.width = 20;
    frame.header.height = 30;
    frame.AddSubblock(kSubblockReference, LinkBody(10, 0, 20, 30));
    const int32_t lost = fixture.AddFacet("Lost");
    FixtureRendition& missing = fixture.AddRendition(lost, {{kAttrScale, 1}});
    std::strcpy(missing.header.name, "lost");
    missing.header.layout = kLayoutInternalReference;
    missing.AddSubblock(kSubblockReference, LinkBody(30, 0, 20, 30));  // wider than the atlas
    const ToolRun run = Decompile();
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "Warning: couldn't find packed asset in image set 'Lost' for rendition " +
                           Pair("Lost") + "! ignoring.\n");
    Buffer pixels{};
    int32_t w = 0, h = 0, stride = 0;
    ASSERT_TRUE(Image_ReadFromFile(dir.Join("out.xcassets/Star.imageset/star.png").c_str(),
                                   "BGRA", &pixels, &w, &h, &stride));
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 30);
    EXPECT_EQ(pixels.data[0], 10);                            // column 10
    EXPECT_EQ(pixels.data[1], 70);                            // row 70 (100 - 0 - 30)
    EXPECT_EQ(pixels.data[29 * stride + 19 * 4 + 0], 29);    // last pixel: column 29
    EXPECT_EQ(pixels.data[29 * stride + 19 * 4 + 1], 99);    //             row 99
    Buffer_Free(&pixels);
    // The lost frame has no record, so its set lists no image.
    EXPECT_EQ(Out("Lost.imageset/Contents.json"),
              std::string("{\n    \"images\": [\n    ],\n") + kInfo + "}");
}

// Frames of two atlases named in alternation: each atlas is decoded once and kept, and every
// frame still comes from its own atlas at its own place.
TEST_F(DecompileAssets, FramesOfAtlasesTakenInTurnComeFromTheirOwnAtlas) {
    FixtureRendition& one = fixture.AddRendition(0);
    std::strcpy(one.header.name, "ZZZZPackedAsset-1-0-0");
    MakeBitmap(&one, 40, 100);
    FixtureRendition& two = fixture.AddRendition(0);
    std::strcpy(two.header.name, "ZZZZPackedAsset-2-0-0");
    two.header.scale_factor = 200;
    MakeBitmap(&two, 60, 50);
    struct Frame {
        const char* facet;
        uint32_t scale_factor;
        int32_t x, y, width, height;
        uint8_t first_column, first_row;  // of the atlas, at the frame's top left
    };
    const Frame frames[] = {
        {"A", 100, 10, 0, 20, 30, 10, 70}, {"B", 200, 5, 10, 10, 10, 5, 30},
        {"C", 100, 0, 50, 40, 50, 0, 0},   {"D", 200, 50, 40, 10, 10, 50, 0},
        {"E", 100, 39, 99, 1, 1, 39, 0},
    };
    for (const Frame& f : frames) {
        FixtureRendition& r = fixture.AddRendition(fixture.AddFacet(f.facet), {{kAttrScale, 1}});
        std::strcpy(r.header.name, "frame");
        r.header.layout = kLayoutInternalReference;
        r.header.scale_factor = f.scale_factor;
        r.header.width = uint32_t(f.width);
        r.header.height = uint32_t(f.height);
        r.AddSubblock(kSubblockReference, LinkBody(f.x, f.y, f.width, f.height));
    }
    const ToolRun run = Decompile();
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    for (const Frame& f : frames) {
        Buffer pixels;
        int32_t w = 0, h = 0, stride = 0;
        const std::string file = dir.Join(std::string("out.xcassets/") + f.facet + ".imageset/frame.png");
        ASSERT_TRUE(Image_ReadFromFile(file.c_str(), "BGRA", &pixels, &w, &h, &stride)) << f.facet;
        EXPECT_EQ(w, f.width) << f.facet;
        EXPECT_EQ(h, f.height) << f.facet;
        EXPECT_EQ(pixels.data[0], f.first_column) << f.facet;
        EXPECT_EQ(pixels.data[1], f.first_row) << f.facet;
        const size_t last = size_t(h - 1) * size_t(stride) + size_t(w - 1) * 4;
        EXPECT_EQ(pixels.data[last], f.first_column + f.width - 1) << f.facet;
        EXPECT_EQ(pixels.data[last + 1], f.first_row + f.height - 1) << f.facet;
    }
}

// Renditions that share a name each get their own file; the first keeps the name. Light and
// dark variants carry their appearance, so they compile back to distinct renditions.
TEST_F(DecompileAssets, TwinsOfOneNameGetFilesOfTheirOwn) {
    const int32_t id = fixture.AddFacet("Pic");
    struct Twin {
        std::map<uint32_t, uint32_t> attributes;
        uint32_t colorspace, width;
    };
    const Twin twins[] = {
        {{{kAttrScale, 1}}, 1, 1},
        {{{kAttrScale, 1}, {kAttrDisplayGamut, 1}}, 4, 2},
        {{{kAttrScale, 1}, {kAttrAppearance, 1}}, 1, 3},
        // A thinning twin of the dark one: the record is the same, the first file stays.
        {{{kAttrScale, 1}, {kAttrAppearance, 1}, {kAttrDeploymentTarget, 3}}, 1, 4},
    };
    for (const Twin& t : twins) {
        FixtureRendition& r = fixture.AddRendition(id, t.attributes);
        std::strcpy(r.header.name, "pic.png");
        r.header.colorspace = t.colorspace;
        MakeBitmap(&r, t.width, 1);
    }
    const ToolRun run = Decompile();
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ListTree(dir.Join("out.xcassets/Pic.imageset")),
              (std::set<std::string>{"Contents.json", "pic.png", "pic~P3.png", "pic~dark.png"}));
    const struct {
        const char* file;
        int32_t width;
    } files[] = {{"pic.png", 1}, {"pic~P3.png", 2}, {"pic~dark.png", 3}};
    for (const auto& f : files) {
        Buffer pixels{};
        int32_t w = 0, h = 0, stride = 0;
        EXPECT_TRUE(Image_ReadFromFile(dir.Join(std::string("out.xcassets/Pic.imageset/") + f.file).c_str(),
                                       "BGRA", &pixels, &w, &h, &stride));
        EXPECT_EQ(w, f.width) << f.file;
        Buffer_Free(&pixels);
    }
    EXPECT_EQ(Out("Pic.imageset/Contents.json"),
              std::string("{\n    \"images\": [\n"
                          "        {\n"
                          "            \"filename\": \"pic.png\",\n"
                          "            \"scale\": \"1x\"\n"
                          "        },\n"
                          "        {\n"
                          "            \"color-space\": \"extended-srgb\",\n"
                          "            \"display-gamut\": \"display-P3\",\n"
                          "            \"filename\": \"pic~P3.png\",\n"
                          "            \"scale\": \"1x\"\n"
                          "        },\n"
                          "        {\n"
                          "            \"appearances\": [\n"
                          "                {\n"
                          "                    \"appearance\": \"luminosity\",\n"
                          "                    \"value\": \"dark\"\n"
                          "                }\n"
                          "            ],\n"
                          "            \"filename\": \"pic~dark.png\",\n"
                          "            \"scale\": \"1x\"\n"
                          "        }\n"
                          "    ],\n") +
                  kInfoOriginal + "}");
}

// A PDF document rendition of the iPhone idiom named name, holding "%PDF-1.3 " + name.
void AddIphonePdf(CatalogFixture* fixture, int32_t facet, const char* name) {
    FixtureRendition& pdf = fixture->AddRendition(facet, {{kAttrIdiom, 1}});
    std::strcpy(pdf.header.name, name);
    pdf.header.pixel_format = kPixelFormatPDF;
    pdf.header.layout = kLayoutVector;
    pdf.header.flags = kCSIFlagVector;
    pdf.header.colorspace = 1;
    pdf.payload = RawPayload(std::string("%PDF-1.3 ") + name);
}

// A vector document is written as it is stored, under its name with its extension, and listed
// without a scale as Xcode lists it; bitmaps rasterised from it keep their own entries.
TEST_F(DecompileAssets, VectorDocumentsAndTheirRasterisedBitmaps) {
    const int32_t doc = fixture.AddFacet("Doc");
    AddIphonePdf(&fixture, doc, "doc");
    for (uint32_t scale : {1u, 2u}) {
        FixtureRendition& r = fixture.AddRendition(doc, {{kAttrScale, scale}, {kAttrIdiom, 1}});
        std::strcpy(r.header.name, "doc.pdf");
        r.header.colorspace = 1;
        MakeBitmap(&r, scale, scale);
    }
    const int32_t shape = fixture.AddFacet("Shape");
    FixtureRendition& svg = fixture.AddRendition(shape);
    std::strcpy(svg.header.name, "shape.SVG");
    svg.header.pixel_format = kPixelFormatSVG;
    svg.header.layout = kLayoutVector;
    svg.header.flags = kCSIFlagVector | kCSIFlagPreservedVectorRepresentation;
    svg.header.colorspace = 1;
    svg.payload = RawPayload("<svg/>");
    const ToolRun run = Decompile();
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Out("Doc.imageset/doc.pdf"), "%PDF-1.3 doc");
    EXPECT_EQ(Out("Shape.imageset/shape.SVG"), "<svg/>");
    EXPECT_EQ(ListTree(dir.Join("out.xcassets/Doc.imageset")),
              (std::set<std::string>{"Contents.json", "doc.pdf", "doc.pdf.png", "doc.pdf~2x.png"}));
    EXPECT_EQ(Out("Doc.imageset/Contents.json"),
              std::string("{\n    \"images\": [\n"
                          "        {\n"
                          "            \"filename\": \"doc.pdf\",\n"
                          "            \"idiom\": \"iphone\"\n"
                          "        },\n"
                          "        {\n"
                          "            \"filename\": \"doc.pdf.png\",\n"
                          "            \"idiom\": \"iphone\",\n"
                          "            \"scale\": \"1x\"\n"
                          "        },\n"
                          "        {\n"
                          "            \"filename\": \"doc.pdf~2x.png\",\n"
                          "            \"idiom\": \"iphone\",\n"
                          "            \"scale\": \"2x\"\n"
                          "        }\n"
                          "    ],\n") +
                  kInfoOriginal + "}");
    // Only a document flagged so asks for its vector data to be kept.
    EXPECT_EQ(Out("Shape.imageset/Contents.json"),
              std::string("{\n    \"images\": [\n"
                          "        {\n"
                          "            \"filename\": \"shape.SVG\"\n"
                          "        }\n"
                          "    ],\n") +
                  "    \"info\": {\n        \"version\": 1,\n        \"author\": \"xcode\"\n"
                  "    },\n"
                  "    \"properties\": {\n"
                  "        \"preserves-vector-representation\": true,\n"
                  "        \"template-rendering-intent\": \"original\"\n"
                  "    }\n"
                  "}");
}

// Bitmaps drawn from a document of their set (the vector flag, the document's key) are left to
// the document's entry, which is written under their name (the source file's: Xcode 7 named
// the document "drawn" for "drawnTemplate.pdf"); they give the set its rendering intent. One
// that holds insets, which a document's entry does not give its drawings, and the set's own
// bitmap keep entries of their own.
TEST_F(DecompileAssets, DrawingsOfADocumentAreLeftToItsEntry) {
    const int32_t id = fixture.AddFacet("Drawn");
    AddIphonePdf(&fixture, id, "drawn");
    for (uint32_t scale : {1u, 2u, 3u}) {
        FixtureRendition& r = fixture.AddRendition(id, {{kAttrScale, scale}, {kAttrIdiom, 1}});
        std::strcpy(r.header.name, scale == 2 ? "over.png" : "drawnTemplate.pdf");
        r.header.flags = scale == 2 ? kCSIIntentTemplate : kCSIFlagVector | kCSIIntentTemplate;
        r.header.colorspace = 1;
        MakeBitmap(&r, scale, scale);
        if (scale == 3) r.AddSubblock(kSubblockMetrics, U32Bytes({1, 1, 0, 0, 0, 2, 3}));
    }
    const ToolRun run = Decompile();
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ListTree(dir.Join("out.xcassets/Drawn.imageset")),
              (std::set<std::string>{"Contents.json", "drawnTemplate.pdf", "drawnTemplate.pdf.png",
                                     "over.png"}));
    EXPECT_EQ(Out("Drawn.imageset/drawnTemplate.pdf"), "%PDF-1.3 drawn");
    EXPECT_EQ(Out("Drawn.imageset/Contents.json"),
              std::string("{\n    \"images\": [\n"
                          "        {\n"
                          "            \"filename\": \"drawnTemplate.pdf\",\n"
                          "            \"idiom\": \"iphone\"\n"
                          "        },\n"
                          "        {\n"
                          "            \"filename\": \"over.png\",\n"
                          "            \"idiom\": \"iphone\",\n"
                          "            \"scale\": \"2x\"\n"
                          "        },\n"
                          "        {\n"
                          "            \"filename\": \"drawnTemplate.pdf.png\",\n"
                          "            \"idiom\": \"iphone\",\n"
                          "            \"scale\": \"3x\",\n"
                          "            \"alignment-insets\": {\n"
                          "                \"left\": 1\n"
                          "            }\n"
                          "        }\n"
                          "    ],\n") +
                  std::string(kInfo, sizeof kInfo - 2) +
                  ",\n    \"properties\": {\n"
                  "        \"template-rendering-intent\": \"template\"\n    }\n}");
}

TEST_F(DecompileAssets, AppIconSizesScalesAndSubtypes) {
    const int32_t id = fixture.AddFacet("AppIcon", kPartAppIconSet);
    struct Icon {
        const char* name;
        uint32_t pixels, scale_factor, scale, idiom, subtype;
    };
    const Icon icons[] = {
        {"i40", 120, 300, 3, 1, 0},     // 40 points
        {"i83", 167, 200, 2, 2, 0},     // 83 points: 83.5
        {"i100", 100, 100, 1, 0, 1792}, // no row for 100; subtype 1792 is the empty word
        {"i0", 10, 0, 0, 5, 320},       // scale factor 0: no size; scale 0 is the empty word
        {"i40", 120, 300, 3, 1, 0},     // the same again: one record
    };
    for (const Icon& icon : icons) {
        FixtureRendition& r = fixture.AddRendition(
            id, {{kAttrScale, icon.scale}, {kAttrIdiom, icon.idiom}, {kAttrSubtype, icon.subtype}});
        std::strcpy(r.header.name, icon.name);
        MakeBitmap(&r, icon.pixels, 1);
        r.header.scale_factor = icon.scale_factor;
    }
    const ToolRun run = Decompile();
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Out("AppIcon.appiconset/Contents.json"),
              std::string("{\n    \"images\": [\n"
                          "        {\n            \"filename\": \"i0.png\",\n"
                          "            \"idiom\": \"watch\",\n            \"scale\": \"\",\n"
                          "            \"subtype\": \"38mm\"\n        },\n"
                          "        {\n            \"filename\": \"i100.png\",\n"
                          "            \"size\": \"100\",\n"
                          "            \"scale\": \"1x\",\n            \"subtype\": \"\"\n        },\n"
                          "        {\n            \"filename\": \"i83.png\",\n"
                          "            \"idiom\": \"ipad\",\n            \"size\": \"83.5x83.5\",\n"
                          "            \"scale\": \"2x\"\n        },\n"
                          "        {\n            \"filename\": \"i40.png\",\n"
                          "            \"idiom\": \"iphone\",\n            \"size\": \"40x40\",\n"
                          "            \"scale\": \"3x\"\n        }\n"
                          "    ],\n") +
                  kInfo + "}");
}

TEST_F(DecompileAssets, ColorSetComponentsAndColourSpaces) {
    const int32_t id = fixture.AddFacet("Tint", kPartNamedColor);
    auto add = [&](std::map<uint32_t, uint32_t> attributes, uint32_t colorspace,
                   std::vector<uint8_t> payload) {
        FixtureRendition& r = fixture.AddRendition(id, std::move(attributes));
        r.header.layout = kLayoutColor;
        r.header.pixel_format = 0;
        // The colour's space is its payload's; the header's field is 0 in Apple's catalogs.
        r.header.colorspace = 0;
        if (payload.size() >= 12) std::memcpy(&payload[8], &colorspace, 4);
        r.payload = std::move(payload);
    };
    add({}, 1, ColorPayload(4, {1, 0.5, 0, 1}));
    add({{kAttrIdiom, 1}}, 3, ColorPayload(2, {0.25, 1}));
    add({{kAttrIdiom, 2}}, 15, ColorPayload(5, {1, 1, 1, 1, 1}));
    add({{kAttrDisplayGamut, 1}}, 0, ColorPayload(3, {0.1, 0.2, 0.3}));
    add({{kAttrIdiom, 3}}, 0, RawPayload("not a colour"));
    // The same colour in the dark and light appearances: three records, not one.
    add({{kAttrAppearance, 1}}, 1, ColorPayload(4, {1, 0.5, 0, 1}));
    add({{kAttrAppearance, 4}}, 1, ColorPayload(4, {1, 0.5, 0, 1}));
    const ToolRun run = Decompile();
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err,
              "Warning: named color set 'Tint' has unknown components count (5) in its rendition " +
                  Pair("Tint", 3) + "! ignoring.\n" +
                  "Warning: named color set 'Tint' has no COLR payload in its rendition " +
                  Pair("Tint", 4) + "! ignoring.\n");
    const std::string c = "            \"color\": {\n";
    const std::string comp = "                \"components\": {\n";
    EXPECT_EQ(Out("Tint.colorset/Contents.json"),
              std::string("{\n    \"colors\": [\n") +
                  "        {\n" + c + comp +
                  "                    \"red\": 1.000,\n                    \"green\": 0.500,\n"
                  "                    \"blue\": 0.000,\n                    \"alpha\": 1.000\n"
                  "                }\n            }\n        },\n"
                  "        {\n            \"display-gamut\": \"display-P3\",\n" + c +
                  "                \"color-space\": \"generic\",\n" + comp +
                  // 0.2 is exactly 51 / 255: the one text that reads back to it is the byte.
                  "                    \"red\": 0.100,\n                    \"green\": \"0x33\",\n"
                  "                    \"blue\": 0.300\n"
                  "                }\n            }\n        },\n"
                  "        {\n            \"idiom\": \"iphone\",\n" + c +
                  "                \"color-space\": \"display-p3\",\n" + comp +
                  "                    \"white\": 0.250,\n                    \"alpha\": 1.000\n"
                  "                }\n            }\n        },\n"
                  "        {\n            \"idiom\": \"ipad\",\n" + c + comp +
                  "                }\n            }\n        },\n" +
                  Appearance("dark") + c + comp +
                  "                    \"red\": 1.000,\n                    \"green\": 0.500,\n"
                  "                    \"blue\": 0.000,\n                    \"alpha\": 1.000\n"
                  "                }\n            }\n        },\n" +
                  Appearance("light") + c + comp +
                  "                    \"red\": 1.000,\n                    \"green\": 0.500,\n"
                  "                    \"blue\": 0.000,\n                    \"alpha\": 1.000\n"
                  "                }\n            }\n        }\n"
                  "    ],\n" + kInfo + "}");
}

TEST_F(DecompileAssets, DataSetFilesAndTypeIdentifiers) {
    const int32_t id = fixture.AddFacet("Notes");
    auto add = [&](const char* name, const char* uti, const std::string& bytes,
                   uint32_t colorspace) -> FixtureRendition& {
        FixtureRendition& r = fixture.AddRendition(id, {{kAttrIdiom, uint32_t(fixture.renditions.size())}});
        std::strcpy(r.header.name, name);
        r.header.pixel_format = kPixelFormatDATA;
        r.header.layout = kLayoutData;
        r.header.colorspace = colorspace;
        if (uti != nullptr) r.AddSubblock(kSubblockUTI, UtiBody(uti));
        r.payload = RawPayload(bytes);
        return r;
    };
    add("CoreStructuredImage", "com.adobe.pdf", "%PDF-1.4", 15);
    add("readme", nullptr, "plain", 1);
    add("notes.txt", "public \"plain\" text", std::string("a\0b", 3), 1);
    add("empty", nullptr, "", 1).payload = U32Bytes({0x434F4C52});  // not raw data
    const ToolRun run = Decompile();
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "Warning: data set 'Notes' has no RAWD payload in its rendition " +
                           Pair("Notes", 3) + "! ignoring.\n");
    EXPECT_EQ(Out("Notes.dataset/Notes.pdf"), "%PDF-1.4");
    EXPECT_EQ(Out("Notes.dataset/readme.bin"), "plain");
    EXPECT_EQ(Out("Notes.dataset/notes.txt"), std::string("a\0b", 3));
    EXPECT_EQ(Out("Notes.dataset/Contents.json"),
              std::string("{\n    \"data\": [\n"
                          "        {\n            \"filename\": \"Notes.pdf\",\n"
                          "            \"universal-type-identifier\": \"com.adobe.pdf\"\n"
                          "        },\n"
                          "        {\n            \"filename\": \"readme.bin\",\n"
                          "            \"idiom\": \"iphone\"\n        },\n"
                          "        {\n            \"filename\": \"notes.txt\",\n"
                          "            \"idiom\": \"ipad\",\n"
                          "            \"universal-type-identifier\": \"public \\\"plain\\\" text\"\n"
                          "        }\n    ],\n") +
                  kInfo + "}");
}

// An AR group naming a reference image, an object, a name without a facet and an asset of
// another kind.
TEST_F(DecompileAssets, ARGroupWritesItsMembersInsideItsFolder) {
    const int32_t group = fixture.AddFacet("Posters", kPartARResourceGroup);
    FixtureRendition& list = fixture.AddRendition(group);
    list.header.pixel_format = 0;
    list.header.layout = kLayoutNameList;
    list.AddSubblock(kSubblockNameList, NameListBody({"Poster", "Bottle", "Ghost", "Scale", "Poster"}));

    const int32_t poster = fixture.AddFacet("Poster");
    for (float width : {0.2f, 0.3f}) {
        FixtureRendition& r = fixture.AddRendition(poster, {{kAttrScale, width < 0.25f ? 1u : 2u}});
        std::strcpy(r.header.name, width < 0.25f ? "poster" : "poster2.jpg");
        MakeBitmap(&r, 2, 2);
        std::vector<uint8_t> properties = U32Bytes({1});
        const std::vector<uint8_t> sizes = FloatWords({width, 0.1f});
        properties.insert(properties.end(), sizes.begin(), sizes.end());
        r.AddSubblock(kSubblockProperties, properties);
    }

    const int32_t bottle = fixture.AddFacet("Bottle", kPartARObject);
    FixtureRendition& object = fixture.AddRendition(bottle);
    std::strcpy(object.header.name, "scan");
    object.header.pixel_format = kPixelFormatDATA;
    object.header.layout = kLayoutRecognitionObject;
    object.payload = RawPayload(std::string("\x01\x00\x00\x00MAP", 7));
    const float d = 0.5f;  // a rotation by d about z, translated by (1, 2, 3)
    std::vector<uint8_t> matrix = U32Bytes({0});
    const std::vector<uint8_t> m = FloatWords({std::cos(d), std::sin(d), 0, 0, -std::sin(d),
                                               std::cos(d), 0, 0, 0, 0, 1, 0, 1, 2, 3, 1});
    matrix.insert(matrix.end(), m.begin(), m.end());
    object.AddSubblock(kSubblockTransformation, matrix);

    const int32_t scale = fixture.AddFacet("Scale", kPartScalingInfo);
    fixture.AddRendition(scale).header.layout = 0;

    const ToolRun run = Decompile();
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err,
              "WARNING: unsupported facet type \"arreferenceobject\" (rendition layout "
              "RecognitionObject)\n"
              "Warning: AR reference image 'Poster' has mismatching widths (0.200000|0.300000) "
              "among its renditions!\n"
              "Warning: name 'Ghost' has no associated facet (bogus CAR file?) ignoring.\n"
              "Warning: couldn't decompile asset 'Scale' in AR resource group 'Posters' "
              "(unknown/unsupported AR asset type)! ignoring.\n"
              "WARNING: unsupported facet type \"scaling information\" (rendition layout ??? "
              "UNKNOWN)\n")
        << "facets are visited in name order: Bottle, Poster, Posters, Scale";
    EXPECT_EQ(ListTree(dir.Join("out.xcassets")),
              (std::set<std::string>{
                  "Contents.json", "Posters.arresourcegroup/",
                  "Posters.arresourcegroup/Contents.json",
                  "Posters.arresourcegroup/Poster.arreferenceimage/",
                  "Posters.arresourcegroup/Poster.arreferenceimage/Contents.json",
                  "Posters.arresourcegroup/Poster.arreferenceimage/poster.png",
                  "Posters.arresourcegroup/Poster.arreferenceimage/poster2.jpg",
                  "Posters.arresourcegroup/Bottle.arobject/",
                  "Posters.arresourcegroup/Bottle.arobject/Contents.json",
                  "Posters.arresourcegroup/Bottle.arobject/scan.cv3dmap"}));
    EXPECT_EQ(Out("Posters.arresourcegroup/Contents.json"),
              std::string("{\n    \"resources\": [\n"
                          "        {\n            \"filename\": \"Poster.arreferenceimage\"\n        },\n"
                          "        {\n            \"filename\": \"Bottle.arobject\"\n        }\n"
                          "    ],\n") +
                  kInfo + "}");
    EXPECT_EQ(Out("Posters.arresourcegroup/Poster.arreferenceimage/Contents.json"),
              std::string("{\n    \"images\": [\n"
                          "        {\n            \"filename\": \"poster.png\"\n        },\n"
                          "        {\n            \"filename\": \"poster2.jpg\"\n        }\n"
                          "    ],\n") +
                  std::string(kInfo, sizeof kInfo - 2) +
                  ",\n    \"properties\": {\n        \"width\": 0.300000,\n"
                  "        \"unit\": \"centimeters\"\n    }\n}");
    EXPECT_EQ(Out("Posters.arresourcegroup/Bottle.arobject/scan.cv3dmap"), "MAP");
    char rotation[200];
    std::snprintf(rotation, sizeof rotation,
                  "        \"rotation\": [ 0.000000, 0.000000, -1.000000, %f ],\n", -double(d));
    EXPECT_EQ(Out("Posters.arresourcegroup/Bottle.arobject/Contents.json"),
              std::string("{\n") + std::string(kInfo, sizeof kInfo - 2) +
                  ",\n    \"properties\": {\n"
                  "        \"content\": \"scan.cv3dmap\",\n"
                  "        \"version\": 1.000000,\n" + rotation +
                  "        \"translation\": [ 1.000000, 2.000000, 3.000000 ]\n    }\n}");
}

TEST_F(DecompileAssets, ARObjectAndImageWithoutOptionalSubblocks) {
    const int32_t group = fixture.AddFacet("Group", kPartARResourceGroup);
    fixture.AddRendition(group)
        .AddSubblock(kSubblockNameList, NameListBody({"Plain", "Obj", "Broken"}));
    FixtureRendition& image = fixture.AddRendition(fixture.AddFacet("Plain"));
    std::strcpy(image.header.name, "plain.png.png");
    MakeBitmap(&image, 1, 1);
    FixtureRendition& object = fixture.AddRendition(fixture.AddFacet("Obj", kPartARObject));
    std::strcpy(object.header.name, "model.CV3DMAP");
    object.payload = RawPayload(std::string("\x02\x00\x00\x00", 4));
    FixtureRendition& broken = fixture.AddRendition(fixture.AddFacet("Broken", kPartARObject));
    broken.header.pixel_format = kPixelFormatDATA;
    broken.payload = ColorPayload(2, {0, 0});  // not raw data
    const ToolRun run = Decompile();
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "WARNING: unsupported facet type \"arreferenceobject\" (rendition "
                       "layout OnePartScale)\n"
                       "Warning: AR object 'Broken' has no known payload type in its rendition " +
                           Pair("Broken") +
                           "! ignoring.\n"
                           "Warning: couldn't decompile AR object 'Broken' in AR resource group "
                           "'Group'! ignoring.\n"
                           "WARNING: unsupported facet type \"arreferenceobject\" (rendition "
                           "layout OnePartScale)\n");
    EXPECT_NE(Out("Group.arresourcegroup/Plain.arreferenceimage/Contents.json")
                  .find("\"properties\": {\n        \"width\": -1.000000\n    }\n}"),
              std::string::npos);
    EXPECT_EQ(Out("Group.arresourcegroup/Obj.arobject/model.CV3DMAP"), "");
    const std::string obj = Out("Group.arresourcegroup/Obj.arobject/Contents.json");
    EXPECT_NE(obj.find("\"version\": 2.000000,\n"
                       "        \"rotation\": [ 0.000000, 0.000000, 0.000000, 0.000000 ],\n"
                       "        \"translation\": [ 0.000000, 0.000000, 0.000000 ]\n"),
              std::string::npos);
    // The group lists the object that failed: its folder exists but says nothing usable.
    EXPECT_NE(ReadFileText(dir.Join("out.xcassets/Group.arresourcegroup/Contents.json"))
                  .find("Broken.arobject"),
              std::string::npos);
    // A member that fails is the group's warning only: the group was written, no notice.
    EXPECT_EQ(run.out, "\nDecompiling a.car to out.xcassets...\n");
}

}  // namespace
