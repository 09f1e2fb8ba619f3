// The compiler prepares images on the task pool and never changes the working directory: its
// catalog and its messages are the same whatever the number of workers.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "catalog/car_writer.h"
#include "compile/compile.h"
#include "compile/compile_helpers.h"
#include "compile/rendition_builder.h"
#include "platform/file.h"
#include "support/corpus.h"
#include "support/scoped_env.h"

namespace fs = std::filesystem;

namespace {

struct ThreadedRun {
    ToolRun run;
    std::string catalog;
};

// Compiles source into dir/<name>.car with the given number of workers.
ThreadedRun CompileWith(const char* threads, const std::string& source, const TempDir& dir,
                        const std::string& name) {
    const ScopedEnv workers("NIMBREL_THREADS", threads);
    const ScopedEnv epoch("SOURCE_DATE_EPOCH", "1000000000");
    ThreadedRun out;
    out.run = RunTool({"-compile", source, "-out", dir.Join(name)});
    out.catalog = ReadFileText(dir.Join(name + ".car"));
    return out;
}

void ExpectSameOnAnyWorkers(const std::string& source) {
    TempDir out;
    const ThreadedRun one = CompileWith("1", source, out, "one");
    ASSERT_FALSE(one.catalog.empty()) << one.run.err.substr(0, 2000);
    for (const char* threads : {"2", "8"}) {
        SCOPED_TRACE(std::string("workers: ") + threads);
        const ThreadedRun many = CompileWith(threads, source, out, std::string("w") + threads);
        EXPECT_EQ(many.run.status, one.run.status);
        EXPECT_EQ(many.run.out, one.run.out);
        EXPECT_EQ(many.run.err, one.run.err);
        EXPECT_TRUE(many.catalog == one.catalog) << "catalog bytes differ";
        EXPECT_FALSE(MentionsSanitizer(many.run.err)) << many.run.err.substr(0, 2000);
    }
}

// More image sets than the walk plans ahead, with every path of an image set's bitmap: opaque
// and translucent, fewer rows than chunks, an empty slot, a missing file and a
// file that is no image; a namespace group, an app icon set, a data set and an AR resource group
// (whose reference images the walk plans too: one named in another letter case than its file,
// one missing) between them.
void WriteMixedTree(const TempDir& dir) {
    for (int i = 0; i < 30; ++i) {
        const std::string set = "Src.xcassets/set" + std::to_string(100 + i) + ".imageset/";
        const int side = 8 + i;
        WritePng(dir.Join(set + "a.png"), side, (i % 5 == 0) ? 2 : side, i % 2 ? 255 : 100,
                 uint8_t(i));
        WritePng(dir.Join(set + "b.png"), side * 2, side * 2, 255, uint8_t(i + 1));
        std::string third = "\"idiom\": \"universal\", \"scale\": \"3x\"";
        if (i % 7 == 3) third += ", \"filename\": \"missing.png\"";
        else if (i % 7 == 4) third += ", \"filename\": \"c.png\"";
        if (i % 7 == 4) WriteText(dir.Join(set + "c.png"), "not a picture");
        WriteText(dir.Join(set + "Contents.json"),
                  ImagesJson({"\"idiom\": \"universal\", \"scale\": \"1x\", \"filename\": \"a.png\"",
                              "\"idiom\": \"universal\", \"scale\": \"2x\", \"filename\": \"b.png\"",
                              third}));
    }
    WriteText(dir.Join("Src.xcassets/set105b.imageset/Contents.json"),
              ImagesJson({"\"idiom\": \"universal\", \"scale\": \"2x\""}));
    WriteText(dir.Join("Src.xcassets/group/Contents.json"),
              "{ \"properties\": { \"provides-namespace\": true } }");
    WritePng(dir.Join("Src.xcassets/group/inner.imageset/x.png"), 20, 20, 60);
    WriteText(dir.Join("Src.xcassets/group/inner.imageset/Contents.json"),
              ImagesJson({"\"idiom\": \"universal\", \"scale\": \"1x\", \"filename\": \"x.png\"",
                          "\"idiom\": \"universal\", \"scale\": \"2x\", \"filename\": \"x.png\""}));
    WritePng(dir.Join("Src.xcassets/set115z.appiconset/icon.png"), 1024, 1024);
    WriteText(dir.Join("Src.xcassets/set115z.appiconset/Contents.json"),
              ImagesJson({"\"idiom\": \"universal\", \"platform\": \"ios\", \"size\": "
                          "\"1024x1024\", \"filename\": \"icon.png\""}));
    const std::string group = "Src.xcassets/set117z.arresourcegroup/";
    WriteText(dir.Join(group + "Contents.json"),
              "{ \"resources\": [ { \"filename\": \"a.arreferenceimage\" }, "
              "{ \"filename\": \"b.arreferenceimage\" }, "
              "{ \"filename\": \"c.arreferenceimage\" } ] }");
    for (const char* member : {"a", "b", "c"}) {
        const std::string folder = group + member + ".arreferenceimage/";
        const std::string named = std::string(member) == "b" ? "Poster.PNG" : "poster.png";
        if (std::string(member) != "c") WritePng(dir.Join(folder + "poster.png"), 300, 200, 180);
        WriteText(dir.Join(folder + "Contents.json"),
                  "{ \"images\": [ { \"idiom\": \"universal\", \"filename\": \"" + named +
                      "\" } ], \"properties\": { \"width\": 20 } }");
    }
    WriteText(dir.Join("Src.xcassets/set116z.dataset/d.bin"), "data");
    WriteText(dir.Join("Src.xcassets/set116z.dataset/Contents.json"),
              "{ \"data\": [ { \"idiom\": \"universal\", \"filename\": \"d.bin\" } ] }");
}

TEST(CompileThreads, SameCatalogAndMessagesOnAnyNumberOfWorkers) {
    TempDir dir;
    WriteMixedTree(dir);
    ExpectSameOnAnyWorkers(dir.Join("Src.xcassets"));
}

TEST(CompileThreads, CorpusSourceFoldersSameOnOneAndTwoWorkers) {
    const char* corpus = std::getenv("NIMBREL_CORPUS");
    if (corpus == nullptr) GTEST_SKIP() << "NIMBREL_CORPUS is not set";
    int folders = 0;
    for (const auto& e : fs::directory_iterator(fs::path(corpus) / "xcassets")) {
        if (!e.is_directory() || e.path().extension() != ".xcassets") continue;
        SCOPED_TRACE(e.path().filename().string());
        ExpectSameOnAnyWorkers(e.path().string());
        ++folders;
    }
    EXPECT_GT(folders, 0);
}

// The walk reads by path: the working directory is where it was, during and after the run, and
// a relative input and output are taken from it.
TEST(CompileThreads, WorkingDirectoryNeverChanges) {
    TempDir dir;
    WriteMixedTree(dir);
    const std::string before = Dir_GetCurrent();
    ASSERT_TRUE(Dir_Change(dir.path().c_str()));
    const std::string inside = Dir_GetCurrent();
    CompileSettings settings;
    const int status = Catalog_Compile("Src.xcassets", "out.car", settings);
    const std::string after = Dir_GetCurrent();
    ASSERT_TRUE(Dir_Change(before.c_str()));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(after, inside);
    CARStore catalog;
    ASSERT_TRUE(CARStore_Open(&catalog, dir.Join("out.car").c_str()));
    EXPECT_NE(FindFacet(catalog, "group/inner"), nullptr);
    EXPECT_NE(FindFacet(catalog, "set129"), nullptr);
}

// A builder that is not committed takes its rendition out again, even after its record was
// filled in part; a committed one stays.
TEST(RenditionBuilder, UncommittedRenditionLeavesNoTrace) {
    CARStore c;
    ASSERT_TRUE(CARStore_CreateEmpty(&c, "ios", "11.0"));
    const int32_t id = CARStore_AddFacet(&c, "a", kElementDefault, kPartImageSet, nullptr);
    ASSERT_GE(id, 0);
    uint32_t a[kAttributeCount] = {};
    a[kAttrPart] = kPartImageSet;
    a[kAttrScale] = 1;
    {
        RenditionBuilder kept(&c, id, a, 1, 1, 100, kPixelFormatARGB, 1, kLayoutOnePartScale,
                              "kept.png");
        ASSERT_TRUE(kept.added());
        kept.Commit();
    }
    {
        a[kAttrScale] = 2;
        RenditionBuilder dropped(&c, id, a, 1, 1, 200, kPixelFormatARGB, 1,
                                 kLayoutOnePartScale, "dropped.png");
        ASSERT_TRUE(dropped.added());
        ASSERT_TRUE(CSI_SetBlendModeAndOpacity(&c, dropped.block(), 0, 1.0f));
        EXPECT_EQ(c.facets[0].renditions.size(), 2u);
        errno = EIO;  // a failed setter's errno survives the removal
    }
    EXPECT_EQ(errno, EIO);
    ASSERT_EQ(c.facets[0].renditions.size(), 1u);
    {
        char long_name[200];
        std::fill(std::begin(long_name), std::end(long_name), 'n');
        long_name[199] = '\0';
        RenditionBuilder refused(&c, id, a, 1, 1, 200, kPixelFormatARGB, 1, kLayoutOnePartScale,
                                 long_name);
        EXPECT_FALSE(refused.added());
    }
    EXPECT_EQ(c.facets[0].renditions.size(), 1u);
}

}  // namespace
