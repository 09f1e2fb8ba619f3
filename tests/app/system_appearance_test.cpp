// A catalog as the macOS accessibility appearances are: storage version 15, no BITMAPKEYS, no
// renditions and no facets, but a COLORS tree of named colours. Every reading mode works on it
// and shows the colours; output compared byte for byte.
//
// The -list golden lives in tests/app/golden/; NIMBREL_UPDATE_GOLDEN=1 rewrites it from the
// tool's output after a deliberate change (read the diff).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/catalog_fixture.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

CatalogFixture AccessibilityAppearance() {
    CatalogFixture f(15);
    f.with_bitmap_keys = false;
    f.platform = "macosx";
    f.colors = {{"labelColor", 0, 0, 0, 216},
                {"keyboardFocusIndicatorColor", 255, 255, 255, 204},
                {"systemRedColor", 48, 59, 255, 255}};
    return f;
}

struct SystemAppearance : ::testing::Test {
    TempDir dir;
    void SetUp() override { AccessibilityAppearance().WriteTo(dir.Join("a.car")); }
    ToolRun Run(std::vector<std::string> args) { return RunTool(args, dir.path()); }
};

TEST_F(SystemAppearance, InfoListsTheColoursAfterTheFacets) {
    const ToolRun run = Run({"-info", "a.car"});
    EXPECT_EQ(run.out,
              "\nContents of a.car: 0 facets and 0 renditions\n"
              "System colors:\n"
              "  Color \"keyboardFocusIndicatorColor\": red 255, green 255, blue 255, alpha 204\n"
              "  Color \"labelColor\": red 0, green 0, blue 0, alpha 216\n"
              "  Color \"systemRedColor\": red 255, green 59, blue 48, alpha 255\n"
              "Packed renditions:\n"
              "\ntip: use -list for more detailed info (and prepare some aspirin)\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

TEST_F(SystemAppearance, ListReadsTheColourBlocks) {
    const ToolRun run = Run({"-list", "a.car"});
    const std::string golden =
        std::string(NIMBREL_SOURCE_DIR) + "/tests/app/golden/system_appearance.list.txt";
    if (std::getenv("NIMBREL_UPDATE_GOLDEN") != nullptr) WriteFileText(golden, run.out);
    EXPECT_EQ(run.out, ReadFileText(golden));
    EXPECT_EQ(run.out.find("UNKNOWN"), std::string::npos);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

TEST_F(SystemAppearance, DumpAndExtractFindNothingToExtract) {
    ToolRun run = Run({"-dump", "a.car"});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(fs::exists(dir.Join("a-block1-CARHEADER.bin")));
    run = Run({"-extract", "a.car"});
    EXPECT_EQ(run.out, "Dumping resources from a.car...\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

TEST_F(SystemAppearance, DecompileWritesEveryColourAsAColourSet) {
    const ToolRun run = Run({"-decompile", "a.car", "-out", "Out"});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    const std::string out = dir.Join("Out.xcassets/");
    std::vector<std::string> folders;
    for (const auto& e : fs::directory_iterator(out))
        if (e.is_directory()) folders.push_back(e.path().filename().string());
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"keyboardFocusIndicatorColor.colorset",
                                                 "labelColor.colorset",
                                                 "systemRedColor.colorset"}));
    EXPECT_EQ(ReadFileText(out + "keyboardFocusIndicatorColor.colorset/Contents.json"),
              "{\n"
              "    \"colors\": [\n"
              "        {\n"
              "            \"color\": {\n"
              "                \"components\": {\n"
              "                    \"red\": 1.000,\n"
              "                    \"green\": 1.000,\n"
              "                    \"blue\": 1.000,\n"
              "                    \"alpha\": 0.800\n"
              "                }\n"
              "            }\n"
              "        }\n"
              "    ],\n"
              "    \"info\": {\n"
              "        \"version\": 1,\n"
              "        \"author\": \"xcode\"\n"
              "    }\n"
              "}");
    EXPECT_NE(ReadFileText(out + "systemRedColor.colorset/Contents.json")
                  .find("\"red\": 1.000,\n                    \"green\": 0.231,\n"
                        "                    \"blue\": 0.188,\n"),
              std::string::npos);
}

// A facet and a system colour of the same name: the facet keeps its folder.
TEST(SystemColors, ColourNamedLikeAnAssetGetsItsOwnFolder) {
    TempDir dir;
    CatalogFixture f(15);
    f.colors = {{"Tint", 0, 0, 255, 255}};
    f.AddFacet("Tint");
    f.WriteTo(dir.Join("a.car"));
    const ToolRun run = RunTool({"-decompile", "a.car"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(fs::exists(dir.Join("a.xcassets/Tint~system.colorset/Contents.json")));
    EXPECT_FALSE(fs::exists(dir.Join("a.xcassets/Tint.colorset")));
}

}  // namespace
