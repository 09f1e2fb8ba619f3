// -extract end to end: the files written (names and contents), the list printed, the warnings
// and errors, compared byte for byte; and the naming rules on their own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "../catalog/deepmap_builder.h"
#include "app/resource_names.h"
#include "catalog/rendition_key.h"
#include "image/image.h"
#include "image/transform.h"
#include "inspect_fixture.h"
#include "support/corpus.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string Block(int64_t block, const std::string& name) {
    return "(block " + std::to_string(block) + ") " + name;
}

// Every regular file below root, as paths relative to it.
std::set<std::string> FilesBelow(const std::string& root) {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.insert(fs::relative(e.path(), root).generic_string());
    return files;
}

// The pixels of an extracted image, tight "BGRA" rows.
std::vector<uint8_t> ReadPixels(const std::string& path, int32_t* width, int32_t* height) {
    Buffer pixels;
    int32_t stride = 0;
    if (!Image_ReadFromFile(path.c_str(), "BGRA", &pixels, width, height, &stride)) return {};
    std::vector<uint8_t> tight;
    for (int32_t y = 0; y < *height; ++y)
        tight.insert(tight.end(), pixels.data + size_t(y) * stride,
                     pixels.data + size_t(y) * stride + size_t(*width) * 4);
    return tight;
}

// Tight "BGRA" pixels premultiplied by their alpha: what a catalog stores for them.
std::vector<uint8_t> Premultiplied(std::vector<uint8_t> pixels, int32_t width, int32_t height) {
    Buffer buffer;
    Buffer_AppendBytes(&buffer, pixels.data(), pixels.size());
    if (!Image_Premultiply("BGRA", &buffer, width, height, width * 4)) return {};
    return std::vector<uint8_t>(buffer.data, buffer.data + buffer.length);
}

const std::string kJpegBytes = std::string("\xFF\xD8\xFF\xE0", 4) + "jfif body" + "\xFF\xD9";
const std::string kPdfBytes = "%PDF-1.4\n1 0 obj <<>> endobj\n%%EOF\n";

TEST(Extract, WritesEveryImageAndRawItemUnderItsName) {
    CatalogFixture f;
    const int two = f.AddFacet("Two");
    const int icon = f.AddFacet("icon.png");
    const int photo = f.AddFacet("photo.jpg");
    const int doc = f.AddFacet("doc.pdf");
    const int data = f.AddFacet("data");
    const int packed = f.AddFacet("notes");
    const int broken = f.AddFacet("broken");
    const int colour = f.AddFacet("Tint", kPartNamedColor);
    const int jpeg5 = f.AddFacet("lossy");

    const auto pixels1 = GradientPixels(5, 3, 10), pixels2 = GradientPixels(10, 6, 20);
    const auto pixels3 = GradientPixels(7, 9, 30);
    MakeImage(&f.AddRendition(two, {{kAttrScale, 1}}), "two.png", 5, 3, pixels1);         // 0
    MakeImage(&f.AddRendition(two, {{kAttrScale, 2}}), "two@2x.png", 10, 6, pixels2, 0);  // 1
    MakeImage(&f.AddRendition(icon), "icon.png", 7, 9, pixels3, 4, 3);                    // 2
    MakeRawData(&f.AddRendition(photo), "photo.jpg", kJpegBytes);                         // 3
    MakeRawData(&f.AddRendition(doc), "doc.pdf", kPdfBytes);                              // 4
    MakeRawData(&f.AddRendition(data), "data", "neither PDF nor JPEG");                   // 5
    const std::string text(3000, 'n');
    MakeRawData(&f.AddRendition(packed), "notes", text, true);                            // 6
    FixtureRendition& bad_flag = f.AddRendition(broken);                                  // 7
    MakeRawData(&bad_flag, "broken", "0123456789");
    bad_flag.payload[4] = 2;  // neither stored nor LZFSE
    FixtureRendition& tint = f.AddRendition(colour);                                      // 8
    SetName(&tint, "tint");
    tint.header.layout = kLayoutColor;
    tint.payload = U32Bytes({kPayloadColor, 1, 1, 0});
    FixtureRendition& lossy = f.AddRendition(jpeg5);                                      // 9
    MakeImage(&lossy, "lossy.png", 2, 2, GradientPixels(2, 2, 1));
    lossy.payload[8] = 5;  // JPEG + LZFSE: not decoded, skipped without a word

    TempDir dir;
    const BuiltCatalog c = WriteCatalog(f, dir.Join("a.car"));
    fs::create_directory(dir.Join("out"));
    const ToolRun run = RunTool({"-extract", "../a.car"}, dir.Join("out"));

    // Files come in block order, which is the rendition tree's key order.
    std::map<int64_t, std::string> names = {
        {c.Value(0), Block(c.Value(0), "Two.png")},
        {c.Value(1), Block(c.Value(1), "Two.png")},
        {c.Value(2), Block(c.Value(2), "icon.png")},
        {c.Value(3), Block(c.Value(3), "photo.jpg.jpeg")},
        {c.Value(4), Block(c.Value(4), "doc.pdf")},
        {c.Value(5), Block(c.Value(5), "data.bin")},
        {c.Value(6), Block(c.Value(6), "notes.bin")},
        {c.Value(7), Block(c.Value(7), "broken.bin")},
    };
    std::string listing = "Dumping resources from ../a.car...\n";
    for (const auto& [block, name] : names) listing += "   " + name + "\n";
    EXPECT_EQ(run.out, listing);
    EXPECT_EQ(run.err, "nimbrel: unsupported compression method extracting block #" +
                           std::to_string(c.Value(7)) + "\n");
    EXPECT_EQ(run.status, 0);

    std::set<std::string> expected_files;
    for (const auto& [block, name] : names) expected_files.insert(name);
    EXPECT_EQ(FilesBelow(dir.Join("out")), expected_files);

    const std::string out = dir.Join("out") + "/";
    // The files hold straight colour: premultiplied again, they give the stored pixels back.
    int32_t w = 0, h = 0;
    const auto file1 = ReadPixels(out + names[c.Value(0)], &w, &h);
    EXPECT_NE(file1, pixels1);
    EXPECT_EQ(Premultiplied(file1, w, h), pixels1);
    const auto file2 = ReadPixels(out + names[c.Value(1)], &w, &h);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 6);
    EXPECT_EQ(Premultiplied(file2, w, h), pixels2);
    const auto file3 = ReadPixels(out + names[c.Value(2)], &w, &h);
    EXPECT_EQ(Premultiplied(file3, w, h), pixels3);
    EXPECT_EQ(ReadFileText(out + names[c.Value(3)]), kJpegBytes);
    EXPECT_EQ(ReadFileText(out + names[c.Value(4)]), kPdfBytes);
    EXPECT_EQ(ReadFileText(out + names[c.Value(5)]), "neither PDF nor JPEG");
    EXPECT_EQ(ReadFileText(out + names[c.Value(6)]), text);
    EXPECT_EQ(ReadFileText(out + names[c.Value(7)]), "");  // a failed extraction still writes
}

TEST(Extract, CatalogWithoutRenditionsPrintsOnlyTheHeading) {
    CatalogFixture f;
    f.AddFacet("Lonely");
    TempDir dir;
    f.WriteTo(dir.Join("a.car"));
    const ToolRun run = RunTool({"-dump_res", "a.car"}, dir.path());
    EXPECT_EQ(run.out, "Dumping resources from a.car...\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(FilesBelow(dir.path()), std::set<std::string>{"a.car"});
}

TEST(Extract, WithoutFacetIdEveryFileFallsBackToTheRenditionName) {
    CatalogFixture f;
    f.key_format = {kAttrScale, kAttrIdiom, kAttrElement, kAttrPart};
    const int id = f.AddFacet("Icon");
    MakeImage(&f.AddRendition(id, {{kAttrScale, 1}}), "icon.png", 2, 2, GradientPixels(2, 2, 1));
    MakeImage(&f.AddRendition(id, {{kAttrScale, 2}}), "icon@2x", 4, 4, GradientPixels(4, 4, 2));
    MakeRawData(&f.AddRendition(id, {{kAttrScale, 3}}), "blob", "xyz");
    TempDir dir;
    const BuiltCatalog c = WriteCatalog(f, dir.Join("a.car"));
    const ToolRun run = RunTool({"-extract", "a.car"}, dir.path());
    EXPECT_EQ(run.out, "Dumping resources from a.car...\n   " + Block(c.Value(0), "icon.png") +
                           "\n   " + Block(c.Value(1), "icon@2x.png") + "\n   " +
                           Block(c.Value(2), "blob.bin") + "\n");
    std::string warnings;
    for (size_t i = 0; i < 3; ++i)
        warnings += "nimbrel: warning: unable to extract facet name for rendition value block #" +
                    std::to_string(c.Value(i)) + ", falling back to rendition name\n";
    EXPECT_EQ(run.err, warnings);
    EXPECT_EQ(run.status, 0);
}

// Names from the catalog never lead outside the working directory; "/" makes subfolders.
TEST(Extract, HostileNamesStayInsideTheWorkingDirectory) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../../x", "__/__/x.png"},
        {"/abs", "abs.png"},
        {"a\\b", "a_b.png"},
        {std::string("c\x01\x1b[2Jd", 7), "c__[2Jd.png"},
        {"C:evil", "C_evil.png"},
        {"Icons/add", "Icons/add.png"},
        {"deep/./../y", "deep/__/y.png"},
    };
    CatalogFixture f;
    for (const auto& [name, file] : cases) {
        const int id = f.AddFacet(name);
        MakeImage(&f.AddRendition(id), file, 1, 1, GradientPixels(1, 1, uint8_t(id)));
    }
    const int raw = f.AddFacet("../raw");
    MakeRawData(&f.AddRendition(raw), "raw", "data");

    TempDir dir;
    const BuiltCatalog c = WriteCatalog(f, dir.Join("a.car"));
    fs::create_directories(dir.Join("jail/work"));
    const ToolRun run = RunTool({"-extract", "../../a.car"}, dir.Join("jail/work"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    std::set<std::string> expected;
    for (size_t i = 0; i < cases.size(); ++i) {
        expected.insert(Block(c.Value(i), cases[i].second));
        EXPECT_NE(run.out.find("   " + Block(c.Value(i), cases[i].second) + "\n"), std::string::npos);
    }
    expected.insert(Block(c.Value(cases.size()), "__/raw.bin"));
    EXPECT_EQ(FilesBelow(dir.Join("jail")), [&] {
        std::set<std::string> under_jail;
        for (const std::string& e : expected) under_jail.insert("work/" + e);
        return under_jail;
    }());
}

TEST(Extract, WriteFailuresAreReportedAndTheRunGoesOn) {
    CatalogFixture f;
    const int a = f.AddFacet("a");
    const int b = f.AddFacet("b");
    MakeImage(&f.AddRendition(a), "a", 1, 1, GradientPixels(1, 1, 1));
    MakeRawData(&f.AddRendition(b), "b", "bytes");
    TempDir dir;
    const BuiltCatalog c = WriteCatalog(f, dir.Join("a.car"));
    // Folders in the way of both files.
    fs::create_directory(dir.Join(Block(c.Value(0), "a.png")));
    fs::create_directory(dir.Join(Block(c.Value(1), "b.bin")));
    const ToolRun run = RunTool({"-extract", "a.car"}, dir.path());
    EXPECT_EQ(run.out, "Dumping resources from a.car...\n");
    EXPECT_EQ(run.err, "nimbrel: unable to create output file " + Block(c.Value(0), "a.png") +
                           "\nnimbrel: unknown error writing " + Block(c.Value(1), "b.bin") +
                           " (errno = " + std::to_string(kFolderInTheWay) + ")\n");
    // Files not written fail the run.
    EXPECT_EQ(run.status, 1);
}

TEST(Extract, ShortRawPayloadIsReportedWithItsErrorNumber) {
    CatalogFixture f;
    const int id = f.AddFacet("short");
    FixtureRendition& r = f.AddRendition(id);
    MakeRawData(&r, "short", "0123456789abcdef");
    r.payload_size = 8;  // the record holds more, but the payload claims less than a RAWD header
    TempDir dir;
    const BuiltCatalog c = WriteCatalog(f, dir.Join("a.car"));
    const ToolRun run = RunTool({"-extract", "a.car"}, dir.path());
    const std::string block = std::to_string(c.Value(0));
    EXPECT_EQ(run.err, "nimbrel: unknown error extracting block #" + block + " (errno = " +
                           std::to_string(ENOENT) + ")\n");
    EXPECT_EQ(run.out, "Dumping resources from a.car...\n   (block " + block + ") short.bin\n");
    EXPECT_EQ(ReadFileText(dir.Join("(block " + block + ") short.bin")), "");
}

// Many more renditions than are made ahead, images and raw data in turn and every seventh raw
// item short: the list and the errors come in block order, as a run on one thread gives them.
TEST(Extract, ListAndErrorsComeInBlockOrder) {
    CatalogFixture f;
    std::vector<bool> short_item;
    for (int i = 0; i < 200; ++i) {
        const std::string name = "r" + std::to_string(i);
        FixtureRendition& r = f.AddRendition(f.AddFacet(name));
        if (i % 2 == 0) {
            MakeImage(&r, name, 3, 2, std::vector<uint8_t>(3 * 2 * 4, uint8_t(i)), 4);
        } else {
            MakeRawData(&r, name, "data of " + name, i % 4 == 1);
            if (i % 7 == 1) r.payload_size = 8;
        }
        short_item.push_back(i % 2 == 1 && i % 7 == 1);
    }
    TempDir dir;
    const BuiltCatalog c = WriteCatalog(f, dir.Join("a.car"));
    const ToolRun run = RunTool({"-extract", "a.car"}, dir.path());
    ASSERT_EQ(run.status, 0);
    std::string out = "Dumping resources from a.car...\n", err;
    for (int i = 0; i < 200; ++i) {
        const std::string block = std::to_string(c.Value(size_t(i)));
        const std::string name = "r" + std::to_string(i);
        if (short_item[size_t(i)])
            err += "nimbrel: unknown error extracting block #" + block + " (errno = " +
                   std::to_string(ENOENT) + ")\n";
        out += "   " + Block(c.Value(size_t(i)), name) + (i % 2 == 0 ? ".png" : ".bin") + "\n";
    }
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, err);
}

// The naming rules by themselves.
struct NameCase {
    const char* name;
    const char* data;  // null: an image
    const char* expected;
};

class ResourceNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ResourceNames, FollowTheExtensionRules) {
    const NameCase& c = GetParam();
    if (c.data == nullptr) {
        EXPECT_EQ(Resource_ImageFileName(12, c.name), c.expected);
    } else {
        const std::string data = c.data;
        EXPECT_EQ(Resource_RawDataFileName(12, c.name, reinterpret_cast<const uint8_t*>(data.data()),
                                           data.size()),
                  c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResourceNames,
    ::testing::Values(
        NameCase{"icon.png", nullptr, "(block 12) icon.png"},
        NameCase{"ICON.PNG", nullptr, "(block 12) ICON.PNG"},
        NameCase{"p.jpeg", nullptr, "(block 12) p.jpeg"},
        NameCase{"p.JPG", nullptr, "(block 12) p.JPG"},
        NameCase{"b.bmp", nullptr, "(block 12) b.bmp"},
        NameCase{"a.png", nullptr, "(block 12) a.png"},  // the whole name is long enough
        NameCase{"icon", nullptr, "(block 12) icon.png"},
        NameCase{"icon.gif", nullptr, "(block 12) icon.gif.png"},
        NameCase{"", nullptr, "(block 12) _.png"},
        NameCase{"doc.pdf", "%PDF-1.7", "(block 12) doc.pdf"},
        NameCase{"doc.PDF", "%PDF-1.7", "(block 12) doc.PDF"},
        NameCase{"doc", "%PDF-1.7", "(block 12) doc.pdf"},
        NameCase{"doc", "%PDF-", "(block 12) doc.bin"},  // five bytes are not enough
        NameCase{"photo.jpg", "\xFF\xD8xx\xFF\xD9", "(block 12) photo.jpg.jpeg"},
        NameCase{"p", "\xFF\xD8\xFF\xD9", "(block 12) p.bin"},  // four bytes are not enough
        NameCase{"doc.pdf", "\xFF\xD8xx\xFF\xD9", "(block 12) doc.pdf.jpeg"},
        NameCase{"pic.png", "not an image", "(block 12) pic.png"},
        NameCase{"pic.jpeg", "", "(block 12) pic.jpeg"},
        NameCase{"data", "", "(block 12) data.bin"},
        NameCase{"report.pdf", "plain", "(block 12) report.pdf.bin"}));

}  // namespace

namespace {

// The README's demo catalog stays readable: every image and the data item come out, the atlas
// (which has no facet) under its own name.
TEST(Extract, ExampleCatalogOfTheReadme) {
    TempDir dir;
    const std::string example = std::string(NIMBREL_SOURCE_DIR) + "/examples/example.car";
    const ToolRun run = RunTool({"-extract", example}, dir.path());
    EXPECT_EQ(run.out, "Dumping resources from " + example +
                           "...\n   (block 22) Config.bin\n   (block 24) AppLogo.png\n"
                           "   (block 26) Star.png\n   (block 28) ZZZZPackedAsset-2.0.0-gamut0.png\n"
                           "   (block 30) AppLogo.png\n   (block 32) Star.png\n");
    EXPECT_EQ(run.err, "nimbrel: warning: unable to extract facet name for rendition value block "
                       "#28, falling back to rendition name\n");
    EXPECT_EQ(run.status, 0);
    int32_t w = 0, h = 0;
    EXPECT_EQ(ReadPixels(dir.Join("(block 30) AppLogo.png"), &w, &h).size(), 64u * 64 * 4);
    const ToolRun info = RunTool({"-info", example});
    EXPECT_NE(info.out.find("frame +16x,0y in packed rendition 27-28, idiom 0, 16x16@2x"),
              std::string::npos);
}

}  // namespace

namespace {

// Deep-map images of half-float pixels (RGBW) are written as 8-bit images: clamped to [0, 1],
// scaled and rounded, then un-premultiplied like any other.
TEST(Extract, HalfFloatDeepmapImagesAreWrittenInEightBits) {
    namespace db = deepmap_builder;
    db::Bytes unit;
    for (uint16_t half : {0x3C00, 0x3800, 0x0000, 0x3C00,    // 1, 0.5, 0, 1
                          0x4000, 0xB800, 0x3400, 0x3800})   // 2, -0.5, 0.25, 0.5
        db::PutU16(unit, half);
    db::Bytes blob = db::BlobHeader("dmp2", kDeepmapLossless, 0, 20);
    db::PutU16(blob, 2);  // width
    db::PutU16(blob, 1);  // rows a strip
    db::PutSegment(blob, unit, db::Codec::kLzvn);
    const db::Bytes piece = db::Wrap(blob, 1, 20);

    CatalogFixture f;
    const int id = f.AddFacet("wide");
    FixtureRendition& r = f.AddRendition(id);
    SetName(&r, "wide.png");
    r.header.width = 2;
    r.header.height = 1;
    r.header.pixel_format = kPixelFormatRGBW;
    r.AddSubblock(kSubblockBytesPerLine, U32Bytes({32}));
    r.payload = U32Bytes({kPayloadBitmap, 0, 11, uint32_t(piece.size())});
    r.payload.insert(r.payload.end(), piece.begin(), piece.end());
    TempDir dir;
    const BuiltCatalog c = WriteCatalog(f, dir.Join("a.car"));
    const ToolRun run = RunTool({"-extract", "a.car"}, dir.path());
    const std::string name = Block(c.Value(0), "wide.png");
    EXPECT_EQ(run.out, "Dumping resources from a.car...\n   " + name + "\n");
    EXPECT_EQ(run.err, "");
    Buffer pixels;
    int32_t w = 0, h = 0, stride = 0;
    ASSERT_TRUE(Image_ReadFromFile(dir.Join(name).c_str(), "RGBA", &pixels, &w, &h, &stride));
    ASSERT_EQ(w, 2);
    EXPECT_EQ(db::Bytes(pixels.data, pixels.data + 8),
              (db::Bytes{255, 128, 0, 255, 255, 0, 128, 128}));  // 64 of alpha 128 is 128
}

}  // namespace

namespace {

// The facet-name index answers as the block scan does, errors included.
void ExpectIndexAgrees(const CARStore* catalog) {
    FacetNameIndex index;
    FacetNameIndex_Build(catalog, &index);
    for (int64_t b = -1; b <= int64_t(catalog->store.count) + 1; ++b) {
        char scanned[256] = "", indexed[256] = "";
        errno = 0;
        const bool by_scan = Rendition_FindFacetName(catalog, b, scanned);
        const int scan_error = errno;
        errno = 0;
        const bool by_index = FacetNameIndex_Find(catalog, index, b, indexed);
        ASSERT_EQ(by_index, by_scan) << "block " << b;
        if (by_scan) {
            EXPECT_STREQ(indexed, scanned) << "block " << b;
        } else {
            EXPECT_EQ(errno, scan_error) << "block " << b;
        }
    }
}

TEST(FacetNames, IndexAgreesWithTheBlockScan) {
    CatalogFixture f;
    const int a = f.AddFacet("A");
    f.AddFacet("B");
    f.facets.back().identifier = a;  // two facets with one id: the first in block order wins
    const int long_name = f.AddFacet(std::string(300, 'L'));
    f.AddFacet("NoId");
    f.facets.back().with_identifier = false;
    for (int id : {a, long_name, 9}) MakeRawData(&f.AddRendition(id), "r" + std::to_string(id), "x");
    TempDir dir;
    f.WriteTo(dir.Join("a.car"));
    CARStore catalog;
    ASSERT_TRUE(CARStore_Open(&catalog, dir.Join("a.car").c_str()));
    ExpectIndexAgrees(&catalog);

    CatalogFixture no_id;
    no_id.key_format = {kAttrScale, kAttrElement, kAttrPart};
    MakeRawData(&no_id.AddRendition(no_id.AddFacet("A")), "r", "x");
    no_id.WriteTo(dir.Join("b.car"));
    CARStore other;
    ASSERT_TRUE(CARStore_Open(&other, dir.Join("b.car").c_str()));
    ExpectIndexAgrees(&other);
}

using FacetNamesCorpus = CorpusTest;

TEST_F(FacetNamesCorpus, IndexAgreesOnRealCatalogs) {
    for (const std::string& path : catalogs_) {
        SCOPED_TRACE(path);
        CARStore catalog;
        ASSERT_TRUE(CARStore_Open(&catalog, path.c_str()));
        ExpectIndexAgrees(&catalog);
    }
}

}  // namespace
