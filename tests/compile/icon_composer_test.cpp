// Icon Composer icons (.icon folders): compiled as Apple's catalog of the sudoku pair holds them
// (NIMBREL_CORPUS), decompiled and compiled again, and bad icon.json files and hostile layer
// names, which draw warnings naming the icon and never read outside its folder.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "catalog/icon_records.h"
#include "compile/compile_helpers.h"
#include "support/corpus.h"
#include "xcassets/asset_kinds.h"
#include "xcassets/icon_document.h"

namespace fs = std::filesystem;

namespace {

// The front end beside the program, with the program's extension (".exe" on Windows).
const std::string kActool = (fs::path(NIMBREL_BINARY).parent_path() /
                             ("nimbrel-actool" + fs::path(NIMBREL_BINARY).extension().string()))
                                .string();

const Facet* FacetById(const CARStore& c, uint32_t id) {
    for (const Facet& f : c.facets)
        if (f.identifier == int32_t(id)) return &f;
    return nullptr;
}

// A rendition as two catalogs can compare it: its key without the facet id, element and idiom
// (Apple's Mac catalogs key without a device), its record's sizes, layout, format and name, and
// what it draws: its members with the names of their facets, its gradient, its colour.
std::string Describe(const CARStore& c, const Rendition& r) {
    std::string text;
    for (uint32_t a = 0; a < kAttributeCount; ++a)
        if (a != kAttrFacetID && a != kAttrElement && a != kAttrIdiom && Attr(c, r, a) != 0)
            text += std::to_string(a) + "=" + std::to_string(Attr(c, r, a)) + " ";
    const SeenRendition s = See(c, r);
    text += "| " + std::to_string(s.header.width) + "x" + std::to_string(s.header.height) + " layout " +
            std::to_string(s.header.layout) + " format " + std::to_string(s.header.pixel_format) + " space " + std::to_string(s.header.colorspace) +
            " \"" + s.name + "\"";
    const uint8_t* record = RecordData(c, r);
    const uint64_t size = RecordSize(c, r);
    CSISubblock members, flags, shadows;
    if (CSI_FindSubblock(record, size, kSubblockIconMembers, &members)) {
        std::vector<IconMember> m;
        EXPECT_TRUE(CSI_FindSubblock(record, size, kSubblockIconFlags, &flags));
        EXPECT_TRUE(CSI_FindSubblock(record, size, kSubblockIconShadows, &shadows));
        EXPECT_TRUE(IconRecord_Read(members.start + 8, members.body_length, flags.start + 8,
                                    flags.body_length, shadows.start + 8, shadows.body_length, &m));
        for (const IconMember& e : m) {
            const Facet* f = FacetById(c, e.identifier);
            text += " [" + std::to_string(e.x) + "," + std::to_string(e.y) + " " +
                    std::to_string(e.width) + "x" + std::to_string(e.height) + " o" +
                    std::to_string(e.opacity) + " part " + std::to_string(e.part) + " " +
                    (f != nullptr ? f->name : "?") + " flags " + std::to_string(e.flags) +
                    " shadow " + std::to_string(e.shadow_kind) + "/" + std::to_string(e.shadow_opacity) + "]";
        }
    }
    const uint8_t* payload = nullptr;
    uint64_t payload_size = 0;
    if (CSI_GetPayload(record, size, &payload, &payload_size) && s.header.layout != kLayoutVector &&
        s.header.layout != kLayoutInternalReference && s.header.pixel_format != kPixelFormatARGB)
        text += " payload " + std::string(reinterpret_cast<const char*>(payload), payload_size);
    return text;
}

// Every rendition of the facets an Icon Composer icon made, by facet name (app icons of an
// icon set sharing the stacks' facet left out: their own tests compare them).
std::map<std::string, std::multiset<std::string>> IconRenditions(const CARStore& c) {
    std::map<std::string, std::multiset<std::string>> out;
    for (const Facet& f : c.facets) {
        if (AssetKind_IconOfFacet(&c, f).empty()) continue;
        out[f.name + " part " + std::to_string(f.part)];
        for (const Rendition& r : f.renditions) {
            const uint32_t part = Attr(c, r, kAttrPart);
            if (part == kPartAppIconSet || part == kPartScalingInfo) continue;
            out[f.name + " part " + std::to_string(f.part)].insert(Describe(c, r));
        }
    }
    return out;
}

// Every facet's name and part and every rendition key, for the round trip.
std::map<std::string, std::multiset<std::string>> AllKeys(const CARStore& c) {
    std::map<std::string, std::multiset<std::string>> out;
    for (const Facet& f : c.facets) {
        auto& keys = out[f.name + " part " + std::to_string(f.part)];
        for (const Rendition& r : f.renditions) {
            std::string key;
            for (uint32_t a = 0; a < kAttributeCount; ++a)
                if (a != kAttrFacetID && a != kAttrElement && a != kAttrIdiom && Attr(c, r, a) != 0)
                    key += std::to_string(a) + "=" + std::to_string(Attr(c, r, a)) + " ";
            keys.insert(key);
        }
    }
    return out;
}

constexpr char kSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" height=\"100%\" viewBox=\"0 0 586 "
    "586\"><rect width=\"586\" height=\"586\" fill=\"#208\"/></svg>\n";

// An icon.json around groups, with the sudoku icon's fill.
std::string IconJson(const std::string& groups) {
    return "{\"fill\":{\"linear-gradient\":[\"srgb:0.09020,0.19216,0.25882,1.00000\","
           "\"srgb:0.05882,0.12549,0.17255,1.00000\"]},\"groups\":[" + groups +
           "],\"supported-platforms\":{\"squares\":[\"macOS\"]}}";
}

std::string Layer(const std::string& image, const std::string& extra = "") {
    return "{\"image-name\":\"" + image + "\",\"name\":\"L\"" + extra + "}";
}

void WriteIcon(const TempDir& dir, const std::string& json, const std::string& folder = "App.icon") {
    WriteText(dir.Join(folder + "/icon.json"), json);
    WriteText(dir.Join(folder + "/Assets/Grid.svg"), kSvg);
}

class IconComposerCorpus : public CorpusTest {};

// -compile of the sudoku catalog, then -compile-add of its .icon (named App.icon as in the app),
// against Apple's one run: every facet and rendition the icon makes, with Apple's keys, sizes,
// members and payloads. nimbrel-actool with both inputs, the icon first, makes the same.
TEST_F(IconComposerCorpus, SudokuIconMatchesApple) {
    TempDir dir;
    fs::copy(Corpus() + "/xcassets/sudoku-macos26-App.icon", dir.Join("App.icon"),
             fs::copy_options::recursive);
    ToolRun run = RunTool({"-compile", Corpus() + "/xcassets/sudoku-macos26.xcassets", "-out",
                           dir.Join("ours"), "-target_platform", "macosx"});
    ASSERT_EQ(run.status, 0) << run.err;
    run = RunTool({"-compile-add", dir.Join("App.icon"), "-out", dir.Join("ours")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    CARStore apple, ours;
    ASSERT_TRUE(CARStore_Open(&apple, (Corpus() + "/car/macos26-sudoku-iconcomposer-v17.car").c_str()));
    ASSERT_TRUE(CARStore_Open(&ours, dir.Join("ours.car").c_str()));
    const auto theirs = IconRenditions(apple);
    EXPECT_EQ(theirs.size(), 10u);  // App, App/Group, five colours, two gradients, the document
    EXPECT_EQ(IconRenditions(ours), theirs);
    // The icon set's icons stay in the facet the stacks joined.
    const Facet* app = FindFacet(ours, "App");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->renditions.size(), FindFacet(apple, "App")->renditions.size());

    run = RunProgram(kActool, {"--compile", dir.Join("out"), "--platform", "macosx",
                               "--minimum-deployment-target", "26.0", dir.Join("App.icon"),
                               Corpus() + "/xcassets/sudoku-macos26.xcassets"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("Icon Composer"), std::string::npos) << run.out;
    CARStore front;
    ASSERT_TRUE(CARStore_Open(&front, dir.Join("out/Assets.car").c_str()));
    EXPECT_EQ(IconRenditions(front), theirs);
}

// Apple's sudoku catalog decompiled and compiled again: the same facets under their full names,
// with the same parts and rendition keys, the icon's members and payloads too.
TEST_F(IconComposerCorpus, SudokuRoundTripKeepsEveryFacetAndKey) {
    const std::string car = Corpus() + "/car/macos26-sudoku-iconcomposer-v17.car";
    TempDir dir;
    ToolRun run = RunTool({"-decompile", car, "-out", dir.Join("d")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::exists(dir.Join("d.xcassets/App.icon/Assets/Sudoku.svg")));
    EXPECT_TRUE(fs::exists(dir.Join("d.xcassets/App.iconset/icon_16x16.png")));
    run = RunTool({"-compile", dir.Join("d.xcassets"), "-out", dir.Join("again"),
                   "-target_platform", "macosx"});
    ASSERT_EQ(run.status, 0) << run.err;
    CARStore apple, again;
    ASSERT_TRUE(CARStore_Open(&apple, car.c_str()));
    ASSERT_TRUE(CARStore_Open(&again, dir.Join("again.car").c_str()));
    auto theirs = AllKeys(apple), ours = AllKeys(again);
    // Atlases are laid out per family here, shared by both families in Apple's catalog.
    for (auto* keys : {&theirs, &ours}) std::erase_if(*keys, [](const auto& e) { return e.first.rfind("ZZZZ", 0) == 0; });
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(IconRenditions(again), IconRenditions(apple));
}

// A small icon compiled, decompiled and compiled again gives the same icon facets and records;
// the decompiled icon.json reads back to the document it was written from.
TEST(IconComposer, RoundTripOfAnIcon) {
    TempDir dir;
    WriteIcon(dir, IconJson("{\"layers\":[" +
                            Layer("Grid.svg", ",\"glass-specializations\":[{\"appearance\":\"dark\","
                                              "\"value\":false}],\"opacity\":0.5,\"position\":"
                                              "{\"scale\":0.7,\"translation-in-points\":[10,-20]}") +
                            "],\"lighting\":\"combined\",\"shadow\":{\"kind\":\"neutral\","
                            "\"opacity\":0.25}},{\"layers\":[" + Layer("Grid.svg") + "," +
                            Layer("Grid.pdf") + "]}"));
    // A PDF layer whose name without extension is the SVG's: its facet keeps the extension.
    WriteText(dir.Join("App.icon/Assets/Grid.pdf"), "%PDF-1.4\n1 0 obj<</Type/Page/MediaBox[0 0 40 30]>>endobj\n");
    ToolRun run = RunTool({"-compile", dir.Join("App.icon"), "-out", dir.Join("first"),
                           "-target_platform", "macosx"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    run = RunTool({"-decompile", dir.Join("first.car"), "-out", dir.Join("d")});
    ASSERT_EQ(run.status, 0) << run.err;
    run = RunTool({"-compile", dir.Join("d.xcassets"), "-out", dir.Join("second"),
                   "-target_platform", "macosx"});
    ASSERT_EQ(run.status, 0) << run.err;
    CARStore first, second;
    ASSERT_TRUE(CARStore_Open(&first, dir.Join("first.car").c_str()));
    ASSERT_TRUE(CARStore_Open(&second, dir.Join("second.car").c_str()));
    const auto once = IconRenditions(first);
    EXPECT_EQ(once.size(), 12u);  // App, two groups, five colours, two gradients, two documents
    EXPECT_NE(once.count("App/Group-2 part 246"), 0u);
    EXPECT_NE(once.count("App_Assets/Grid.pdf part 181"), 0u);
    EXPECT_EQ(IconRenditions(second), once);
    // The layer of 586 points at 0.7 is 410 points, centred and moved by (10, -20).
    const Facet* group = FindFacet(first, "App/Group");
    ASSERT_NE(group, nullptr);
    const std::string drawn = Describe(first, group->renditions[0]);
    EXPECT_NE(drawn.find("[316,286 410x410 o0.500000 part 181 App_Assets/Grid"), std::string::npos) << drawn;
}

// Bad icon.json files and layer names: a warning naming the icon, exit status 0, no crash, and
// nothing read outside the icon's folder (a secret beside it never reaches the catalog).
TEST(IconComposer, BadInputWarnsNamingTheIcon) {
    struct Case {
        const char* what;
        std::string json;  // "<none>": no icon.json
        const char* warning;
        bool stacks;       // the icon is still compiled, without what was refused
    };
    const Case cases[] = {
        {"malformed json", "{\"fill\": [", "Warning: Icon Composer icon 'App' has bogus syntax in icon.json file! ignoring.\n", false},
        {"not an object", "[1, 2]", "has bogus syntax in icon.json", false},
        {"empty file", "", "has bogus syntax in icon.json", false},
        {"blank file", " ", "has bogus syntax in icon.json", false},
        {"no icon.json", "<none>", "Warning: Icon Composer icon 'App' names the file 'icon.json', which does not exist! ignoring it.\n", false},
        {"parent path", IconJson("{\"layers\":[" + Layer("../Secret.svg") + "]}"), "names the file '../Secret.svg' outside its Assets folder", true},
        {"absolute path", IconJson("{\"layers\":[" + Layer("/etc/passwd.svg") + "]}"), "names the file '/etc/passwd.svg' outside its Assets folder", true},
        {"link out of the tree", IconJson("{\"layers\":[" + Layer("Link.svg") + "]}"), "names the file 'Assets/Link.svg', which lies outside the icon's folder", true},
        {"missing file", IconJson("{\"layers\":[" + Layer("Nope.svg") + "]}"), "names the file 'Assets/Nope.svg', which does not exist", true},
        {"no document", IconJson("{\"layers\":[" + Layer("Grid.png") + "]}"), "whose image 'Grid.png' is no SVG or PDF document", true},
        {"no image name", IconJson("{\"layers\":[{\"name\":\"x\"}]}"), "has a layer without an 'image-name' in icon.json", true},
        {"bad colour", "{\"fill\":{\"linear-gradient\":[\"srgb:1,2\",\"cmyk:1\"]},\"groups\":[]}", "has a gradient colour it cannot read", true},
        {"bad scale", IconJson("{\"layers\":[" + Layer("Grid.svg", ",\"position\":{\"scale\":\"big\"}") + "]}"), "has a 'scale' that is no number", true},
        {"huge scale", IconJson("{\"layers\":[" + Layer("Grid.svg", ",\"position\":{\"scale\":1e300}") + "]}"), "has a layer scale outside (0, 64]", true},
        {"unknown shadow", IconJson("{\"layers\":[],\"shadow\":{\"kind\":\"purple\"}}"), "has the shadow kind 'purple', which nimbrel does not know", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteText(dir.Join("Secret.svg"), kSvg);
        WriteIcon(dir, c.json);
        if (c.json == "<none>") fs::remove(dir.Join("App.icon/icon.json"));
        std::error_code no_links;  // a host without symbolic links tests the rest
        fs::create_symlink("../../Secret.svg", dir.Join("App.icon/Assets/Link.svg"), no_links);
        if (no_links && std::string(c.what) == "link out of the tree") continue;
        const ToolRun run = RunTool({"-compile", dir.Join("App.icon"), "-out", dir.Join("out"),
                                     "-target_platform", "macosx"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
        CARStore catalog;
        ASSERT_TRUE(CARStore_Open(&catalog, dir.Join("out.car").c_str()));
        const Facet* app = FindFacet(catalog, "App");
        EXPECT_EQ(app != nullptr, c.stacks);
        // No document but the icon's own made it in.
        for (const Facet& f : catalog.facets)
            if (f.part == int32_t(kPartImageSet)) {
                EXPECT_EQ(f.name, "App_Assets/Grid");
            }
        if (app != nullptr) {
            EXPECT_EQ(app->renditions.size(), 3u);
        }
    }
}

// The icon joins an app icon set of its name: within one run (the walk compiles icons last), and
// across runs in either order; a second -compile-add of the icon replaces its stacks.
TEST(IconComposer, JoinsTheAppIconSetOfItsName) {
    TempDir dir;
    WriteIcon(dir, IconJson("{\"layers\":[" + Layer("Grid.svg") + "]}"), "Src.xcassets/App.icon");
    for (const char* size : {"16", "32"})
        WritePng(dir.Join(std::string("Src.xcassets/App.iconset/icon_") + size + "x" + size + ".png"),
                 std::atoi(size), std::atoi(size));
    WriteText(dir.Join("Src.xcassets/Contents.json"), "{}");
    Compiled c;
    CompileTree(dir, &c, {"-target_platform", "macosx"});
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    EXPECT_EQ(c.run.err, "");
    ASSERT_TRUE(c.opened);
    const Facet* app = FindFacet(c.catalog, "App");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->part, int32_t(kPartIconStack));
    std::multiset<uint32_t> parts;
    for (const Rendition& r : app->renditions) parts.insert(Attr(c.catalog, r, kAttrPart));
    EXPECT_EQ(parts.count(kPartIconStack), 3u);
    EXPECT_EQ(parts.count(kPartAppIconSet), 2u);
    const ToolRun again = RunTool({"-compile-add", dir.Join("Src.xcassets/App.icon"), "-out", dir.Join("out")});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "Notice: Icon Composer icon 'App' replaces the icon of that name in the catalog.\n");
    CARStore added;
    ASSERT_TRUE(CARStore_Open(&added, dir.Join("out.car").c_str()));
    EXPECT_EQ(AllKeys(added), AllKeys(c.catalog));

    // The other order: the icon alone, then the catalog with its icon set added; the icon set's
    // notice, and the stacks kept beside its icons.
    fs::rename(dir.Join("Src.xcassets/App.icon"), dir.Join("App.icon"));
    ToolRun run = RunTool({"-compile", dir.Join("App.icon"), "-out", dir.Join("late"),
                           "-target_platform", "macosx"});
    ASSERT_EQ(run.status, 0) << run.err;
    run = RunTool({"-compile-add", dir.Join("Src.xcassets"), "-out", dir.Join("late")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "Notice: icon set 'App' replaces the asset of that name in the catalog.\n");
    CARStore late;
    ASSERT_TRUE(CARStore_Open(&late, dir.Join("late.car").c_str()));
    EXPECT_EQ(AllKeys(late), AllKeys(c.catalog));
    EXPECT_EQ(IconRenditions(late), IconRenditions(c.catalog));
}

// nimbrel-actool given an icon alone, named as the app icon: the catalog holds its stacks and the
// partial Info.plist names it, with a notice that no icon files are drawn from it.
TEST(IconComposer, ActoolTakesAnIconAsTheAppIcon) {
    TempDir dir;
    WriteIcon(dir, IconJson("{\"layers\":[" + Layer("Grid.svg") + "]}"));
    const ToolRun run = RunProgram(kActool, {"--compile", dir.Join("out"), "--platform", "macosx",
                                             "--app-icon", "App", "--notices",
                                             "--output-partial-info-plist", dir.Join("p.plist"),
                                             dir.Join("App.icon/")});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("The app icon \"App\" is an Icon Composer icon: no loose icon files or "
                           ".icns are drawn from it."), std::string::npos) << run.out;
    EXPECT_NE(ReadFileText(dir.Join("p.plist")).find("<key>CFBundleIconName</key>\n\t<string>App</string>"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(dir.Join("out/App.icns")));
    CARStore catalog;
    ASSERT_TRUE(CARStore_Open(&catalog, dir.Join("out/Assets.car").c_str()));
    const Facet* app = FindFacet(catalog, "App");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->renditions.size(), 3u);
}

// The records read back what was written, and every cut or lying body is refused, never read
// past (the decompiler reads them from catalogs of any origin).
TEST(IconComposer, RecordsReadBackAndRefuseCutBodies) {
    std::vector<IconMember> members(2);
    members[0] = {145, 146, 732, 733, 0.5f, kPartImageSet, 53272, 1, 0, 0.0f};
    members[1] = {0, 0, 0, 0, 1.0f, kPartIconGroup, 36038, 2, 3, 0.5f};
    const auto m = IconRecord_Members(members), f = IconRecord_Flags(members),
               sh = IconRecord_Shadows(members);
    EXPECT_EQ(m.size(), 104u);  // Apple's stack: 104, 34 and 48 bytes for two members
    EXPECT_EQ(f.size(), 34u);
    EXPECT_EQ(sh.size(), 48u);
    std::vector<IconMember> back;
    ASSERT_TRUE(IconRecord_Read(m.data(), m.size(), f.data(), f.size(), sh.data(), sh.size(), &back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(std::tie(back[0].x, back[0].y, back[0].width, back[0].height, back[0].identifier, back[0].flags),
              std::tie(members[0].x, members[0].y, members[0].width, members[0].height, members[0].identifier, members[0].flags));
    EXPECT_EQ(back[1].shadow_kind, 3u);
    EXPECT_EQ(back[1].shadow_opacity, 0.5f);
    for (size_t cut = 0; cut < m.size(); ++cut)
        EXPECT_FALSE(IconRecord_Read(m.data(), cut, nullptr, 0, nullptr, 0, &back)) << cut;
    for (size_t cut = 0; cut < f.size(); ++cut)
        EXPECT_FALSE(IconRecord_Read(m.data(), m.size(), f.data(), cut, nullptr, 0, &back)) << cut;
    std::vector<uint8_t> lying = m;
    lying[0] = 0xFF;  // a count far beyond the body
    EXPECT_FALSE(IconRecord_Read(lying.data(), lying.size(), nullptr, 0, nullptr, 0, &back));

    IconGradient gradient;
    gradient.stops = {{0.0f, "App_Assets/Color-2"}, {1.0f, "App_Assets/Color-3"}};
    const auto g = IconRecord_Gradient(gradient);
    EXPECT_EQ(g.size(), 86u);  // Apple's gradient payload
    IconGradient read;
    ASSERT_TRUE(IconRecord_ReadGradient(g.data(), g.size(), &read));
    ASSERT_EQ(read.stops.size(), 2u);
    EXPECT_EQ(read.stops[1].color, "App_Assets/Color-3");
    EXPECT_EQ(read.end_y, 1.0f);
    for (size_t cut = 0; cut < g.size(); ++cut)
        EXPECT_FALSE(IconRecord_ReadGradient(g.data(), cut, &read)) << cut;
}

// The size of a layer's document, both kinds, and colours as icon.json writes them.
TEST(IconComposer, DocumentSizesAndColours) {
    struct SizeCase {
        const char* text;
        bool pdf, ok;
        double w, h;
    };
    const SizeCase sizes[] = {
        {"<svg width=\"2in\" height=\"36pt\">", false, true, 144, 36},
        {"<svg stroke-width=\"3\" viewBox=\"0 0 586 400\" width=\"100%\">", false, true, 586, 400},
        {"<svg width=\"10\">", false, false, 0, 0},
        {"<svgx viewBox=\"0 0 1 1\">", false, false, 0, 0},
        {"<svg viewBox=\"0 0 1", false, false, 0, 0},
        {"%PDF-1.4 /MediaBox [0 0 612 792]", true, true, 612, 792},
        {"%PDF-1.4 /MediaBox [0 0 612", true, false, 0, 0},
    };
    for (const SizeCase& s : sizes) {
        SCOPED_TRACE(s.text);
        double w = 0, h = 0;
        const std::string text = s.text;
        EXPECT_EQ(IconDocument_LayerSize(reinterpret_cast<const uint8_t*>(text.data()), text.size(), s.pdf, &w, &h), s.ok);
        if (s.ok) {
            EXPECT_NEAR(w, s.w, 1e-9);
            EXPECT_NEAR(h, s.h, 1e-9);
        }
    }
    IconColor color;
    ASSERT_TRUE(IconColor_Parse("srgb:0.09020,0.19216,0.25882,1.00000", &color));
    EXPECT_EQ(color.components[0], double(0.090f));  // three places, single precision
    EXPECT_EQ(IconColor_Format(color), "srgb:0.09000,0.19200,0.25900,1.00000");
    ASSERT_TRUE(IconColor_Parse("extended-gray:1.00000,1.00000", &color));
    EXPECT_EQ(color.colorspace, 6u);
    EXPECT_EQ(color.count, 2u);
    for (const char* bad : {"srgb:1,1,1", "cmyk:1,1,1,1", "srgb", "srgb:1,1,1,1,1", "gray:a,1", "pdf:1,1,1,1"})
        EXPECT_FALSE(IconColor_Parse(bad, &color)) << bad;
}

}  // namespace
