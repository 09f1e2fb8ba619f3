// Source folders as Xcode reads them: file names found without regard to case, link files whose
// target is missing, empty slots, single-scale vectors and entries that would repeat a key.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "compile/compile_helpers.h"
#include "compile/vector_documents.h"
#include "compile/vector_render.h"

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

// A vector without "scale" is kept as a document of scale 0 and drawn at every scale of the
// platform; one with "scale" is drawn at that scale only, and the drawing takes the slot. Drawn
// bitmaps carry the document's name and the vector flag.
TEST(CompileLikeXcode, VectorsWithAScale) {
    if (!VectorRender_Available(VectorFormat::kPDF) || !VectorRender_Available(VectorFormat::kSVG))
        GTEST_SKIP() << "this build has no PDF or SVG renderer";
    TempDir dir;
    WriteText(Src(dir, "V.imageset/a.pdf"), HalfRedPdf(10, 6));
    WriteText(Src(dir, "V.imageset/b.svg"), MakeSvg("7", "5", ""));
    WritePng(Src(dir, "V.imageset/c.png"), 4, 4);
    WriteText(Src(dir, "V.imageset/Contents.json"),
              ImagesJson({"\"idiom\":\"universal\",\"scale\":\"1x\",\"filename\":\"c.png\"",
                          "\"idiom\":\"iphone\",\"scale\":\"2x\",\"filename\":\"a.pdf\"",
                          "\"idiom\":\"ipad\",\"scale\":\"3x\",\"filename\":\"b.svg\"",
                          "\"idiom\":\"tv\",\"filename\":\"a.pdf\""}));
    for (const char* platform : {"ios", "macosx"}) {
        SCOPED_TRACE(platform);
        Compiled c;
        CompileTree(dir, &c, {"-target_platform", platform});
        EXPECT_EQ(c.run.status, 0);
        EXPECT_EQ(c.run.err, "");
        ASSERT_TRUE(c.opened);
        const Facet* f = FindFacet(c.catalog, "V");
        ASSERT_NE(f, nullptr);
        struct Want {
            uint32_t pixel_format, scale_factor, width, height, flags;
            bool operator==(const Want&) const = default;
        };
        // By name, idiom, scale and layout.
        std::map<std::string, Want> seen;
        for (const Rendition& r : f->renditions) {
            const SeenRendition s = See(c.catalog, r);
            const std::string key = s.name + "/" + std::to_string(s.attributes[kAttrIdiom]) + "/" +
                                    std::to_string(s.attributes[kAttrScale]) + "/" +
                                    std::to_string(s.header.layout);
            seen[key] = {s.header.pixel_format, s.header.scale_factor, s.header.width,
                         s.header.height, s.header.flags & kCSIFlagVector};
        }
        const uint32_t v = kCSIFlagVector, argb = kPixelFormatARGB;
        std::map<std::string, Want> want = {
            {"c.png/0/1/12", {argb, 100, 4, 4, 0}},
            {"a.pdf/1/2/12", {argb, 200, 20, 12, v}},
            {"b.svg/2/3/12", {argb, 300, 21, 15, v}},
            {"a.pdf/3/0/9", {kPixelFormatPDF, 0, 0, 0, v}},
            {"a.pdf/3/1/12", {argb, 100, 10, 6, v}},
            {"a.pdf/3/2/12", {argb, 200, 20, 12, v}},
        };
        if (std::string(platform) == "ios") want["a.pdf/3/3/12"] = {argb, 300, 30, 18, v};
        EXPECT_EQ(seen.size(), want.size());
        for (const auto& [name, w] : want) {
            SCOPED_TRACE(name);
            ASSERT_EQ(seen.count(name), 1u);
            EXPECT_TRUE(seen.at(name) == w);
        }
    }
}

// An image of the set's own takes the key of a drawing; the document stays.
TEST(CompileLikeXcode, ImagesOfTheSetTakePrecedenceOverDrawings) {
    if (!VectorRender_Available(VectorFormat::kPDF)) GTEST_SKIP() << "this build has no PDF renderer";
    TempDir dir;
    WriteText(Src(dir, "V.imageset/a.pdf"), HalfRedPdf(10, 10));
    WritePng(Src(dir, "V.imageset/b.png"), 20, 20);
    WriteText(Src(dir, "V.imageset/Contents.json"),
              ImagesJson({"\"idiom\":\"universal\",\"filename\":\"a.pdf\"",
                          "\"idiom\":\"universal\",\"scale\":\"2x\",\"filename\":\"b.png\""}));
    Compiled c;
    CompileTree(dir, &c);
    EXPECT_EQ(c.run.err, "");
    ASSERT_TRUE(c.opened);
    const Facet* f = FindFacet(c.catalog, "V");
    ASSERT_NE(f, nullptr);
    std::map<uint32_t, std::string> bitmaps;  // by scale
    size_t documents = 0;
    for (const Rendition& r : f->renditions) {
        const SeenRendition s = See(c.catalog, r);
        if (s.header.layout == kLayoutVector) ++documents;
        else bitmaps[s.attributes[kAttrScale]] = s.name;
    }
    EXPECT_EQ(documents, 1u);
    EXPECT_EQ(bitmaps, (std::map<uint32_t, std::string>{{1, "a.pdf"}, {2, "b.png"}, {3, "a.pdf"}}));
}

// A document that cannot be drawn is kept, with a warning naming the set and the reason.
TEST(CompileLikeXcode, UndrawableDocumentsWarn) {
    if (!VectorRender_Available(VectorFormat::kPDF) || !VectorRender_Available(VectorFormat::kSVG))
        GTEST_SKIP() << "this build has no PDF or SVG renderer";
    TempDir dir;
    WriteText(Src(dir, "V.imageset/huge.pdf"), HalfRedPdf(100000, 100000));
    WriteText(Src(dir, "V.imageset/bad.svg"), "<svg");
    WriteText(Src(dir, "V.imageset/Contents.json"),
              ImagesJson({"\"idiom\":\"iphone\",\"filename\":\"huge.pdf\"",
                          "\"idiom\":\"ipad\",\"filename\":\"bad.svg\""}));
    Compiled c;
    CompileTree(dir, &c);
    EXPECT_EQ(c.run.status, 0);
    EXPECT_EQ(c.run.err,
              "Warning: unable to draw 'huge.pdf' of image set 'V' (its size (100000 x 100000 "
              "points) is too large to draw at 1x): the document is stored without bitmaps.\n"
              "Warning: unable to draw 'bad.svg' of image set 'V' (it does not parse as SVG): the "
              "document is stored without bitmaps.\n");
    ASSERT_TRUE(c.opened);
    const Facet* f = FindFacet(c.catalog, "V");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->renditions.size(), 2u);
    for (const Rendition& r : f->renditions) EXPECT_EQ(See(c.catalog, r).header.layout, kLayoutVector);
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
         1, "Warning: unable to draw 'v.pdf' of image set 'S' (it does not parse as PDF): the "
            "document is stored without bitmaps.\n"
            "Warning: unable to draw 'w.pdf' of image set 'S' (it does not parse as PDF): the "
            "document is stored without bitmaps.\n"
            "Warning: 'w.pdf' of 'S' has the same key as 'v.pdf', stored before it (no condition "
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

}  // namespace
