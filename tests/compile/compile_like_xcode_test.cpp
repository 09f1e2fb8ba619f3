// Source folders as Xcode reads them: file names found without regard to case, link files whose
// target is missing, empty slots, single-scale vectors and entries that would repeat a key.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "compile/compile_helpers.h"

namespace {

struct KindCase {
    const char* kind;     // the word of the messages
    const char* facet;
    std::string folder;   // asset folder under Src.xcassets
    std::string json;     // its Contents.json, naming "Pic.PNG"
    bool picture;         // the file is a PNG (else any bytes)
};

std::vector<KindCase> KindCases() {
    const std::string file = "\"filename\":\"Pic.PNG\"";
    return {
        {"image set", "I", "I.imageset", ImagesJson({"\"idiom\":\"universal\",\"scale\":\"1x\"," + file}), true},
        {"data set", "D", "D.dataset", "{\"data\":[{\"idiom\":\"universal\"," + file + "}]}", false},
        {"app icon set", "AppIcon", "AppIcon.appiconset",
         ImagesJson({"\"idiom\":\"iphone\",\"size\":\"60x60\",\"scale\":\"2x\"," + file}), true},
        {"AR reference image", "R", "G.arresourcegroup/R.arreferenceimage",
         "{\"images\":[{\"idiom\":\"universal\"," + file + "}],\"properties\":{\"width\":1}}", true},
    };
}

void WriteAsset(const TempDir& dir, const KindCase& k, const std::string& disk_name) {
    if (k.picture) WritePng(Src(dir, k.folder + "/" + disk_name), 120, 120);
    else WriteText(Src(dir, k.folder + "/" + disk_name), "bytes");
    WriteText(Src(dir, k.folder + "/Contents.json"), k.json);
    if (k.folder.rfind("G.arresourcegroup/", 0) == 0)
        WriteText(Src(dir, "G.arresourcegroup/Contents.json"),
                  "{\"resources\":[{\"filename\":\"R.arreferenceimage\"}]}");
}

// A file named in another case than on disk is used, with a notice; the catalog is the one the
// exact name gives.
TEST(CompileLikeXcode, FileNamesFoundWithoutRegardToCase) {
    for (const KindCase& k : KindCases()) {
        SCOPED_TRACE(k.kind);
        TempDir exact, other;
        WriteAsset(exact, k, "Pic.PNG");
        WriteAsset(other, k, "pic.png");
        Compiled a, b;
        CompileTree(exact, &a);
        CompileTree(other, &b);
        ASSERT_EQ(a.run.status, 0) << a.run.err;
        EXPECT_EQ(b.run.status, 0);
        ASSERT_TRUE(a.opened && b.opened);
        EXPECT_FALSE(a.catalog.facets.empty());
        EXPECT_EQ(b.run.err, a.run.err + "Notice: " + k.kind + " '" + k.facet +
                                 "' names the file 'Pic.PNG': using 'pic.png', its name on disk.\n");
        EXPECT_TRUE(ReadFileText(exact.Join("out.car")) == ReadFileText(other.Join("out.car")));
    }
}

// Two entries that match without regard to case: neither is chosen.
TEST(CompileLikeXcode, AmbiguousCaseIsNotGuessed) {
    TempDir dir;
    WritePng(Src(dir, "I.imageset/pic.png"), 4, 4);
    WritePng(Src(dir, "I.imageset/PIC.png"), 4, 4);
    WriteText(Src(dir, "I.imageset/Contents.json"),
              ImagesJson({"\"idiom\":\"universal\",\"scale\":\"1x\",\"filename\":\"Pic.png\""}));
    Compiled c;
    CompileTree(dir, &c);
    EXPECT_EQ(c.run.err, "Warning: unable to read image file Pic.png for image set 'I'! ignoring.\n");
    ASSERT_TRUE(c.opened);
    const Facet* f = FindFacet(c.catalog, "I");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->renditions.empty());
}

// A link file whose target is missing, as a set's file or as an asset folder, is named.
TEST(CompileLikeXcode, DeadLinkFilesAreNamed) {
    TempDir dir;
    WritePng(Src(dir, "A.imageset/a.png"), 4, 4);
    WriteText(Src(dir, "A.imageset/b.png"), "!<symlink>../gone/b.png");
    WriteText(Src(dir, "A.imageset/c.txt"), "plain");  // not named: no word about it
    WriteText(Src(dir, "A.imageset/Contents.json"),
              ImagesJson({"\"idiom\":\"universal\",\"scale\":\"1x\",\"filename\":\"a.png\"",
                          "\"idiom\":\"universal\",\"scale\":\"2x\",\"filename\":\"b.png\""}));
    WriteText(Src(dir, "B.imageset"), "../elsewhere/B.imageset");
    WriteText(Src(dir, "notes.txt"), "../elsewhere/notes.txt");  // could be a text: not named
    Compiled c;
    CompileTree(dir, &c);
    EXPECT_EQ(c.run.status, 0);
    EXPECT_NE(c.run.err.find("Warning: image set 'A' names the file 'b.png', a link file whose "
                             "target does not exist! ignoring.\n"),
              std::string::npos)
        << c.run.err;
    EXPECT_NE(c.run.err.find("Warning: link file 'B.imageset' in Src.xcassets names an item that "
                             "does not exist! ignoring.\n"),
              std::string::npos)
        << c.run.err;
    ASSERT_TRUE(c.opened);
    const Facet* f = FindFacet(c.catalog, "A");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->renditions.size(), 1u);
}

// Entries without a file are slots Xcode leaves empty: no rendition, whatever comes before or
// after them, and a notice naming the set and the slot.
TEST(CompileLikeXcode, EmptySlotsMakeNoRendition) {
    struct Case {
        const char* what;
        std::vector<std::string> entries;
        std::vector<uint32_t> scales;  // of the renditions stored
        std::string err;
    };
    const std::string file = "\"filename\":\"a.png\"";
    const Case cases[] = {
        {"empty after a file", {"\"idiom\":\"universal\",\"scale\":\"1x\"," + file,
                                "\"idiom\":\"universal\",\"scale\":\"2x\"",
                                "\"idiom\":\"universal\",\"scale\":\"3x\",\"filename\":\"\""},
         {1}, "Notice: image set 'S' leaves the slot universal/2x empty (item #1): no image for it.\n"
              "Notice: image set 'S' leaves the slot universal/3x empty (item #2): no image for it.\n"},
        {"empty before a file", {"\"idiom\":\"iphone\",\"scale\":\"2x\"",
                                 "\"idiom\":\"iphone\",\"scale\":\"3x\"," + file},
         {3}, "Notice: image set 'S' leaves the slot iphone/2x empty (item #0): no image for it.\n"},
        {"all empty", {"\"idiom\":\"universal\",\"scale\":\"1x\"",
                       "\"idiom\":\"ipad\",\"scale\":\"2x\",\"appearances\":"
                       "[{\"appearance\":\"luminosity\",\"value\":\"dark\"}]"},
         {}, "Notice: image set 'S' leaves the slot universal/1x empty (item #0): no image for it.\n"
             "Notice: image set 'S' leaves the slot ipad/2x empty (item #1): no image for it.\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        WritePng(Src(dir, "S.imageset/a.png"), 6, 6);
        WriteText(Src(dir, "S.imageset/Contents.json"), ImagesJson(k.entries));
        Compiled c;
        CompileTree(dir, &c);
        EXPECT_EQ(c.run.status, 0);
        EXPECT_EQ(c.run.err, k.err);
        ASSERT_TRUE(c.opened);
        const Facet* f = FindFacet(c.catalog, "S");
        ASSERT_NE(f, nullptr);
        std::vector<uint32_t> scales;
        for (const Rendition& r : f->renditions) {
            const SeenRendition s = See(c.catalog, r);
            EXPECT_EQ(s.name, "a.png");
            EXPECT_EQ(s.header.width, 6u);
            scales.push_back(s.attributes[kAttrScale]);
        }
        EXPECT_EQ(scales, k.scales);
        // An empty dark slot adds no appearance name either.
        EXPECT_EQ(c.catalog.appearance_keys_block < 0
                      ? 0u
                      : BOMTree_EntryCount(&c.catalog.appearance_tree),
                  0u);
    }
}

// Vectors that carry "scale" are stored as vectors of that scale; without it, of every scale.
TEST(CompileLikeXcode, VectorsWithAScale) {
    TempDir dir;
    WriteText(Src(dir, "V.imageset/a.pdf"), "%PDF-1.4 a");
    WriteText(Src(dir, "V.imageset/b.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    WritePng(Src(dir, "V.imageset/c.png"), 4, 4);
    WriteText(Src(dir, "V.imageset/Contents.json"),
              ImagesJson({"\"idiom\":\"universal\",\"scale\":\"1x\",\"filename\":\"c.png\"",
                          "\"idiom\":\"iphone\",\"scale\":\"2x\",\"filename\":\"a.pdf\"",
                          "\"idiom\":\"ipad\",\"scale\":\"3x\",\"filename\":\"b.svg\"",
                          "\"idiom\":\"tv\",\"filename\":\"a.pdf\""}));
    Compiled c;
    CompileTree(dir, &c);
    EXPECT_EQ(c.run.status, 0);
    EXPECT_EQ(c.run.err, "");
    ASSERT_TRUE(c.opened);
    const Facet* f = FindFacet(c.catalog, "V");
    ASSERT_NE(f, nullptr);
    struct Want {
        uint32_t layout, pixel_format, scale_factor, scale;
    };
    std::map<std::string, Want> seen;
    for (const Rendition& r : f->renditions) {
        const SeenRendition s = See(c.catalog, r);
        seen[s.name + "/" + std::to_string(s.attributes[kAttrIdiom])] = {
            s.header.layout, s.header.pixel_format, s.header.scale_factor, s.attributes[kAttrScale]};
    }
    const std::map<std::string, Want> want = {
        {"c.png/0", {kLayoutOnePartScale, kPixelFormatARGB, 100, 1}},
        {"a.pdf/1", {kLayoutVector, kPixelFormatPDF, 200, 2}},
        {"b.svg/2", {kLayoutVector, 0x53564720u, 300, 3}},
        {"a.pdf/3", {kLayoutVector, kPixelFormatPDF, 0, 0}},
    };
    ASSERT_EQ(seen.size(), want.size());
    for (const auto& [name, w] : want) {
        SCOPED_TRACE(name);
        ASSERT_EQ(seen.count(name), 1u);
        const Want& s = seen.at(name);
        EXPECT_EQ(s.layout, w.layout);
        EXPECT_EQ(s.pixel_format, w.pixel_format);
        EXPECT_EQ(s.scale_factor, w.scale_factor);
        EXPECT_EQ(s.scale, w.scale);
    }
}

// An entry whose key another rendition of the catalog holds already is left out with a warning
// naming both; the rest of its asset is compiled.
TEST(CompileLikeXcode, NoTwoRenditionsShareAKey) {
    struct Case {
        const char* what;
        std::string folder;  // under Src.xcassets
        std::string json;
        size_t renditions;
        std::string err;
    };
    const std::string a = "\"filename\":\"a.png\"", b = "\"filename\":\"b.png\"";
    const std::string twin = "Warning: 'b.png' of 'S' has the same key as 'a.png', stored before "
                             "it (no condition tells them apart)! ignoring.\n";
    const Case cases[] = {
        {"same conditions", "S.imageset",
         ImagesJson({"\"idiom\":\"universal\",\"scale\":\"1x\"," + a,
                     "\"idiom\":\"universal\",\"scale\":\"1x\"," + b,
                     "\"idiom\":\"universal\",\"scale\":\"2x\"," + b}),
         2, twin},
        {"scale written two ways", "S.imageset",
         ImagesJson({"\"idiom\":\"iphone\",\"scale\":\"2x\"," + a,
                     "\"idiom\":\"iphone\",\"scale\":\"2.0x\"," + b}),
         1, twin},
        {"appearances tell them apart", "S.imageset",
         ImagesJson({"\"idiom\":\"universal\",\"scale\":\"1x\"," + a,
                     "\"idiom\":\"universal\",\"scale\":\"1x\"," + b +
                         ",\"appearances\":[{\"appearance\":\"luminosity\",\"value\":\"dark\"}]"}),
         2, ""},
        {"vectors too", "S.imageset",
         ImagesJson({"\"idiom\":\"universal\",\"filename\":\"v.pdf\"",
                     "\"idiom\":\"universal\",\"filename\":\"w.pdf\""}),
         1, "Warning: 'w.pdf' of 'S' has the same key as 'v.pdf', stored before it (no condition "
            "tells them apart)! ignoring.\n"},
        {"data", "S.dataset",
         "{\"data\":[{\"idiom\":\"universal\"," + a + "},{\"idiom\":\"universal\"," + b +
             "},{\"idiom\":\"ipad\"," + b + "}]}",
         2, twin},
        {"colours", "S.colorset",
         "{\"colors\":[{\"idiom\":\"universal\",\"color\":{\"color-space\":\"srgb\","
         "\"components\":{\"red\":\"1\",\"green\":\"0\",\"blue\":\"0\",\"alpha\":\"1\"}}},"
         "{\"idiom\":\"universal\",\"color\":{\"color-space\":\"srgb\","
         "\"components\":{\"red\":\"0\",\"green\":\"1\",\"blue\":\"0\",\"alpha\":\"1\"}}}]}",
         1, "Warning: 'S' of 'S' has the same key as 'S', stored before it (no condition tells "
            "them apart)! ignoring.\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        WritePng(Src(dir, k.folder + "/a.png"), 4, 4, 255, 1);
        WritePng(Src(dir, k.folder + "/b.png"), 4, 4, 255, 2);
        WriteText(Src(dir, k.folder + "/v.pdf"), "%PDF-1.4 v");
        WriteText(Src(dir, k.folder + "/w.pdf"), "%PDF-1.4 w");
        WriteText(Src(dir, k.folder + "/Contents.json"), k.json);
        Compiled c;
        CompileTree(dir, &c);
        EXPECT_EQ(c.run.status, 0);
        EXPECT_EQ(c.run.err, k.err);
        ASSERT_TRUE(c.opened);
        const Facet* f = FindFacet(c.catalog, "S");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->renditions.size(), k.renditions);
        std::set<std::vector<uint32_t>> keys;
        for (const Rendition& r : f->renditions) keys.insert(See(c.catalog, r).attributes);
        EXPECT_EQ(keys.size(), f->renditions.size());
    }
}

// Alignment insets are stored as Apple's tools store them (left, top, right, bottom, then the
// size of the content they enclose) and decompile to the words they came from.
TEST(CompileLikeXcode, AlignmentInsetsInApplesOrder) {
    TempDir dir;
    WritePng(Src(dir, "I.imageset/a.png"), 50, 50);
    WriteText(Src(dir, "I.imageset/Contents.json"),
              ImagesJson({"\"idiom\":\"universal\",\"scale\":\"1x\",\"filename\":\"a.png\","
                          "\"alignment-insets\":{\"top\":5,\"left\":10,\"bottom\":15,\"right\":20}"}));
    Compiled c;
    CompileTree(dir, &c);
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    ASSERT_TRUE(c.opened);
    const Facet* f = FindFacet(c.catalog, "I");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->renditions.size(), 1u);
    const Rendition& r = f->renditions[0];
    CSISubblock metrics;
    ASSERT_TRUE(CSI_FindSubblock(RecordData(c.catalog, r), RecordSize(c.catalog, r),
                                 kSubblockMetrics, &metrics));
    ByteCursor body = CSISubblock_Body(metrics);
    std::vector<uint32_t> words;
    for (int i = 0; i < 7; ++i) words.push_back(Cursor_ReadU32LE(&body));
    EXPECT_EQ(words, (std::vector<uint32_t>{1, 10, 5, 20, 15, 20, 30}));
    const ToolRun back = RunTool({"-decompile", "out.car", "-out", "back"}, dir.path());
    ASSERT_EQ(back.status, 0) << back.err;
    const std::string json = ReadFileText(dir.Join("back.xcassets/I.imageset/Contents.json"));
    EXPECT_NE(json.find("\"alignment-insets\": {\n                \"top\": 5,\n"
                        "                \"left\": 10,\n                \"right\": 20,\n"
                        "                \"bottom\": 15\n"),
              std::string::npos)
        << json;
}

}  // namespace
