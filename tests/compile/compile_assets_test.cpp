// Named colours, data sets and AR resource groups as the built tool compiles them.
#include <cmath>
#include <cstring>
#include <map>

#include "catalog/car_writer.h"
#include "compile/compile_helpers.h"
#include "support/rendition_record.h"

namespace {

// A colour entry of a "colors" array: extra members, then the colour.
std::string ColorEntry(const std::string& extra, const std::string& space,
                       const std::string& components) {
    return "{" + extra + "\"color\":{" + (space.empty() ? "" : "\"color-space\":\"" + space + "\",") +
           "\"components\":{" + components + "}}}";
}

std::string ColorsJson(const std::vector<std::string>& entries) {
    std::string text = "{\"colors\":[";
    for (size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
    return text + "],\"info\":{\"author\":\"xcode\",\"version\":1}}";
}

// The COLR payload of a rendition: colour space and components.
struct SeenColor {
    uint32_t colorspace = 0;
    std::vector<double> components;
};

SeenColor Color(const CARStore& c, const Rendition& r) {
    SeenColor out;
    const uint8_t* p = nullptr;
    uint64_t size = 0;
    EXPECT_TRUE(CSI_GetPayload(RecordData(c, r), RecordSize(c, r), &p, &size));
    if (size < 16 || Bytes_LoadU32LE(p) != kPayloadColor) return out;
    EXPECT_EQ(Bytes_LoadU32LE(p + 4), 1u);
    out.colorspace = Bytes_LoadU32LE(p + 8);
    const uint32_t count = Bytes_LoadU32LE(p + 12);
    EXPECT_EQ(size, 16 + 8 * uint64_t(count));
    for (uint32_t i = 0; i < count && 16 + 8 * i + 8 <= size; ++i) {
        double v = 0;
        std::memcpy(&v, p + 16 + 8 * i, 8);
        out.components.push_back(v);
    }
    return out;
}

// A subblock's body as bytes, empty when absent.
std::vector<uint8_t> Body(const CARStore& c, const Rendition& r, uint32_t id) {
    CSISubblock s;
    if (!CSI_FindSubblock(RecordData(c, r), RecordSize(c, r), id, &s)) return {};
    return std::vector<uint8_t>(s.start + kSubblockHeaderSize,
                                s.start + kSubblockHeaderSize + s.body_length);
}

// The identifiers of the record's subblocks, in order.
std::vector<uint32_t> SubblockIds(const CARStore& c, const Rendition& r) {
    std::vector<uint32_t> ids;
    CSISubblockWalk walk = CSISubblockWalk_Start(RecordData(c, r), RecordSize(c, r));
    CSISubblock s;
    while (CSISubblockWalk_Next(&walk, &s)) ids.push_back(s.id);
    return ids;
}

double Single(double v) { return double(float(v)); }

// A run's messages and what became of the facet: no facet (renditions -1), or one with that
// many renditions.
void ExpectOutcome(const Compiled& c, const char* facet, const std::string& err, int renditions) {
    EXPECT_EQ(c.run.status, 0);
    EXPECT_EQ(c.run.err, err);
    ASSERT_TRUE(c.opened);
    const Facet* f = FindFacet(c.catalog, facet);
    if (renditions < 0) {
        EXPECT_EQ(f, nullptr);
    } else {
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->renditions.size(), size_t(renditions));
    }
}

TEST(CompileColorSet, EntriesBecomeColourRenditions) {
    TempDir dir;
    WriteText(Src(dir, "Tint.colorset/Contents.json"),
              ColorsJson({
                  // Xcode's three forms in one colour.
                  ColorEntry("\"idiom\":\"universal\",", "srgb",
                             "\"red\":\"0.302\",\"green\":\"0x4D\",\"blue\":\"77\",\"alpha\":\"1\""),
                  ColorEntry("\"idiom\":\"ipad\",\"display-gamut\":\"display-P3\",",
                             "extended-srgb",
                             "\"alpha\":1.000,\"red\":-0.25,\"green\":1.5,\"blue\":\"0xFF\""),
                  ColorEntry("\"appearances\":[{\"appearance\":\"luminosity\",\"value\":\"dark\"}],",
                             "gray-gamma-22", "\"white\":\"0.5\",\"alpha\":\"0.8\""),
                  ColorEntry("\"idiom\":\"iphone\",", "extended-gray",
                             "\"white\":\"0\",\"alpha\":\"1\""),
                  ColorEntry("\"idiom\":\"car\",", "a-space-of-no-name",
                             "\"red\":\"0\",\"green\":\"0\",\"blue\":\"0\",\"alpha\":\"0\""),
              }));
    Compiled c;
    CompileTree(dir, &c);
    EXPECT_EQ(c.run.status, 0);
    // A colour space without a name in the vocabulary is stored as sRGB, and said so.
    EXPECT_EQ(c.run.err,
              "Warning: named color set 'Tint' has an unknown 'color-space' value "
              "'a-space-of-no-name' (item #4)! defaulting to 'srgb'.\n");
    ASSERT_TRUE(c.opened);
    ASSERT_EQ(c.catalog.facets.size(), 1u);
    const Facet& f = c.catalog.facets[0];
    EXPECT_EQ(f.name, "Tint");
    EXPECT_EQ(f.part, int32_t(kPartNamedColor));
    EXPECT_EQ(f.element, int32_t(kElementDefault));
    ASSERT_EQ(f.renditions.size(), 5u);
    // By idiom and appearance, which set the renditions apart.
    std::map<std::pair<uint32_t, uint32_t>, const Rendition*> by_key;
    for (const Rendition& r : f.renditions) {
        const SeenRendition s = See(c.catalog, r);
        by_key[{s.attributes[kAttrIdiom], s.attributes[kAttrAppearance]}] = &r;
        EXPECT_EQ(s.name, "Tint");
        EXPECT_EQ(s.header.layout, kLayoutColor);
        EXPECT_EQ(s.header.colorspace, 15u);
        EXPECT_EQ(s.header.pixel_format, 0u);
        EXPECT_EQ(s.header.width, 0u);
        EXPECT_EQ(s.header.height, 0u);
        EXPECT_EQ(s.header.scale_factor, 0u);
        EXPECT_EQ(s.attributes[kAttrPart], kPartNamedColor);
        EXPECT_EQ(s.attributes[kAttrScale], 1u);
        EXPECT_EQ(SubblockIds(c.catalog, r), (std::vector<uint32_t>{kSubblockBlendMode, kSubblockEXIFOrientation}));
        EXPECT_EQ(Body(c.catalog, r, kSubblockBlendMode), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(Body(c.catalog, r, kSubblockEXIFOrientation), (std::vector<uint8_t>{1, 0, 0, 0}));
    }
    ASSERT_EQ(by_key.size(), 5u);
    struct Want {
        std::pair<uint32_t, uint32_t> key;
        uint32_t colorspace;
        std::vector<double> components;
    };
    const Want wants[] = {
        {{0, 0}, 1, {Single(0.302), 77.0 / 255, 77.0 / 255, 1.0}},
        {{2, 0}, 4, {-0.25, 1.5, 1.0, 1.0}},
        {{0, 1}, 2, {0.5, Single(0.8)}},
        {{1, 0}, 6, {0.0, 1.0}},
        {{4, 0}, 1, {0.0, 0.0, 0.0, 0.0}},  // a space no row has: the default
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.colorspace);
        const SeenColor color = Color(c.catalog, *by_key.at(w.key));
        EXPECT_EQ(color.colorspace, w.colorspace);
        EXPECT_EQ(color.components, w.components);
    }
    EXPECT_EQ(See(c.catalog, *by_key.at({2, 0})).attributes[kAttrDisplayGamut], 1u);
    std::map<std::string, uint16_t> appearances;
    for (uint64_t i = 0; i < BOMTree_EntryCount(&c.catalog.appearance_tree); ++i) {
        uint32_t v = 0, k = 0;
        ASSERT_TRUE(BOMTree_GetEntry(&c.catalog.appearance_tree, i, &v, &k));
        const BOMBlock* kb = BOMStore_GetBlock(&c.catalog.store, k);
        const BOMBlock* vb = BOMStore_GetBlock(&c.catalog.store, v);
        appearances[std::string(reinterpret_cast<char*>(kb->data), kb->length)] =
            Bytes_LoadU16LE(vb->data);
    }
    EXPECT_EQ(appearances, (std::map<std::string, uint16_t>{{"UIAppearanceAny", 0},
                                                            {"UIAppearanceDark", 1}}));
}

// A space Xcode offers that no catalog has shown a number for: the nearest one, said so.
TEST(CompileColorSet, LinearSpaceStoredAsTheNearestOne) {
    TempDir dir;
    WriteText(Src(dir, "L.colorset/Contents.json"),
              ColorsJson({ColorEntry("", "extended-linear-srgb",
                                     "\"red\":\"0.5\",\"green\":\"-0.5\",\"blue\":\"0.001\","
                                     "\"alpha\":\"0.5\"")}));
    Compiled c;
    CompileTree(dir, &c);
    EXPECT_EQ(c.run.err,
              "Notice: item #0 in named color set 'L' uses the color space 'extended-linear-srgb', "
              "which nimbrel stores as 'extended-srgb'.\n");
    ASSERT_TRUE(c.opened);
    const SeenColor color = Color(c.catalog, c.catalog.facets.at(0).renditions.at(0));
    EXPECT_EQ(color.colorspace, 4u);
    ASSERT_EQ(color.components.size(), 4u);
    // The sRGB curve: 0.5 linear is 0.7354 encoded; mirrored below 0; straight line near 0.
    EXPECT_NEAR(color.components[0], 0.735357, 1e-6);
    EXPECT_NEAR(color.components[1], -0.735357, 1e-6);
    EXPECT_NEAR(color.components[2], 0.01292, 1e-7);
    EXPECT_EQ(color.components[3], 0.5);  // alpha is not a colour channel
}

TEST(CompileColorSet, WarningsAndTheirEffects) {
    const std::string good = ColorEntry("", "", "\"red\":\"1\",\"green\":\"1\",\"blue\":\"1\",\"alpha\":\"1\"");
    const std::string pre = "Warning: named color set 'C' has unexpected syntax in Contents.json file ";
    struct Case {
        const char* what;
        std::string json;  // empty: no Contents.json
        std::string err;
        int renditions;    // -1: no facet
    };
    const Case cases[] = {
        {"no file", "", "Warning: named color set 'C' has no Contents.json file! ignoring.\n", -1},
        {"bogus", "{\"colors\":[", "Warning: named color set 'C' has bogus syntax in Contents.json file! ignoring.\n", -1},
        {"no colors", "{\"data\":[]}", pre + "(no colors array)! ignoring.\n", -1},
        {"empty", "{\"colors\":[]}", "", 0},
        {"no color", ColorsJson({good, "{\"idiom\":\"ipad\"}"}), pre + "(item #1 has no color object)! ignoring.\n", -1},
        {"no components", ColorsJson({"{\"color\":{\"color-space\":\"srgb\"}}"}),
         pre + "(item #0 has no components object)! ignoring.\n", -1},
        {"no alpha", ColorsJson({ColorEntry("", "", "\"red\":\"1\"")}), pre + "(item #0 has no 'alpha' key)! ignoring.\n", -1},
        {"no green", ColorsJson({ColorEntry("", "", "\"alpha\":\"1\",\"red\":\"1\",\"blue\":\"1\"")}),
         pre + "(item #0 has no 'green' key)! ignoring.\n", -1},
        {"no blue", ColorsJson({ColorEntry("", "", "\"alpha\":\"1\",\"red\":\"1\",\"green\":\"1\"")}),
         pre + "(item #0 has no 'blue' key)! ignoring.\n", -1},
        {"not a number", ColorsJson({ColorEntry("", "", "\"alpha\":\"1\",\"red\":\"red\",\"green\":\"1\",\"blue\":\"1\"")}),
         pre + "(item #0's 'red' key is 'red', not a number)! ignoring.\n", -1},
        {"object component", ColorsJson({ColorEntry("", "", "\"alpha\":{},\"red\":\"1\",\"green\":\"1\",\"blue\":\"1\"")}),
         pre + "(item #0's 'alpha' key is '(null)', not a number)! ignoring.\n", -1},
        {"space without text", ColorsJson({"{\"color\":{\"color-space\":[],\"components\":{\"red\":\"1\",\"green\":\"1\",\"blue\":\"1\",\"alpha\":\"1\"}}}"}),
         pre + "(item #0's 'color-space' key is '(null)')! defaulting to 'srgb'.\n", 1},
        {"idiom and gamut without text", ColorsJson({ColorEntry("\"idiom\":{},\"display-gamut\":[],", "", "\"red\":\"1\",\"green\":\"1\",\"blue\":\"1\",\"alpha\":\"1\"")}),
         pre + "(item #0's 'display-gamut' key is '(null)')! defaulting to 'sRGB'.\n" + pre +
             "(item #0's 'idiom' key is '(null)')! defaulting to 'universal'.\n", 1},
        {"high contrast", ColorsJson({good, ColorEntry("\"appearances\":[{\"appearance\":\"contrast\",\"value\":\"high\"}],", "", "\"red\":\"0\",\"green\":\"0\",\"blue\":\"0\",\"alpha\":\"1\"")}),
         "", 2},
        {"contrast other than high", ColorsJson({good, ColorEntry("\"appearances\":[{\"appearance\":\"luminosity\",\"value\":\"dark\"},{\"appearance\":\"contrast\",\"value\":\"low\"}],", "", "\"red\":\"0\",\"green\":\"0\",\"blue\":\"0\",\"alpha\":\"1\"")}),
         "Notice: item #1 in named color set 'C' is for the appearance 'luminosity: dark, contrast: low', which nimbrel does not compile: skipping it.\n", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        std::filesystem::create_directories(Src(dir, "C.colorset"));
        if (!k.json.empty()) WriteText(Src(dir, "C.colorset/Contents.json"), k.json);
        Compiled c;
        CompileTree(dir, &c);
        // A set that stores nothing makes no asset, and says so.
        if (k.renditions == 0)
            ExpectOutcome(c, "C", k.err + "Notice: named color set 'C' has nothing to store: no asset is made.\n", -1);
        else
            ExpectOutcome(c, "C", k.err, k.renditions);
    }
}

// --- Data sets ---------------------------------------------------------------------------------

TEST(CompileDataSet, FilesBecomeRawDataRenditions) {
    TempDir dir;
    WriteText(Src(dir, "Doc.dataset/data.json"), "{\"a\":1}\n");
    WriteText(Src(dir, "Doc.dataset/manual.pdf"), "%PDF-1.4 not really");
    WriteText(Src(dir, "Doc.dataset/empty.bin"), "");
    WriteText(Src(dir, "Doc.dataset/Contents.json"),
              "{\"data\":["
              "{\"idiom\":\"universal\",\"filename\":\"data.json\"},"
              "{\"idiom\":\"ipad\",\"filename\":\"manual.pdf\",\"universal-type-identifier\":\"com.adobe.pdf\","
              "\"memory\":\"4GB\",\"graphics-feature-set\":\"metal2v2\",\"display-gamut\":\"display-P3\",\"color-space\":\"display-p3\"},"
              "{\"idiom\":\"car\",\"filename\":\"empty.bin\",\"universal-type-identifier\":\"public.data\"}"
              "]}");
    Compiled c;
    CompileTree(dir, &c);
    EXPECT_EQ(c.run.status, 0);
    EXPECT_EQ(c.run.err, "");
    ASSERT_TRUE(c.opened);
    const Facet* f = FindFacet(c.catalog, "Doc");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->part, int32_t(kPartImageSet));
    ASSERT_EQ(f->renditions.size(), 3u);
    std::map<uint32_t, const Rendition*> by_idiom;
    for (const Rendition& r : f->renditions) by_idiom[See(c.catalog, r).attributes[kAttrIdiom]] = &r;
    struct Want {
        uint32_t idiom;
        const char* name;
        std::string bytes;
        const char* uti;
        uint32_t colorspace, memory, graphics, gamut;
    };
    const Want wants[] = {
        {0, "data.json", "{\"a\":1}\n", nullptr, 1, 0, 0, 0},
        {2, "CoreStructuredImage", "%PDF-1.4 not really", "com.adobe.pdf", 3, 3, 2, 1},
        {4, "empty.bin", "", "public.data", 1, 0, 0, 0},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.name);
        const Rendition& r = *by_idiom.at(w.idiom);
        const SeenRendition s = See(c.catalog, r);
        EXPECT_EQ(s.name, w.name);
        EXPECT_EQ(s.header.pixel_format, kPixelFormatDATA);
        EXPECT_EQ(s.header.layout, kLayoutData);
        EXPECT_EQ(s.header.scale_factor, 100u);
        EXPECT_EQ(s.header.colorspace, w.colorspace);
        EXPECT_EQ(s.attributes[kAttrPart], kPartImageSet);
        EXPECT_EQ(s.attributes[kAttrScale], 1u);
        EXPECT_EQ(s.attributes[kAttrMemoryClass], w.memory);
        EXPECT_EQ(s.attributes[kAttrGraphicsClass], w.graphics);
        EXPECT_EQ(s.attributes[kAttrDisplayGamut], w.gamut);
        std::vector<uint32_t> ids = {kSubblockBlendMode, kSubblockEXIFOrientation};
        if (w.uti != nullptr) ids.push_back(kSubblockUTI);
        EXPECT_EQ(SubblockIds(c.catalog, r), ids);
        EXPECT_EQ(Body(c.catalog, r, kSubblockBlendMode), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0x80, 0x3F}));
        if (w.uti != nullptr) {
            const std::vector<uint8_t> body = Body(c.catalog, r, kSubblockUTI);
            ASSERT_EQ(body.size(), 8 + std::strlen(w.uti) + 1);
            EXPECT_EQ(Bytes_LoadU64LE(body.data()), std::strlen(w.uti) + 1);
            EXPECT_STREQ(reinterpret_cast<const char*>(body.data() + 8), w.uti);
        }
        // Stored whole and uncompressed: tag, flag 0, length, the bytes.
        const uint8_t* p = nullptr;
        uint64_t size = 0;
        ASSERT_TRUE(CSI_GetPayload(RecordData(c.catalog, r), RecordSize(c.catalog, r), &p, &size));
        ASSERT_EQ(size, 12 + w.bytes.size());
        EXPECT_EQ(Bytes_LoadU32LE(p), kPayloadRawData);
        EXPECT_EQ(Bytes_LoadU32LE(p + 4), 0u);
        EXPECT_EQ(Bytes_LoadU32LE(p + 8), w.bytes.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 12), w.bytes.size()), w.bytes);
    }
}

TEST(CompileDataSet, WarningsEndTheSet) {
    const std::string pre = "Warning: data set 'D' has unexpected syntax in Contents.json file ";
    struct Case {
        const char* what;
        std::string json;
        std::string err;
        int renditions;  // -1: no facet
    };
    const Case cases[] = {
        {"no data", "{\"colors\":[]}", pre + "(no colors array)! ignoring.\n", -1},
        {"empty", "{\"data\":[]}", "Notice: data set 'D' has nothing to store: no asset is made.\n", 0},
        {"missing file", "{\"data\":[{\"filename\":\"a.txt\"},{\"filename\":\"gone.txt\"},{\"filename\":\"a.txt\"}]}",
         pre + "(data file 'gone.txt' not found)! ignoring.\n", 1},
        {"no filename", "{\"data\":[{\"idiom\":\"ipad\"}]}", pre + "(no filename)! ignoring.\n", 0},
        {"outside", "{\"data\":[{\"filename\":\"../../secret.txt\"}]}",
         "Warning: data set 'D' names the file '../../secret.txt' outside its folder (item #0)! ignoring.\n", 0},
        {"absolute", "{\"data\":[{\"filename\":\"/etc/passwd\"}]}",
         "Warning: data set 'D' names the file '/etc/passwd' outside its folder (item #0)! ignoring.\n", 0},
        {"memory without text", "{\"data\":[{\"filename\":\"a.txt\",\"memory\":[],\"color-space\":{}}]}",
         pre + "(item #0's 'color-space' key is '(null)')! defaulting to 'srgb'.\n" + pre +
             "(item #0's 'memory' key is '(null)')! defaulting to 'no requirement'.\n", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        WriteText(dir.Join("secret.txt"), "not for the catalog");
        WriteText(Src(dir, "D.dataset/a.txt"), "a");
        WriteText(Src(dir, "D.dataset/Contents.json"), k.json);
        Compiled c;
        CompileTree(dir, &c);
        // A set that stores nothing makes no asset: a notice says so, or the warning that gave
        // the set up.
        ExpectOutcome(c, "D", k.err, k.renditions == 0 ? -1 : k.renditions);
    }
}

// --- AR resource groups ------------------------------------------------------------------------

std::string ReferenceJson(const std::string& properties, const std::string& file) {
    return "{\"images\":[{\"idiom\":\"iphone\",\"filename\":\"" + file +
           "\"}],\"properties\":{" + properties + "}}";
}

std::string ObjectJson(const std::string& version, const std::string& rotation) {
    return "{\"properties\":{\"content\":\"scan.cv3dmap\",\"version\":" + version +
           ",\"rotation\":[" + rotation + "],\"translation\":[1,2,3],\"preview\":\"p.jpg\"}}";
}

std::string Resources(const std::vector<std::string>& names) {
    std::string text = "{\"resources\":[";
    for (size_t i = 0; i < names.size(); ++i)
        text += std::string(i ? "," : "") + "{\"filename\":\"" + names[i] + "\"}";
    return text + "]}";
}

float F32(const std::vector<uint8_t>& body, size_t at) {
    float v = 0;
    std::memcpy(&v, body.data() + at, 4);
    return v;
}

TEST(CompileARGroup, MembersThenTheGroup) {
    TempDir dir;
    const std::string g = "G.arresourcegroup/";
    WritePng(Src(dir, g + "A.arreferenceimage/pic.png"), 100, 50, 128);
    WriteText(Src(dir, g + "A.arreferenceimage/Contents.json"),
              ReferenceJson("\"width\":10,\"unit\":\"centimeters\"", "pic.png"));
    const std::string map(100, '\x5A');
    WriteText(Src(dir, g + "B.arobject/scan.cv3dmap"), map);
    WriteText(Src(dir, g + "B.arobject/Contents.json"), ObjectJson("1", "0,1,0,1.5707963"));
    std::filesystem::create_directories(Src(dir, g + "C.arscene"));
    WriteText(Src(dir, g + "Contents.json"),
              Resources({"A.arreferenceimage", "C.arscene", "B.arobject"}));
    Compiled c;
    CompileTree(dir, &c);
    EXPECT_EQ(c.run.status, 0);
    const std::string unknown =
        "Warning: the  asset tool doesn't know (yet) how to compile 'C.arscene' in G. PLEASE do "
        "notify the author of this problem at ";
    EXPECT_EQ(c.run.err.rfind(unknown, 0), 0u) << c.run.err;
    EXPECT_NE(c.run.err.find(" so as to obtain a patch quickly (attach your .xcassets directory).\n"),
              std::string::npos);
    ASSERT_TRUE(c.opened);
    std::map<std::string, std::pair<int32_t, int32_t>> facets;  // name: part, identifier
    for (const Facet& f : c.catalog.facets) facets[f.name] = {f.part, f.identifier};
    EXPECT_EQ(facets, (std::map<std::string, std::pair<int32_t, int32_t>>{
                          {"A", {181, 1}}, {"B", {207, 2}}, {"G", {206, 3}}}));

    const Rendition& group = FindFacet(c.catalog, "G")->renditions.at(0);
    const SeenRendition gs = See(c.catalog, group);
    EXPECT_EQ(gs.name, "CoreStructuredImage");
    EXPECT_EQ(gs.header.layout, kLayoutNameList);
    EXPECT_EQ(gs.header.scale_factor, 100u);
    EXPECT_EQ(gs.header.colorspace, 1u);
    EXPECT_EQ(gs.attributes[kAttrPart], kPartARResourceGroup);
    EXPECT_EQ(SubblockIds(c.catalog, group), (std::vector<uint32_t>{kSubblockBlendMode,
                                                         kSubblockEXIFOrientation,
                                                         kSubblockNameList}));
    EXPECT_EQ(Body(c.catalog, group, kSubblockNameList),
              (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'A', 1, 0, 0, 0, 'B'}));

    const Rendition& image = FindFacet(c.catalog, "A")->renditions.at(0);
    const SeenRendition is = See(c.catalog, image);
    EXPECT_EQ(is.name, "pic.png");
    EXPECT_EQ(is.header.width, 640u);
    EXPECT_EQ(is.header.height, 640u);
    EXPECT_EQ(is.header.pixel_format, kPixelFormatGA8);
    EXPECT_EQ(is.header.colorspace, 2u);
    EXPECT_EQ(is.header.layout, kLayoutOnePartScale);
    EXPECT_EQ(is.attributes[kAttrIdiom], 1u);
    EXPECT_EQ(is.bitmap_flags, 1u);
    EXPECT_EQ(is.bytes_per_line, 1280u);
    EXPECT_EQ(is.pixels.size(), 1280u * 640u);
    EXPECT_EQ(SubblockIds(c.catalog, image),
              (std::vector<uint32_t>{kSubblockSlices, kSubblockMetrics, kSubblockBlendMode,
                                     kSubblockProperties, kSubblockEXIFOrientation,
                                     kSubblockBytesPerLine}));
    const std::vector<uint8_t> slices = Body(c.catalog, image, kSubblockSlices);
    ASSERT_EQ(slices.size(), 20u);
    EXPECT_EQ(int32_t(Bytes_LoadU32LE(slices.data() + 8)), -384);
    EXPECT_EQ(Bytes_LoadU32LE(slices.data() + 12), 1024u);
    const std::vector<uint8_t> properties = Body(c.catalog, image, kSubblockProperties);
    ASSERT_EQ(properties.size(), 12u);
    EXPECT_EQ(Bytes_LoadU32LE(properties.data()), 0u);
    EXPECT_EQ(F32(properties, 4), 10.0f * 0.01f);
    EXPECT_EQ(F32(properties, 8), 10.0f * 0.01f);

    const Rendition& object = FindFacet(c.catalog, "B")->renditions.at(0);
    const SeenRendition os = See(c.catalog, object);
    EXPECT_EQ(os.name, "scan.cv3dmap");
    EXPECT_EQ(os.header.pixel_format, kPixelFormatDATA);
    EXPECT_EQ(os.header.colorspace, 15u);
    EXPECT_EQ(os.header.layout, kLayoutRecognitionObject);
    EXPECT_EQ(os.header.scale_factor, 0u);
    EXPECT_EQ(os.attributes[kAttrPart], kPartARObject);
    EXPECT_EQ(SubblockIds(c.catalog, object), (std::vector<uint32_t>{kSubblockBlendMode,
                                                          kSubblockEXIFOrientation,
                                                          kSubblockTransformation}));
    const std::vector<uint8_t> m = Body(c.catalog, object, kSubblockTransformation);
    ASSERT_EQ(m.size(), 68u);
    // A quarter turn about y, then the translation in the last row.
    EXPECT_NEAR(F32(m, 4 + 4 * 2), -1.0f, 1e-6);  // m2 = -sin
    EXPECT_NEAR(F32(m, 4 + 4 * 8), 1.0f, 1e-6);   // m8 = sin
    EXPECT_EQ(F32(m, 4 + 4 * 12), 1.0f);
    EXPECT_EQ(F32(m, 4 + 4 * 13), 2.0f);
    EXPECT_EQ(F32(m, 4 + 4 * 14), 3.0f);
    EXPECT_EQ(F32(m, 4 + 4 * 15), 1.0f);
    Buffer data;
    ASSERT_TRUE(CSI_ExtractRawData(&c.catalog, object.value_block, &data));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data), data.length),
              std::string("\x01\x00\x00\x00", 4) + map);
    const uint8_t* p = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(CSI_GetPayload(RecordData(c.catalog, object), RecordSize(c.catalog, object), &p, &size));
    EXPECT_EQ(Bytes_LoadU32LE(p + 4), 1u);  // LZFSE
}

// Members that cannot be compiled, and names that would lead the compiler out of the group.
TEST(CompileARGroup, BadMembersAndHostileNames) {
    TempDir dir;
    const std::string g = "G.arresourcegroup/";
    WriteText(Src(dir, g + "V.arobject/scan.cv3dmap"), "map");
    WriteText(Src(dir, g + "V.arobject/Contents.json"), ObjectJson("2", "0,1,0,1"));
    WriteText(Src(dir, g + "R.arobject/scan.cv3dmap"), "map");
    WriteText(Src(dir, g + "R.arobject/Contents.json"), ObjectJson("1", "0,1,0"));
    WriteText(Src(dir, g + "N.arobject/scan.cv3dmap"), "map");
    WriteText(Src(dir, g + "N.arobject/Contents.json"), ObjectJson("1", "0,1,0,\"nan\""));
    WriteText(Src(dir, g + "M.arobject/Contents.json"), ObjectJson("1", "0,1,0,1"));
    WriteText(Src(dir, g + "W.arreferenceimage/Contents.json"), "{\"properties\":{},\"images\":[]}");
    WriteText(Src(dir, g + "I.arreferenceimage/Contents.json"),
              ReferenceJson("\"width\":1", "../../escape.png"));
    WriteText(Src(dir, g + "J.arreferenceimage/not.gif"), "GIF89a");
    WriteText(Src(dir, g + "J.arreferenceimage/Contents.json"), ReferenceJson("\"width\":1", "not.gif"));
    WritePng(dir.Join("Src.xcassets/Out.arobject/scan.cv3dmap"), 2, 2);
    WriteText(dir.Join("Src.xcassets/Out.arobject/Contents.json"), ObjectJson("1", "0,1,0,1"));
    WriteText(Src(dir, g + "Contents.json"),
              Resources({"V.arobject", "R.arobject", "N.arobject", "M.arobject",
                         "W.arreferenceimage", "I.arreferenceimage", "J.arreferenceimage",
                         "../Out.arobject", "sub/x.arobject", "/abs.arobject", ".arobject"}) );
    Compiled c;
    CompileTree(dir, &c);
    EXPECT_EQ(c.run.status, 0);
    EXPECT_FALSE(MentionsSanitizer(c.run.err));
    const std::string err = c.run.err;
    for (const std::string& line : {
             std::string("Warning: AR object 'V' has unexpected version in Contents.json file! ignoring.\n"),
             std::string("Warning: AR object 'R' has unexpected syntax in Contents.json file (absent or invalid rotation array)! ignoring.\n"),
             std::string("Warning: AR object 'N' has unexpected syntax in Contents.json file (absent or invalid rotation array)! ignoring.\n"),
             std::string("Warning: unable to read cv3dmap file scan.cv3dmap for AR object 'M'! ignoring.\n"),
             std::string("Warning: AR reference image 'W' has unexpected syntax in Contents.json file (item #0 has no 'width' key)! ignoring.\n"),
             std::string("Warning: AR reference image 'I' names the file '../../escape.png' outside its folder! ignoring.\n"),
             "Warning: unsupported image format in not.gif for AR reference image 'J' (currently supported: " + Image_ReadableFormats() + " only)! ignoring.\n",
             std::string("Warning: AR resource group 'G' names the member '../Out.arobject' outside its folder! ignoring.\n"),
             std::string("Warning: AR resource group 'G' names the member 'sub/x.arobject' outside its folder! ignoring.\n"),
             std::string("Warning: AR resource group 'G' names the member '/abs.arobject' outside its folder! ignoring.\n"),
             std::string("Warning: the  asset tool doesn't know (yet) how to compile '.arobject' in G."),
         })
        EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    ASSERT_TRUE(c.opened);
    // Only the group, with an empty list: no member was compiled, nothing from outside it.
    ASSERT_EQ(c.catalog.facets.size(), 1u);
    EXPECT_EQ(c.catalog.facets[0].name, "G");
    EXPECT_EQ(Body(c.catalog, c.catalog.facets[0].renditions.at(0), kSubblockNameList),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
