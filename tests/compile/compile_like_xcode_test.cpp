// Source folders as Xcode reads them: file names found without regard to case, link files whose
// target is missing, empty slots, single-scale vectors and entries that would repeat a key.
#include <gtest/gtest.h>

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
        {"AR reference image", "G/R", "G.arresourcegroup/R.arreferenceimage",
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
    WriteText(Src(dir, "A.imageset/b.png"), "../gone/b.png");
    WriteText(Src(dir, "A.imageset/Contents.json"),
              ImagesJson({"\"idiom\":\"universal\",\"scale\":\"1x\",\"filename\":\"a.png\"",
                          "\"idiom\":\"universal\",\"scale\":\"2x\",\"filename\":\"b.png\""}));
    WriteText(Src(dir, "B.imageset"), "!<symlink>../elsewhere/B.imageset");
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

}  // namespace
