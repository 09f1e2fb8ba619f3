// -info -json and -list -json: byte for byte on the example catalog, valid JSON (read back by
// python3's json module) for hostile names and for every real catalog, and the same bytes on
// every run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "inspect_fixture.h"
#include "support/corpus.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

const std::string kExample = std::string(NIMBREL_SOURCE_DIR) + "/examples/example.car";

void ExpectGolden(const std::string& name, const std::string& actual) {
    const std::string path = std::string(NIMBREL_SOURCE_DIR) + "/tests/app/golden/" + name;
    if (std::getenv("NIMBREL_UPDATE_GOLDEN") != nullptr) WriteFileText(path, actual);
    EXPECT_EQ(actual, ReadFileText(path)) << "golden " << name;
}

// Checks JSON files with python3's parser and the checks of script (which sees the parsed
// documents as docs, their paths as paths); returns what the script prints, or its error.
std::string Python(const std::string& script, const std::vector<std::string>& files) {
    std::vector<std::string> args = {
        "-c", "import json, re, sys\npaths = sys.argv[1:]\n"
              "docs = [json.load(open(p, encoding='utf-8')) for p in paths]\n" + script};
    args.insert(args.end(), files.begin(), files.end());
    const ToolRun run = RunProgram("/usr/bin/python3", args);
    return run.status == 0 ? run.out : "python3 failed: " + run.err;
}

// What every object of an -info -json document must hold.
const char kInfoChecks[] = R"(
for path, doc in zip(paths, docs):
    assert isinstance(doc, list) and doc, path
    head = doc[0]
    for key in ('StorageVersion', 'CoreUIVersion', 'MainVersion', 'Platform', 'PlatformVersion',
                'Authoring Tool', 'Key Format', 'Timestamp', 'SchemaVersion',
                'ThinningParameters'):
        assert key in head, (path, key)
    for r in doc[1:]:
        for key in ('AssetType', 'Name', 'RenditionName', 'SizeOnDisk', 'SHA1Digest'):
            assert key in r, (path, key, r)
        assert re.fullmatch('[0-9a-f]{40}', r['SHA1Digest']), r
        if r['AssetType'] in ('Image', 'Icon Image', 'PackedImage'):
            assert r['PixelWidth'] >= 0 and r['Scale'] >= 0, r
        if r['AssetType'] == 'Color':
            assert all(isinstance(c, (int, float)) for c in r['Color components']), r
print(sum(len(d) - 1 for d in docs))
)";

TEST(InfoJson, ExampleCatalogByteForByte) {
    const ToolRun run = RunTool({"-info", "-json", kExample});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    ExpectGolden("example.info.json", run.out);
    const ToolRun list = RunTool({"-json", "-list", kExample});
    EXPECT_EQ(list.status, 0);
    ExpectGolden("example.list.json", list.out);
}

TEST(InfoJson, ExampleParsesWithEveryRendition) {
    TempDir dir;
    const ToolRun run = RunTool({"-info", "-json", kExample});
    WriteFileText(dir.Join("info.json"), run.out);
    // The 8 renditions of the 6 facets, and the packed atlas.
    EXPECT_EQ(Python(kInfoChecks, {dir.Join("info.json")}), "9\n");
    const ToolRun list = RunTool({"-list", "-json", kExample});
    WriteFileText(dir.Join("list.json"), list.out);
    EXPECT_EQ(Python("print(sorted(b['Label'] for b in docs[0] if 'Label' in b)[:2])",
                     {dir.Join("list.json")}),
              "['BITMAPKEYS', 'CARHEADER']\n");
}

// Names that JSON must escape, and bytes that are not UTF-8, still give a document that reads
// back to the same characters.
TEST(InfoJson, HostileNamesStayValid) {
    CatalogFixture f;
    MakeImage(&f.AddRendition(f.AddFacet("quote\"back\\slash\ttab\x01")), "n\nl\x7f.png", 1, 1,
              GradientPixels(1, 1, 1));
    MakeImage(&f.AddRendition(f.AddFacet("caf\xe9")), "x.png", 1, 1, GradientPixels(1, 1, 2));
    TempDir dir;
    const BuiltCatalog c = WriteCatalog(f, dir.Join("a.car"));
    const ToolRun run = RunTool({"-info", "-json", c.path});
    ASSERT_EQ(run.status, 0) << run.err;
    WriteFileText(dir.Join("info.json"), run.out);
    EXPECT_EQ(Python("print(ascii(sorted(r['Name'] for r in docs[0][1:])))\n"
                     "print(ascii([r['RenditionName'] for r in docs[0][1:]]))",
                     {dir.Join("info.json")}),
              "['caf\\xe9', 'quote\"back\\\\slash\\ttab\\x01']\n"
              "['x.png', 'n\\nl\\x7f.png']\n");
}

TEST(InfoJson, NotACatalog) {
    TempDir dir;
    WriteFileText(dir.Join("x.car"), "not a catalog");
    const ToolRun run = RunTool({"-info", "-json", "x.car"}, dir.path());
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("vontu: failed to parse x.car as an assets catalog file\n"),
              std::string::npos);
    EXPECT_EQ(run.status, 1);
}

using InfoJsonCorpus = CorpusTest;

TEST_F(InfoJsonCorpus, EveryCatalogGivesValidDeterministicJson) {
    TempDir dir;
    std::vector<std::string> files;
    for (const std::string& catalog : catalogs_) {
        const ToolRun run = RunTool({"-info", "-json", catalog});
        ASSERT_EQ(run.status, 0) << catalog << ": " << run.err;
        EXPECT_EQ(RunTool({"-info", "-json", catalog}).out, run.out) << catalog;
        files.push_back(dir.Join(std::to_string(files.size()) + ".json"));
        WriteFileText(files.back(), run.out);
        const ToolRun list = RunTool({"-list-all", "-json", catalog});
        ASSERT_EQ(list.status, 0) << catalog;
        files.push_back(dir.Join(std::to_string(files.size()) + ".list.json"));
        WriteFileText(files.back(), list.out);
    }
    std::vector<std::string> infos, lists;
    for (const std::string& f : files) (f.ends_with(".list.json") ? lists : infos).push_back(f);
    const std::string counted = Python(kInfoChecks, infos);
    EXPECT_GT(std::atoi(counted.c_str()), 5000) << counted;
    EXPECT_EQ(Python("assert all(isinstance(d, list) and d for d in docs)\nprint('ok')", lists),
              "ok\n");
}

}  // namespace
