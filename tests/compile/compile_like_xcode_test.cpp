// Source folders as Xcode reads them: file names found without regard to case, link files whose
// target is missing, empty slots, single-scale vectors and entries that would repeat a key.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "compile/compile_helpers.h"
#include "compile/vector_documents.h"
#include "compile/vector_render.h"
#include "xcassets/vocabulary.h"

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
    EXPECT_EQ(c.run.err, "Warning: unable to read image file Pic.png for image set 'I'! ignoring.\n"
                         "Notice: image set 'I' has nothing to store: no asset is made.\n");
    ASSERT_TRUE(c.opened);
    EXPECT_EQ(FindFacet(c.catalog, "I"), nullptr);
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
             "Notice: image set 'S' leaves the slot ipad/2x empty (item #1): no image for it.\n"
             "Notice: image set 'S' has nothing to store: no asset is made.\n"},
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
        // A set of empty slots makes no asset at all.
        ASSERT_EQ(f != nullptr, !k.scales.empty());
        std::vector<uint32_t> scales;
        for (const Rendition& r : f != nullptr ? f->renditions : std::vector<Rendition>{}) {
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
                          "\"idiom\":\"universal\",\"memory\":\"1GB\",\"scale\":\"2x\",\"filename\":\"a.pdf\"",
                          "\"idiom\":\"universal\",\"memory\":\"2GB\",\"scale\":\"3x\",\"filename\":\"b.svg\"",
                          "\"idiom\":\"universal\",\"memory\":\"4GB\",\"filename\":\"a.pdf\""}));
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
        // By name, memory class (conditions every platform keeps), scale and layout.
        std::map<std::string, Want> seen;
        for (const Rendition& r : f->renditions) {
            const SeenRendition s = See(c.catalog, r);
            const std::string key = s.name + "/" + std::to_string(s.attributes[kAttrMemoryClass]) + "/" +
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

// Each rendition of a facet by its key attributes: name and the flags of intent and drawing.
std::map<std::vector<uint32_t>, std::pair<std::string, uint32_t>> NamesAndFlags(
    const CARStore& catalog, const char* facet) {
    std::map<std::vector<uint32_t>, std::pair<std::string, uint32_t>> out;
    const Facet* f = FindFacet(catalog, facet);
    EXPECT_NE(f, nullptr) << facet;
    for (const Rendition& r : f != nullptr ? f->renditions : std::vector<Rendition>{}) {
        const SeenRendition s = See(catalog, r);
        out[s.attributes] = {s.name, s.header.flags & (kCSIIntentMask | kCSIFlagVector)};
    }
    return out;
}

// Documents and images mixed slot by slot, as in acextract's v_overrides: a document is drawn
// at every scale under its own conditions, and an image of the set's own with exactly the key
// of a drawing takes its place; images of other conditions (the plain iPhone PNGs beside the
// retina4 document) stand in for nothing.
TEST(CompileLikeXcode, DrawingsFillTheirOwnSlots) {
    if (!VectorRender_Available(VectorFormat::kPDF)) GTEST_SKIP() << "this build has no PDF renderer";
    TempDir dir;
    WriteText(Src(dir, "V.imageset/phone.pdf"), HalfRedPdf(10, 10));
    WriteText(Src(dir, "V.imageset/tall.pdf"), HalfRedPdf(12, 12));
    std::vector<std::string> entries = {
        "\"idiom\":\"iphone\",\"filename\":\"phone.pdf\"",
        "\"idiom\":\"iphone\",\"subtype\":\"retina4\",\"filename\":\"tall.pdf\"",
        "\"idiom\":\"iphone\",\"subtype\":\"retina4\",\"scale\":\"2x\",\"filename\":\"tall2.png\""};
    WritePng(Src(dir, "V.imageset/tall2.png"), 24, 24);
    for (int scale = 1; scale <= 3; ++scale) {
        const std::string file = "phone" + std::to_string(scale) + ".png";
        WritePng(Src(dir, "V.imageset/" + file), 10 * scale, 10 * scale);
        entries.push_back("\"idiom\":\"iphone\",\"scale\":\"" + std::to_string(scale) +
                          "x\",\"filename\":\"" + file + "\"");
    }
    WriteText(Src(dir, "V.imageset/Contents.json"), ImagesJson(entries));
    Compiled c;
    CompileTree(dir, &c);
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    ASSERT_TRUE(c.opened);
    // By subtype and scale: the name, and whether it is a drawing.
    std::map<std::pair<uint32_t, uint32_t>, std::pair<std::string, bool>> seen;
    for (const auto& [key, what] : NamesAndFlags(c.catalog, "V"))
        seen[{key[kAttrSubtype], key[kAttrScale]}] = {what.first, (what.second & kCSIFlagVector) != 0};
    const std::map<std::pair<uint32_t, uint32_t>, std::pair<std::string, bool>> want = {
        {{0, 0}, {"phone.pdf", true}},    {{568, 0}, {"tall.pdf", true}},
        {{0, 1}, {"phone1.png", false}},  {{0, 2}, {"phone2.png", false}},
        {{0, 3}, {"phone3.png", false}},  {{568, 1}, {"tall.pdf", true}},
        {{568, 2}, {"tall2.png", false}}, {{568, 3}, {"tall.pdf", true}}};
    EXPECT_EQ(seen, want);
}

// Compiled, decompiled and compiled again, drawings come back drawn from their document, with
// their keys, names and flags: the decompiled set lists the documents and the set's own image,
// not the drawings, which as images of their own would lose the vector flag.
TEST(CompileLikeXcode, DrawingsComeBackFromTheirDocument) {
    if (!VectorRender_Available(VectorFormat::kPDF) || !VectorRender_Available(VectorFormat::kSVG))
        GTEST_SKIP() << "this build has no PDF or SVG renderer";
    TempDir dir;
    WriteText(Src(dir, "V.imageset/a.pdf"), HalfRedPdf(10, 6));
    WriteText(Src(dir, "V.imageset/b.svg"), MakeSvg("7", "5", ""));
    WritePng(Src(dir, "V.imageset/pic.png"), 20, 12);
    for (const char* platform : {"ios", "macosx"}) {
        SCOPED_TRACE(platform);
        // The second document is for the platform's own device.
        const std::string device = std::string(platform) == "ios" ? "iphone" : "mac";
        const std::string json =
            ImagesJson({"\"idiom\":\"universal\",\"filename\":\"a.pdf\"",
                        "\"idiom\":\"universal\",\"scale\":\"2x\",\"filename\":\"pic.png\"",
                        "\"idiom\":\"" + device + "\",\"filename\":\"b.svg\""});
        WriteText(Src(dir, "V.imageset/Contents.json"),
                  json.substr(0, json.rfind('}')) +
                      ", \"properties\" : { \"template-rendering-intent\" : \"template\" }\n}\n");
        Compiled c;
        CompileTree(dir, &c, {"-target_platform", platform});
        ASSERT_EQ(c.run.status, 0) << c.run.err;
        ASSERT_TRUE(c.opened);
        ASSERT_EQ(RunTool({"-decompile", "out.car", "-out", "Back"}, dir.path()).status, 0);
        std::set<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir.Join("Back.xcassets/V.imageset")))
            files.insert(e.path().filename().string());
        EXPECT_EQ(files, (std::set<std::string>{"Contents.json", "a.pdf", "b.svg", "pic.png"}));
        const ToolRun again = RunTool({"-compile", "Back.xcassets", "-out", "again",
                                       "-target_platform", platform}, dir.path());
        ASSERT_EQ(again.status, 0) << again.err;
        CARStore back;
        ASSERT_TRUE(CARStore_Open(&back, dir.Join("again.car").c_str()));
        const auto kept = NamesAndFlags(c.catalog, "V");
        EXPECT_EQ(NamesAndFlags(back, "V"), kept);
        // Two documents, a drawing of each at every scale but the image's, the image.
        const size_t scales = std::string(platform) == "ios" ? 3 : 2;
        EXPECT_EQ(kept.size(), 2 + (scales - 1) + scales + 1);
        size_t drawings = 0;
        for (const auto& [key, what] : kept)
            if (what.second == (kCSIFlagVector | kCSIIntentTemplate)) ++drawings;
        EXPECT_EQ(drawings, 2 * scales - 1);
    }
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
         1, "Warning: image set 'S' has an unknown 'scale' value '2.0x' (item #1)! ignoring.\n"},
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

// --- Rendering intent, slicing and compression, as Apple's compilers store them --------------

// The rendering intent flags of each rendition of a facet, by name.
std::map<std::string, uint32_t> Intents(const CARStore& catalog, const char* facet) {
    std::map<std::string, uint32_t> out;
    const Facet* f = FindFacet(catalog, facet);
    EXPECT_NE(f, nullptr) << facet;
    for (const Rendition& r : f != nullptr ? f->renditions : std::vector<Rendition>{}) {
        const SeenRendition s = See(catalog, r);
        out[s.name] = s.header.flags & (kCSIIntentMask | kCSIFlagVector);
    }
    return out;
}

TEST(CompileLikeXcode, RenderingIntentBothWays) {
    TempDir dir;
    const auto set = [&](const char* name, const char* intent) {
        const std::string folder = std::string(name) + ".imageset/";
        WritePng(Src(dir, folder + "art.png"), 4, 3, 200);
        WriteText(Src(dir, folder + "d.pdf"), "%PDF-1.4 d");
        std::string json = ImagesJson({"\"idiom\":\"universal\",\"scale\":\"1x\",\"filename\":\"art.png\"",
                                       "\"idiom\":\"universal\",\"filename\":\"d.pdf\""});
        if (intent != nullptr)
            json = json.substr(0, json.rfind('}')) + ", \"properties\" : { " + intent + " }\n}\n";
        WriteText(Src(dir, folder + "Contents.json"), json);
    };
    set("T", "\"template-rendering-intent\" : \"template\"");
    set("O", "\"template-rendering-intent\" : \"original\"");
    set("D", nullptr);
    set("X", "\"template-rendering-intent\" : \"sepia\"");
    Compiled c;
    CompileTree(dir, &c);
    EXPECT_EQ(c.run.status, 0);
    // The documents are no real PDF: stored, but not drawn.
    const auto undrawn = [](const char* set) {
        return std::string("Warning: unable to draw 'd.pdf' of image set '") + set +
               "' (it does not parse as PDF): the document is stored without bitmaps.\n";
    };
    EXPECT_EQ(c.run.err, undrawn("D") + undrawn("O") + undrawn("T") +
                             "Warning: image set 'X' has an unknown template-rendering-intent "
                             "'sepia'! using the default.\n" + undrawn("X"));
    ASSERT_TRUE(c.opened);
    const std::map<std::string, std::map<std::string, uint32_t>> want = {
        // A document without drawings (these do not parse) keeps the intent itself.
        {"T", {{"art.png", 8}, {"d.pdf", 8 | 4}}},
        {"O", {{"art.png", 0}, {"d.pdf", 4}}},
        {"D", {{"art.png", 16}, {"d.pdf", 16 | 4}}},
        {"X", {{"art.png", 16}, {"d.pdf", 16 | 4}}},
    };
    for (const auto& [facet, flags] : want) EXPECT_EQ(Intents(c.catalog, facet.c_str()), flags) << facet;

    // -info marks the template images.
    const ToolRun info = RunTool({"-info", "out.car"}, dir.path());
    size_t marked = 0;
    for (size_t at = info.out.find(", template\n"); at != std::string::npos;
         at = info.out.find(", template\n", at + 1))
        ++marked;
    EXPECT_EQ(marked, 2u) << info.out;
    EXPECT_NE(info.out.find("1x \"art.png\", template\n"), std::string::npos) << info.out;

    // The decompiler writes the key back; compiled again, the flags are the same.
    ASSERT_EQ(RunTool({"-decompile", "out.car", "-out", "Back"}, dir.path()).status, 0);
    const std::map<std::string, std::string> words = {
        {"T", "\"template-rendering-intent\": \"template\""},
        {"O", "\"template-rendering-intent\": \"original\""},
        {"D", ""}, {"X", ""}};
    for (const auto& [facet, word] : words) {
        const std::string json = ReadFileText(dir.Join("Back.xcassets/" + facet + ".imageset/Contents.json"));
        if (word.empty()) EXPECT_EQ(json.find("template-rendering-intent"), std::string::npos) << json;
        else EXPECT_NE(json.find(word), std::string::npos) << json;
    }
    const ToolRun again = RunTool({"-compile", "Back.xcassets", "-out", "again"}, dir.path());
    ASSERT_EQ(again.status, 0) << again.err;
    CARStore back;
    ASSERT_TRUE(CARStore_Open(&back, dir.Join("again.car").c_str()));
    for (const auto& [facet, flags] : want) EXPECT_EQ(Intents(back, facet.c_str()), flags) << facet;
}

// -info -json tells opacity (the bitmap's own flag) apart from the template intent, which Apple's
// catalogs keep in the header bit once read as opacity.
TEST(CompileLikeXcode, InfoJsonTellsOpacityFromIntent) {
    TempDir dir;
    WritePng(Src(dir, "T.imageset/solid.png"), 4, 4, 255);
    WritePng(Src(dir, "T.imageset/clear.png"), 4, 4, 100);
    std::string json = ImagesJson({"\"idiom\":\"universal\",\"scale\":\"1x\",\"filename\":\"solid.png\"",
                                   "\"idiom\":\"universal\",\"scale\":\"2x\",\"filename\":\"clear.png\""});
    json = json.substr(0, json.rfind('}')) +
           ", \"properties\" : { \"template-rendering-intent\" : \"template\" }\n}\n";
    WriteText(Src(dir, "T.imageset/Contents.json"), json);
    Compiled c;
    CompileTree(dir, &c);
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    const ToolRun info = RunTool({"-info", "-json", "out.car"}, dir.path());
    ASSERT_EQ(info.status, 0) << info.err;
    const auto field = [&](const char* file, const char* key) {
        // The rendition's object: from the brace before its name to the one after.
        const size_t at = info.out.find(std::string("\"RenditionName\" : \"") + file + "\"");
        const size_t begin = info.out.rfind("\n  {", at), end = info.out.find("\n  }", at);
        const size_t k = info.out.find(std::string("\"") + key + "\" : ", begin);
        EXPECT_TRUE(at != std::string::npos && k < end) << file << " " << key;
        return k < end ? info.out.substr(k, info.out.find_first_of(",\n", k) - k) : std::string();
    };
    EXPECT_EQ(field("solid.png", "Opaque"), "\"Opaque\" : true");
    EXPECT_EQ(field("clear.png", "Opaque"), "\"Opaque\" : false");
    EXPECT_EQ(field("solid.png", "Template Mode"), "\"Template Mode\" : \"template\"");
    EXPECT_EQ(field("clear.png", "Template Mode"), "\"Template Mode\" : \"template\"");
}

// What a test compares of a sliced rendition: layout, size, slices and stored pixels.
struct SlicedRecord {
    uint32_t layout = 0, width = 0, height = 0;
    std::vector<uint32_t> slices;
    std::vector<uint8_t> pixels;
    bool operator==(const SlicedRecord&) const = default;
};

std::map<std::string, SlicedRecord> SlicedRecords(const CARStore& catalog) {
    std::map<std::string, SlicedRecord> out;
    const Facet* f = FindFacet(catalog, "S");
    EXPECT_NE(f, nullptr);
    for (const Rendition& r : f != nullptr ? f->renditions : std::vector<Rendition>{}) {
        const SeenRendition s = See(catalog, r);
        SlicedRecord& rec = out[s.name];
        rec.layout = s.header.layout;
        rec.width = s.header.width;
        rec.height = s.header.height;
        rec.pixels = s.pixels;
        CSISubblock sub;
        if (CSI_FindSubblock(RecordData(catalog, r), RecordSize(catalog, r), kSubblockSlices, &sub)) {
            ByteCursor body = CSISubblock_Body(sub);
            const uint32_t n = Cursor_ReadU32LE(&body);
            for (uint32_t i = 0; i < 4 * n && Cursor_Ok(&body); ++i)
                rec.slices.push_back(Cursor_ReadU32LE(&body));
        }
    }
    return out;
}

TEST(CompileLikeXcode, SlicedImagesBothWays) {
    TempDir dir;
    WritePng(Src(dir, "S.imageset/hor.png"), 30, 6, 120, 1);
    WritePng(Src(dir, "S.imageset/v@2x.png"), 8, 40, 255, 2);
    WritePng(Src(dir, "S.imageset/n@3x.png"), 30, 30, 255, 3);
    WritePng(Src(dir, "S.imageset/bad.png"), 10, 10, 255, 4);
    WriteText(Src(dir, "S.imageset/Contents.json"), ImagesJson({
        R"("idiom":"universal","scale":"1x","filename":"hor.png","resizing":{"mode":"3-part-horizontal","center":{"mode":"tile","width":3},"cap-insets":{"left":5,"right":6}})",
        R"("idiom":"universal","scale":"2x","filename":"v@2x.png","resizing":{"mode":"3-part-vertical","center":{"mode":"stretch","height":2},"cap-insets":{"top":7,"bottom":4}})",
        R"("idiom":"universal","scale":"3x","filename":"n@3x.png","resizing":{"mode":"9-part","center":{"mode":"tile","width":2,"height":4},"cap-insets":{"top":3,"left":2,"bottom":5,"right":9}})",
        R"("idiom":"iphone","scale":"1x","filename":"bad.png","resizing":{"mode":"3-part-horizontal","center":{"mode":"tile","width":1},"cap-insets":{"left":5,"right":5}})"}));
    Compiled c;
    CompileTree(dir, &c);
    EXPECT_EQ(c.run.status, 0);
    EXPECT_EQ(c.run.err, "Warning: image set 'S' has resizing for 'bad.png' that cannot be used (cap "
                         "insets and centre width do not fit the image): the whole image is stored.\n");
    ASSERT_TRUE(c.opened);
    const std::map<std::string, SlicedRecord> first = SlicedRecords(c.catalog);
    ASSERT_EQ(first.size(), 4u);
    const SlicedRecord& h = first.at("hor.png");
    EXPECT_EQ(h.layout, kLayoutThreePartHTile);
    EXPECT_EQ(std::make_pair(h.width, h.height), std::make_pair(14u, 6u));
    EXPECT_EQ(h.slices, (std::vector<uint32_t>{0, 0, 5, 6, 5, 0, 3, 6, 8, 0, 6, 6}));
    const SlicedRecord& v = first.at("v@2x.png");
    EXPECT_EQ(v.layout, kLayoutThreePartVScale);
    EXPECT_EQ(std::make_pair(v.width, v.height), std::make_pair(8u, 13u));
    EXPECT_EQ(v.slices, (std::vector<uint32_t>{0, 6, 8, 7, 0, 4, 8, 2, 0, 0, 8, 4}));
    const SlicedRecord& n = first.at("n@3x.png");
    EXPECT_EQ(n.layout, kLayoutNinePartTile);
    EXPECT_EQ(std::make_pair(n.width, n.height), std::make_pair(13u, 12u));
    EXPECT_EQ(n.slices.size(), 36u);
    const SlicedRecord& bad = first.at("bad.png");
    EXPECT_EQ(bad.layout, kLayoutOnePartScale);
    EXPECT_EQ(bad.slices, (std::vector<uint32_t>{0, 0, 10, 10}));

    // Decompiled: the stored image and its resizing; compiled again: the same records.
    const ToolRun back = RunTool({"-decompile", "out.car", "-out", "Back"}, dir.path());
    ASSERT_EQ(back.status, 0) << back.err;
    const std::string json = ReadFileText(dir.Join("Back.xcassets/S.imageset/Contents.json"));
    EXPECT_NE(json.find("\"mode\": \"3-part-horizontal\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"mode\": \"9-part\""), std::string::npos) << json;
    Buffer pixels;
    int32_t w = 0, hh = 0, stride = 0;
    ASSERT_TRUE(Image_ReadFromFile(dir.Join("Back.xcassets/S.imageset/hor.png").c_str(), "BGRA",
                                   &pixels, &w, &hh, &stride));
    EXPECT_EQ(std::make_pair(w, hh), std::make_pair(14, 6));
    const ToolRun again = RunTool({"-compile", "Back.xcassets", "-out", "again"}, dir.path());
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
    CARStore second;
    ASSERT_TRUE(CARStore_Open(&second, dir.Join("again.car").c_str()));
    const std::map<std::string, SlicedRecord> again_records = SlicedRecords(second);
    ASSERT_EQ(again_records.size(), first.size());
    for (const auto& [name, record] : first) {
        SCOPED_TRACE(name);
        ASSERT_EQ(again_records.count(name), 1u);
        const SlicedRecord& other = again_records.at(name);
        EXPECT_EQ(other.layout, record.layout);
        EXPECT_EQ(std::make_pair(other.width, other.height), std::make_pair(record.width, record.height));
        EXPECT_EQ(other.slices, record.slices);
        EXPECT_TRUE(other.pixels == record.pixels);
    }
}

// Bitmaps for targets whose systems cannot decode LZFSE are compressed with LZVN.
TEST(CompileLikeXcode, CompressionFollowsTheDeploymentTarget) {
    struct Case {
        const char* platform;
        const char* version;
        uint32_t method;
    };
    const Case cases[] = {{"ios", "8.0", 3},     {"ios", "8.4", 3},       {"ios", "9.0", 4},
                          {"ios", "12.1", 4},    {"macosx", "10.10", 3},  {"macosx", "10.9", 3},
                          {"macosx", "10.11", 4}, {"macosx", "11.0", 4}};
    TempDir dir;
    WritePng(Src(dir, "P.imageset/p.png"), 40, 33, 180, 9);
    WriteText(Src(dir, "P.imageset/Contents.json"),
              ImagesJson({"\"idiom\":\"universal\",\"scale\":\"1x\",\"filename\":\"p.png\""}));
    std::vector<uint8_t> reference;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.platform) + " " + k.version);
        Compiled c;
        CompileTree(dir, &c, {"-target_platform", k.platform, "-target_platform_version", k.version});
        ASSERT_EQ(c.run.status, 0) << c.run.err;
        ASSERT_TRUE(c.opened);
        const Facet* f = FindFacet(c.catalog, "P");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->renditions.size(), 1u);
        const Rendition& r = f->renditions[0];
        const uint8_t* payload = nullptr;
        uint64_t size = 0;
        ASSERT_TRUE(CSI_GetPayload(RecordData(c.catalog, r), RecordSize(c.catalog, r), &payload, &size));
        ASSERT_GE(size, 16u);
        EXPECT_EQ(Bytes_LoadU32LE(payload + 8), k.method);
        // Either way the same pixels come back.
        const SeenRendition s = See(c.catalog, r);
        ASSERT_FALSE(s.pixels.empty());
        if (reference.empty()) reference = s.pixels;
        EXPECT_EQ(s.pixels, reference);
    }
}

// The rows of a decoded bitmap without their padding.
std::vector<uint8_t> UnpaddedRows(const SeenRendition& s) {
    std::vector<uint8_t> rows;
    const size_t row = size_t(s.header.width) * 4;
    for (size_t y = 0; y < s.header.height && s.bytes_per_line >= row; ++y) {
        const size_t at = y * s.bytes_per_line;
        if (at + row > s.pixels.size()) return {};
        rows.insert(rows.end(), s.pixels.begin() + at, s.pixels.begin() + at + row);
    }
    return rows;
}

// For iOS targets below 9.0 small images are stored as Apple's compilers store them: fewer than
// 100 pixels uncompressed, 1x images of up to 1,024 pixels with RLE, in one piece whose rows
// have no padding; the rest, and every image of other targets, as the target's method says.
// Whatever the method, the same pixels come back.
TEST(CompileLikeXcode, SmallImagesOfOldIosTargets) {
    struct Case {
        int32_t width, height;
        const char* scale;
        const char* platform;
        const char* version;
        uint32_t method;
    };
    const Case cases[] = {
        {1, 1, "1x", "ios", "8.0", 0},       {1, 1, "3x", "ios", "8.0", 0},
        {8, 10, "2x", "ios", "8.0", 0},      {9, 13, "2x", "ios", "8.0", 3},
        {20, 20, "1x", "ios", "8.0", 1},     {29, 29, "1x", "ios", "8.4", 1},
        {32, 32, "1x", "ios", "8.0", 1},     {33, 32, "1x", "ios", "8.0", 3},
        {40, 40, "1x", "ios", "8.0", 3},     {25, 25, "2x", "ios", "8.0", 3},
        {25, 25, "1x", "ios", "9.0", 4},     {8, 10, "2x", "ios", "9.0", 4},
        {25, 25, "1x", "macosx", "10.10", 3}, {1, 1, "1x", "macosx", "10.10", 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + "@" + k.scale +
                     " " + k.platform + " " + k.version);
        TempDir dir;
        WritePng(Src(dir, "P.imageset/p.png"), k.width, k.height, 180, 9);
        WriteText(Src(dir, "P.imageset/Contents.json"),
                  ImagesJson({std::string("\"idiom\":\"universal\",\"scale\":\"") + k.scale +
                              "\",\"filename\":\"p.png\""}));
        std::vector<uint8_t> reference;
        for (const char* version : {k.version, "12.0"}) {
            Compiled c;
            CompileTree(dir, &c, {"-target_platform", k.platform, "-target_platform_version", version});
            ASSERT_EQ(c.run.status, 0) << c.run.err;
            ASSERT_TRUE(c.opened);
            const Facet* f = FindFacet(c.catalog, "P");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(f->renditions.size(), 1u);
            const SeenRendition s = See(c.catalog, f->renditions[0]);
            const std::vector<uint8_t> rows = UnpaddedRows(s);
            ASSERT_FALSE(rows.empty());
            if (!reference.empty()) {
                EXPECT_EQ(rows, reference);
                continue;
            }
            reference = rows;
            const uint8_t* payload = nullptr;
            uint64_t size = 0;
            const Rendition& r = f->renditions[0];
            ASSERT_TRUE(CSI_GetPayload(RecordData(c.catalog, r), RecordSize(c.catalog, r), &payload, &size));
            ASSERT_GE(size, 16u);
            EXPECT_EQ(Bytes_LoadU32LE(payload + 8), k.method);
            if (k.method <= 1) {
                EXPECT_EQ(s.bytes_per_line, uint32_t(k.width) * 4);
                EXPECT_EQ(s.chunk_count, size - 16);  // one piece: the field holds its length
            }
        }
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

// The words of one attribute table of the catalog: name to value.
std::map<std::string, uint16_t> AppearanceNames(const CARStore& c) {
    std::map<std::string, uint16_t> names;
    for (uint64_t i = 0; i < BOMTree_EntryCount(&c.appearance_tree); ++i) {
        uint32_t v = 0, k = 0;
        EXPECT_TRUE(BOMTree_GetEntry(&c.appearance_tree, i, &v, &k));
        const BOMBlock* kb = BOMStore_GetBlock(&c.store, k);
        const BOMBlock* vb = BOMStore_GetBlock(&c.store, v);
        names[std::string(reinterpret_cast<char*>(kb->data), kb->length)] = Bytes_LoadU16LE(vb->data);
    }
    return names;
}

// Every condition Xcode writes becomes the key attribute and value Apple's catalogs hold; unknown
// words and contradicting keys warn, naming the set and the key; an entry for a device (or a size
// class) the target platform leaves out is skipped with a notice. The catalog decompiles to the
// same words, and those compile to the same keys.
TEST(CompileLikeXcode, ConditionsBecomeApplesKeyValues) {
    struct Case {
        const char* what;
        std::string entry;  // members besides filename and scale
        uint32_t attribute;
        uint32_t value;
        std::string err;
        const char* platform = "ios";  // the target, which keeps the entry's idiom
    };
    const std::string warn = "Warning: image set 'S' has ";
    const std::string left_out = "Notice: item #1 in image set 'S' is for the ";
    // A word no table knows stands for the default: the entry would repeat the plain one's key.
    const std::string twin = "Warning: 'b.png' of 'S' has the same key as 'a.png', stored before "
                             "it (no condition tells them apart)! ignoring.\n";
    const Case cases[] = {
        {"4-inch iPhone", "\"idiom\":\"iphone\",\"subtype\":\"retina4\"", kAttrSubtype, 568, ""},
        {"watch case", "\"idiom\":\"watch\",\"subtype\":\"44mm\"", kAttrSubtype, 448, "", "watchos"},
        {"watch screen width", "\"idiom\":\"watch\",\"screen-width\":\">145\"", kAttrSubtype, 384, "", "watchos"},
        {"small watch screen", "\"idiom\":\"watch\",\"screen-width\":\"<=145\"", kAttrSubtype, 320, "", "watchos"},
        {"width and subtype agree", "\"idiom\":\"watch\",\"screen-width\":\"<=145\",\"subtype\":\"38mm\"",
         kAttrSubtype, 320, "", "watchos"},
        {"width and subtype contradict", "\"idiom\":\"watch\",\"screen-width\":\">183\",\"subtype\":\"38mm\"",
         kAttrSubtype, 320, warn + "contradicting 'subtype' and 'screen-width' keys (item #1)! using 'subtype'.\n",
         "watchos"},
        {"unknown subtype", "\"subtype\":\"retina5\"", kAttrSubtype, 0,
         warn + "an unknown 'subtype' value 'retina5' (item #1)! defaulting to 'none'.\n" + twin},
        {"mac", "\"idiom\":\"mac\"", kAttrIdiom, 7, "", "macosx"},
        {"tv", "\"idiom\":\"tv\"", kAttrIdiom, 3, "", "tvos"},
        // Other devices' entries: left out, with a notice (no platform of ours keeps vision).
        {"mac on iOS", "\"idiom\":\"mac\"", kAttrIdiom, 0,
         left_out + "idiom 'mac', which ios catalogs leave out: skipping it.\n"},
        {"iPhone on tvOS", "\"idiom\":\"iphone\"", kAttrIdiom, 0,
         left_out + "idiom 'iphone', which tvos catalogs leave out: skipping it.\n", "tvos"},
        {"watch on macOS", "\"idiom\":\"watch\",\"screen-width\":\">145\"", kAttrIdiom, 0,
         left_out + "idiom 'watch', which macosx catalogs leave out: skipping it.\n", "macosx"},
        {"vision", "\"idiom\":\"vision\"", kAttrIdiom, 0,
         left_out + "idiom 'vision', which ios catalogs leave out: skipping it.\n"},
        {"size class on tvOS", "\"width-class\":\"compact\"", kAttrWidthClass, 0,
         left_out + "width-class 'compact', which tvos catalogs leave out: skipping it.\n", "tvos"},
        {"size class on watchOS", "\"idiom\":\"watch\",\"height-class\":\"regular\"", kAttrHeightClass, 0,
         left_out + "height-class 'regular', which watchos catalogs leave out: skipping it.\n", "watchos"},
        {"car", "\"idiom\":\"car\"", kAttrIdiom, 4, ""},
        {"car on tvOS", "\"idiom\":\"car\"", kAttrIdiom, 0,
         left_out + "idiom 'car', which tvos catalogs leave out: skipping it.\n", "tvos"},
        {"unknown idiom", "\"idiom\":\"fridge\"", kAttrIdiom, 0,
         warn + "an unknown 'idiom' value 'fridge' (item #1)! defaulting to 'universal'.\n" + twin},
        {"metal", "\"graphics-feature-set\":\"metal3v1\"", kAttrGraphicsClass, 3, ""},
        {"memory", "\"memory\":\"4GB\"", kAttrMemoryClass, 3, ""},
        {"width class", "\"width-class\":\"compact\"", kAttrWidthClass, 1, ""},
        {"height class", "\"height-class\":\"regular\"", kAttrHeightClass, 2, ""},
        {"gamut", "\"display-gamut\":\"display-P3\"", kAttrDisplayGamut, 1, ""},
        {"direction", "\"language-direction\":\"right-to-left\"", kAttrDirection, 4, ""},
        {"dark", "\"appearances\":[{\"appearance\":\"luminosity\",\"value\":\"dark\"}]", kAttrAppearance, 1, ""},
        {"high contrast", "\"appearances\":[{\"appearance\":\"contrast\",\"value\":\"high\"}]",
         kAttrAppearance, 2, ""},
        {"dark high contrast", "\"appearances\":[{\"appearance\":\"luminosity\",\"value\":\"dark\"},"
                               "{\"appearance\":\"contrast\",\"value\":\"high\"}]",
         kAttrAppearance, 3, ""},
        {"light high contrast", "\"appearances\":[{\"appearance\":\"luminosity\",\"value\":\"light\"},"
                                "{\"appearance\":\"contrast\",\"value\":\"high\"}]",
         kAttrAppearance, 5, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        WritePng(Src(dir, "S.imageset/a.png"), 4, 4, 255, 1);
        WritePng(Src(dir, "S.imageset/b.png"), 4, 4, 255, 2);
        WriteText(Src(dir, "S.imageset/Contents.json"),
                  ImagesJson({"\"idiom\":\"universal\",\"scale\":\"2x\",\"filename\":\"a.png\"",
                              k.entry + ",\"scale\":\"2x\",\"filename\":\"b.png\""}));
        Compiled c;
        CompileTree(dir, &c, {"-target_platform", k.platform});
        ASSERT_EQ(c.run.status, 0);
        EXPECT_EQ(c.run.err, k.err);
        ASSERT_TRUE(c.opened);
        const Facet* f = FindFacet(c.catalog, "S");
        ASSERT_NE(f, nullptr);
        std::map<std::string, std::vector<uint32_t>> keys;
        for (const Rendition& r : f->renditions) {
            const SeenRendition seen = See(c.catalog, r);
            keys[seen.name] = seen.attributes;
        }
        const bool twin = k.value == 0;  // the default (the plain entry's twin), or left out
        ASSERT_EQ(keys.size(), twin ? 1u : 2u);
        if (twin) continue;
        EXPECT_EQ(keys["b.png"][k.attribute], k.value);
        if (k.attribute == kAttrAppearance) {
            const std::map<std::string, uint16_t> names = AppearanceNames(c.catalog);
            const char* name = k.value == 1   ? "UIAppearanceDark"
                               : k.value == 2 ? "UIAppearanceHighContrastAny"
                               : k.value == 3 ? "UIAppearanceHighContrastDark"
                                              : "UIAppearanceHighContrastLight";
            EXPECT_EQ(names.count(name), 1u) << name;
            EXPECT_EQ(names.count("UIAppearanceAny"), 1u);
        }
        // Decompiled and compiled again: the same keys.
        ASSERT_EQ(RunTool({"-decompile", "out.car", "-out", "back"}, dir.path()).status, 0);
        const ToolRun again = RunTool({"-compile", "back.xcassets", "-out", "again",
                                       "-target_platform", k.platform},
                                      dir.path());
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.err, "");
        CARStore c2;
        ASSERT_TRUE(CARStore_Open(&c2, dir.Join("again.car").c_str()));
        const Facet* f2 = FindFacet(c2, "S");
        ASSERT_NE(f2, nullptr);
        std::set<std::vector<uint32_t>> before, after;
        for (const auto& [name, attributes] : keys) {
            std::vector<uint32_t> a = attributes;
            a[kAttrFacetID] = 0;
            before.insert(a);
        }
        for (const Rendition& r : f2->renditions) {
            std::vector<uint32_t> a = See(c2, r).attributes;
            a[kAttrFacetID] = 0;
            after.insert(a);
        }
        EXPECT_EQ(after, before);
    }
}

// macOS and tvOS catalogs name their appearances as Apple's do on those platforms.
TEST(CompileLikeXcode, PlatformsAndTheirAppearanceNames) {
    struct Case {
        const char* platform;
        std::map<std::string, uint16_t> names;
    };
    const Case cases[] = {
        {"macosx", {{"NSAppearanceNameSystem", 0}, {"NSAppearanceNameDarkAqua", 1}}},
        {"tvos", {{"UIAppearanceAny", 0}, {"UIAppearanceDark", 1}}},
        {"watchos", {{"UIAppearanceAny", 0}, {"UIAppearanceDark", 1}}},
        {"ios", {{"UIAppearanceAny", 0}, {"UIAppearanceDark", 1}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.platform);
        TempDir dir;
        WritePng(Src(dir, "S.imageset/a.png"), 4, 4);
        WriteText(Src(dir, "S.imageset/Contents.json"),
                  ImagesJson({"\"idiom\":\"universal\",\"scale\":\"1x\",\"filename\":\"a.png\"",
                              "\"idiom\":\"universal\",\"scale\":\"1x\",\"filename\":\"a.png\","
                              "\"appearances\":[{\"appearance\":\"luminosity\",\"value\":\"dark\"}]"}));
        Compiled c;
        CompileTree(dir, &c, {"-target_platform", k.platform});
        ASSERT_EQ(c.run.status, 0) << c.run.err;
        EXPECT_EQ(c.run.err, "");
        ASSERT_TRUE(c.opened);
        EXPECT_EQ(std::string(CARStore_GetMetadata(&c.catalog).platform), k.platform);
        EXPECT_EQ(AppearanceNames(c.catalog), k.names);
    }
}

// Each platform keeps universal entries and its own devices' in image, colour and data sets
// alike; the others are left out with a notice naming the set and the entry. An iOS app icon set
// makes no icons for a TV or watch target.
TEST(CompileLikeXcode, PlatformsKeepTheirOwnDevices) {
    const char* const idioms[] = {"universal", "iphone", "ipad", "car", "mac", "tv", "watch",
                                  "vision"};
    struct Case {
        const char* platform;
        std::set<uint32_t> kept;  // idiom values
    };
    const Case cases[] = {
        {"ios", {0, 1, 2, 4}}, {"macosx", {0, 7}}, {"tvos", {0, 3}}, {"watchos", {0, 5}},
    };
    TempDir dir;
    std::vector<std::string> images, colors, data;
    for (const char* idiom : idioms) {
        const std::string word = std::string("\"idiom\":\"") + idiom + "\"";
        images.push_back(word + ",\"scale\":\"1x\",\"filename\":\"a.png\"");
        colors.push_back("{" + word + ",\"color\":{\"components\":{\"red\":\"1\",\"green\":\"0\","
                         "\"blue\":\"0\",\"alpha\":\"1\"}}}");
        data.push_back("{" + word + ",\"filename\":\"a.txt\"}");
    }
    auto joined = [](const std::vector<std::string>& v) {
        std::string out;
        for (const std::string& e : v) out += (out.empty() ? "" : ",") + e;
        return out;
    };
    WritePng(Src(dir, "I.imageset/a.png"), 4, 4);
    WriteText(Src(dir, "I.imageset/Contents.json"), ImagesJson(images));
    WriteText(Src(dir, "C.colorset/Contents.json"), "{\"colors\":[" + joined(colors) + "]}");
    WriteText(Src(dir, "D.dataset/a.txt"), "text");
    WriteText(Src(dir, "D.dataset/Contents.json"), "{\"data\":[" + joined(data) + "]}");
    WritePng(Src(dir, "AppIcon.appiconset/i.png"), 120, 120);
    WriteText(Src(dir, "AppIcon.appiconset/Contents.json"),
              ImagesJson({"\"idiom\":\"iphone\",\"size\":\"60x60\",\"scale\":\"2x\",\"filename\":\"i.png\""}));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.platform);
        Compiled c;
        CompileTree(dir, &c, {"-target_platform", k.platform});
        ASSERT_EQ(c.run.status, 0) << c.run.err;
        ASSERT_TRUE(c.opened);
        std::string want;
        const std::pair<const char*, const char*> kinds[] = {
            {"named color set", "C"}, {"data set", "D"}, {"image set", "I"}};
        for (const auto& [kind, facet] : kinds) {
            SCOPED_TRACE(kind);
            const Facet* f = FindFacet(c.catalog, facet);
            ASSERT_NE(f, nullptr);
            std::set<uint32_t> stored;
            for (const Rendition& r : f->renditions)
                EXPECT_TRUE(stored.insert(See(c.catalog, r).attributes[kAttrIdiom]).second);
            EXPECT_EQ(stored, k.kept);
            for (size_t i = 0; i < std::size(idioms); ++i) {
                const int32_t value = ValueNameTable_FindText(kIdiomTable, idioms[i])->value;
                if (k.kept.count(uint32_t(value)) != 0) continue;
                want += "Notice: item #" + std::to_string(i) + " in " + kind + " '" + facet +
                        "' is for the idiom '" + idioms[i] + "', which " + k.platform +
                        " catalogs leave out: skipping it.\n";
            }
        }
        const bool ios = std::string(k.platform) == "ios", mac = std::string(k.platform) == "macosx";
        if (mac)
            want = "Notice: item #0 in app icon set 'AppIcon' is for the idiom 'iphone', which "
                   "macosx catalogs leave out: skipping it.\nWarning: app icon set 'AppIcon' has "
                   "no icon to make the app icon from! ignoring.\n" + want;
        else if (!ios)
            want = std::string("Warning: app icon set 'AppIcon' is for a ") + k.platform +
                   " target, whose app icon family nimbrel does not make! ignoring.\n" + want;
        EXPECT_EQ(c.run.err, want);
        const Facet* icon = FindFacet(c.catalog, "AppIcon");
        EXPECT_EQ(icon != nullptr && !icon->renditions.empty(), ios);
    }
}

// The bitmap key record of an asset covers exactly the values its renditions use.
TEST(CompileLikeXcode, BitmapKeysCoverTheRenditionsValues) {
    TempDir dir;
    WritePng(Src(dir, "S.imageset/a.png"), 4, 4);
    WriteText(Src(dir, "S.imageset/Contents.json"),
              ImagesJson({"\"idiom\":\"universal\",\"scale\":\"2x\",\"filename\":\"a.png\"",
                          "\"idiom\":\"universal\",\"scale\":\"3x\",\"filename\":\"a.png\"",
                          "\"idiom\":\"iphone\",\"subtype\":\"retina4\",\"scale\":\"2x\",\"filename\":\"a.png\"",
                          "\"idiom\":\"ipad\",\"memory\":\"2GB\",\"scale\":\"2x\",\"filename\":\"a.png\"",
                          "\"idiom\":\"ipad\",\"width-class\":\"compact\",\"graphics-feature-set\":"
                          "\"metal2v2\",\"scale\":\"2x\",\"filename\":\"a.png\""}));
    Compiled c;
    CompileTree(dir, &c);
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    ASSERT_TRUE(c.opened);
    const Facet* f = FindFacet(c.catalog, "S");
    ASSERT_NE(f, nullptr);
    std::map<uint32_t, uint32_t> words;  // attribute to bitmap key word
    for (uint64_t i = 0; i < BOMTree_EntryCount(&c.catalog.bitmap_key_tree); ++i) {
        uint32_t v = 0, k = 0;
        ASSERT_TRUE(BOMTree_GetEntry(&c.catalog.bitmap_key_tree, i, &v, &k));
        if (k != uint32_t(f->identifier)) continue;
        const BOMBlock* b = BOMStore_GetBlock(&c.catalog.store, v);
        BitmapKeyRecord record;
        ASSERT_TRUE(BitmapKey_Read(b->data, b->length, &record));
        for (size_t w = 0; w < record.words.size(); ++w)
            words[c.catalog.key_attributes.at(w)] = record.words[w];
    }
    EXPECT_EQ(words.at(kAttrScale), 0xCu);                    // 2x, 3x
    EXPECT_EQ(words.at(kAttrIdiom), 0x7u);                    // universal, iphone, ipad
    EXPECT_EQ(words.at(kAttrSubtype), 0x1u);                  // 568 has no bit
    EXPECT_EQ(words.at(kAttrMemoryClass), 0x5u);              // none, 2 GB
    EXPECT_EQ(words.at(kAttrWidthClass), 0x3u);               // any, compact
    EXPECT_EQ(words.at(kAttrGraphicsClass), 0x5u);            // none, metal2v2
    EXPECT_EQ(words.at(kAttrDisplayGamut), 0x1u);
    EXPECT_EQ(words.at(kAttrAppearance), 0xFFFFFFFFu);       // identifying words stay
}

// -compile-add of an asset the catalog holds replaces it; two folders of one asset name in one
// run make one asset, with a warning.
TEST(CompileLikeXcode, CompileAddReplacesAnAssetOfTheSameName) {
    TempDir dir;
    WritePng(Src(dir, "S.imageset/a.png"), 4, 4, 255, 1);
    WriteText(Src(dir, "S.imageset/Contents.json"),
              ImagesJson({"\"idiom\":\"universal\",\"scale\":\"1x\",\"filename\":\"a.png\"",
                          "\"idiom\":\"universal\",\"scale\":\"2x\",\"filename\":\"a.png\""}));
    WriteText(Src(dir, "D.dataset/d.txt"), "first");
    WriteText(Src(dir, "D.dataset/Contents.json"),
              "{\"data\":[{\"idiom\":\"universal\",\"filename\":\"d.txt\"}]}");
    Compiled first;
    CompileTree(dir, &first);
    ASSERT_EQ(first.run.status, 0) << first.run.err;

    TempDir next;
    WritePng(Src(next, "S.imageset/b.png"), 6, 6, 255, 2);
    WriteText(Src(next, "S.imageset/Contents.json"),
              ImagesJson({"\"idiom\":\"iphone\",\"scale\":\"3x\",\"filename\":\"b.png\""}));
    WriteText(Src(next, "X.dataset/d.txt"), "first of its name");
    WriteText(Src(next, "X.dataset/Contents.json"),
              "{\"data\":[{\"idiom\":\"universal\",\"filename\":\"d.txt\"}]}");
    WritePng(Src(next, "X.imageset/b.png"), 6, 6, 255, 2);
    WriteText(Src(next, "X.imageset/Contents.json"),
              ImagesJson({"\"idiom\":\"iphone\",\"scale\":\"3x\",\"filename\":\"b.png\""}));
    std::filesystem::copy_file(dir.Join("out.car"), next.Join("out.car"));
    const ToolRun run = RunTool({"-compile-add", "Src.xcassets", "-out", "out"}, next.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "Notice: image set 'S' replaces the asset of that name in the catalog.\n"
                       "Warning: image set 'X' has the name of an asset compiled before it! "
                       "ignoring.\n");
    CARStore c;
    ASSERT_TRUE(CARStore_Open(&c, next.Join("out.car").c_str()));
    std::vector<std::string> names;
    for (const Facet& f : c.facets) names.push_back(f.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"D", "S", "X"}));
    const Facet* s = FindFacet(c, "S");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->renditions.size(), 1u);
    const SeenRendition only = See(c, s->renditions[0]);
    EXPECT_EQ(only.name, "b.png");
    EXPECT_EQ(only.attributes[kAttrIdiom], 1u);
    EXPECT_EQ(only.attributes[kAttrScale], 3u);
    ASSERT_EQ(FindFacet(c, "X")->renditions.size(), 1u);
    EXPECT_EQ(See(c, FindFacet(c, "X")->renditions[0]).name, "d.txt");
    // No rendition of the old asset is left anywhere in the catalog.
    EXPECT_EQ(BOMTree_EntryCount(&c.rendition_tree), 3u);
    // Every asset decompiles; the catalog is whole.
    const ToolRun back = RunTool({"-decompile", "out.car", "-out", "back"}, next.path());
    EXPECT_EQ(back.status, 0) << back.err;
}

// Thousands of variants of one set, repeated and contradicting conditions and unknown words
// among them: warnings, a whole run, and never two renditions with one key.
TEST(CompileLikeXcode, ThousandsOfVariantsOfOneSet) {
    const char* const idioms[] = {"universal", "iphone", "ipad", "car", "mac", "fridge"};
    const char* const subtypes[] = {"", "retina4", "38mm", "nope"};
    const char* const scales[] = {"1x", "2x", "3x", "7x"};
    std::vector<std::string> entries;
    for (int i = 0; i < 3000; ++i) {
        std::string e = std::string("\"idiom\":\"") + idioms[i % 6] + "\",\"scale\":\"" +
                        scales[(i / 6) % 4] + "\",\"filename\":\"a.png\"";
        if (subtypes[(i / 24) % 4][0] != '\0')
            e += std::string(",\"subtype\":\"") + subtypes[(i / 24) % 4] + "\",\"screen-width\":\">145\"";
        entries.push_back(e);
    }
    TempDir dir;
    WritePng(Src(dir, "S.imageset/a.png"), 2, 2);
    WriteText(Src(dir, "S.imageset/Contents.json"), ImagesJson(entries));
    Compiled c;
    CompileTree(dir, &c);
    EXPECT_EQ(c.run.status, 0);
    EXPECT_NE(c.run.err.find("has the same key as"), std::string::npos);
    EXPECT_NE(c.run.err.find("unknown 'idiom' value 'fridge'"), std::string::npos);
    EXPECT_NE(c.run.err.find("is for the idiom 'mac', which ios catalogs leave out"), std::string::npos);
    EXPECT_NE(c.run.err.find("unknown 'scale' value '7x'"), std::string::npos);
    EXPECT_NE(c.run.err.find("contradicting 'subtype' and 'screen-width'"), std::string::npos);
    ASSERT_TRUE(c.opened);
    const Facet* f = FindFacet(c.catalog, "S");
    ASSERT_NE(f, nullptr);
    std::set<std::vector<uint32_t>> keys;
    for (const Rendition& r : f->renditions) keys.insert(See(c.catalog, r).attributes);
    EXPECT_EQ(keys.size(), f->renditions.size());
    // 4 idioms iOS keeps x 3 scales x (none, 568, 320, and 384 from the width alone).
    EXPECT_EQ(f->renditions.size(), 48u);
}

}  // namespace
