// Compiling a source tree whose folders and files are link files: the catalog is the one the same
// tree gives with the real items in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "compile/compile_helpers.h"

namespace {

namespace fs = std::filesystem;

// Writes root/<set>.imageset with one picture named file and its Contents.json.
void ImageSet(const std::string& folder, const std::string& file, int32_t size, uint8_t seed) {
    WritePng(folder + "/" + file, size, size, 200, seed);
    WriteText(folder + "/Contents.json",
              ImagesJson({"\"idiom\":\"universal\",\"scale\":\"2x\",\"filename\":\"" + file + "\""}));
}

// The same assets in one tree: a top-level set, a set in a namespaced group, a set with a
// picture beside it.
void RealTree(const std::string& root) {
    WriteText(root + "/Contents.json", "{\"info\":{\"version\":1,\"author\":\"xcode\"}}");
    ImageSet(root + "/a.imageset", "a.png", 4, 1);
    WriteText(root + "/Group/Contents.json",
              "{\"properties\":{\"provides-namespace\":true},\"info\":{\"version\":1}}");
    ImageSet(root + "/Group/b.imageset", "b.png", 6, 2);
    ImageSet(root + "/c.imageset", "c.png", 8, 3);
}

TEST(CompileLinks, LinkFilesCompileAsTheItemsTheyStandFor) {
    TempDir dir;
    RealTree(dir.Join("Real.xcassets"));

    // The linked tree: the top-level set is a link file (plain text), the group folder a link
    // file in the "!<symlink>" form, and the third set's picture a link file to a file elsewhere.
    const std::string linked = dir.Join("Linked.xcassets");
    RealTree(dir.Join("store/Linked.xcassets"));
    fs::create_directories(linked);
    WriteText(linked + "/Contents.json", "{\"info\":{\"version\":1,\"author\":\"xcode\"}}");
    WriteText(linked + "/a.imageset", "../store/Linked.xcassets/a.imageset");
    WriteText(linked + "/Group", "!<symlink>../store/Linked.xcassets/Group");
    fs::create_directories(linked + "/c.imageset");
    fs::copy_file(dir.Join("store/Linked.xcassets/c.imageset/Contents.json"),
                  linked + "/c.imageset/Contents.json");
    WriteText(linked + "/c.imageset/c.png", "../../store/Linked.xcassets/c.imageset/c.png");
    fs::remove_all(dir.Join("store/Linked.xcassets/c.imageset/Contents.json"));

    const ToolRun real = RunTool({"-compile", "Real.xcassets", "-out", "real"}, dir.path());
    ASSERT_EQ(real.status, 0) << real.err;
    const ToolRun run = RunTool({"-compile", "Linked.xcassets", "-out", "linked"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, real.err);

    CARStore catalog;
    ASSERT_TRUE(CARStore_Open(&catalog, dir.Join("real.car").c_str()));
    ASSERT_EQ(catalog.facets.size(), 3u);  // the tree really holds what the comparison covers
    EXPECT_TRUE(ReadFileText(dir.Join("linked.car")) == ReadFileText(dir.Join("real.car")));
    EXPECT_EQ(ReadFileText(linked + "/a.imageset"), "../store/Linked.xcassets/a.imageset");
}

}  // namespace
