// -compile and -compile-add as the built tool runs them: the walk, image sets, their messages and
// the catalogs they write.
#include <algorithm>
#include <map>

#include "catalog/car_writer.h"
#include "compile/compile.h"
#include "compile/compile_helpers.h"
#include "compile/vector_render.h"
#include "image/transform.h"
#include "support/catalog_fixture.h"
#include "support/rendition_record.h"

namespace {

// Src.xcassets/a.imageset with one 2 x 2 image.
void OneImageSet(const TempDir& dir) {
    WritePng(Src(dir, "a.imageset/p.png"), 2, 2);
    WriteText(Src(dir, "a.imageset/Contents.json"),
              ImagesJson({"\"scale\":\"1x\",\"filename\":\"p.png\""}));
}

TEST(CompileImageSet, EntryBecomesRendition) {
    TempDir dir;
    WritePng(Src(dir, "icon.imageset/a.png"), 20, 20);
    WriteText(Src(dir, "icon.imageset/Contents.json"),
              ImagesJson({"\"idiom\" : \"iphone\", \"scale\" : \"2x\", \"filename\" : \"a.png\""}));
    Compiled c;
    CompileTree(dir, &c);
    EXPECT_EQ(c.run.status, 0);
    EXPECT_EQ(c.run.err, "");
    EXPECT_EQ(c.run.out, "");
    ASSERT_TRUE(c.opened);
    ASSERT_EQ(c.catalog.facets.size(), 1u);
    const Facet& f = c.catalog.facets[0];
    EXPECT_EQ(f.name, "icon");
    EXPECT_EQ(f.part, int32_t(kPartImageSet));
    EXPECT_EQ(f.element, int32_t(kElementDefault));
    ASSERT_EQ(f.renditions.size(), 1u);
    const SeenRendition r = See(c.catalog, f.renditions[0]);
    EXPECT_EQ(r.name, "a.png");
    EXPECT_EQ(r.attributes[kAttrIdiom], 1u);
    EXPECT_EQ(r.attributes[kAttrScale], 2u);
    EXPECT_EQ(r.attributes[kAttrPart], kPartImageSet);
    EXPECT_EQ(r.header.scale_factor, 200u);
    EXPECT_EQ(r.header.width, 20u);
    EXPECT_EQ(r.header.height, 20u);
    EXPECT_EQ(r.header.layout, kLayoutOnePartScale);
    EXPECT_EQ(r.header.colorspace, 1u);
    EXPECT_EQ(r.header.pixel_format, kPixelFormatARGB);
    EXPECT_EQ(r.bitmap_flags, 3u);
    EXPECT_EQ(r.chunk_count, 4u);
    EXPECT_EQ(r.bytes_per_line, 96u);
}

// Condition words through the value tables, defaults for words no row has.
TEST(CompileImageSet, ConditionWords) {
    TempDir dir;
    WritePng(Src(dir, "c.imageset/a.png"), 4, 4);
    WriteText(Src(dir, "c.imageset/Contents.json"),
              ImagesJson({
                  "\"filename\":\"a.png\",\"scale\":\"1x\",\"color-space\":\"display-p3\","
                  "\"memory\":\"4GB\",\"language-direction\":\"left-to-right\","
                  "\"display-gamut\":\"display-P3\",\"width-class\":\"compact\","
                  "\"graphics-feature-set\":\"metal2v2\",\"idiom\":\"Universal\"",
                  "\"filename\":\"a.png\",\"scale\":\"2x\",\"color-space\":\"generic\",\"memory\":\"3GB\","
                  "\"idiom\":5,\"height-class\":\"compact\"",
                  "\"filename\":\"a.png\",\"scale\":\"3x\",\"color-space\":\"pdf\",\"idiom\":\"ipad\","
                  "\"alignment-insets\":{\"top\":1,\"left\":2,\"right\":3,\"bottom\":4}",
                  "\"filename\":\"a.png\",\"scale\":\"3x\",\"color-space\":\"nope\",\"idiom\":\"car\"",
              }));
    Compiled c;
    CompileTree(dir, &c);
    ASSERT_TRUE(c.opened);
    ASSERT_EQ(c.catalog.facets.size(), 1u);
    const auto& rs = c.catalog.facets[0].renditions;
    ASSERT_EQ(rs.size(), 4u);
    std::vector<SeenRendition> seen;
    for (const Rendition& r : rs) seen.push_back(See(c.catalog, r));
    std::sort(seen.begin(), seen.end(), [](const SeenRendition& a, const SeenRendition& b) {
        return a.attributes[kAttrIdiom] < b.attributes[kAttrIdiom] ||
               (a.attributes[kAttrIdiom] == b.attributes[kAttrIdiom] &&
                a.attributes[kAttrScale] < b.attributes[kAttrScale]);
    });
    // idiom 0 (1x, 2x), ipad 2, car 4
    EXPECT_EQ(seen[0].header.colorspace, 3u);
    EXPECT_EQ(seen[0].attributes[kAttrMemoryClass], 3u);
    EXPECT_EQ(seen[0].attributes[kAttrDirection], 5u);
    EXPECT_EQ(seen[0].attributes[kAttrDisplayGamut], 1u);
    EXPECT_EQ(seen[0].attributes[kAttrWidthClass], 1u);
    EXPECT_EQ(seen[0].attributes[kAttrGraphicsClass], 2u);
    EXPECT_EQ(seen[1].header.colorspace, 0u);
    EXPECT_EQ(seen[1].attributes[kAttrMemoryClass], 4u);
    EXPECT_EQ(seen[1].attributes[kAttrHeightClass], 1u);
    EXPECT_EQ(seen[1].name, "a.png");  // reused
    EXPECT_EQ(seen[2].attributes[kAttrIdiom], 2u);
    EXPECT_EQ(seen[2].header.colorspace, 15u);
    CSISubblock metrics;
    const Rendition& ipad = *std::find_if(rs.begin(), rs.end(), [&](const Rendition& r) {
        return RenditionKey_GetAttribute(&c.catalog, r.key_block, kAttrIdiom) == 2;
    });
    ASSERT_TRUE(CSI_FindSubblock(RecordData(c.catalog, ipad), RecordSize(c.catalog, ipad),
                                 kSubblockMetrics, &metrics));
    ByteCursor body = CSISubblock_Body(metrics);
    EXPECT_EQ(Cursor_ReadU32LE(&body), 1u);
    // left, top, right, bottom; the insets leave no content of the 4 x 4 image
    EXPECT_EQ(Cursor_ReadU32LE(&body), 2u);
    EXPECT_EQ(Cursor_ReadU32LE(&body), 1u);
    EXPECT_EQ(Cursor_ReadU32LE(&body), 3u);
    EXPECT_EQ(Cursor_ReadU32LE(&body), 4u);
    EXPECT_EQ(Cursor_ReadU32LE(&body), 0u);
    EXPECT_EQ(Cursor_ReadU32LE(&body), 0u);
    EXPECT_EQ(seen[3].header.colorspace, 1u);
}

// The messages of one source tree, byte for byte and in the walk's order.
TEST(CompileImageSet, WarningsAndNotices) {
    TempDir dir;
    WritePng(Src(dir, "a_ok.imageset/a.png"), 2, 2);
    WriteText(Src(dir, "a_ok.imageset/Contents.json"),
              ImagesJson({"\"scale\":\"3x\"", "\"scale\":\"1x\",\"filename\":\"a.png\"",
                          "\"scale\":\"2x\"",
                          "\"scale\":\"2x\",\"filename\":\"a.png\","
                          "\"alignment-insets\":{\"top\":0,\"left\":0,\"right\":0,\"bottom\":0,"
                          "\"resizing\":{}}"}));
    std::filesystem::create_directories(Src(dir, "b_nocontents.imageset"));
    WriteText(Src(dir, "c_bogus.imageset/Contents.json"), "{\"images\": [");
    WriteText(Src(dir, "d_noimages.imageset/Contents.json"), "{\"info\": {}}");
    WriteText(Src(dir, "e_items.imageset/Contents.json"),
              ImagesJson({"\"scale\":\"1x\",\"idiom\":{},\"filename\":\"missing.png\"",
                          "\"scale\":\"1x\"", "\"idiom\":\"iphone\"", "\"scale\":\"1x\""}));
    WritePng(Src(dir, "f_names.imageset/a.png"), 2, 2);
    WritePng(dir.Join("secret.png"), 2, 2);
    WriteText(Src(dir, "f_names.imageset/Contents.json"),
              ImagesJson({"\"scale\":\"1x\",\"filename\":\"../../secret.png\"",
                          "\"scale\":\"1x\",\"filename\":\"/etc/passwd.png\"",
                          "\"scale\":\"1x\",\"filename\":\"" + std::string(128, 'n') + ".png\"",
                          "\"scale\":\"1x\",\"filename\":\"a.png\",\"appearances\":"
                          "[{\"appearance\":\"contrast\",\"value\":\"low\"}]",
                          "\"scale\":\"2x\",\"filename\":\"a.png\",\"alignment-insets\":{\"top\":1}"}));
    WriteText(Src(dir, "g_unsupported.imageset/x.gif"), "GIF89a");
    WriteText(Src(dir, "g_unsupported.imageset/Contents.json"),
              ImagesJson({"\"scale\":\"1x\",\"filename\":\"x.gif\""}));
    Compiled c;
    CompileTree(dir, &c, {"-v"});
    EXPECT_EQ(c.run.status, 0);
    const std::string n128(128, 'n');
    EXPECT_EQ(c.run.err,
              "Notice: image set 'a_ok' leaves the slot universal/3x empty (item #0): no image for it.\n"
              "Notice: image set 'a_ok' leaves the slot universal/2x empty (item #2): no image for it.\n"
              "Notice: image set 'a_ok' defines image resizing options for 'a.png', which are currently unsupported by nimbrel and will be ignored.\n"
              "Warning: image set 'b_nocontents' has no Contents.json file! ignoring.\n"
              "Warning: image set 'c_bogus' has bogus syntax in Contents.json file! ignoring.\n"
              "Warning: image set 'd_noimages' has unexpected syntax in Contents.json file (no images array)! ignoring.\n"
              "Warning: image set 'e_items' has unexpected syntax in Contents.json file (item #0's 'idiom' key is '(null)')! defaulting to 'universal'.\n"
              "Warning: unable to read image file missing.png for image set 'e_items'! ignoring.\n"
              "Notice: image set 'e_items' leaves the slot universal/1x empty (item #1): no image for it.\n"
              "Warning: image set 'e_items' has unexpected syntax in Contents.json file (item #2 has no 'scale' key)! ignoring.\n"
              "Warning: image set 'f_names' names the file '../../secret.png' outside its folder (item #0)! ignoring.\n"
              "Warning: image set 'f_names' names the file '/etc/passwd.png' outside its folder (item #1)! ignoring.\n"
              "Warning: image set 'f_names' has a file name longer than 127 bytes (item #2)! ignoring.\n"
              "Notice: item #3 in image set 'f_names' is for the appearance 'contrast: low', which nimbrel does not compile: skipping it.\n"
              "Warning: image set 'f_names' has unexpected syntax in Contents.json file (item #4 has no 'left' key)! ignoring.\n"
              "Warning: unsupported image format in x.gif for image set 'g_unsupported' (currently supported: " + Image_ReadableFormats() + " only)! ignoring.\n"
              "Notice: image set 'g_unsupported' has nothing to store: no asset is made.\n");
    EXPECT_EQ(c.run.out,
              "Info: compiling directory 'Src.xcassets'.\n"
              "Info: compiling image set 'a_ok'.\n"
              "Info: compiling image set 'b_nocontents'.\n"
              "Info: compiling image set 'c_bogus'.\n"
              "Info: compiling image set 'd_noimages'.\n"
              "Info: compiling image set 'e_items'.\n"
              "Info: compiling image set 'f_names'.\n"
              "Info: compiling image set 'g_unsupported'.\n");
    ASSERT_TRUE(c.opened);
    // Only sets that stored something are assets: abandoned sets keep what came before, and
    // e_items, f_names and g_unsupported stored nothing.
    std::vector<std::string> names;
    for (const Facet& f : c.catalog.facets) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a_ok"}));
    const Facet* ok = FindFacet(c.catalog, "a_ok");
    // Empty slots make no rendition: only the two entries with a file are stored.
    ASSERT_EQ(ok->renditions.size(), 2u);
    std::vector<uint32_t> scales;
    for (const Rendition& r : ok->renditions) {
        const SeenRendition s = See(c.catalog, r);
        EXPECT_EQ(s.name, "a.png");
        EXPECT_EQ(s.header.width, 2u);
        scales.push_back(s.attributes[kAttrScale]);
    }
    std::sort(scales.begin(), scales.end());
    EXPECT_EQ(scales, (std::vector<uint32_t>{1, 2}));
}

// Catalogs hold colour premultiplied by alpha; the opaque flag follows alpha.
TEST(CompileImageSet, TranslucentPixelsArePremultiplied) {
    TempDir dir;
    WritePng(Src(dir, "t.imageset/t.png"), 9, 5, 100);
    WriteText(Src(dir, "t.imageset/Contents.json"),
              ImagesJson({"\"scale\":\"1x\",\"filename\":\"t.png\""}));
    Compiled c;
    CompileTree(dir, &c);
    ASSERT_TRUE(c.opened);
    const SeenRendition r = See(c.catalog, c.catalog.facets.at(0).renditions.at(0));
    EXPECT_EQ(r.bitmap_flags, 1u);
    Buffer source;
    int32_t w = 0, h = 0, stride = 0;
    ASSERT_TRUE(Image_ReadFromFile(Src(dir, "t.imageset/t.png").c_str(), "BGRA", &source, &w, &h,
                                   &stride));
    ASSERT_EQ(r.bytes_per_line, uint32_t(stride));
    ASSERT_EQ(r.pixels.size(), size_t(stride) * 5);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int k = 0; k < 4; ++k) {
                const size_t at = size_t(y) * size_t(stride) + size_t(x) * 4 + size_t(k);
                const uint8_t a = source.data[size_t(y) * size_t(stride) + size_t(x) * 4 + 3];
                const uint8_t want = k == 3 ? a : Pixel_Premultiply(source.data[at], a);
                ASSERT_EQ(r.pixels[at], want) << x << "," << y << " channel " << k;
            }
}

// An uncompressed 8-bit RGBA TIFF with straight (unassociated) alpha, written byte by byte.
std::string TiffBytes(int32_t w, int32_t h, const std::vector<uint8_t>& rgba) {
    std::string t("II*\0\x08\0\0\0", 8);
    auto u16 = [&t](uint32_t v) { t += char(v & 0xFF); t += char(v >> 8 & 0xFF); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    const uint32_t entries = 11, ifd_end = 8 + 2 + entries * 12 + 4;
    const uint32_t bits_at = ifd_end, pixels_at = ifd_end + 8;
    auto entry = [&](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
        u16(tag); u16(type); u32(count); u32(value);
    };
    u16(entries);
    entry(256, 4, 1, uint32_t(w));
    entry(257, 4, 1, uint32_t(h));
    entry(258, 3, 4, bits_at);                  // 8 bits per sample, four samples
    entry(259, 3, 1, 1);                        // no compression
    entry(262, 3, 1, 2);                        // RGB
    entry(273, 4, 1, pixels_at);                // one strip
    entry(277, 3, 1, 4);                        // samples per pixel
    entry(278, 4, 1, uint32_t(h));              // rows per strip
    entry(279, 4, 1, uint32_t(rgba.size()));    // strip bytes
    entry(284, 3, 1, 1);                        // interleaved
    entry(338, 3, 1, 2);                        // unassociated alpha
    u32(0);
    for (int i = 0; i < 4; ++i) u16(8);
    t.append(reinterpret_cast<const char*>(rgba.data()), rgba.size());
    return t;
}

// A TIFF entry is stored like a PNG one: premultiplied, round(c x a / 255) of its straight
// values. (HEIC takes the same path; its decoding is tested with the image codecs.)
TEST(CompileImageSet, TiffInputIsPremultiplied) {
    if (Image_ReadableFormats().find("TIFF") == std::string::npos)
        GTEST_SKIP() << "this build reads no TIFF";
    TempDir dir;
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 3 * 2; ++i)
        rgba.insert(rgba.end(), {uint8_t(40 * i + 7), uint8_t(255 - 30 * i), 200, uint8_t(i == 0 ? 255 : 37 * i)});
    WriteText(Src(dir, "t.imageset/t.tiff"), TiffBytes(3, 2, rgba));
    WriteText(Src(dir, "t.imageset/Contents.json"),
              ImagesJson({"\"scale\":\"1x\",\"filename\":\"t.tiff\""}));
    Compiled c;
    CompileTree(dir, &c);
    EXPECT_EQ(c.run.err, "");
    ASSERT_TRUE(c.opened);
    const SeenRendition r = See(c.catalog, c.catalog.facets.at(0).renditions.at(0));
    EXPECT_EQ(r.header.width, 3u);
    EXPECT_EQ(r.header.height, 2u);
    ASSERT_GE(r.pixels.size(), size_t(r.bytes_per_line) + 12);
    for (int i = 0; i < 6; ++i) {
        const uint8_t* p = &r.pixels[size_t(i / 3) * r.bytes_per_line + size_t(i % 3) * 4];
        const uint8_t* want = &rgba[size_t(i) * 4];
        EXPECT_EQ(p[0], Pixel_Premultiply(want[2], want[3])) << i;
        EXPECT_EQ(p[1], Pixel_Premultiply(want[1], want[3])) << i;
        EXPECT_EQ(p[2], Pixel_Premultiply(want[0], want[3])) << i;
        EXPECT_EQ(p[3], want[3]) << i;
    }
}

// Images of fewer than four rows are cut into one chunk per row and decode back.
TEST(CompileImageSet, ImagesOfFewRows) {
    for (int32_t rows : {1, 2, 3, 4}) {
        SCOPED_TRACE(rows);
        TempDir dir;
        WritePng(Src(dir, "s.imageset/s.png"), 1 + rows, rows);
        WriteText(Src(dir, "s.imageset/Contents.json"),
                  ImagesJson({"\"scale\":\"1x\",\"filename\":\"s.png\""}));
        Compiled c;
        CompileTree(dir, &c);
        EXPECT_EQ(c.run.err, "");
        ASSERT_TRUE(c.opened);
        ASSERT_EQ(c.catalog.facets.at(0).renditions.size(), 1u);
        const SeenRendition r = See(c.catalog, c.catalog.facets[0].renditions[0]);
        EXPECT_EQ(r.chunk_count, uint32_t(std::min(rows, 4)));
        EXPECT_EQ(r.pixels.size(), size_t(r.bytes_per_line) * size_t(rows));
    }
}

// PDF and SVG entries (no "scale") become vector renditions holding the document.
TEST(CompileImageSet, VectorDocuments) {
    if (!VectorRender_Available(VectorFormat::kPDF) || !VectorRender_Available(VectorFormat::kSVG))
        GTEST_SKIP() << "this build draws no documents (its notice is tested with the renderers' stand-ins)";
    TempDir dir;
    const std::string pdf = "%PDF-1.4\n% a small document\n%%EOF\n";
    const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'/>";
    WriteText(Src(dir, "v.imageset/v.pdf"), pdf);
    WriteText(Src(dir, "v.imageset/w.SVG"), svg);
    WriteText(Src(dir, "v.imageset/Contents.json"),
              ImagesJson({"\"idiom\":\"universal\",\"filename\":\"v.pdf\"",
                          "\"idiom\":\"iphone\",\"filename\":\"w.SVG\"",
                          "\"idiom\":\"ipad\",\"filename\":\"gone.pdf\""}));
    Compiled c;
    CompileTree(dir, &c);
    // Neither document draws (one has no page, the other no size): each is kept as it is.
    EXPECT_EQ(c.run.err,
              "Warning: unable to draw 'v.pdf' of image set 'v' (it does not parse as PDF): the "
              "document is stored without bitmaps.\n"
              "Warning: unable to draw 'w.SVG' of image set 'v' (it gives no size (neither width "
              "and height nor a viewBox)): the document is stored without bitmaps.\n"
              "Warning: unable to read image file gone.pdf for image set 'v'! ignoring.\n");
    ASSERT_TRUE(c.opened);
    const auto& rs = c.catalog.facets.at(0).renditions;
    ASSERT_EQ(rs.size(), 2u);
    for (const Rendition& r : rs) {
        const SeenRendition s = See(c.catalog, r);
        const bool is_pdf = s.name == "v.pdf";
        EXPECT_EQ(s.header.pixel_format, is_pdf ? kPixelFormatPDF : 0x53564720u);
        EXPECT_EQ(s.header.layout, kLayoutVector);
        EXPECT_EQ(s.header.flags & kCSIFlagVector, kCSIFlagVector);
        EXPECT_EQ(s.header.width, 0u);
        EXPECT_EQ(s.attributes[kAttrScale], 0u);
        EXPECT_EQ(s.attributes[kAttrIdiom], is_pdf ? 0u : 1u);
        Buffer data;
        ASSERT_TRUE(CSI_ExtractRawData(&c.catalog, r.value_block, &data));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data.data), data.length), is_pdf ? pdf : svg);
    }
}

struct AppearanceCase {
    const char* platform;
    const char* dark_name;
    const char* light_name;
    uint32_t light_value;
};

// Light and dark variants are distinct renditions with attribute 7 set and the appearance names
// in APPEARANCEKEYS.
TEST(CompileImageSet, Appearances) {
    for (const AppearanceCase& ac :
         {AppearanceCase{"ios", "UIAppearanceDark", "UIAppearanceLight", 4},
          AppearanceCase{"macosx", "NSAppearanceNameDarkAqua", "NSAppearanceNameAqua", 8}}) {
        SCOPED_TRACE(ac.platform);
        TempDir dir;
        WritePng(Src(dir, "m.imageset/any.png"), 3, 3, 255, 1);
        WritePng(Src(dir, "m.imageset/dark.png"), 3, 3, 255, 2);
        WritePng(Src(dir, "m.imageset/light.png"), 3, 3, 255, 3);
        WriteText(Src(dir, "m.imageset/Contents.json"),
                  ImagesJson({"\"scale\":\"1x\",\"filename\":\"any.png\"",
                              "\"scale\":\"1x\",\"filename\":\"dark.png\",\"appearances\":"
                              "[{\"appearance\":\"luminosity\",\"value\":\"dark\"}]",
                              "\"scale\":\"1x\",\"filename\":\"light.png\",\"appearances\":"
                              "[{\"appearance\":\"luminosity\",\"value\":\"light\"}]"}));
        Compiled c;
        CompileTree(dir, &c, {"-target_platform", ac.platform});
        EXPECT_EQ(c.run.err, "");
        ASSERT_TRUE(c.opened);
        std::map<std::string, uint32_t> by_name;
        for (const Rendition& r : c.catalog.facets.at(0).renditions) {
            const SeenRendition s = See(c.catalog, r);
            by_name[s.name] = s.attributes[kAttrAppearance];
        }
        EXPECT_EQ(by_name, (std::map<std::string, uint32_t>{
                               {"any.png", 0}, {"dark.png", 1}, {"light.png", ac.light_value}}));
        std::map<std::string, uint16_t> keys;
        for (uint64_t i = 0; i < BOMTree_EntryCount(&c.catalog.appearance_tree); ++i) {
            uint32_t v = 0, k = 0;
            ASSERT_TRUE(BOMTree_GetEntry(&c.catalog.appearance_tree, i, &v, &k));
            const BOMBlock* kb = BOMStore_GetBlock(&c.catalog.store, k);
            const BOMBlock* vb = BOMStore_GetBlock(&c.catalog.store, v);
            keys[std::string(reinterpret_cast<char*>(kb->data), kb->length)] =
                Bytes_LoadU16LE(vb->data);
        }
        EXPECT_EQ(keys.at(ac.dark_name), 1);
        EXPECT_EQ(keys.at(ac.light_name), ac.light_value);
    }
}

// The walk: byte order of names, groups, namespaces, asset kinds it does not compile. A kind is
// known by the last extension of the folder's name, and the asset is named by what precedes it.
TEST(CompileWalk, OrderGroupsNamespacesAndKinds) {
    TempDir dir;
    const std::string one = ImagesJson({"\"scale\":\"1x\",\"filename\":\"p.png\""});
    for (const char* set : {"b.imageset", "a.imageset", "B.imageset", "Icons/z.imageset",
                            "square.and.arrow.up.imageset",
                            "Spaced/y.imageset", "Spaced/Inner/x.imageset"}) {
        WritePng(Src(dir, std::string(set) + "/p.png"), 2, 2);
        WriteText(Src(dir, std::string(set) + "/Contents.json"), one);
    }
    WriteText(Src(dir, "Spaced/Contents.json"),
              "{\"properties\":{\"provides-namespace\":true},\"info\":{}}");
    WriteText(Src(dir, "Spaced/Inner/Contents.json"),
              "{\"properties\":{\"provides-namespace\":true}}");
    WriteText(Src(dir, "Icons/Contents.json"), "{\"properties\":{\"provides-namespace\":false}}");
    for (const char* other : {"Icons.old", "logo.imageset.old", "L.launchimage", "r.arreferenceimage",
                              "i.appiconset", "c.colorset", "d.dataset", "g.arresourcegroup"})
        std::filesystem::create_directories(Src(dir, other));
    WriteText(Src(dir, "stray.imageset"), "a file, not a folder");
    WriteText(Src(dir, "Contents.json"), "{\"properties\":{\"provides-namespace\":true}}");
    Compiled c;
    CompileTree(dir, &c, {"-v"});
    EXPECT_EQ(c.run.status, 0);
    const std::string contact = std::string(" so as to obtain a patch quickly (attach your .xcassets directory).\n");
    const std::string prefix = "Warning:  asset tool doesn't know (yet) how to compile '";
    const std::string mid = "' in Src.xcassets. PLEASE do notify the author of this problem at ";
    // The address is a build setting: check the text around it.
    std::string err = c.run.err;
    EXPECT_NE(err.find(prefix + "Icons.old" + mid), std::string::npos) << err;
    // The plea to report ends the first such warning only.
    EXPECT_NE(err.find(prefix + "logo.imageset.old' in Src.xcassets.\n"), std::string::npos) << err;
    EXPECT_EQ(err.find(mid), err.rfind(mid)) << err;
    EXPECT_NE(err.find("Warning: AR reference image directory 'r.arreferenceimage' should be in an AR resource group! Ignoring.\n"),
              std::string::npos);
    EXPECT_EQ(err.find("launchimage"), std::string::npos);
    EXPECT_EQ(err.find(".appiconset"), std::string::npos);
    EXPECT_EQ(err.find(".colorset"), std::string::npos);
    EXPECT_LT(err.find("Icons.old"), err.find("logo.imageset.old"));
    EXPECT_EQ(c.run.out,
              "Info: compiling directory 'Src.xcassets'.\n"
              "Info: compiling image set 'B'.\n"
              "Info: compiling directory 'Icons'.\n"
              "Info: compiling image set 'z'.\n"
              "Info: compiling directory 'Spaced'.\n"
              "Info: compiling directory 'Inner'.\n"
              "Info: compiling image set 'Spaced/Inner/x'.\n"
              "Info: compiling image set 'Spaced/y'.\n"
              "Info: compiling image set 'a'.\n"
              "Info: compiling image set 'b'.\n"
              "Info: compiling named color set 'c'.\n"
              "Info: compiling data set 'd'.\n"
              "Info: compiling AR resource group 'g'.\n"
              "Info: compiling app icon set 'i'.\n"
              "Info: compiling image set 'square.and.arrow.up'.\n");
    ASSERT_TRUE(c.opened);
    std::map<std::string, int32_t> ids;
    for (const Facet& f : c.catalog.facets) ids[f.name] = f.identifier;
    EXPECT_EQ(ids, (std::map<std::string, int32_t>{{"B", 1},
                                                   {"z", 2},
                                                   {"Spaced/Inner/x", 3},
                                                   {"Spaced/y", 4},
                                                   {"a", 5},
                                                   {"b", 6},
                                                   {"square.and.arrow.up", 7}}));
}

TEST(CompileRun, OutputNaming) {
    TempDir dir;
    OneImageSet(dir);
    struct Case {
        std::vector<std::string> args;
        const char* written;
    };
    for (const Case& c : {Case{{"-compile", "Src.xcassets"}, "Assets.car"},
                          Case{{"-compile", "Src.xcassets", "-out", "build/app"}, "build/app.car"},
                          Case{{"-compile", "Src.xcassets", "-out", "x.CAR"}, "x.CAR.car"},
                          Case{{"-compile", "Src.xcassets", "-out", "y.car"}, "y.car"},
                          Case{{"-compile", "Src.xcassets", "-out", "Src.xcassets"}, "Assets.car"}}) {
        SCOPED_TRACE(c.written);
        std::filesystem::create_directories(dir.Join("build"));
        const ToolRun run = RunTool(c.args, dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
        CARStore catalog;
        ASSERT_TRUE(CARStore_Open(&catalog, dir.Join(c.written).c_str()));
        EXPECT_EQ(catalog.facets.size(), 1u);
        std::filesystem::remove(dir.Join(c.written));
    }
    EXPECT_FALSE(std::filesystem::exists(Src(dir, "Assets.car")));
}

TEST(CompileRun, SameInputSameBytes) {
    TempDir dir;
    for (const char* set : {"k.imageset", "j.imageset", "Z/l.imageset"}) {
        WritePng(Src(dir, std::string(set) + "/p.png"), 5, 6, 120);
        WriteText(Src(dir, std::string(set) + "/Contents.json"),
                  ImagesJson({"\"scale\":\"1x\",\"filename\":\"p.png\"", "\"scale\":\"2x\""}));
    }
    ASSERT_EQ(RunTool({"-compile", "Src.xcassets", "-out", "one"}, dir.path()).status, 0);
    ASSERT_EQ(RunTool({"-compile", "Src.xcassets", "-out", "two"}, dir.path()).status, 0);
    EXPECT_EQ(ReadFileText(dir.Join("one.car")), ReadFileText(dir.Join("two.car")));
}

TEST(CompileRun, CompileAddKeepsAndAdds) {
    TempDir dir;
    WritePng(Src(dir, "a.imageset/p.png"), 2, 2);
    WriteText(Src(dir, "a.imageset/Contents.json"),
              ImagesJson({"\"scale\":\"1x\",\"filename\":\"p.png\"", "\"scale\":\"2x\""}));
    WritePng(dir.Join("More.xcassets/b.imageset/q.png"), 3, 3);
    WriteText(dir.Join("More.xcassets/b.imageset/Contents.json"),
              ImagesJson({"\"scale\":\"1x\",\"filename\":\"q.png\""}));
    // A missing output: created as by -compile.
    ToolRun run = RunTool({"-compile-add", "Src.xcassets", "-out", "out"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    run = RunTool({"-compile-add", "More.xcassets", "-out", "out"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    CARStore catalog;
    ASSERT_TRUE(CARStore_Open(&catalog, dir.Join("out.car").c_str()));
    ASSERT_EQ(catalog.facets.size(), 2u);
    EXPECT_EQ(FindFacet(catalog, "a")->renditions.size(), 1u);  // its 2x slot is empty
    EXPECT_EQ(FindFacet(catalog, "a")->identifier, 1);
    EXPECT_EQ(FindFacet(catalog, "b")->renditions.size(), 1u);
    EXPECT_EQ(FindFacet(catalog, "b")->identifier, 2);
    // Without -add the catalog is replaced.
    run = RunTool({"-compile", "More.xcassets", "-out", "out"}, dir.path());
    CARStore replaced;
    ASSERT_TRUE(CARStore_Open(&replaced, dir.Join("out.car").c_str()));
    EXPECT_EQ(replaced.facets.size(), 1u);
}

TEST(CompileRun, RefusalsWriteNothing) {
    TempDir dir;
    OneImageSet(dir);
    // A catalog of storage version 11, laid out by another tool.
    CatalogFixture fixture(11);
    fixture.AddRendition(fixture.AddFacet("old"), {{kAttrScale, 1}});
    fixture.rendition_leaves = 2;
    fixture.WriteTo(dir.Join("foreign.car"));
    const std::string before = ReadFileText(dir.Join("foreign.car"));
    ToolRun run = RunTool({"-compile-add", "Src.xcassets", "-out", "foreign"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "nimbrel: cannot add to foreign.car: catalogs of storage version 11 or earlier "
              "cannot be extended (they lack EXTENDED_METADATA and BITMAPKEYS, which the added "
              "assets need); nothing written\n");
    EXPECT_EQ(ReadFileText(dir.Join("foreign.car")), before);

    // A rendition the catalog's key format has no place for (a display gamut) stops the run
    // before anything is written.
    CatalogFixture narrow;
    narrow.key_format = {12, 15, 17, 1, 2};
    narrow.AddRendition(narrow.AddFacet("old"), {{kAttrScale, 1}});
    narrow.WriteTo(dir.Join("narrow.car"));
    const std::string narrow_before = ReadFileText(dir.Join("narrow.car"));
    WritePng(dir.Join("P3.xcassets/p3.imageset/p.png"), 3, 3);
    WriteText(dir.Join("P3.xcassets/p3.imageset/Contents.json"),
              ImagesJson({"\"filename\" : \"p.png\", \"idiom\" : \"universal\", \"scale\" : "
                          "\"1x\", \"display-gamut\" : \"display-P3\""}));
    run = RunTool({"-compile-add", "P3.xcassets", "-out", "narrow"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("nimbrel: cannot add to narrow.car: its key format has no place for "
                           "the display gamut (attribute 24) of rendition 'p.png', and adding "
                           "one would change every existing key; nothing written\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFileText(dir.Join("narrow.car")), narrow_before);

    WriteText(dir.Join("junk.car"), "not a catalog");
    run = RunTool({"-compile-add", "Src.xcassets", "-out", "junk"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("nimbrel: failed to parse junk.car as an assets catalog file\n"),
              std::string::npos);
    EXPECT_EQ(ReadFileText(dir.Join("junk.car")), "not a catalog");

    run = RunTool({"-compile", "Src.xcassets", "-out", "tv", "-target_platform", "visionos"},
                  dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "nimbrel: unknown target platform 'visionos' (supported: 'ios', 'macosx', "
                       "'tvos', 'watchos')\n");
    EXPECT_FALSE(std::filesystem::exists(dir.Join("tv.car")));

    run = RunTool({"-compile", "Missing.xcassets"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "file Missing.xcassets not exist.\n");
}

// A save that fails is reported and fails the run.
TEST(CompileRun, FailedSaveIsAnError) {
    TempDir dir;
    OneImageSet(dir);
    WriteText(dir.Join("file"), "x");
    const ToolRun run = RunTool({"-compile", "Src.xcassets", "-out", "file/sub/out"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("nimbrel: unable to write file/sub/out.car"), std::string::npos)
        << run.err;
}

// Hostile input: deep, huge and broken files give warnings, never a crash.
TEST(CompileRun, HostileContents) {
    TempDir dir;
    WriteText(Src(dir, "deep.imageset/Contents.json"), std::string(200000, '['));
    std::string huge = "{\"images\":[";
    for (int i = 0; i < 20000; ++i) huge += "{\"scale\":\"1x\",\"filename\":\"nope.png\"},";
    huge += "{}]}";
    WriteText(Src(dir, "huge.imageset/Contents.json"), huge);
    WriteText(Src(dir, "latin1.imageset/Contents.json"), "{\"images\":[{\"scale\":\"1x\",\"filename\":\"caf\xE9.png\"}]}");
    WriteText(Src(dir, "trunc.imageset/t.png"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    WriteText(Src(dir, "trunc.imageset/Contents.json"), ImagesJson({"\"scale\":\"1x\",\"filename\":\"t.png\""}));
    Compiled c;
    CompileTree(dir, &c);
    EXPECT_EQ(c.run.status, 0);
    EXPECT_FALSE(MentionsSanitizer(c.run.err)) << c.run.err.substr(0, 2000);
    EXPECT_NE(c.run.err.find("image set 'deep' has bogus syntax"), std::string::npos);
    EXPECT_NE(c.run.err.find("unable to read image file caf\xE9.png for image set 'latin1'"),
              std::string::npos);
    EXPECT_NE(c.run.err.find("t.png for image set 'trunc'"), std::string::npos);
    EXPECT_TRUE(c.opened);
}

}  // namespace
