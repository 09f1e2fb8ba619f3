// Runs of the built tool: messages, exit statuses, the output folder, and catalogs whose names
// try to leave it.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "decompile/decompile.h"
#include "platform/file.h"
#include "decompile_helpers.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

const char kRootContents[] =
    "{\n    \"info\": {\n        \"version\": 1,\n        \"author\": \"xcode\"\n    }\n}\n";
const char kBanner[] = "\nDecompiling a.car to out.xcassets...\n";

class DecompileRun_ : public DecompileFixture {
protected:
    FixtureRendition& Image(int32_t facet, const char* name, uint32_t scale = 1) {
        FixtureRendition& r = fixture.AddRendition(facet, {{kAttrScale, scale}});
        std::strcpy(r.header.name, name);
        MakeBitmap(&r, 2, 2);
        return r;
    }
    std::string Pair(const std::string& facet, size_t index = 0) {
        return BlockPair(car, facet, index);
    }
};

// Files are named by path: the working directory stays where it is while runs write their asset
// folders, so other threads may go on using relative names meanwhile.
TEST(DecompileWalk, WorkingDirectoryNeverChanges) {
    TempDir dir;
    const std::string example = std::string(NIMBREL_SOURCE_DIR) + "/examples/example.car";
    const std::string start = Dir_GetCurrent();
    std::atomic<bool> done{false};
    int failed = 0;
    std::thread runs([&] {
        for (int i = 0; i < 10; ++i)
            failed += Catalog_Decompile(example.c_str(), dir.Join("out" + std::to_string(i)).c_str(),
                                        false);
        done = true;
    });
    bool moved = false;
    while (!done) moved = moved || Dir_GetCurrent() != start;
    runs.join();
    EXPECT_FALSE(moved);
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.Join("out9.xcassets/Star.imageset/Contents.json")));
}

TEST_F(DecompileRun_, EmptyCatalogWritesOnlyTheRootContents) {
    const ToolRun run = Decompile();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kBanner);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ListTree(dir.Join("out.xcassets")), std::set<std::string>{"Contents.json"});
    const std::string root = ReadFileText(dir.Join("out.xcassets/Contents.json"));
    EXPECT_EQ(root.size(), 72u);
    EXPECT_EQ(root, kRootContents);
}

TEST_F(DecompileRun_, UnreadableCatalogStopsBeforeAnythingIsCreated) {
    WriteFileText(dir.Join("bad.car"), "this is no catalog at all, not even a BOM store");
    const ToolRun run = RunTool({"-decompile", "bad.car"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const std::string last = "nimbrel: failed to parse bad.car as an assets catalog file\n";
    ASSERT_GE(run.err.size(), last.size());
    EXPECT_EQ(run.err.substr(run.err.size() - last.size()), last);
    EXPECT_FALSE(std::filesystem::exists(dir.Join("bad.xcassets")));
}

TEST_F(DecompileRun_, OutputFolderFollowsTheNameRule) {
    car = fixture.WriteTo(dir.Join("Assets.car"));
    struct Case {
        std::vector<std::string> args;
        const char* folder;
    };
    const Case cases[] = {
        {{"-decompile", "Assets.car"}, "Assets.xcassets"},
        {{"-decompile", "Assets.car", "-out", "Foo.car"}, "Foo.xcassets"},
        {{"-decompile", "Assets.car", "-out", "Bar.xcassets"}, "Bar.xcassets"},
        {{"-decompile", "Assets.car", "-out", "Up.CAR"}, "Up.CAR.xcassets"},
        {{"-decompile", "Assets.car", "-out", "deep/er/Baz"}, "deep/er/Baz.xcassets"},
    };
    for (const Case& c : cases) {
        const ToolRun run = RunTool(c.args, dir.path());
        EXPECT_EQ(run.status, 0) << c.folder;
        EXPECT_EQ(run.out, std::string("\nDecompiling Assets.car to ") + c.folder + "...\n");
        EXPECT_EQ(ReadFileText(dir.Join(std::string(c.folder) + "/Contents.json")), kRootContents);
    }
}

TEST_F(DecompileRun_, OverlongOutputPathIsRefused) {
    const ToolRun run = Decompile();
    ASSERT_EQ(run.status, 0);
    const std::string out(1020, 'o');  // fits -out, but not once ".xcassets" is added
    const ToolRun refused = RunTool({"-decompile", "a.car", "-out", out}, dir.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("output pathname too long"), std::string::npos);
    EXPECT_EQ(refused.out, "");
}

TEST_F(DecompileRun_, FacetWarningsAndUnsupportedKinds) {
    fixture.AddFacet("Empty");                                             // no renditions
    fixture.AddRendition(fixture.AddFacet("Scaling", kPartScalingInfo)).header.layout = 1010;
    FixtureRendition& text = fixture.AddRendition(fixture.AddFacet("Text"));
    text.header.pixel_format = 0x54455854;  // "TEXT": no kind of image or data
    text.payload = RawPayload("text");
    const ToolRun run = Decompile();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kBanner);
    EXPECT_EQ(run.err,
              "nimbrel: warning: facet #0 (Empty) has no rendition! Skipping.\n"
              "WARNING: unsupported facet type \"scaling information\" (rendition layout "
              "MultisizeImage)\n"
              "WARNING: unsupported packed asset type \"arreferenceimage OR packed asset\" "
              "(rendition layout OnePartScale)\n");
    EXPECT_EQ(ListTree(dir.Join("out.xcassets")), std::set<std::string>{"Contents.json"});
}

TEST_F(DecompileRun_, VerboseNamesEveryFacetAndRendition) {
    const int32_t id = fixture.AddFacet("Icon");
    Image(id, "one", 1);
    Image(id, "two", 2);
    const ToolRun run = Decompile({"-v"});
    EXPECT_EQ(run.status, 0);
    CARStore catalog;
    ASSERT_TRUE(CARStore_Open(&catalog, car.c_str()));
    const Facet* f = CARStore_FindFacet(&catalog, "Icon");
    ASSERT_NE(f, nullptr);
    std::string expected = "identified facet: name \"Icon\", pixel format magic \"ARGB\", part 181\n";
    const char* names[] = {"one", "two"};
    for (size_t j = 0; j < 2; ++j)
        expected += "  Rendition #" + std::to_string(j) + " @blocks " +
                    std::to_string(f->renditions[j].key_block) + "-" +
                    std::to_string(f->renditions[j].value_block) +
                    ": layout type: OnePartScale, name: " + names[j] + "\n";
    EXPECT_EQ(run.err, expected);
}

TEST_F(DecompileRun_, ImageRenditionsThatCannotBeWritten) {
    const int32_t id = fixture.AddFacet("Odd");
    Image(id, "dup", 1);
    // The same name at another scale, undecodable (method 5): its own file, dup~2x.png, does
    // not exist, so it is warned about too.
    Image(id, "dup", 2).payload[8] = 5;
    Image(id, "bad", 3).payload[8] = 5;                       // undecodable, no file: warning
    Image(id, "grey", 4).header.pixel_format = kPixelFormatGA16;  // decodes, has no layout
    FixtureRendition& table = Image(id, "table", 5);
    table.payload = U32Bytes({0x4D534953, 1, 0});              // a payload of no image kind
    FixtureRendition& nothing = fixture.AddRendition(id, {{kAttrScale, 6}});
    nothing.header.pixel_format = 0;                           // no payload, no format: silent
    const ToolRun run = Decompile();
    // Images that cannot be decoded or encoded are no write failure: the run succeeds.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "Warning: failed to extract image for rendition 'dup'\n"
                       "Warning: failed to extract image for rendition 'bad'\n"
                       "nimbrel: unknown error writing grey.png (errno = " +
                           std::to_string(ERANGE) +
                           ")\n"
                           "Warning: image set 'Odd' has no known payload type in its rendition " +
                           Pair("Odd", 4) + "! ignoring.\n");
    const std::string json = ReadFileText(dir.Join("out.xcassets/Odd.imageset/Contents.json"));
    // Records are kept for every rendition with an image payload, written or not.
    for (const char* name : {"dup.png", "dup~2x.png", "bad.png", "grey.png"})
        EXPECT_NE(json.find(std::string("\"filename\": \"") + name + "\""), std::string::npos)
            << name;
    EXPECT_EQ(json.find("table.png"), std::string::npos);
    EXPECT_EQ(ListTree(dir.Join("out.xcassets/Odd.imageset")),
              (std::set<std::string>{"Contents.json", "dup.png"}));
}

TEST_F(DecompileRun_, FailedAssetFolderPrintsTheNoticeOnce) {
    Image(fixture.AddFacet("Blocked"), "b");
    Image(fixture.AddFacet(std::string(300, 'L')), "l");
    Image(fixture.AddFacet("Fine"), "f");
    car = fixture.WriteTo(dir.Join("a.car"));
    std::filesystem::create_directories(dir.Join("out.xcassets"));
    WriteFileText(dir.Join("out.xcassets/Blocked.imageset"), "a file where the folder goes");
    const ToolRun run = RunTool({"-decompile", "a.car", "-out", "out"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "Warning: unable to create the folder Blocked.imageset for image set "
                       "'Blocked'! ignoring.\n"
                       "Warning: image set '" + std::string(300, 'L') +
                           "' has a name too long for a folder! ignoring.\n");
    const std::string notice =
        std::string(kBanner) +
        "\nPLEASE NOTE:  Some of the assets could not be decompiled. If you want to have\n"
        "them supported in a next version, please e-mail the author at <";
    EXPECT_EQ(run.out.substr(0, notice.size()), notice);
    EXPECT_NE(run.out.find(">\nand send him this .car file for examination. If you have the "
                           "source .xcassets\ndirectory, please attach it too.\n"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.Join("out.xcassets/Fine.imageset/f.png")));
}

// Names from the catalog become paths only after being made safe: nothing is written outside
// the output folder, "/" makes subfolders, ordinary names stay as they are.
TEST_F(DecompileRun_, HostileNamesStayInsideTheOutputFolder) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows refuses some of these names outright (say\"hi): the case is POSIX's";
#endif
    Image(fixture.AddFacet("../../evil"), "../../escape.png");
    Image(fixture.AddFacet("/abs/path"), "/etc/passwd");
    Image(fixture.AddFacet("C:\\win"), "x\\y.png");
    Image(fixture.AddFacet(std::string("ctl\x01name")), "ok.png");
    Image(fixture.AddFacet(".."), "..");
    Image(fixture.AddFacet("Icons/add"), "add@2x.png");
    Image(fixture.AddFacet("say\"hi"), "q\"uote");
    FixtureRendition& data = fixture.AddRendition(fixture.AddFacet("Docs/readme"));
    std::strcpy(data.header.name, "CoreStructuredImage");
    data.header.pixel_format = kPixelFormatDATA;
    data.payload = RawPayload("text");
    const int32_t group = fixture.AddFacet("Group", kPartARResourceGroup);
    fixture.AddRendition(group).AddSubblock(kSubblockNameList, NameListBody({"../member"}));
    Image(fixture.AddFacet("../member"), "mm.png");
    const ToolRun run = Decompile();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::set<std::string> outside = ListTree(dir.path());
    std::set<std::string> expected_outside = {"a.car", "out.xcassets/"};
    for (auto it = outside.begin(); it != outside.end();)
        it = it->rfind("out.xcassets/", 0) == 0 && *it != "out.xcassets/" ? outside.erase(it)
                                                                          : std::next(it);
    EXPECT_EQ(outside, expected_outside);
    EXPECT_EQ(ListTree(dir.Join("out.xcassets")),
              (std::set<std::string>{
                  "Contents.json",
                  "__/",
                  // Folders of name prefixes provide namespaces.
                  "__/Contents.json",
                  "__/__/Contents.json",
                  "abs/Contents.json",
                  "Icons/Contents.json",
                  "Docs/Contents.json",
                  "__.imageset/",
                  "__.imageset/Contents.json",
                  "__.imageset/__.png",
                  "__/__/",
                  "__/__/Contents.json",
                  "__/__/evil.imageset/",
                  "__/__/evil.imageset/Contents.json",
                  "__/__/evil.imageset/__/",
                  "__/__/evil.imageset/__/__/",
                  "__/__/evil.imageset/__/__/escape.png",
                  "abs/",
                  "abs/Contents.json",
                  "abs/path.imageset/",
                  "abs/path.imageset/Contents.json",
                  "abs/path.imageset/etc/",
                  "abs/path.imageset/etc/passwd.png",
                  "C__win.imageset/",
                  "C__win.imageset/Contents.json",
                  "C__win.imageset/x_y.png",
                  "ctl_name.imageset/",
                  "ctl_name.imageset/Contents.json",
                  "ctl_name.imageset/ok.png",
                  "Icons/",
                  "Icons/Contents.json",
                  "Icons/add.imageset/",
                  "Icons/add.imageset/Contents.json",
                  "Icons/add.imageset/add@2x.png",
                  "say\"hi.imageset/",
                  "say\"hi.imageset/Contents.json",
                  "say\"hi.imageset/q\"uote.png",
                  "Docs/",
                  "Docs/Contents.json",
                  "Docs/readme.dataset/",
                  "Docs/readme.dataset/Contents.json",
                  "Docs/readme.dataset/readme.bin",
                  "Group.arresourcegroup/",
                  "Group.arresourcegroup/Contents.json",
                  "Group.arresourcegroup/__/",
                  "Group.arresourcegroup/__/Contents.json",
                  "Group.arresourcegroup/__/member.arreferenceimage/",
                  "Group.arresourcegroup/__/member.arreferenceimage/Contents.json",
                  "Group.arresourcegroup/__/member.arreferenceimage/mm.png",
              }));
    const std::string out = dir.Join("out.xcassets/");
    // Folders made from a "/" ask the compiler for their name as a prefix: the names come back.
    EXPECT_NE(ReadFileText(out + "Icons/Contents.json").find("\"provides-namespace\": true"),
              std::string::npos);
    const ToolRun again = RunTool({"-compile", "out.xcassets", "-out", "again"}, dir.path());
    EXPECT_EQ(again.status, 0) << again.err;
    CARStore compiled;
    ASSERT_TRUE(CARStore_Open(&compiled, dir.Join("again.car").c_str()));
    std::set<std::string> names;
    for (const Facet& f : compiled.facets) names.insert(f.name);
    EXPECT_EQ(names.count("Icons/add"), 1u);
    EXPECT_EQ(names.count("Docs/readme"), 1u);
    EXPECT_EQ(names.count("abs/path"), 1u);
    EXPECT_NE(ReadFileText(out + "say\"hi.imageset/Contents.json")
                  .find("\"filename\": \"q\\\"uote.png\""),
              std::string::npos);
    EXPECT_NE(ReadFileText(out + "__/__/evil.imageset/Contents.json")
                  .find("\"filename\": \"__/__/escape.png\""),
              std::string::npos);
    EXPECT_NE(ReadFileText(out + "Group.arresourcegroup/Contents.json")
                  .find("\"filename\": \"__/member.arreferenceimage\""),
              std::string::npos);
}

TEST_F(DecompileRun_, OverlongGroupMemberNameIsSkipped) {
    const std::string name(200, 'n');
    const int32_t group = fixture.AddFacet("Group", kPartARResourceGroup);
    fixture.AddRendition(group).AddSubblock(kSubblockNameList, NameListBody({name, "Fine"}));
    Image(fixture.AddFacet("Fine"), "fine.png");
    Image(fixture.AddFacet(name), "long.png");
    const ToolRun run = Decompile();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "Warning: AR resource group 'Group' has a member name too long in its "
                       "rendition " + Pair("Group") + "! ignoring.\n");
    EXPECT_TRUE(std::filesystem::exists(
        dir.Join("out.xcassets/Group.arresourcegroup/Fine.arreferenceimage/fine.png")));
    // Still named by the group, so it is not written at the top level either.
    EXPECT_EQ(ListTree(dir.Join("out.xcassets")),
              (std::set<std::string>{"Contents.json", "Group.arresourcegroup/",
                                     "Group.arresourcegroup/Contents.json",
                                     "Group.arresourcegroup/Fine.arreferenceimage/",
                                     "Group.arresourcegroup/Fine.arreferenceimage/Contents.json",
                                     "Group.arresourcegroup/Fine.arreferenceimage/fine.png"}));
}

}  // namespace

namespace {

// Texts that cannot be written as they are: left out with a warning, never cut or overflowed.
TEST_F(DecompileRun_, UnwritableTextsAreLeftOut) {
    FixtureRendition& data = fixture.AddRendition(fixture.AddFacet("Blob"));
    std::strcpy(data.header.name, "blob");
    data.header.pixel_format = kPixelFormatDATA;
    data.header.colorspace = 1;
    data.AddSubblock(kSubblockUTI, UtiBody(std::string(300, 'u')));
    data.payload = RawPayload("bytes");
    FixtureRendition& color = fixture.AddRendition(fixture.AddFacet("Hue", kPartNamedColor));
    color.header.layout = kLayoutColor;
    color.header.colorspace = 1;
    color.payload = ColorPayload(4, {0.5, NAN, 1e300, 1});
    const ToolRun run = Decompile();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "Warning: data set 'Blob' has a type identifier too long in its rendition " +
                           Pair("Blob") +
                           "! leaving it out.\n"
                           "Warning: named color set 'Hue' has a component that is not a usable "
                           "number in its rendition " +
                           Pair("Hue") + "! leaving it out.\n");
    EXPECT_EQ(ReadFileText(dir.Join("out.xcassets/Blob.dataset/blob.bin")), "bytes");
    EXPECT_EQ(ReadFileText(dir.Join("out.xcassets/Blob.dataset/Contents.json")).find("uuu"),
              std::string::npos);
    const std::string hue = ReadFileText(dir.Join("out.xcassets/Hue.colorset/Contents.json"));
    EXPECT_NE(hue.find("\"red\": 0.500,\n                    \"alpha\": 1.000\n"),
              std::string::npos)
        << hue;
}

TEST_F(DecompileRun_, ReferenceImageUnitsThatDisagree) {
    const int32_t group = fixture.AddFacet("G", kPartARResourceGroup);
    fixture.AddRendition(group).AddSubblock(kSubblockNameList, NameListBody({"Card"}));
    const int32_t card = fixture.AddFacet("Card");
    for (uint32_t unit : {0u, 2u, 9u}) {  // meters (no word), feet, a unit without a row
        FixtureRendition& r = Image(card, "card.png", unit + 1);
        std::vector<uint8_t> properties = U32Bytes({unit});
        const std::vector<uint8_t> sizes = FloatWords({0.5f, 0.5f});
        properties.insert(properties.end(), sizes.begin(), sizes.end());
        r.AddSubblock(kSubblockProperties, properties);
    }
    const ToolRun run = Decompile();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "Warning: AR reference image 'Card' has mismatching units "
                       "(feet|9) among its renditions!\n");
    EXPECT_NE(ReadFileText(dir.Join("out.xcassets/G.arresourcegroup/Card.arreferenceimage/"
                                    "Contents.json"))
                  .find("\"width\": 0.500000,\n        \"unit\": \"9\"\n"),
              std::string::npos);
}

}  // namespace
