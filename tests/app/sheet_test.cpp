// -sheet: the escaping helpers, the output path, the example catalog's page compared byte for
// byte, thumbnails of large images, a catalog of hostile names, and the pages opened in headless
// Chromium (tests/app/sheet_browser.js) for the example, the hostile catalog and a few corpus
// catalogs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "app/command_line.h"
#include "app/sheet_page.h"
#include "catalog/rendition_key.h"
#include "decompile/entry.h"
#include "image/image.h"
#include "inspect_fixture.h"
#include "support/corpus.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(SheetEscaping, HtmlEscapeLeavesNoMarkup) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"Icon", "Icon"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a \"b\" 'c' & d", "a &quot;b&quot; &#39;c&#39; &amp; d"},
        {"&amp;", "&amp;amp;"},
        {std::string("nul\0x", 5), "nul\xEF\xBF\xBDx"},
        {"bell\x07\x7F", "bell\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(Html_Escape(c.in), c.out) << c.in;
}

TEST(SheetEscaping, UrlEncodePathKeepsOnlyPlainCharacters) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"img/(block 12) Icon.png", "img/%28block%2012%29%20Icon.png"},
        {"img/a#b?c%d.png", "img/a%23b%3Fc%25d.png"},
        {"img/x\"y'<z>.png", "img/x%22y%27%3Cz%3E.png"},
        {"files/A-b_c.~d", "files/A-b_c.~d"},
        {"img/caf\xC3\xA9", "img/caf%C3%A9"},
        {"img/javascript:x", "img/javascript%3Ax"},
    };
    for (const auto& c : cases) EXPECT_EQ(Url_EncodePath(c.in), c.out) << c.in;
}

TEST(SheetCommandLine, OutputFolderEndsInSheet) {
    const struct {
        std::vector<const char*> args;
        std::string out;
    } cases[] = {
        {{"nimbrel", "-sheet", "Assets.car"}, "Assets.sheet"},
        {{"nimbrel", "-sheet", "Assets.car", "-out", "Out"}, "Out.sheet"},
        {{"nimbrel", "-sheet", "Assets.car", "-out", "Out.car"}, "Out.sheet"},
        {{"nimbrel", "-sheet", "Assets.car", "-out", "dir/Out.sheet"}, "dir/Out.sheet"},
        {{"nimbrel", "-sheet", "catalog"}, "catalog.sheet"},
    };
    for (const auto& c : cases) {
        CommandLine line = CommandLine_Parse(int(c.args.size()), c.args.data());
        ASSERT_EQ(line.mode, kModeSheet);
        CommandLine_ResolveOutputPath(&line);
        EXPECT_EQ(line.output_path, c.out);
    }
}

// Every regular file below root, relative to it.
std::set<std::string> FilesBelow(const std::string& root) {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.insert(fs::relative(e.path(), root).generic_string());
    return files;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string Lower(std::string text) {
    for (char& c : text) c = char(std::tolower(uint8_t(c)));
    return text;
}

std::string PercentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The src and href values of a page.
std::vector<std::string> References(const std::string& page) {
    std::vector<std::string> refs;
    const std::regex reference("(?:src|href)=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), reference);
         it != std::sregex_iterator(); ++it)
        refs.push_back((*it)[1]);
    return refs;
}

std::string ExamplePath() { return std::string(NIMBREL_SOURCE_DIR) + "/examples/example.car"; }
std::string GoldenPath() { return std::string(NIMBREL_SOURCE_DIR) + "/tests/app/golden/example.sheet.html"; }

// The files of the example catalog's sheet.
std::set<std::string> ExampleSheetFiles() {
    return {
        "index.html",
        "files/(block 22) Config.bin",
        "img/(block 24) AppLogo.png",
        "img/(block 26) Star.png",
        "img/(block 28) ZZZZPackedAsset-2.0.0-gamut0.png",
        "img/(block 30) AppLogo.png",
        "img/(block 32) Star.png",
    };
}

TEST(Sheet, ExampleCatalogPageAndFilesAreExact) {
    TempDir dir;
    fs::copy_file(ExamplePath(), dir.Join("example.car"));
    const ToolRun run = RunTool({"-sheet", "example.car", "-out", "Example"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "Writing a contact sheet of example.car to Example.sheet...\n"
                       "   Example.sheet/index.html: 9 renditions\n");
    EXPECT_EQ(FilesBelow(dir.Join("Example.sheet")), ExampleSheetFiles());
    EXPECT_EQ(ReadFileText(dir.Join("Example.sheet/index.html")), ReadFileText(GoldenPath()));
    // Frames are shown from their atlas, which fits the thumbnail side: no file of their own.
    const std::string page = ReadFileText(dir.Join("Example.sheet/index.html"));
    EXPECT_NE(page.find("<div class=\"crop\" style=\"width:16px;height:16px\"><img src=\"img/"
                        "%28block%2028%29%20ZZZZPackedAsset-2.0.0-gamut0.png\" width=\"32\" "
                        "height=\"16\" style=\"left:-16px;top:0px\""),
              std::string::npos);
}

// Once planned, the page needs nothing of the catalog: -sheet lets the catalog's blocks go while
// it makes the images. The page made after every block is gone is the page made before.
TEST(SheetPlan, PageIsMadeFromThePlanAlone) {
    CARStore catalog;
    ASSERT_TRUE(CARStore_Open(&catalog, ExamplePath().c_str()));
    SheetPlan plan;
    SheetPlan_Build(&catalog, "example.car", &plan);
    const std::string page = SheetPage_Build(plan);
    for (uint64_t block = 0; block < catalog.store.count; ++block)
        BOMStore_EmptyBlock(&catalog.store, int64_t(block));
    BOMStore_EmptyBlock(&catalog.store, int64_t(catalog.store.count));  // outside: nothing
    EXPECT_EQ(BOMStore_BlockCursor(&catalog.store, 1).size, 0u);
    EXPECT_NE(page.find("<li>scale: 2x</li>"), std::string::npos);  // conditions read from keys
    EXPECT_EQ(SheetPage_Build(plan), page);
}

// A sheet made again over an earlier one keeps none of its files, and links the earlier folders
// held are removed without being followed. The output is named by an absolute path, so the run
// must name every file below it without moving into it.
TEST(Sheet, MadeAgainOverAnEarlierSheetKeepsOnlyItsOwnFiles) {
    TempDir dir;
    fs::copy_file(ExamplePath(), dir.Join("example.car"));
    fs::create_directories(dir.Join("Example.sheet/img/old"));
    fs::create_directories(dir.Join("Example.sheet/files"));
    fs::create_directories(dir.Join("elsewhere"));
    WriteFileText(dir.Join("Example.sheet/img/old/(block 99) Gone.png"), "stale");
    WriteFileText(dir.Join("Example.sheet/atlas"), "a file where a folder goes");
    WriteFileText(dir.Join("elsewhere/keep.txt"), "not the sheet's");
    std::error_code no_links;  // a host without symbolic links tests the rest
    fs::create_directory_symlink(dir.Join("elsewhere"), dir.Join("Example.sheet/files/link"),
                                 no_links);
    const ToolRun run =
        RunTool({"-sheet", dir.Join("example.car"), "-out", dir.Join("Example")}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(FilesBelow(dir.Join("Example.sheet")), ExampleSheetFiles());
    EXPECT_EQ(ReadFileText(dir.Join("elsewhere/keep.txt")), "not the sheet's");
    EXPECT_FALSE(fs::exists(dir.Join("Example.sheet/atlas")));
}

TEST(Sheet, LargeImagesAreShrunkToTheThumbnailSideWithoutBleeding) {
    TempDir dir;
    CatalogFixture f;
    const int32_t wide = f.AddFacet("Wide");
    FixtureRendition& r = f.AddRendition(wide, {{kAttrScale, 1}});
    // Left half transparent, right half opaque blue ("BGRA"; stored premultiplied).
    const uint32_t w = 600, h = 300;
    std::vector<uint8_t> pixels(size_t(w) * h * 4, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = w / 2; x < w; ++x) {
            pixels[(size_t(y) * w + x) * 4 + 0] = 255;
            pixels[(size_t(y) * w + x) * 4 + 3] = 255;
        }
    MakeImage(&r, "Wide.png", w, h, pixels);
    const BuiltCatalog built = WriteCatalog(f, dir.Join("wide.car"));
    const ToolRun run = RunTool({"-sheet", "wide.car"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string thumb =
        dir.Join("wide.sheet/img/(block " + std::to_string(built.Value(0)) + ") Wide.png");
    Buffer out;
    int32_t width = 0, height = 0, stride = 0;
    ASSERT_TRUE(Image_ReadFromFile(thumb.c_str(), "BGRA", &out, &width, &height, &stride));
    EXPECT_EQ(width, kThumbnailSide);
    EXPECT_EQ(height, kThumbnailSide / 2);
    const uint8_t* right = out.data + 10 * stride + (width - 10) * 4;
    EXPECT_EQ(right[0], 255);  // blue, opaque, nothing of the transparent half
    EXPECT_EQ(right[3], 255);
    const uint8_t* left = out.data + 10 * stride + 10 * 4;
    EXPECT_EQ(left[3], 0);
    EXPECT_NE(ReadFileText(dir.Join("wide.sheet/index.html")).find("width=\"256\" height=\"128\""),
              std::string::npos);
}

TEST(Sheet, AppearanceVariantsStandTogetherAndSystemColoursAreSwatches) {
    TempDir dir;
    CatalogFixture f;
    f.colors = {{"labelColor", 0x10, 0x20, 0x30, 0xFF}};
    const int32_t icon = f.AddFacet("Icon");
    // Catalog order: light 1x, 2x, dark 1x; the dark 1x joins the light 1x.
    const std::map<uint32_t, uint32_t> variants[] = {
        {{kAttrScale, 1}, {kAttrAppearance, 0}},
        {{kAttrScale, 2}, {kAttrAppearance, 0}},
        {{kAttrScale, 1}, {kAttrAppearance, 1}},
    };
    uint8_t seed = 1;
    for (const auto& attributes : variants) {
        FixtureRendition& r = f.AddRendition(icon, attributes);
        MakeImage(&r, "Icon.png", 2, 2, GradientPixels(2, 2, seed++));
    }
    const BuiltCatalog built = WriteCatalog(f, dir.Join("v.car"));
    const ToolRun run = RunTool({"-sheet", "v.car"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string page = ReadFileText(dir.Join("v.sheet/index.html"));
    auto tile_at = [&](size_t i) {
        return page.find("%28block%20" + std::to_string(built.Value(i)) + "%29");
    };
    const size_t group = page.find("<div class=\"variants\">");
    ASSERT_NE(group, std::string::npos);
    const size_t group_end = page.find("</div>\n", page.find("</figure>", tile_at(2)));
    EXPECT_LT(group, tile_at(0));
    EXPECT_LT(tile_at(0), tile_at(2));
    EXPECT_LT(tile_at(2), group_end);
    EXPECT_GT(tile_at(1), group_end);  // the 2x stands alone, after the pair
    EXPECT_EQ(Count(page, "<div class=\"variants\">"), 1u);
    EXPECT_NE(page.find("<li>appearance: dark</li>"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"sys\" data-name=\"labelColor\"><div class=\"swatch\" "
                        "style=\"background:rgba(48,32,16,1.000)\"></div><p>labelColor 48 32 16 "
                        "255</p></div>"),
              std::string::npos);
}

// Two renditions whose keys lead to one record, with more images between them than the sheet
// makes ahead: the sheet lets records go as their tiles are made, and this one must stay until
// both tiles have their thumbnails.
TEST(Sheet, ARecordTwoRenditionsShareIsKeptForBoth) {
    TempDir dir;
    CatalogFixture f;
    std::vector<std::string> names = {"A"};
    for (int i = 0; i < 12; ++i) names.push_back("M" + std::to_string(10 + i));
    names.push_back("Z");
    uint8_t seed = 1;
    for (const std::string& name : names)
        MakeImage(&f.AddRendition(f.AddFacet(name), {{kAttrScale, 1}}), name + ".png", 4, 4,
                  GradientPixels(4, 4, seed++));
    BuiltCatalog built = WriteCatalog(f, dir.Join("plain.car"));
    const uint32_t first = uint32_t(built.Value(0)), last = uint32_t(built.Value(names.size() - 1));
    f.mutate = [first, last](BOMStore* store, const FixtureLayout& layout) {
        // The root leaf's entries (value, key), big-endian from byte 12: Z's value becomes A's.
        BOMBlock* root = BOMStore_GetBlock(store, layout.rendition_nodes[0]);
        const uint32_t count = uint32_t(root->data[2]) << 8 | root->data[3];
        for (uint32_t i = 0; i < count; ++i)
            if (Bytes_LoadU32BE(root->data + 12 + 8 * i) == last)
                Bytes_StoreU32BE(root->data + 12 + 8 * i, first);
    };
    built = WriteCatalog(f, dir.Join("s.car"));
    const ToolRun run = RunTool({"-sheet", "s.car"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string page = ReadFileText(dir.Join("s.sheet/index.html"));
    // Each tile's thumbnail is named by the record's block and the tile's own name.
    for (const char* name : {"A", "Z"})
        EXPECT_EQ(Count(page, "<img src=\"img/%28block%20" + std::to_string(first) + "%29%20" +
                                  name + ".png\""),
                  1u)
            << name;
    EXPECT_EQ(Count(page, "no preview"), 0u);
}

TEST(Sheet, BadInputAndUnwritableOutputFailWithAMessage) {
    TempDir dir;
    WriteFileText(dir.Join("not.car"), "not a catalog");
    WriteFileText(dir.Join("file"), "x");
    fs::copy_file(ExamplePath(), dir.Join("example.car"));
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-sheet", "not.car"}, "failed to parse not.car as an assets catalog file\n"},
        {{"-sheet", "example.car", "-out", "file/inside"},
         "unable to create output directory file/inside.sheet"},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunTool(c.args, dir.path());
        EXPECT_EQ(run.status, 1) << c.args[1];
        EXPECT_NE(run.err.find("nimbrel: " + c.err), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(dir.Join("not.sheet")));
}

// Names a hostile catalog might carry: markup, quotes, ways out of the folder.
const char* const kHostileNames[] = {
    "<script>alert(1)</script>",
    "\"><img src=x onerror=alert(2)>",
    "it's \"quoted\" & <b>bold</b>",
    "../../escape",
    "/etc/passwd",
    "a/../../../b",
    "#?%20 100%",
    "ctl\x01\x7f",
    "javascript:alert(3)",
};

// One image rendition per hostile facet, a document under a hostile name, and a rendition no
// facet names, with a hostile name of its own.
CatalogFixture HostileCatalog() {
    CatalogFixture f;
    uint8_t seed = 1;
    for (const char* name : kHostileNames) {
        FixtureRendition& r = f.AddRendition(f.AddFacet(name), {{kAttrScale, 1}});
        MakeImage(&r, name, 4, 4, GradientPixels(4, 4, seed++));
    }
    FixtureRendition& doc = f.AddRendition(f.AddFacet("../doc<script>.pdf"), {{kAttrScale, 1}});
    MakeRawData(&doc, "../doc<script>.pdf", "%PDF-1.4 hostile");
    FixtureRendition& lost = f.AddRendition(500, {{kAttrScale, 1}});
    MakeImage(&lost, "<svg onload=alert(4)>", 2, 2, GradientPixels(2, 2, 99));
    return f;
}
constexpr size_t kHostileRenditions = std::size(kHostileNames) + 2;

TEST(Sheet, HostileNamesStayTextAndFilesStayInsideTheSheet) {
    TempDir dir;
    fs::create_directory(dir.Join("work"));
    WriteCatalog(HostileCatalog(), dir.Join("work/hostile.car"));
    const ToolRun run = RunTool({"-sheet", "hostile.car", "-out", "Out"}, dir.Join("work"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(MentionsSanitizer(run.err)) << run.err;

    // Nothing written anywhere but below the sheet's folder.
    for (const std::string& file : FilesBelow(dir.path()))
        EXPECT_TRUE(file == "work/hostile.car" || file.rfind("work/Out.sheet/", 0) == 0) << file;
    const std::set<std::string> written = FilesBelow(dir.Join("work/Out.sheet"));
    for (const std::string& file : written)
        EXPECT_TRUE(file == "index.html" || file.rfind("img/", 0) == 0 || file.rfind("files/", 0) == 0)
            << file;
    EXPECT_EQ(written.size(), kHostileRenditions + 1);

    const std::string page = ReadFileText(dir.Join("work/Out.sheet/index.html"));
    EXPECT_EQ(Count(Lower(page), "<script"), 1u);  // the page's own
    EXPECT_EQ(Count(Lower(page), "<img"), kHostileRenditions - 1);
    EXPECT_EQ(Count(page, "<b>"), 0u);
    EXPECT_EQ(Count(Lower(page), "<svg"), 0u);  // no atlas here: any svg came from a name
    EXPECT_EQ(Count(page, "class=\"tile\""), kHostileRenditions);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    // Every reference is a file the sheet wrote, or a place in the page.
    for (const std::string& ref : References(page)) {
        if (ref.rfind('#', 0) == 0) continue;
        EXPECT_EQ(ref.find(':'), std::string::npos) << ref;
        EXPECT_TRUE(written.count(PercentDecode(ref))) << ref;
    }
}

// --- In a browser ---------------------------------------------------------------------------

bool HaveBrowser() {
    return std::system("command -v chromium >/dev/null 2>&1 && command -v node >/dev/null 2>&1") == 0;
}

// Where screenshots are kept: beside the built tool, out of the source tree.
std::string ArtefactPath(const std::string& name) {
    const fs::path folder = fs::path(NIMBREL_BINARY).parent_path() / "test-artefacts" / "sheet";
    fs::create_directories(folder);
    return (folder / (name + ".png")).string();
}

// The renditions the catalog holds, as -info counts them.
int RenditionCount(const std::string& catalog) {
    const ToolRun info = RunTool({"-info", catalog});
    std::smatch m;
    if (!std::regex_search(info.out, m, std::regex("facets and ([0-9]+) renditions"))) return -1;
    return std::stoi(m[1]);
}

struct BrowserJob {
    std::string catalog, name, filter;
};

// Writes each catalog's sheet and opens them all in one browser.
void CheckInBrowser(const std::vector<BrowserJob>& jobs) {
    TempDir dir;
    std::string jobs_json = "[";
    for (const BrowserJob& job : jobs) {
        const ToolRun run = RunTool({"-sheet", job.catalog, "-out", dir.Join(job.name)});
        ASSERT_EQ(run.status, 0) << run.err;
        const int renditions = RenditionCount(job.catalog);
        ASSERT_GT(renditions, 0) << job.catalog;
        if (jobs_json.size() > 1) jobs_json += ",";
        jobs_json += "{\"sheet\": \"" + Json_Escape(dir.Join(job.name + ".sheet").c_str()) +
                "\", \"tiles\": " + std::to_string(renditions) + ", \"screenshot\": \"" +
                Json_Escape(ArtefactPath(job.name).c_str()) + "\", \"filter\": \"" +
                Json_Escape(job.filter.c_str()) + "\"}";
    }
    jobs_json += "]";
    const ToolRun browser = RunProgram(
        "/usr/bin/env", {"node", std::string(NIMBREL_SOURCE_DIR) + "/tests/app/sheet_browser.js", jobs_json});
    EXPECT_EQ(browser.status, 0) << browser.out << browser.err;
}

class SheetBrowser : public testing::Test {
protected:
    void SetUp() override {
        if (!HaveBrowser()) GTEST_SKIP() << "chromium or node not installed (scripts/setup.sh)";
    }
};

TEST_F(SheetBrowser, ExampleAndHostileCatalogs) {
    TempDir dir;
    WriteCatalog(HostileCatalog(), dir.Join("hostile.car"));
    CheckInBrowser({{ExamplePath(), "example", "star"},
                    {dir.Join("hostile.car"), "hostile", "<script>"}});
}

TEST_F(SheetBrowser, CorpusCatalogs) {
    const char* corpus = std::getenv("NIMBREL_CORPUS");
    const CorpusSearch search = Corpus_Search(corpus, std::getenv("CI"));
    if (search.outcome == CorpusSearch::kSkip) GTEST_SKIP() << search.reason;
    ASSERT_EQ(search.outcome, CorpusSearch::kCheck) << search.reason;
    // Colours, documents, atlases and dark variants; JPEG, HEIF and deep maps; a catalog
    // without facets.
    std::vector<BrowserJob> jobs;
    for (const char* name : {"ios-balador-colors-pdf-dark-v17", "macos-ryzen-jpeg-heif-dark-v17",
                             "macos10.14-debugappearance-effects-v15"}) {
        const std::string path = std::string(corpus) + "/car/" + name + ".car";
        ASSERT_TRUE(fs::exists(path)) << path;
        jobs.push_back({path, name, ""});
    }
    CheckInBrowser(jobs);
}

}  // namespace
