// Run modes and link files: the input's existence test is on the name as typed, the input is read
// through link files, and link files in the working directory never carry the names -extract
// takes from a catalog out of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "inspect_fixture.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(Links, InputExistenceIsTestedOnTheNameAsTyped) {
    CatalogFixture f;
    MakeRawData(&f.AddRendition(f.AddFacet("data")), "data", "bytes");
    TempDir dir;
    fs::create_directories(dir.Join("real"));
    WriteCatalog(f, dir.Join("real/a.car"));
    WriteFileText(dir.Join("lnk"), "real");
    const ToolRun through = RunTool({"-info", "lnk/a.car"}, dir.path());
    EXPECT_EQ(through.status, 1);
    EXPECT_EQ(through.out, "file lnk/a.car not exist.\n");
    // A catalog file that is itself a link file passes the test and is read from its target.
    WriteFileText(dir.Join("b.car"), "real/a.car");
    const ToolRun leaf = RunTool({"-info", "b.car"}, dir.path());
    const ToolRun direct = RunTool({"-info", "real/a.car"}, dir.path());
    EXPECT_EQ(leaf.status, 0) << leaf.err;
    EXPECT_EQ(leaf.err, direct.err);
    ASSERT_EQ(direct.status, 0);
    EXPECT_NE(leaf.out.find("data"), std::string::npos);
}

// Link files left in the working directory where -extract writes, at a folder and at a file,
// pointing out of it: nothing is written outside.
TEST(Links, ExtractWritesNothingOutsideThroughLinkFiles) {
    CatalogFixture f;
    MakeImage(&f.AddRendition(f.AddFacet("pic")), "pic.png", 1, 1, GradientPixels(1, 1, 1));
    MakeImage(&f.AddRendition(f.AddFacet("Icons/add")), "add.png", 1, 1, GradientPixels(1, 1, 2));
    TempDir dir;
    const BuiltCatalog c = WriteCatalog(f, dir.Join("a.car"));
    const std::string pic = "(block " + std::to_string(c.Value(0)) + ") pic.png";
    const std::string icons = "(block " + std::to_string(c.Value(1)) + ") Icons";
    fs::create_directories(dir.Join("victim"));
    fs::create_directories(dir.Join("work"));
    WriteFileText(dir.Join("victim/pic.png"), "keep\n");
    WriteFileText(dir.Join("work/" + pic), "../victim/pic.png");
    WriteFileText(dir.Join("work/" + icons), "../victim");

    const ToolRun run = RunTool({"-extract", "../a.car"}, dir.Join("work"));
    // Icons/add has no folder to go into (a link file holds its place): a file not written.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Icons/add.png"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFileText(dir.Join("victim/pic.png")), "keep\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Join("victim")), fs::directory_iterator()),
              1);
    // The link file at the file's place was written over, as an ordinary file would be.
    EXPECT_EQ(ReadFileText(dir.Join("work/" + pic)).substr(0, 4), "\x89PNG");
    EXPECT_EQ(ReadFileText(dir.Join("work/" + icons)), "../victim");
}

}  // namespace
