// App icon sets as the built tool compiles them: the packing plans and their layouts, fallbacks
// and the notices -idioms asks for, single-size icons, appearances, premultiplied pixels, several
// sets in one catalog, bad input, and the round trip through the decompiler.
#include <algorithm>
#include <map>
#include <set>

#include "catalog/csi.h"
#include "codec/payload.h"
#include "catalog/packed.h"
#include "compile/compile_helpers.h"
#include "support/catalog_fixture.h"

namespace {

struct IconCatalog {
    ToolRun run;
    CARStore catalog;
    bool opened = false;
    const Facet* facet = nullptr;     // "AppIcon"
    PackedIndex packed;
};

// Writes Src.xcassets/AppIcon.appiconset with the entries and compiles it into dir/out.car.
void CompileIcons(const TempDir& dir, const std::vector<std::string>& entries, IconCatalog* c,
                  std::vector<std::string> extra = {}) {
    WriteText(dir.Join("Src.xcassets/AppIcon.appiconset/Contents.json"), ImagesJson(entries));
    std::vector<std::string> args = {"-compile", "Src.xcassets", "-out", "out"};
    args.insert(args.end(), extra.begin(), extra.end());
    c->run = RunTool(args, dir.path());
    c->opened = CARStore_Open(&c->catalog, dir.Join("out.car").c_str());
    if (!c->opened) return;
    c->facet = FindFacet(c->catalog, "AppIcon");
    PackedIndex_Build(&c->catalog, &c->packed);
}

std::string IconFile(const TempDir& dir, const std::string& name) {
    return dir.Join("Src.xcassets/AppIcon.appiconset/" + name);
}

// The straight BGRA pixels of a PNG at the default stride, resized to p x p as the compiler
// resizes an opaque icon.
std::vector<uint8_t> Expected(const std::string& path, int32_t p) {
    Buffer pixels;
    int32_t w = 0, h = 0, stride = 0;
    EXPECT_TRUE(Image_ReadFromFile(path.c_str(), "BGRA", &pixels, &w, &h, &stride));
    int32_t s = stride;
    EXPECT_TRUE(Image_Resize("BGRA", &pixels, w, h, stride, p, p, &s));
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < p; ++y)
        out.insert(out.end(), pixels.data + size_t(y) * size_t(s),
                   pixels.data + size_t(y) * size_t(s) + size_t(p) * 4);
    return out;
}

const Rendition* Named(const IconCatalog& c, const std::string& name, uint32_t scale,
                       uint32_t appearance = 0) {
    for (const Rendition& r : c.facet->renditions) {
        const SeenRendition s = See(c.catalog, r);
        const uint32_t a = s.attributes[kAttrAppearance];
        if (s.name == name && s.attributes[kAttrScale] == scale && (a == 0xFFFFFFFF ? 0 : a) == appearance)
            return &r;
    }
    return nullptr;
}

PackedReference Reference(const CARStore& catalog, const Rendition& r) {
    CSISubblock link;
    PackedReference ref;
    EXPECT_TRUE(CSI_FindSubblock(RecordData(catalog, r), RecordSize(catalog, r), kSubblockReference, &link));
    EXPECT_TRUE(Packed_ParseReference(link.start, kSubblockHeaderSize + link.body_length, &ref));
    return ref;
}

std::vector<ScalingEntry> Scaling(const CARStore& catalog, const Rendition& r) {
    const uint8_t* payload = nullptr;
    uint64_t size = 0;
    std::vector<ScalingEntry> out;
    if (!CSI_GetPayload(RecordData(catalog, r), RecordSize(catalog, r), &payload, &size) || size < 12) return out;
    EXPECT_EQ(Bytes_LoadU32LE(payload), kPayloadScaling);
    const uint32_t count = Bytes_LoadU32LE(payload + 8);
    for (uint32_t i = 0; i < count && 12 + 12 * (i + 1) <= size; ++i)
        out.push_back({Bytes_LoadU32LE(payload + 12 + 12 * i), Bytes_LoadU32LE(payload + 16 + 12 * i),
                       Bytes_LoadU32LE(payload + 20 + 12 * i)});
    return out;
}

std::map<uint32_t, int> LayoutCounts(const IconCatalog& c) {
    std::map<uint32_t, int> counts;
    for (const Rendition& r : c.facet->renditions) ++counts[See(c.catalog, r).header.layout];
    return counts;
}

const char kMarketing[] =
    "\"idiom\":\"ios-marketing\",\"size\":\"1024x1024\",\"scale\":\"1x\",\"filename\":\"m.png\"";

TEST(CompileAppIcon, OneMarketingIconMakesTheWholeFamily) {
    TempDir dir;
    WritePng(IconFile(dir, "m.png"), 1024, 1024, 255, 5);
    IconCatalog c;
    CompileIcons(dir, {kMarketing}, &c);
    ASSERT_EQ(c.run.status, 0);
    EXPECT_EQ(c.run.err, "");
    ASSERT_TRUE(c.opened);
    ASSERT_NE(c.facet, nullptr);
    EXPECT_EQ(c.facet->part, int32_t(kPartAppIconSet));
    EXPECT_EQ(c.facet->element, int32_t(kElementDefault));
    EXPECT_EQ(c.packed.candidates.size(), 6u);
    EXPECT_EQ(c.facet->renditions.size(), 24u);
    EXPECT_EQ(LayoutCounts(c), (std::map<uint32_t, int>{{kLayoutOnePartScale, 3},
                                                        {kLayoutInternalReference, 17},
                                                        {kLayoutMultisizeImage, 4}}));
    // The marketing icon is the file as it is.
    const Rendition* store = Named(c, "Icon-Store-1024.png", 1);
    ASSERT_NE(store, nullptr);
    const SeenRendition s = See(c.catalog, *store);
    EXPECT_EQ(s.attributes[kAttrIdiom], 6u);
    EXPECT_EQ(s.attributes[kAttrDimension2], 7u);
    EXPECT_EQ(s.bitmap_flags, 3u);
    EXPECT_EQ(s.chunk_count, 4u);
    int32_t w = 0, h = 0;
    EXPECT_EQ(BgraPixels(c.catalog, c.packed, *store, &w, &h), Expected(IconFile(dir, "m.png"), 1024));
    // The single named with ".png" twice, and the one of subtype 1792.
    ASSERT_NE(Named(c, "Icon-iPhone-Settings-29.png.png", 1), nullptr);
    const Rendition* big = Named(c, "Icon-iPhone-180.png", 2);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(See(c.catalog, *big).attributes[kAttrSubtype], 1792u);
    EXPECT_EQ(See(c.catalog, *big).attributes[kAttrDimension2], 6u);

    // The 20-point iPhone icon at 2x: columns 62 to 101, rows 20 to 59 of the 206 x 184 pack.
    const Rendition* note2 = Named(c, "Icon-iPhone-Notification-60.png", 2);
    ASSERT_NE(note2, nullptr);
    const PackedReference ref2 = Reference(c.catalog, *note2);
    EXPECT_EQ(ref2.x, 62);
    EXPECT_EQ(ref2.y, 124);
    EXPECT_EQ(ref2.width, 40);
    EXPECT_EQ(ref2.pairs.size(), 4u);  // pack index 0: no dimension 1 pair
    EXPECT_EQ(BgraPixels(c.catalog, c.packed, *note2, &w, &h), Expected(IconFile(dir, "m.png"), 40));
    // The same name at 3x lies in pack 1, whose pairs say so.
    const Rendition* note3 = Named(c, "Icon-iPhone-Notification-60.png", 3);
    ASSERT_NE(note3, nullptr);
    const PackedReference ref3 = Reference(c.catalog, *note3);
    ASSERT_EQ(ref3.pairs.size(), 5u);
    EXPECT_EQ(ref3.pairs[2].attribute, kAttrDimension1);
    EXPECT_EQ(ref3.pairs[2].value, 1);

    // Edge replication: the column left of the icon repeats its first column.
    for (const PackedIndex::Candidate& p : c.packed.candidates) {
        if (p.fields.width != 206) continue;
        Buffer pixels;
        uint32_t pw = 0, ph = 0, format = 0, bpl = 0;
        ASSERT_TRUE(CSI_DecodeBitmap(&c.catalog, p.entry.value_block, &pixels, &pw, &ph, &format, &bpl));
        EXPECT_EQ(pw, 206u);
        EXPECT_EQ(ph, 184u);
        for (uint32_t row = 20; row < 60; ++row)
            EXPECT_EQ(0, std::memcmp(pixels.data + row * bpl + 61 * 4, pixels.data + row * bpl + 62 * 4, 4));
        // Outside every icon and its border the pack is transparent.
        EXPECT_EQ(pixels.data[0 * bpl + 3], 0);
    }

    // Scaling information per idiom and subtype.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> scaling;
    for (const Rendition& r : c.facet->renditions) {
        const SeenRendition sr = See(c.catalog, r);
        if (sr.header.layout != kLayoutMultisizeImage) continue;
        EXPECT_EQ(sr.attributes[kAttrPart], kPartScalingInfo);
        EXPECT_EQ(sr.name, "AppIcon");
        std::vector<uint32_t>& list = scaling[{sr.attributes[kAttrIdiom], sr.attributes[kAttrSubtype]}];
        for (const ScalingEntry& e : Scaling(c.catalog, r)) {
            EXPECT_EQ(e.width, e.height);
            list.push_back(e.width * 100 + e.index);
        }
    }
    using Key = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(scaling, (std::map<Key, std::vector<uint32_t>>{
                           {{1, 0}, {2000, 2901, 4002, 6003}},
                           {{1, 1792}, {9006}},
                           {{2, 0}, {2000, 2901, 4002, 7604, 8305}},
                           {{6, 0}, {102407}}}));
}

TEST(CompileAppIcon, OlderCatalogGetsTheOlderPlan) {
    TempDir dir;
    CatalogFixture fixture(14);
    fixture.WriteTo(dir.Join("out.car"));
    WritePng(IconFile(dir, "m.png"), 64, 64, 255, 5);
    WriteText(IconFile(dir, "Contents.json"), ImagesJson({kMarketing}));
    const ToolRun run = RunTool({"-compile-add", "Src.xcassets", "-out", "out"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    IconCatalog c;
    ASSERT_TRUE(CARStore_Open(&c.catalog, dir.Join("out.car").c_str()));
    ASSERT_EQ(c.catalog.storage_version, 14u);
    c.facet = FindFacet(c.catalog, "AppIcon");
    ASSERT_NE(c.facet, nullptr);
    PackedIndex_Build(&c.catalog, &c.packed);
    EXPECT_EQ(c.packed.candidates.size(), 9u);
    EXPECT_EQ(LayoutCounts(c), (std::map<uint32_t, int>{{kLayoutOnePartScale, 2},
                                                        {kLayoutInternalReference, 21},
                                                        {kLayoutMultisizeImage, 3}}));
    // The 29-point iPhone icon at 1x: columns 61 to 89 of the 92 x 60 pack, icon index 1.
    const Rendition* small = Named(c, "Icon-Small.png", 1);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(Reference(c.catalog, *small).x, 61);
    // The unchunked pack (54 x 32) is one LZFSE stream, flags 2.
    bool unchunked = false;
    for (const PackedIndex::Candidate& p : c.packed.candidates)
        if (p.fields.width == 54) {
            const uint8_t* record = BOMStore_GetBlock(&c.catalog.store, p.entry.value_block)->data;
            const uint64_t length = BOMStore_GetBlock(&c.catalog.store, p.entry.value_block)->length;
            const uint8_t* payload = nullptr;
            uint64_t size = 0;
            ASSERT_TRUE(CSI_GetPayload(record, length, &payload, &size));
            EXPECT_EQ(Bytes_LoadU32LE(payload + 4), 2u);
            unchunked = true;
        }
    EXPECT_TRUE(unchunked);
    int32_t w = 0, h = 0;
    EXPECT_EQ(BgraPixels(c.catalog, c.packed, *Named(c, "Icon-Store.png", 1), &w, &h),
              Expected(IconFile(dir, "m.png"), 1024));
}

// Slots of older iOS versions a set lists beyond the family (the 57-point iPhone icon, the 50-
// and 72-point iPad ones, any other iPhone or iPad size) are compiled too, each from its file
// under the file's name; every icon index is the size's place among all the family's sizes,
// and each device's scaling table lists its extra sizes. A second entry for one slot adds
// nothing. The older plan, which makes 57 and 72 points itself, numbers its sizes the same way.
TEST(CompileAppIcon, SlotsBeyondTheFamilyAreCompiledToo) {
    struct Case {
        int storage;  // of the catalog extended; 0: a new one
        size_t renditions;
        std::map<std::string, uint32_t> indexes;  // extra icon -> icon index
        std::vector<ScalingEntry> phone, pad;
        uint32_t marketing;  // the 1024-point icon's index: last, past the 90-point one if any
    };
    const Case cases[] = {
        {0, 28, {{"p57.png", 4}, {"p57@2x.png", 4}, {"d50@2x.png", 3}, {"d72.png", 6}},
         {{20, 20, 0}, {29, 29, 1}, {40, 40, 2}, {57, 57, 4}, {60, 60, 5}},
         {{20, 20, 0}, {29, 29, 1}, {40, 40, 2}, {50, 50, 3}, {72, 72, 6}, {76, 76, 7}, {83, 83, 8}},
         10},
        {14, 27, {{"d50@2x.png", 3}},
         {{20, 20, 0}, {29, 29, 1}, {40, 40, 2}, {57, 57, 4}, {60, 60, 5}},
         {{20, 20, 0}, {29, 29, 1}, {40, 40, 2}, {50, 50, 3}, {72, 72, 6}, {76, 76, 7}, {83, 83, 8}},
         9},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.storage);
        TempDir dir;
        WritePng(IconFile(dir, "m.png"), 1024, 1024, 255, 5);
        const std::pair<const char*, int32_t> files[] = {
            {"p57.png", 57}, {"p57@2x.png", 114}, {"d50@2x.png", 100}, {"d72.png", 72}};
        for (const auto& [name, side] : files) WritePng(IconFile(dir, name), side, side, 255, side % 7);
        const std::vector<std::string> entries = {
            kMarketing,
            "\"idiom\":\"iphone\",\"size\":\"57x57\",\"scale\":\"1x\",\"filename\":\"p57.png\"",
            "\"idiom\":\"iphone\",\"size\":\"57x57\",\"scale\":\"2x\",\"filename\":\"p57@2x.png\"",
            "\"idiom\":\"ipad\",\"size\":\"50x50\",\"scale\":\"2x\",\"filename\":\"d50@2x.png\"",
            "\"idiom\":\"ipad\",\"size\":\"50x50\",\"scale\":\"2x\",\"filename\":\"m.png\"",
            "\"idiom\":\"ipad\",\"size\":\"72x72\",\"scale\":\"1x\",\"filename\":\"d72.png\""};
        IconCatalog c;
        if (k.storage != 0) {
            CatalogFixture fixture(uint32_t(k.storage));
            fixture.WriteTo(dir.Join("out.car"));
            WriteText(IconFile(dir, "Contents.json"), ImagesJson(entries));
            c.run = RunTool({"-compile-add", "Src.xcassets", "-out", "out"}, dir.path());
            c.opened = CARStore_Open(&c.catalog, dir.Join("out.car").c_str());
            if (c.opened) c.facet = FindFacet(c.catalog, "AppIcon");
            PackedIndex_Build(&c.catalog, &c.packed);
        } else {
            CompileIcons(dir, entries, &c);
        }
        ASSERT_EQ(c.run.status, 0) << c.run.err;
        EXPECT_EQ(c.run.err, "");
        ASSERT_TRUE(c.opened);
        ASSERT_NE(c.facet, nullptr);
        EXPECT_EQ(c.facet->renditions.size(), k.renditions);
        for (const auto& [name, side] : files) {
            if (!k.indexes.count(name)) continue;
            SCOPED_TRACE(name);
            const uint32_t scale = std::string(name).find("@2x") != std::string::npos ? 2 : 1;
            const Rendition* r = Named(c, name, scale);
            ASSERT_NE(r, nullptr);
            const SeenRendition seen = See(c.catalog, *r);
            EXPECT_EQ(seen.attributes[kAttrIdiom], name[0] == 'p' ? 1u : 2u);
            EXPECT_EQ(seen.attributes[kAttrDimension2], k.indexes.at(name));
            EXPECT_EQ(seen.header.width, uint32_t(side));
            int32_t w = 0, h = 0;
            EXPECT_EQ(BgraPixels(c.catalog, c.packed, *r, &w, &h), Expected(IconFile(dir, name), side));
        }
        std::map<uint32_t, std::vector<ScalingEntry>> tables;  // by idiom, subtype 0
        for (const Rendition& r : c.facet->renditions) {
            const SeenRendition seen = See(c.catalog, r);
            if (seen.header.layout == kLayoutMultisizeImage && seen.attributes[kAttrSubtype] == 0)
                tables[seen.attributes[kAttrIdiom]] = Scaling(c.catalog, r);
        }
        auto same = [](const std::vector<ScalingEntry>& a, const std::vector<ScalingEntry>& b) {
            return a.size() == b.size() &&
                   std::equal(a.begin(), a.end(), b.begin(), [](const ScalingEntry& x, const ScalingEntry& y) {
                       return x.width == y.width && x.height == y.height && x.index == y.index;
                   });
        };
        EXPECT_TRUE(same(tables[1], k.phone));
        EXPECT_TRUE(same(tables[2], k.pad));
        ASSERT_EQ(tables[6].size(), 1u);
        EXPECT_EQ(tables[6][0].index, k.marketing);
    }
}

TEST(CompileAppIcon, MissingVariantNoticesFollowIdioms) {
    struct Case {
        std::vector<std::string> idioms;
        size_t notices;
    };
    const Case cases[] = {{{}, 0}, {{"-idioms", "iphone"}, 10}, {{"-idioms", "ipad"}, 9},
                          {{"-idioms", "iphone,ipad,marketing"}, 19}, {{"-idioms", "marketing"}, 0}};
    TempDir dir;
    WritePng(IconFile(dir, "m.png"), 64, 64);
    for (const Case& k : cases) {
        IconCatalog c;
        CompileIcons(dir, {kMarketing}, &c, k.idioms);
        EXPECT_EQ(c.run.status, 0);
        size_t count = 0;
        for (size_t at = 0; (at = c.run.err.find("Notice: missing ", at)) != std::string::npos; ++at)
            ++count;
        EXPECT_EQ(count, k.notices) << (k.idioms.empty() ? "" : k.idioms[1]);
    }
    IconCatalog c;
    CompileIcons(dir,
                 {"\"idiom\":\"iphone\",\"size\":\"20x20\",\"scale\":\"2x\",\"filename\":\"m.png\""},
                 &c, {"-idioms", "marketing,iphone"});
    EXPECT_NE(c.run.err.find("Notice: missing iphone 3x (20x20) image variant in app icon set "
                             "'AppIcon', falling back on best resolution icon.\n"),
              std::string::npos);
    EXPECT_NE(c.run.err.find("Notice: missing ios-marketing 1x (1024x1024) image variant"),
              std::string::npos);
    EXPECT_EQ(c.run.err.find("missing iphone 2x (20x20)"), std::string::npos);
}

TEST(CompileAppIcon, SingleSizeIcons) {
    struct Case {
        const char* entry;
        const char* platform;
        size_t renditions;
        const char* err;
        const char* icon;  // the rendition drawn from the 1024-pixel file, at scale
        uint32_t scale;
    };
    const Case cases[] = {
        // Xcode's single-size iOS icon: no scale, read as 1.
        {"\"idiom\":\"universal\",\"platform\":\"ios\",\"size\":\"1024x1024\",\"filename\":\"m.png\"", "ios", 24, "",
         "Icon-Store-1024.png", 1},
        // A macOS set's 512-point icon stands for its 1024-pixel @2x image: on a macOS target
        // that one slot and the table of sizes.
        {"\"idiom\":\"mac\",\"size\":\"512x512\",\"filename\":\"m.png\"", "macosx", 2, "", "m.png", 2},
        {"\"idiom\":\"mac\",\"size\":\"512x512\",\"scale\":\"2x\",\"filename\":\"m.png\"", "macosx", 2, "", "m.png", 2},
        // Mac entries are left out of an iOS catalog, iOS ones out of a macOS catalog, each
        // with a notice.
        {"\"idiom\":\"mac\",\"size\":\"512x512\",\"scale\":\"2x\",\"filename\":\"m.png\"", "ios", 0,
         "Notice: item #0 in app icon set 'AppIcon' is for the idiom 'mac', which ios catalogs "
         "leave out: skipping it.\nWarning: app icon set 'AppIcon' has no icon to make the app "
         "icon from! ignoring.\n", nullptr, 0},
        {"\"idiom\":\"universal\",\"platform\":\"watchos\",\"size\":\"1024x1024\",\"filename\":\"m.png\"", "ios", 0,
         "Notice: item #0 in app icon set 'AppIcon' is for the platform 'watchos', which ios "
         "catalogs leave out: skipping it.\nWarning: app icon set 'AppIcon' has no icon to make "
         "the app icon from! ignoring.\n", nullptr, 0},
        // Any other entry without a scale stops the set.
        {"\"idiom\":\"iphone\",\"size\":\"60x60\",\"filename\":\"m.png\"", "ios", 0,
         "Warning: app icon set 'AppIcon' has unexpected syntax in Contents.json file (item #0 "
         "has no 'scale' key)! ignoring.\n", nullptr, 0},
    };
    TempDir dir;
    WritePng(IconFile(dir, "m.png"), 1024, 1024, 255, 9);
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.entry) + " for " + k.platform);
        IconCatalog c;
        CompileIcons(dir, {k.entry}, &c, {"-target_platform", k.platform});
        EXPECT_EQ(c.run.status, 0);
        EXPECT_EQ(c.run.err, k.err);
        ASSERT_NE(c.facet, nullptr);
        EXPECT_EQ(c.facet->renditions.size(), k.renditions);
        if (k.icon == nullptr) continue;
        const Rendition* icon = Named(c, k.icon, k.scale);
        ASSERT_NE(icon, nullptr);
        int32_t w = 0, h = 0;
        EXPECT_EQ(BgraPixels(c.catalog, c.packed, *icon, &w, &h), Expected(IconFile(dir, "m.png"), 1024));
    }
}

TEST(CompileAppIcon, BadInputWarns) {
    struct Case {
        std::vector<std::string> entries;
        std::string err;
    };
    const std::string none =
        "Warning: app icon set 'AppIcon' has no icon to make the app icon from! ignoring.\n";
    const std::string syntax = "Warning: app icon set 'AppIcon' has unexpected syntax in Contents.json file (";
    const Case cases[] = {
        {{"\"idiom\":\"iphone\",\"size\":\"60x60\",\"scale\":\"2x\",\"filename\":\"text.png\""},
         "Warning: internal image library error reading text.png for app icon set 'AppIcon'! ignoring.\n" + none},
        {{"\"idiom\":\"iphone\",\"size\":\"60x60\",\"scale\":\"2x\",\"filename\":\"gone.png\""},
         "Warning: unable to read image file gone.png for app icon set 'AppIcon'! ignoring.\n" + none},
        {{"\"idiom\":\"iphone\",\"size\":\"60x60\",\"scale\":\"2x\",\"filename\":\"a.gif\""},
         "Warning: unsupported image format in a.gif for app icon set 'AppIcon' (currently "
         "supported: PNG, JPEG, and 24/32-bit uncompressed BMP only)! ignoring.\n" + none},
        // Other devices' icons: left out of an iOS catalog, with a notice.
        {{"\"idiom\":\"watch\",\"size\":\"40x40\",\"scale\":\"2x\",\"filename\":\"m.png\""},
         "Notice: item #0 in app icon set 'AppIcon' is for the idiom 'watch', which ios catalogs "
         "leave out: skipping it.\n" + none},
        {{"\"idiom\":\"watch\",\"size\":\"40x40\",\"scale\":\"2x\",\"role\":\"x\",\"filename\":\"m.png\""},
         "Notice: item #0 in app icon set 'AppIcon' is for the idiom 'watch', which ios catalogs "
         "leave out: skipping it.\n" + none},
        {{"\"idiom\":\"watch-marketing\",\"size\":\"1024x1024\",\"scale\":\"1x\",\"filename\":\"m.png\""},
         "Notice: item #0 in app icon set 'AppIcon' is for the idiom 'watch-marketing', which ios "
         "catalogs leave out: skipping it.\n" + none},
        // CarPlay's icons belong to iOS apps, but the family has no place for them.
        {{"\"idiom\":\"car\",\"size\":\"60x60\",\"scale\":\"2x\",\"filename\":\"m.png\""},
         "Notice: item #0 in app icon set 'AppIcon' is for the idiom 'car', which has no place in "
         "the app icon family of ios catalogs: skipping it.\n" + none},
        {{"\"idiom\":\"fridge\",\"size\":\"60x60\",\"scale\":\"2x\",\"filename\":\"m.png\""},
         "Warning: app icon set 'AppIcon' has an unknown 'idiom' value 'fridge' (item #0)! "
         "ignoring.\n" + none},
        {{"\"idiom\":{},\"display-gamut\":[],\"size\":\"60x60\",\"scale\":\"2x\",\"filename\":\"m.png\""},
         syntax + "item #0's 'idiom' key is '(null)')! defaulting to 'universal'.\n" + syntax +
             "item #0's 'display-gamut' key is '(null)')! defaulting to 'sRGB'.\n"},
        // Sizes and scales are words of the vocabulary; a size no row names is read in the
        // decompiler's form, its number of points.
        {{"\"idiom\":\"iphone\",\"size\":\"99999x99999\",\"scale\":\"3x\",\"filename\":\"m.png\""},
         "Warning: app icon set 'AppIcon' has an unknown 'size' value '99999x99999' (item #0)! "
         "ignoring.\n" + none},
        {{"\"idiom\":\"iphone\",\"size\":\"60x45\",\"scale\":\"2x\",\"filename\":\"m.png\""},
         "Warning: app icon set 'AppIcon' has an unknown 'size' value '60x45' (item #0)! "
         "ignoring.\n" + none},
        {{"\"idiom\":\"iphone\",\"size\":\"60\",\"scale\":\"2x\",\"filename\":\"m.png\""},
         "Warning: app icon set 'AppIcon' has an unknown 'size' value '60' (item #0)! "
         "ignoring.\n" + none},
        {{"\"idiom\":\"iphone\",\"size\":{},\"scale\":\"2x\",\"filename\":\"m.png\""},
         "Warning: app icon set 'AppIcon' has an unknown 'size' value '(null)' (item #0)! "
         "ignoring.\n" + none},
        {{"\"idiom\":\"iphone\",\"size\":\"60x60\",\"scale\":\"2.0x\",\"filename\":\"m.png\""},
         "Warning: app icon set 'AppIcon' has an unknown 'scale' value '2.0x' (item #0)! "
         "ignoring.\n" + none},
        {{"\"idiom\":\"iphone\",\"size\":\"5000\",\"scale\":\"3x\",\"filename\":\"m.png\""},
         "Warning: app icon set 'AppIcon' item #0 asks for an icon of 15000 pixels (from 1 to "
         "4096)! ignoring.\n" + none},
        {{"\"idiom\":\"iphone\",\"size\":\"100\",\"scale\":\"1x\",\"filename\":\"m.png\""}, ""},
        {{"\"idiom\":\"iphone\",\"scale\":\"2x\",\"filename\":\"m.png\""},
         syntax + "item #0 has no 'size' key)! ignoring.\n"},
        {{}, none},
        {{"\"idiom\":\"iphone\",\"size\":\"60x60\",\"scale\":\"2x\""},
         "Notice: app icon set 'AppIcon' leaves the slot iphone 60x60@2x empty (item #0): no image "
         "for it.\n" + none},
    };
    TempDir dir;
    WritePng(IconFile(dir, "m.png"), 8, 8);
    WriteText(IconFile(dir, "text.png"), "not an image at all");
    WriteText(IconFile(dir, "a.gif"), "GIF89a");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.err);
        IconCatalog c;
        CompileIcons(dir, k.entries, &c);
        EXPECT_EQ(c.run.status, 0);
        EXPECT_EQ(c.run.err, k.err);
        EXPECT_FALSE(MentionsSanitizer(c.run.err));
        ASSERT_NE(c.facet, nullptr);
    }
    // Set-level failures.
    const std::pair<const char*, const char*> files[] = {
        {nullptr, "Warning: app icon set 'AppIcon' has no Contents.json file! ignoring.\n"},
        {"{\"images\": [", "Warning: app icon set 'AppIcon' has bogus syntax in Contents.json file! ignoring.\n"},
        {"{}", "Warning: app icon set 'AppIcon' has unexpected syntax in Contents.json file (no images array)! ignoring.\n"},
    };
    for (const auto& [text, err] : files) {
        TempDir d;
        std::filesystem::create_directories(d.Join("Src.xcassets/AppIcon.appiconset"));
        if (text != nullptr) WriteText(d.Join("Src.xcassets/AppIcon.appiconset/Contents.json"), text);
        const ToolRun run = RunTool({"-compile", "Src.xcassets", "-out", "out"}, d.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, err);
    }
}

// An entry without a file is no icon to draw: the real icons are the source of every fallback.
TEST(CompileAppIcon, BlankEntriesDoNotReplaceRealIcons) {
    TempDir dir;
    WritePng(IconFile(dir, "i.png"), 180, 180, 255, 3);
    IconCatalog c;
    CompileIcons(dir, {"\"idiom\":\"iphone\",\"size\":\"60x60\",\"scale\":\"3x\",\"filename\":\"i.png\"",
                       "\"idiom\":\"ios-marketing\",\"size\":\"1024x1024\",\"scale\":\"1x\""},
                 &c);
    ASSERT_EQ(c.run.status, 0);
    int32_t w = 0, h = 0;
    EXPECT_EQ(BgraPixels(c.catalog, c.packed, *Named(c, "Icon-Store-1024.png", 1), &w, &h),
              Expected(IconFile(dir, "i.png"), 1024));
}

TEST(CompileAppIcon, TranslucentIconsArePremultiplied) {
    TempDir dir;
    WritePng(IconFile(dir, "t.png"), 29, 29, 100, 7);
    WritePng(IconFile(dir, "m.png"), 64, 64, 40, 2);
    IconCatalog c;
    CompileIcons(dir, {"\"idiom\":\"iphone\",\"size\":\"29x29\",\"scale\":\"1x\",\"filename\":\"t.png\"", kMarketing}, &c);
    ASSERT_EQ(c.run.status, 0);
    const SeenRendition s = See(c.catalog, *Named(c, "Icon-iPhone-Settings-29.png.png", 1));
    Buffer file;
    int32_t w = 0, h = 0, stride = 0;
    ASSERT_TRUE(Image_ReadFromFile(IconFile(dir, "t.png").c_str(), "BGRA", &file, &w, &h, &stride));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* f = file.data + y * stride + x * 4;
            const uint8_t* r = s.pixels.data() + y * s.bytes_per_line + x * 4;
            for (int k = 0; k < 3; ++k) ASSERT_EQ(r[k], Pixel_Premultiply(f[k], f[3])) << x << "," << y;
            ASSERT_EQ(r[3], f[3]);
        }
    // Resized fallbacks stay valid premultiplied pixels: no colour above its alpha.
    for (const PackedIndex::Candidate& p : c.packed.candidates) {
        Buffer pixels;
        uint32_t pw = 0, ph = 0, format = 0, bpl = 0;
        ASSERT_TRUE(CSI_DecodeBitmap(&c.catalog, p.entry.value_block, &pixels, &pw, &ph, &format, &bpl));
        for (uint32_t y = 0; y < ph; ++y)
            for (uint32_t x = 0; x < pw; ++x) {
                const uint8_t* q = pixels.data + y * bpl + x * 4;
                ASSERT_LE(std::max({q[0], q[1], q[2]}), q[3]) << x << "," << y;
            }
    }
}

TEST(CompileAppIcon, AppearancesGetFamiliesOfTheirOwn) {
    TempDir dir;
    WritePng(IconFile(dir, "light.png"), 1024, 1024, 255, 1);
    WritePng(IconFile(dir, "dark.png"), 1024, 1024, 255, 80);
    IconCatalog c;
    CompileIcons(dir,
                 {"\"idiom\":\"universal\",\"platform\":\"ios\",\"size\":\"1024x1024\",\"filename\":\"light.png\"",
                  "\"appearances\":[{\"appearance\":\"luminosity\",\"value\":\"dark\"}],"
                  "\"idiom\":\"universal\",\"platform\":\"ios\",\"size\":\"1024x1024\",\"filename\":\"dark.png\"",
                  "\"appearances\":[{\"appearance\":\"luminosity\",\"value\":\"tinted\"}],"
                  "\"idiom\":\"universal\",\"platform\":\"ios\",\"size\":\"1024x1024\",\"filename\":\"dark.png\""},
                 &c);
    ASSERT_EQ(c.run.status, 0);
    EXPECT_EQ(c.run.err,
              "Notice: item #2 in app icon set 'AppIcon' is for the appearance 'luminosity: "
              "tinted', which nimbrel does not compile: skipping it.\n");
    EXPECT_EQ(c.facet->renditions.size(), 48u);
    EXPECT_EQ(c.packed.candidates.size(), 12u);
    EXPECT_GE(c.catalog.appearance_keys_block, 0);
    int32_t w = 0, h = 0;
    for (const auto& [appearance, file] : {std::pair<uint32_t, const char*>{0, "light.png"}, {1, "dark.png"}}) {
        const Rendition* r = Named(c, "Icon-iPhone-Spotlight-120.png", 3, appearance);
        ASSERT_NE(r, nullptr) << appearance;
        EXPECT_EQ(BgraPixels(c.catalog, c.packed, *r, &w, &h), Expected(IconFile(dir, file), 120))
            << appearance;
    }
}

// Packed images belong to no facet: a second set's packs must not take the first set's keys.
TEST(CompileAppIcon, SeveralSetsKeepTheirOwnIcons) {
    TempDir dir;
    for (const char* set : {"A", "B"}) {
        const std::string folder = std::string("Src.xcassets/") + set + ".appiconset/";
        WritePng(dir.Join(folder + "i.png"), 180, 180, 255, uint8_t(set[0]));
        WriteText(dir.Join(folder + "Contents.json"),
                  ImagesJson({"\"idiom\":\"iphone\",\"size\":\"60x60\",\"scale\":\"3x\",\"filename\":\"i.png\""}));
    }
    const ToolRun run = RunTool({"-compile", "Src.xcassets", "-out", "out"}, dir.path());
    ASSERT_EQ(run.status, 0);
    IconCatalog c;
    ASSERT_TRUE(CARStore_Open(&c.catalog, dir.Join("out.car").c_str()));
    PackedIndex_Build(&c.catalog, &c.packed);
    EXPECT_EQ(c.packed.candidates.size(), 12u);
    for (const char* set : {"A", "B"}) {
        c.facet = FindFacet(c.catalog, set);
        ASSERT_NE(c.facet, nullptr);
        int32_t w = 0, h = 0;
        const std::vector<uint8_t> own =
            Expected(dir.Join(std::string("Src.xcassets/") + set + ".appiconset/i.png"), 180);
        EXPECT_EQ(BgraPixels(c.catalog, c.packed, *Named(c, "Icon-iPhone-180.png", 3), &w, &h), own)
            << set;
        // The 90-point icon at 2x has the 60-point @3x icon's pixels: that icon, not a resized one.
        EXPECT_EQ(BgraPixels(c.catalog, c.packed, *Named(c, "Icon-iPhone-180.png", 2), &w, &h), own)
            << set;
    }
}

// Source -> catalog -> source -> catalog: the same bytes, and every icon the folder supplied
// comes back with its pixels.
TEST(CompileAppIcon, RoundTripThroughTheDecompiler) {
    TempDir dir;
    WritePng(IconFile(dir, "n.png"), 40, 40, 255, 1);
    WritePng(IconFile(dir, "p.png"), 167, 167, 255, 2);
    WritePng(IconFile(dir, "m.png"), 1024, 1024, 255, 3);
    IconCatalog c;
    CompileIcons(dir,
                 {"\"idiom\":\"iphone\",\"size\":\"20x20\",\"scale\":\"2x\",\"filename\":\"n.png\"",
                  "\"idiom\":\"ipad\",\"size\":\"83.5x83.5\",\"scale\":\"2x\",\"filename\":\"p.png\"",
                  kMarketing},
                 &c);
    ASSERT_EQ(c.run.status, 0);
    ToolRun run = RunTool({"-compile", "Src.xcassets", "-out", "again"}, dir.path());
    EXPECT_EQ(ReadFileText(dir.Join("out.car")), ReadFileText(dir.Join("again.car")));
    run = RunTool({"-decompile", "out.car", "-out", "Back"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    run = RunTool({"-compile", "Back.xcassets", "-out", "back"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFileText(dir.Join("out.car")), ReadFileText(dir.Join("back.car")));
    const std::string text = ReadFileText(dir.Join("Back.xcassets/AppIcon.appiconset/Contents.json"));
    const std::pair<const char*, const char*> supplied[] = {
        {"Icon-iPhone-Notification-60.png", "n.png"}, {"Icon-iPad-167.png", "p.png"},
        {"Icon-Store-1024.png", "m.png"}};
    for (const auto& [back, source] : supplied) {
        EXPECT_NE(text.find(std::string("\"filename\": \"") + back + "\""), std::string::npos) << back;
        Buffer a, b;
        int32_t aw = 0, ah = 0, as = 0, bw = 0, bh = 0, bs = 0;
        ASSERT_TRUE(Image_ReadFromFile(IconFile(dir, source).c_str(), "BGRA", &a, &aw, &ah, &as));
        ASSERT_TRUE(Image_ReadFromFile(dir.Join(std::string("Back.xcassets/AppIcon.appiconset/") + back).c_str(),
                                       "BGRA", &b, &bw, &bh, &bs));
        ASSERT_EQ(aw, bw);
        ASSERT_EQ(ah, bh);
        EXPECT_EQ(std::vector<uint8_t>(a.data, a.data + a.length),
                  std::vector<uint8_t>(b.data, b.data + b.length)) << back;
    }
}

}  // namespace
