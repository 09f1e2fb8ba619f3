// Decompiles through link files: an output path that runs through one writes into its target,
// and link files found below the output folder never carry a name taken from the catalog out of
// it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "decompile_helpers.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Every file below root with its content, by relative path (folders with a trailing "/").
std::map<std::string, std::string> TreeContents(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        if (entry.is_directory()) out[relative + "/"] = "";
        else out[relative] = ReadFileText(entry.path().string());
    }
    return out;
}

class DecompileLinks : public DecompileFixture {
protected:
    void Image(const std::string& facet, const char* name) {
        FixtureRendition& r = fixture.AddRendition(fixture.AddFacet(facet), {{kAttrScale, 1}});
        std::strcpy(r.header.name, name);
        MakeBitmap(&r, 2, 2);
    }
    void Data(const std::string& facet, const char* name, const std::string& bytes) {
        FixtureRendition& r = fixture.AddRendition(fixture.AddFacet(facet));
        std::strcpy(r.header.name, name);
        r.header.pixel_format = kPixelFormatDATA;
        r.header.layout = kLayoutData;
        r.payload = RawPayload(bytes);
    }
};

TEST_F(DecompileLinks, OutputPathThroughALinkFileWritesIntoItsTarget) {
    Image("Icon", "icon.png");
    Image("Icons/add", "add@2x.png");
    Data("Docs/readme", "readme", "text");
    car = fixture.WriteTo(dir.Join("a.car"));
    fs::create_directories(dir.Join("build/real"));
    WriteFileText(dir.Join("lnk"), "build/real");

    ::setenv("HEDRANE_FOLLOWSYMLINKS", "1:1:trace.txt", 1);
    const ToolRun run = RunTool({"-decompile", "a.car", "-out", "lnk/Out"}, dir.path());
    ::unsetenv("HEDRANE_FOLLOWSYMLINKS");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "\nDecompiling a.car to lnk/Out.xcassets...\n");
    EXPECT_EQ(ReadFileText(dir.Join("lnk")), "build/real");

    const ToolRun direct = RunTool({"-decompile", "a.car", "-out", "direct"}, dir.path());
    ASSERT_EQ(direct.status, 0) << direct.err;
    const auto expected = TreeContents(dir.Join("direct.xcassets"));
    EXPECT_EQ(expected.size(), 14u);  // with the Contents.json of Icons/ and Docs/
    EXPECT_EQ(TreeContents(dir.Join("build/real/Out.xcassets")), expected);

    const std::string trace = ReadFileText(dir.Join("trace.txt"));
#if defined(_WIN32)
    EXPECT_NE(trace.find("SYMLINK DEBUG: nimbrel.exe["), std::string::npos);  // the module's name
#else
    EXPECT_NE(trace.find("SYMLINK DEBUG: nimbrel["), std::string::npos);
#endif
    EXPECT_NE(trace.find("SYMLINK FOUND: \"lnk\" -> \"build/real\"\n"), std::string::npos);
    EXPECT_NE(trace.find("RETURNING: \"build/real/Out.xcassets\" (reached end of path analysis, "
                         "assuming resolved)\n"),
              std::string::npos);
}

// Link files left in the output folder before the run, pointing out of it, at a folder level
// and at a file: the run writes nothing outside, and the links themselves are what it meets.
TEST_F(DecompileLinks, LinkFilesInsideTheOutputFolderCannotCarryNamesOut) {
    Image("Icon", "icon.png");
    Image("Other", "other.png");
    Image("Inside", "i.png");
    Image("Docs/pic", "p.png");
    car = fixture.WriteTo(dir.Join("a.car"));
    fs::create_directories(dir.Join("victim"));
    WriteFileText(dir.Join("victim/other.png"), "keep\n");
    const std::string out = dir.Join("out.xcassets/");
    fs::create_directories(out + "Other.imageset");
    fs::create_directories(out + "Elsewhere");
    WriteFileText(out + "Icon.imageset", "../victim");
    WriteFileText(out + "Other.imageset/other.png", "../../victim/other.png");
    WriteFileText(out + "Docs", dir.Join("victim"));
    WriteFileText(out + "Inside.imageset", "Elsewhere");

    const ToolRun run = Decompile();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err,
              "Warning: unable to create the folder Docs/pic.imageset for image set 'Docs/pic'! "
              "ignoring.\n"
              "Warning: unable to create the folder Icon.imageset for image set 'Icon'! ignoring.\n"
              "Warning: unable to create the folder Inside.imageset for image set 'Inside'! "
              "ignoring.\n");
    EXPECT_EQ(TreeContents(dir.Join("victim")),
              (std::map<std::string, std::string>{{"other.png", "keep\n"}}));
    EXPECT_TRUE(fs::is_empty(out + "Elsewhere"));
    // The link file at the file's place was written over, as an ordinary file would be.
    EXPECT_EQ(ReadFileText(out + "Other.imageset/other.png").substr(0, 4), "\x89PNG");
    EXPECT_EQ(ReadFileText(out + "Icon.imageset"), "../victim");
}

}  // namespace
