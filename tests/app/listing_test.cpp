// -list, -list-all, -dump and -dump-all, end to end on small catalogs: stdout, stderr, the files
// written and the exit status, byte for byte.
//
// The golden texts live in tests/app/golden/. Run with NIMBREL_UPDATE_GOLDEN=1 to rewrite them
// from the tool's output after a deliberate change (and read the diff).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/hex_dump.h"
#include "bom/bom_store.h"
#include "codec/bitmap.h"
#include "catalog/car_store.h"
#include "catalog/csi.h"
#include "codec/payload.h"
#include "catalog/rendition_key.h"
#include "image/image.h"
#include "platform/buffer.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "support/catalog_fixture.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string GoldenPath(const std::string& name) {
    return std::string(NIMBREL_SOURCE_DIR) + "/tests/app/golden/" + name;
}

void ExpectGolden(const std::string& name, const std::string& actual) {
    if (std::getenv("NIMBREL_UPDATE_GOLDEN") != nullptr) WriteFileText(GoldenPath(name), actual);
    EXPECT_EQ(actual, ReadFileText(GoldenPath(name))) << "golden " << name;
}

std::vector<uint8_t> Bytes(const Buffer& b) { return std::vector<uint8_t>(b.data, b.data + b.length); }

std::vector<uint8_t> Floats(std::initializer_list<float> values) {
    std::vector<uint8_t> out;
    for (float v : values) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        AppendU32(&out, bits);
    }
    return out;
}

// 2x2 (or 4x4) pixels whose bytes count up from seed.
std::vector<uint8_t> Pixels(uint32_t side, uint8_t seed) {
    std::vector<uint8_t> pixels(side * side * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(seed + i);
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xFF;  // opaque
    return pixels;
}

std::vector<uint8_t> BitmapPayload(const std::vector<uint8_t>& pixels, uint32_t side,
                                   uint32_t chunks) {
    Buffer payload;
    EXPECT_TRUE(Bitmap_EncodePayload(0, kBitmapUncompressed, chunks, pixels.data(), pixels.size(),
                                     side, side, side * 4, 4, &payload));
    return Bytes(payload);
}

// A bitmap rendition of side x side pixels with the subblocks Apple's tools write.
void AddImage(CatalogFixture* f, int32_t facet, uint32_t scale, uint32_t side, uint32_t chunks,
              uint8_t seed) {
    FixtureRendition& r = f->AddRendition(facet, {{kAttrScale, scale}, {kAttrIdiom, 1}});
    r.header.width = r.header.height = side;
    r.header.scale_factor = 100 * scale;
    r.header.flags = 0x0000080A;
    std::snprintf(r.header.name, sizeof r.header.name, "icon@%ux.png", scale);
    r.AddSubblock(kSubblockSlices, U32Bytes({1, 0, 0, side, side}));
    r.AddSubblock(kSubblockMetrics, U32Bytes({1, 0, 0, 0, 0, side, side}));
    std::vector<uint8_t> blend = U32Bytes({2});
    std::vector<uint8_t> opacity = Floats({0.5f});
    blend.insert(blend.end(), opacity.begin(), opacity.end());
    r.AddSubblock(kSubblockBlendMode, blend);
    r.AddSubblock(kSubblockEXIFOrientation, U32Bytes({6}));
    r.AddSubblock(kSubblockBytesPerLine, U32Bytes({side * 4}));
    r.payload = BitmapPayload(Pixels(side, seed), side, chunks);
}

constexpr char kPdf[] = "%PDF-1.4 tiny";

// A catalog with a block of every role, every subblock and every payload kind.
CatalogFixture EveryRoleCatalog() {
    CatalogFixture f;
    f.key_format = {kAttrScale, kAttrIdiom, kAttrFacetID, kAttrElement, kAttrPart};
    f.key_format_workaround = {0};  // an unused block: listed as unknown
    f.with_appearance = true;

    const int32_t icon = f.AddFacet("Icon");
    AddImage(&f, icon, 1, 2, 0, 0x10);
    AddImage(&f, icon, 2, 4, 2, 0x40);

    FixtureRendition& data = f.AddRendition(f.AddFacet("Manual"));
    data.header.pixel_format = kPixelFormatDATA;
    data.header.layout = kLayoutData;
    std::strcpy(data.header.name, "Manual.pdf");
    data.AddSubblock(kSubblockUTI, [] {
        std::vector<uint8_t> body;
        const std::string uti = "com.adobe.pdf";
        AppendU32(&body, uint32_t(uti.size() + 1));
        AppendU32(&body, 0);
        body.insert(body.end(), uti.begin(), uti.end());
        body.push_back(0);
        return body;
    }());
    Buffer raw;
    Payload_BuildRawData(reinterpret_cast<const uint8_t*>(kPdf), sizeof kPdf - 1, false, &raw);
    data.payload = Bytes(raw);

    FixtureRendition& color = f.AddRendition(f.AddFacet("Tint", kPartNamedColor));
    color.header.pixel_format = 0;
    color.header.layout = kLayoutColor;
    color.header.width = color.header.height = 0;
    std::strcpy(color.header.name, "Tint");
    const float components[] = {1.0f, 0.5f, 0.25f, 1.0f};
    Buffer colr;
    Payload_BuildColor(3, 4, components, &colr);
    color.payload = Bytes(colr);

    FixtureRendition& scaling = f.AddRendition(f.AddFacet("AppIcon", kPartAppIconSet));
    scaling.header.pixel_format = 0;
    scaling.header.layout = kLayoutMultisizeImage;
    scaling.header.width = scaling.header.height = 0;
    std::strcpy(scaling.header.name, "AppIcon");
    const ScalingEntry entries[] = {{20, 20, 1}, {29, 29, 2}};
    Buffer msis;
    Payload_BuildScaling(entries, 2, &msis);
    scaling.payload = Bytes(msis);

    // A reference (no payload of its own) with the remaining subblock kinds.
    FixtureRendition& link = f.AddRendition(f.AddFacet("Arrow"), {{kAttrScale, 1}});
    link.header.layout = kLayoutInternalReference;
    link.header.width = 3;
    link.header.height = 5;
    std::strcpy(link.header.name, "arrow.png");
    std::vector<uint8_t> reference = U32Bytes({kReferenceTag, 0, 7, 9, 3, 5});
    AppendU16(&reference, uint16_t(kLayoutOnePartScale));
    AppendU32(&reference, 12);  // two pairs and the zero word
    for (uint16_t v : {uint16_t(kAttrScale), uint16_t(1), uint16_t(kAttrIdiom), uint16_t(2)})
        AppendU16(&reference, v);
    AppendU32(&reference, 0);
    link.AddSubblock(kSubblockReference, reference);
    link.AddSubblock(kSubblockNameList, NameListBody({"first", "second%"}));
    std::vector<uint8_t> properties = U32Bytes({3});
    std::vector<uint8_t> size = Floats({1.5f, 2.25f});
    properties.insert(properties.end(), size.begin(), size.end());
    link.AddSubblock(kSubblockProperties, properties);
    std::vector<uint8_t> matrix = U32Bytes({0});
    std::vector<uint8_t> cells = Floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, -20, 0.125f, 1});
    matrix.insert(matrix.end(), cells.begin(), cells.end());
    link.AddSubblock(kSubblockTransformation, matrix);
    link.AddSubblock(1099, {'a', 'b', '%', 0});

    // A payload kind nobody knows, with bytes after its magic: they go to the extra-data dump.
    FixtureRendition& odd = f.AddRendition(f.AddFacet("Odd"));
    odd.header.layout = 1021;
    odd.header.pixel_format = 0x41424344;
    std::strcpy(odd.header.name, "odd");
    odd.payload = U32Bytes({0x58595A57, 1, 2});
    return f;
}

TEST(Listing, EveryRoleListed) {
    TempDir dir;
    EveryRoleCatalog().WriteTo(dir.Join("a.car"));
    const ToolRun run = RunTool({"-list", "a.car"}, dir.path());
    ExpectGolden("every_role.list.txt", run.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(fs::directory_iterator(dir.path())->path().filename(), "a.car") << "-list writes nothing";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// -list-all adds the empty blocks and nothing else.
TEST(Listing, AllAddsEmptyBlocks) {
    TempDir dir;
    EveryRoleCatalog().WriteTo(dir.Join("a.car"));
    const std::string list = RunTool({"-list", "a.car"}, dir.path()).out;
    const ToolRun all = RunTool({"-list-all", "a.car"}, dir.path());
    EXPECT_EQ(all.status, 0);
    const std::string empty0 = "\n+ Block index: 0   Size: 0   (empty block)\n";
    ASSERT_NE(all.out.find(empty0), std::string::npos);
    std::string without = all.out;
    // Every other empty block sits at the end of the 512-entry table.
    size_t at;
    while ((at = without.find("   Size: 0   (empty block)\n")) != std::string::npos) {
        const size_t start = without.rfind("\n+ Block index:", at);
        without.erase(start, at + std::strlen("   Size: 0   (empty block)\n") - start);
    }
    EXPECT_EQ(without, list);
    // A later -list drops the flag that -dump-all set.
    EXPECT_EQ(RunTool({"-dump-all", "-list", "a.car"}, dir.path()).out, list);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

TEST(Listing, DumpWritesBlocksImagesAndData) {
    TempDir dir;
    const CatalogFixture fixture = EveryRoleCatalog();
    fixture.WriteTo(dir.Join("a.car"));
    CARStore catalog;
    ASSERT_TRUE(CARStore_Open(&catalog, dir.Join("a.car").c_str()));
    const Facet* icon = CARStore_FindFacet(&catalog, "Icon");
    ASSERT_EQ(icon->renditions.size(), 2u);  // 1x, then 2x in key order
    const int64_t image1 = icon->renditions[0].value_block, image2 = icon->renditions[1].value_block;
    const int64_t manual = CARStore_FindFacet(&catalog, "Manual")->renditions[0].value_block;
    const ToolRun run = RunTool({"-dump", "a.car"}, dir.path());
    EXPECT_EQ(run.status, 0);
    // The packed-elsewhere reference and the other facets all have names: no warning.
    EXPECT_EQ(run.err, "");

    // The text is the listing's, with the extraction named.
    const std::string list = RunTool({"-list", "a.car"}, dir.path()).out;
    std::string expected = Replace(list, "Contents of a.car...", "Dumping a.car...");
    for (int64_t block : {image1, image2}) {
        const std::string from = "+ Block index: " + std::to_string(block) + " ";
        const size_t at = expected.find("      + Image data\n", expected.find(from));
        expected.replace(at, 19, "      + Image data [extracted to \"(block " +
                                     std::to_string(block) + ") Icon.png\"]\n");
    }
    const std::string raw_name = "(block " + std::to_string(manual) + ") Manual.pdf";
    expected = Replace(expected, "      + Raw data\n", "      + Raw data [extracted to \"" + raw_name + "\"]\n");
    EXPECT_EQ(run.out, expected);

    // Every listed block has its dump file with the bytes the catalog holds in memory (trees in
    // host order, as they are read).
    int files = 0;
    for (uint64_t b = 0; b < catalog.store.count; ++b) {
        const BOMBlock& block = catalog.store.blocks[b];
        std::string name = "a-block" + std::to_string(b);
        if (block.label != nullptr) name += std::string("-") + block.label;
        name += ".bin";
        EXPECT_EQ(fs::exists(dir.Join(name)), block.length > 0) << name;
        if (block.length == 0) continue;
        ++files;
        EXPECT_EQ(ReadFileText(dir.Join(name)),
                  std::string(reinterpret_cast<const char*>(block.data), block.length))
            << name;
    }
    EXPECT_TRUE(fs::exists(dir.Join("a-block1-CARHEADER.bin")));

    // The images decode back to the pixels they were made from; the data comes out whole.
    for (auto [block, side, seed] : {std::tuple{image1, 2u, 0x10}, std::tuple{image2, 4u, 0x40}}) {
        Buffer pixels;
        int32_t width = 0, height = 0, stride = 0;
        const std::string path = dir.Join("(block " + std::to_string(block) + ") Icon.png");
        ASSERT_TRUE(Image_ReadFromFile(path.c_str(), "BGRA", &pixels, &width, &height, &stride))
            << path;
        ASSERT_EQ(width, int32_t(side));
        const std::vector<uint8_t> want = Pixels(side, uint8_t(seed));
        for (uint32_t y = 0; y < side; ++y)
            EXPECT_EQ(0, std::memcmp(pixels.data + y * stride, want.data() + y * side * 4, side * 4));
    }
    EXPECT_EQ(ReadFileText(dir.Join(raw_name)), std::string(kPdf));
    // Dump files, two images and the data, and the catalog itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), files + 4);

    // -dump-all also writes the empty blocks, as empty files.
    TempDir all_dir;
    fixture.WriteTo(all_dir.Join("b"));
    EXPECT_EQ(RunTool({"-dump-all", "b"}, all_dir.path()).status, 0);
    EXPECT_TRUE(fs::exists(all_dir.Join("b-block0.bin")));
    EXPECT_EQ(fs::file_size(all_dir.Join("b-block0.bin")), 0u);
    EXPECT_TRUE(fs::exists(all_dir.Join("b-block511.bin")));
}

// Extraction problems go to standard error, in block order, and never stop the dump.
TEST(Listing, DumpReportsExtractionProblems) {
    TempDir dir;
    CatalogFixture f;
    f.key_format = {kAttrScale, kAttrFacetID, kAttrElement, kAttrPart};
    AddImage(&f, f.AddFacet("p"), 1, 2, 0, 0);
    f.renditions.back().header.pixel_format = kPixelFormatRGB5;
    AddImage(&f, f.AddFacet("q"), 1, 2, 0, 0);
    f.renditions.back().subblocks.pop_back();  // no bytes per line: rows of width x 4 bytes
    AddImage(&f, f.AddFacet("r"), 1, 2, 0, 0);
    f.renditions.back().payload = U32Bytes({kPayloadBitmap, 0, kBitmapGzip, 8, 1, 2});
    f.AddRendition(f.AddFacet("s")).payload = U32Bytes({kPayloadRawData, 2, 4, 0});
    f.WriteTo(dir.Join("x.car"));
    CARStore catalog;
    ASSERT_TRUE(CARStore_Open(&catalog, dir.Join("x.car").c_str()));
    auto block = [&](const char* facet) {
        return std::to_string(CARStore_FindFacet(&catalog, facet)->renditions[0].value_block);
    };
    const ToolRun run = RunTool({"-dump", "x.car"}, dir.path());
    EXPECT_EQ(run.status, 0);
    // s has the lowest key (scale 0), so its block comes first.
    EXPECT_EQ(run.err,
              "nimbrel: unsupported compression method extracting block #" + block("s") + "\n"
              "nimbrel: unsupported pixel format (5BGR) or compression method while extracting "
              "image from block " + block("p") + "\n"
              "nimbrel: internal image library error while extracting image from block " +
                  block("r") + "\n");
    for (const char* facet : {"p", "r"}) {
        const std::string name = "(block " + block(facet) + ") " + facet + ".png";
        EXPECT_NE(run.out.find("      + Image data [extracted to \"" + name + "\"]\n"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir.Join(name)));
    }
    EXPECT_TRUE(fs::exists(dir.Join("(block " + block("q") + ") q.png")));
    // A failed raw extraction still leaves its (empty) file.
    const std::string raw = "(block " + block("s") + ") s.bin";
    EXPECT_NE(run.out.find("      + Raw data [extracted to \"" + raw + "\"]\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir.Join(raw)));
    EXPECT_EQ(fs::file_size(dir.Join(raw)), 0u);
}

// A file that cannot be written is reported as -extract reports it, and the dump goes on.
TEST(Listing, DumpReportsFilesItCannotWrite) {
    TempDir dir;
    CatalogFixture f;
    f.key_format = {kAttrScale, kAttrFacetID, kAttrElement, kAttrPart};
    AddImage(&f, f.AddFacet("i"), 1, 2, 0, 0);
    f.AddRendition(f.AddFacet("r")).payload = U32Bytes({kPayloadRawData, 0, 4, 0x41424344});
    f.WriteTo(dir.Join("x.car"));
    CARStore catalog;
    ASSERT_TRUE(CARStore_Open(&catalog, dir.Join("x.car").c_str()));
    auto block = [&](const char* facet) {
        return std::to_string(CARStore_FindFacet(&catalog, facet)->renditions[0].value_block);
    };
    const std::string image = "(block " + block("i") + ") i.png";
    const std::string raw = "(block " + block("r") + ") r.bin";
    fs::create_directory(dir.Join(image));  // in the way of both files
    fs::create_directory(dir.Join(raw));
    const ToolRun run = RunTool({"-dump", "x.car"}, dir.path());
    EXPECT_EQ(run.status, 1);
    // r has the lower key (scale 0), so its block comes first.
    EXPECT_EQ(run.err, "nimbrel: unknown error writing " + raw + " (errno = " +
                           std::to_string(kFolderInTheWay) + ")\n"
                           "nimbrel: unable to create output file " + image + "\n");
    EXPECT_NE(run.out.find("      + Raw data [extracted to \"" + raw + "\"]\n"), std::string::npos);
    EXPECT_NE(run.out.find("      + Image data [extracted to \"" + image + "\"]\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir.Join("x-block1-CARHEADER.bin")));
}

// Without the facet id in the key format no rendition finds its facet: each falls back to its
// own name, with one warning.
TEST(Listing, DumpFallsBackToRenditionNames) {
    TempDir dir;
    CatalogFixture f;
    f.key_format = {kAttrScale, kAttrElement, kAttrPart};
    AddImage(&f, f.AddFacet("Icon"), 1, 2, 0, 0);
    AddImage(&f, f.AddFacet("Icon"), 2, 2, 0, 0);
    FixtureLayout layout;
    f.WriteTo(dir.Join("x.car"), &layout);
    const ToolRun run = RunTool({"-dump", "x.car"}, dir.path());
    EXPECT_EQ(run.status, 0);
    std::string warnings;
    for (int64_t b : layout.rendition_values) {
        warnings += "nimbrel: warning: unable to extract facet name for rendition value block #" +
                    std::to_string(b) + ", falling back to rendition name\n";
    }
    EXPECT_EQ(run.err, warnings);
    EXPECT_TRUE(fs::exists(dir.Join("(block " + std::to_string(layout.rendition_values[0]) + ") icon@1x.png")));
    EXPECT_TRUE(fs::exists(dir.Join("(block " + std::to_string(layout.rendition_values[1]) + ") icon@2x.png")));
}

TEST(Listing, DumpFileThatCannotBeOpenedIsReportedInTheHeaderLine) {
    TempDir dir;
    CatalogFixture f;
    f.AddFacet("x");
    f.WriteTo(dir.Join("Assets.car"));
    fs::create_directory(dir.Join("Assets-block1-CARHEADER.bin"));  // in the way of the file
    const ToolRun run = RunTool({"-dump", "Assets.car"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("\n+ Block index: 1   Size: 436   Label: \"CARHEADER\"   (CoreUI ARchive "
                           "header)  -- Warning: dump to \"Assets-block1-CARHEADER.bin\" failed "
                           "[errno " + std::to_string(kFolderInTheWay) + "]\n  + magic: \"CTAR\""),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(fs::exists(dir.Join("Assets-block2-RENDITIONS.bin")));
}

TEST(Listing, UnreadableCatalogFails) {
    TempDir dir;
    WriteFileText(dir.Join("not.car"), "BOMStore but not really");
    for (const char* mode : {"-list", "-dump"}) {
        const ToolRun run = RunTool({mode, "not.car"}, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("vontu: failed to parse not.car as an assets catalog file\n"),
                  std::string::npos)
            << run.err;
    }
}

// Storage version 11: 21-byte tree headers, no key copies, no metadata or bitmap keys.
TEST(Listing, OldCatalog) {
    TempDir dir;
    CatalogFixture f(11);
    f.key_format = {kAttrScale, kAttrFacetID, kAttrElement, kAttrPart};
    AddImage(&f, f.AddFacet("Old"), 1, 2, 0, 0x20);
    f.WriteTo(dir.Join("old.car"));
    const ToolRun run = RunTool({"-list", "old.car"}, dir.path());
    ExpectGolden("old_catalog.list.txt", run.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

// Two-level trees: a branch root over chained leaves. Apple's branches carry key copies like
// their leaves; they must show as stored.
TEST(Listing, TwoLevelTrees) {
    TempDir dir;
    CatalogFixture f;
    f.key_format = {kAttrScale, kAttrFacetID, kAttrElement, kAttrPart};
    f.rendition_leaves = 2;
    f.facet_leaves = 2;
    for (const char* name : {"a", "b", "c"}) AddImage(&f, f.AddFacet(name), 1, 2, 0, 0x30);
    f.mutate = [](BOMStore* store, const FixtureLayout& layout) {
        // Separator key copies in the root (big-endian file bytes, count 1): 8 bytes at 16 + 8.
        BOMBlock* root = BOMStore_GetBlock(store, layout.rendition_nodes[0]);
        const uint8_t copy[8] = {1, 0, 2, 0, 0x55, 0, 0xB5, 0};
        std::memcpy(root->data + 24, copy, 8);
    };
    f.WriteTo(dir.Join("t.car"));
    const ToolRun run = RunTool({"-list", "t.car"}, dir.path());
    ExpectGolden("two_level.list.txt", run.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

// Counts, sizes and lengths that reach past their block: the reading shows what is there and
// names what is missing; nothing is read outside the block.
struct ShortCase {
    const char* name;
    std::function<void(CatalogFixture*)> build;
    std::vector<std::string> lines;  // expected in the listing, in this order
};

void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }

FixtureRendition& PlainRendition(CatalogFixture* f) {
    f->key_format = {kAttrScale, kAttrFacetID, kAttrElement, kAttrPart};
    return f->AddRendition(f->AddFacet("s"));
}

std::vector<uint8_t> Record(std::function<void(FixtureRendition*)> edit) {
    FixtureRendition r;
    r.header.tag = kCSITag;
    r.header.version = 1;
    std::strcpy(r.header.name, "r");
    edit(&r);
    return r.Record();
}

class ShortBlock : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ShortBlock, ShowsWhatIsThereAndWhatIsMissing) {
    TempDir dir;
    CatalogFixture f;
    GetParam().build(&f);
    f.WriteTo(dir.Join("s.car"));
    for (const char* mode : {"-list", "-dump"}) {
        const ToolRun run = RunTool({mode, "s.car"}, dir.path());
        EXPECT_EQ(run.status, 0) << mode;
        size_t at = 0;
        for (const std::string& line : GetParam().lines) {
            const size_t found = run.out.find(line, at);
            EXPECT_NE(found, std::string::npos) << mode << ": " << line << "\n" << run.out;
            if (found != std::string::npos) at = found + line.size();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortBlock,
    ::testing::Values(
        ShortCase{"RecordShorterThanItsHeader",
                  [](CatalogFixture* f) { PlainRendition(f).record = std::vector<uint8_t>{'I', 'S', 'T', 'C', 1}; },
                  {"   (rendition value)\n  + ??? TRUNCATED: rendition header needs 184 bytes "
                   "(block ends at 5 bytes)\n  + ??? UNKNOWN EXTRA DATA\n    00000   49 53 54 43 01"}},
        ShortCase{"SubblockAreaPastTheEnd",
                  [](CatalogFixture* f) { PlainRendition(f).subblocks_size = 1000; },
                  {"  + all subblocks size: 1000 bytes\n", "  + 0 bytes payload\n",
                   "    + ??? TRUNCATED: subblock area needs 1000 bytes, 0 present (block ends at 184 bytes)\n"}},
        ShortCase{"SubblockLongerThanTheArea",
                  [](CatalogFixture* f) {
                      FixtureRendition& r = PlainRendition(f);
                      r.AddSubblock(kSubblockBytesPerLine, U32Bytes({8}));
                      r.AddSubblock(kSubblockSlices, U32Bytes({1, 0, 0}));
                      r.subblocks_size = 12 + 8 + 100;
                  },
                  {"      + scanline size: 8 bytes\n",
                   "    + subblock ID 1001 (slices) - 12 bytes payload\n      + slice count: 1 slices\n"
                   "      + ??? TRUNCATED: 1 of 1 slices missing (block ends at 216 bytes)\n",
                   "    + ??? TRUNCATED: subblock area needs 120 bytes, 32 present (block ends at 216 bytes)\n"}},
        ShortCase{"SubblockBodyCut",
                  [](CatalogFixture* f) {
                      std::vector<uint8_t> record = Record([](FixtureRendition* r) {
                          r->AddSubblock(kSubblockMetrics, U32Bytes({2, 1, 2, 3, 4, 5, 6, 7}));
                          r->subblocks_size = 8 + 40;
                      });
                      Bytes_StoreU32LE(record.data() + kCSIHeaderSize + 4, 40);  // 32 present
                      PlainRendition(f).record = record;
                  },
                  {"    + subblock ID 1003 (metrics) - 40 bytes payload\n      + metric count: 2 metrics\n"
                   "        + metric 0 top right inset width/height: 1,2 px\n",
                   "        + metric 0 inner width/height: 5,6 px\n"
                   "      + ??? TRUNCATED: subblock body needs 40 bytes, 32 present (block ends at 224 bytes)\n"}},
        ShortCase{"HeaderOfASubblockCut",
                  [](CatalogFixture* f) {
                      PlainRendition(f).record = Record([](FixtureRendition* r) {
                          r->AddSubblock(kSubblockEXIFOrientation, U32Bytes({3}));
                          r->subblocks_size = 12 + 5;
                          r->payload = {1, 2, 3, 4, 5};
                          r->payload_size = 0;
                      });
                  },
                  {"      + EXIF orientation: 3 (180 degrees)\n",
                   "    + ??? TRUNCATED: subblock header needs 8 bytes, 5 present (block ends at 201 bytes)\n"}},
        ShortCase{"UTIWithoutText",
                  [](CatalogFixture* f) {
                      FixtureRendition& r = PlainRendition(f);
                      r.AddSubblock(kSubblockUTI, U32Bytes({0, 0}));
                      r.AddSubblock(kSubblockUTI, U32Bytes({1, 0}));
                      r.AddSubblock(kSubblockUTI, U32Bytes({500, 0, 0x41414141}));
                  },
                  {"      + uniform type identifier: \"\"\n", "      + uniform type identifier: \"\"\n",
                   "      + uniform type identifier: \"AAAA\"\n      + ??? TRUNCATED: text needs 499 "
                   "bytes, 4 present"}},
        ShortCase{"NameListCountsTooMany",
                  [](CatalogFixture* f) {
                      std::vector<uint8_t> body = NameListBody({"one", std::string(300, 'n')});
                      body[0] = 5;
                      PlainRendition(f).AddSubblock(kSubblockNameList, body);
                  },
                  {"      + name count: 5\n", "        + name 0: \"one\"\n",
                   "        + name 1: \"" + std::string(300, 'n') + "\"\n",
                   "      + ??? TRUNCATED: 3 of 5 names missing"}},
        ShortCase{"ReferencePairsPastTheEnd",
                  [](CatalogFixture* f) {
                      std::vector<uint8_t> body = U32Bytes({kReferenceTag, 0, 0, 0, 1, 1});
                      AppendU16(&body, 12);
                      AppendU32(&body, 4000);
                      AppendU16(&body, kAttrScale);
                      AppendU16(&body, 2);
                      PlainRendition(f).AddSubblock(kSubblockReference, body);
                  },
                  {"      + key/values length: 4000 bytes\n        + [0]: 12 (scale) = 2 (2x)\n"
                   "      + ??? TRUNCATED: 998 of 999 pairs missing"}},
        ShortCase{"BitmapPayloadLongerThanTheBlock",
                  [](CatalogFixture* f) {
                      FixtureRendition& r = PlainRendition(f);
                      r.AddSubblock(kSubblockBytesPerLine, U32Bytes({4}));
                      r.payload = U32Bytes({kPayloadBitmap, 0, 0, 4, 0});
                      r.payload_size = 400;
                  },
                  {"      + payload size: 4 bytes\n      + Image",
                   "      + ??? TRUNCATED: payload needs 400 bytes, 20 present (block ends at 216 bytes)\n"}},
        ShortCase{"RawDataLongerThanTheBlock",
                  [](CatalogFixture* f) {
                      PlainRendition(f).payload = U32Bytes({kPayloadRawData, 0, 64, 0x46445025});
                  },
                  {"      + raw data payload size: 64 bytes\n      + Raw data",
                   "      + ??? TRUNCATED: raw data needs 64 bytes, 4 present (block ends at 200 bytes)\n"}},
        ShortCase{"ColorCountsTooMany",
                  [](CatalogFixture* f) {
                      std::vector<uint8_t> p = U32Bytes({kPayloadColor, 1, 1, 1000});
                      p.resize(p.size() + 8, 0);
                      PlainRendition(f).payload = p;
                  },
                  {"      + color colorspace: 1 (srgb)\n        + component #0: 0.000000\n"
                   "      + ??? TRUNCATED: 999 of 1000 components missing"}},
        ShortCase{"ScalingCountsTooMany",
                  [](CatalogFixture* f) {
                      PlainRendition(f).payload = U32Bytes({kPayloadScaling, 1, 7, 16, 16, 1, 32});
                  },
                  {"      + scaling information version: 1\n        + scale 0: 16x16 => 1\n"
                   "      + ??? TRUNCATED: 6 of 7 scales missing (block ends at 212 bytes)\n"
                   "  + ??? UNKNOWN EXTRA DATA\n    00000   20 00 00 00 "}},
        ShortCase{"PayloadMagicPastTheEnd",
                  [](CatalogFixture* f) { PlainRendition(f).payload_size = 16; },
                  {"  + 16 bytes payload\n      + ??? TRUNCATED: payload magic at offset 184 missing "
                   "(block ends at 184 bytes)\n"}},
        ShortCase{"FacetValueCountsTooMany",
                  [](CatalogFixture* f) {
                      PlainRendition(f);
                      f->mutate = [](BOMStore* store, const FixtureLayout& layout) {
                          BOMStore_GetBlock(store, layout.facet_values[0])->data[4] = 9;
                      };
                  },
                  {"  + key/value count: 9\n    + [0]: 1 (element) = 85 (??\?)\n",
                   "    + [2]: 17 (facet id) = 1 (arbitrary unique ID)\n"
                   "    + ??? TRUNCATED: 6 of 9 pairs missing (block ends at 18 bytes)\n"}},
        ShortCase{"BitmapKeyCountsTooMany",
                  [](CatalogFixture* f) {
                      PlainRendition(f);
                      f->mutate = [](BOMStore* store, const FixtureLayout& layout) {
                          BOMStore_GetBlock(store, layout.bitmap_values[0])->data[13] = 1;  // 260
                      };
                  },
                  {"  + key count: 260\n    + [0]: key 12 (scale) attribute = 0xffffffff (-1)\n",
                   "    + ??? TRUNCATED: 256 of 260 keys missing (block ends at 32 bytes)\n"}},
        ShortCase{"RenditionKeyLongerThanTheKeyFormat",
                  [](CatalogFixture* f) { PlainRendition(f).key_length = 11; },
                  {"  + [3]: 2 (part) = 0 (??\?)\n  + [4]: ??? (beyond the key format) = 0\n"
                   "  + ??? UNKNOWN EXTRA DATA\n    00000   00 "}},
        ShortCase{"TextsFillingTheirFields",
                  [](CatalogFixture* f) {
                      PlainRendition(f);
                      f->mutate = [](BOMStore* store, const FixtureLayout& layout) {
                          std::memset(BOMStore_GetBlock(store, layout.header)->data + 20, 'x', 128);
                          std::memset(BOMStore_GetBlock(store, layout.metadata)->data + 772, 'y', 256);
                      };
                  },
                  {"  + CoreUI ID string: \"" + std::string(128, 'x') + "\"\n"
                   "  + InterfaceBuilder ID string: \"IBCocoaTouchImageCatalogTool-11.3.1\"\n",
                   "  + authoring tool: \"" + std::string(256, 'y') + "\"\n\n"}},
        ShortCase{"AppearanceValueOfOneByte",
                  [](CatalogFixture* f) {
                      PlainRendition(f);
                      f->with_appearance = true;
                      f->mutate = [](BOMStore* store, const FixtureLayout& layout) {
                          const int64_t value = layout.appearance_keys + 3;
                          Fixture_SetBlockBytes(store, value, {7});
                      };
                  },
                  {"   (appearance value)\n  + ??? TRUNCATED: appearance value needs 2 bytes "
                   "(block ends at 1 bytes)\n  + ??? UNKNOWN EXTRA DATA\n    00000   07 "}}),
    [](const ::testing::TestParamInfo<ShortCase>& info) { return std::string(info.param.name); });

// Names from inside the catalog never lead a file outside the working directory.
TEST(Listing, HostileNamesStayInside) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows drops the dots that end a name (h-block511-..): the case is POSIX's";
#endif
    TempDir outer;
    const std::string work = outer.Join("work");
    fs::create_directory(work);
    CatalogFixture f;
    AddImage(&f, f.AddFacet("../../escape"), 1, 2, 0, 0);
    AddImage(&f, f.AddFacet("/abs/olute"), 1, 2, 0, 0);
    FixtureRendition& raw = f.AddRendition(f.AddFacet("..\\win\\x"));
    raw.payload = U32Bytes({kPayloadRawData, 0, 0});
    f.mutate = [](BOMStore* store, const FixtureLayout&) {
        BOMStore_WriteBlock(store, int64_t(store->count) - 1, "../../label", "zz", 2);
    };
    f.WriteTo(outer.Join("h.car"));
    const ToolRun run = RunTool({"-dump", "../h.car"}, work);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Nothing but the catalog and the working folder outside it.
    std::vector<std::string> outside;
    for (const auto& e : fs::directory_iterator(outer.path()))
        outside.push_back(e.path().filename().string());
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, (std::vector<std::string>{"h.car", "work"}));
    for (const auto& e : fs::recursive_directory_iterator(work))
        for (const auto& part : fs::relative(e.path(), work)) EXPECT_NE(part, "..") << e.path();
    EXPECT_NE(run.out.find(") __/__/escape.png\"]"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(") abs/olute.png\"]"), std::string::npos);
    EXPECT_NE(run.out.find(") .._win_x.bin\"]"), std::string::npos);
    EXPECT_TRUE(fs::exists(fs::path(work) / "h-block511-.." / "__" / "label.bin"));
}

TEST(HexDump, RowsOfBytesAndCharacters) {
    MemoryStream memory;
    FILE* stream = memory.stream();
    ASSERT_NE(stream, nullptr);
    const uint8_t bytes[] = {'A', '%', 0, 0x7F, 0x20, '~', 0x80, 'z', 1, 2, 3, 4, 5, 6, 7, 8, 9, 'q', 'r'};
    HexDump_Write(stream, bytes, sizeof bytes, 16, "  + head %d\n", 7);
    HexDump_Write(stream, bytes, 0, 16, "%s", "  + nothing\n");
    HexDump_Write(stream, bytes, 3, 2, "%s", "k: ");
    Buffer written{};
    ASSERT_TRUE(memory.Finish(&written));
    const std::string text(reinterpret_cast<const char*>(written.data), written.length);
    Buffer_Free(&written);
    EXPECT_EQ(text,
              "  + head 7\n"
              "    00000   41 25 00 7F 20 7E 80 7A 01 02 03 04 05 06 07 08   A... ~.z........\n"
              "    00016   09 71 72" + std::string(42, ' ') + ".qr" + std::string(13, ' ') + "\n"
              "  + nothing\n"
              "k:     00000   41 25   A.\n"
              "    00002   00      . \n");
}

}  // namespace
