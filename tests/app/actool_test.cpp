// nimbrel-actool as a build system uses it: source folders compiled through the front end, the
// results document and the partial Info.plist read back with libplist, the loose icon files'
// sizes checked.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/actool.h"
#include "catalog/car_store.h"
#include "image/icns.h"
#include "image/image.h"
#include "platform/buffer.h"
#include "support/corpus.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The front end beside the program, with the program's extension (".exe" on Windows).
std::string ActoolPath() {
    const fs::path program = NIMBREL_BINARY;
    return (program.parent_path() / ("nimbrel-actool" + program.extension().string())).string();
}

const std::string kActool = ActoolPath();

ToolRun Actool(const std::vector<std::string>& args, const std::string& cwd = "") {
    return RunProgram(kActool, args, cwd);
}

using Plist = std::unique_ptr<void, void (*)(plist_t)>;

Plist ParsePlist(const std::string& bytes) {
    plist_t plist = nullptr;
    if (bytes.rfind("bplist00", 0) == 0)
        plist_from_bin(bytes.data(), uint32_t(bytes.size()), &plist);
    else
        plist_from_xml(bytes.data(), uint32_t(bytes.size()), &plist);
    return Plist(plist, plist_free);
}

// The node at a path of dictionary keys (and array indexes written as "#n"), or null.
plist_t At(plist_t node, const std::vector<std::string>& path) {
    for (const std::string& step : path) {
        if (node == nullptr) return nullptr;
        node = step[0] == '#' ? plist_array_get_item(node, uint32_t(std::atoi(step.c_str() + 1)))
                              : plist_dict_get_item(node, step.c_str());
    }
    return node;
}

std::string String(plist_t node) {
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return "(none)";
    char* text = nullptr;
    plist_get_string_val(node, &text);
    std::string out = text != nullptr ? text : "";
    std::free(text);
    return out;
}

std::vector<std::string> Strings(plist_t array) {
    std::vector<std::string> out;
    if (array == nullptr || plist_get_node_type(array) != PLIST_ARRAY) return out;
    for (uint32_t i = 0; i < plist_array_get_size(array); ++i)
        out.push_back(String(plist_array_get_item(array, i)));
    return out;
}

// A PNG's width and height from its header; 0 x 0 when it is not a PNG.
std::pair<int, int> PngSize(const std::string& path) {
    const std::string bytes = fs::exists(path) ? ReadFileText(path) : "";
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    const auto word = [&bytes](size_t at) {
        return int(uint8_t(bytes[at])) << 24 | int(uint8_t(bytes[at + 1])) << 16 |
               int(uint8_t(bytes[at + 2])) << 8 | int(uint8_t(bytes[at + 3]));
    };
    return {word(16), word(20)};
}

// The types of an .icns file's icons, each checked against the file's table of contents and for
// a PNG of its type's pixel size; empty when the file does not read.
std::vector<std::string> IcnsTypes(const std::string& path) {
    static const std::pair<const char*, int> kSides[] = {
        {"icp4", 16}, {"icp5", 32},  {"icp6", 64},  {"ic07", 128}, {"ic08", 256}, {"ic09", 512},
        {"ic10", 1024}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512}};
    const std::string bytes = fs::exists(path) ? ReadFileText(path) : "";
    std::vector<IcnsEntry> entries;
    std::vector<std::string> types;
    if (!Icns_Read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &entries) ||
        entries.empty() || std::string(entries[0].type) != "TOC ") {
        ADD_FAILURE() << path << " does not read as an icon file";
        return types;
    }
    EXPECT_EQ(entries[0].data.size(), 8 * (entries.size() - 1));
    for (size_t i = 1; i < entries.size(); ++i) {
        const IcnsEntry& e = entries[i];
        EXPECT_EQ(std::memcmp(entries[0].data.data() + 8 * (i - 1), e.type, 4), 0);
        int side = 0;
        for (const auto& [type, pixels] : kSides)
            if (std::string(type) == e.type) side = pixels;
        EXPECT_NE(side, 0) << e.type;
        const std::string png(e.data.begin(), e.data.end());
        if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) {
            ADD_FAILURE() << e.type << " is no PNG";
            continue;
        }
        const auto word = [&png](size_t at) {
            return int(uint8_t(png[at])) << 24 | int(uint8_t(png[at + 1])) << 16 |
                   int(uint8_t(png[at + 2])) << 8 | int(uint8_t(png[at + 3]));
        };
        EXPECT_EQ(word(16), side) << e.type;
        EXPECT_EQ(word(20), side) << e.type;
        types.push_back(e.type);
    }
    return types;
}

// A source folder with one app icon set holding a single 1024-point icon, as Xcode 14 makes.
std::string MakeSingleSizeSource(const TempDir& dir, const std::string& name) {
    const std::string set = dir.Join("Src.xcassets/" + name + ".appiconset");
    fs::create_directories(set);
    fs::create_directories(dir.Join("Src.xcassets/Tint.colorset"));
    WriteFileText(dir.Join("Src.xcassets/Tint.colorset/Contents.json"),
                  R"({"colors":[{"idiom":"universal","color":{"color-space":"srgb",)"
                  R"("components":{"red":"1.000","green":"0.000","blue":"0.000","alpha":"1.000"}}}]})");
    Buffer pixels;
    std::vector<uint8_t> rgba(size_t(1024) * 1024 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i % 4 == 3 ? 255 : i / 4096);
    EXPECT_TRUE(Buffer_AppendBytes(&pixels, rgba.data(), rgba.size()));
    EXPECT_TRUE(Image_WriteToFile((set + "/icon.png").c_str(), "RGBA", &pixels, 1024, 1024,
                                  1024 * 4));
    WriteFileText(set + "/Contents.json",
                  R"({"images":[{"filename":"icon.png","idiom":"universal","platform":"ios",)"
                  R"("size":"1024x1024"}],"info":{"author":"xcode","version":1}})");
    return dir.Join("Src.xcassets");
}

// The front end answers to its names on either host: the last component of the program's path,
// with Windows' separator and ".exe" in any letter case.
TEST(Actool, KnowsItsProgramNames) {
    const std::pair<const char*, bool> cases[] = {
        {"nimbrel-actool", true},          {"/usr/bin/nimbrel-actool", true},
        {"actool", true},                  {"C:\\tools\\nimbrel-actool.exe", true},
        {"nimbrel-actool.EXE", true},      {"bin/actool.exe", true},
        {"nimbrel", false},                {"C:\\tools\\nimbrel.exe", false},
        {"nimbrel-actool.exe.bak", false}, {".exe", false},
        {"actool/nimbrel", false},         {"", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(Actool_IsProgramName(name), expected) << name;
    EXPECT_FALSE(Actool_IsProgramName(nullptr));
}

TEST(Actool, SingleSizeIconForPhoneAndPad) {
    TempDir dir;
    const std::string source = MakeSingleSizeSource(dir, "AppIcon");
    const ToolRun run = Actool({"--compile", "out", "--platform", "iphoneos",
                                "--minimum-deployment-target", "15.0", "--target-device",
                                "iphone", "--target-device", "ipad", "--app-icon", "AppIcon",
                                "--accent-color", "Tint", "--output-partial-info-plist",
                                "out/partial.plist", "--output-format", "xml1", "--notices",
                                "--warnings", "--errors", "--compress-pngs",
                                "--development-region", "en", "--product-type",
                                "com.apple.product-type.application",
                                "--enable-on-demand-resources", "NO", source},
                               dir.path());
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(run.status, 0);
    const Plist results = ParsePlist(run.out);
    ASSERT_NE(results.get(), nullptr) << run.out;
    const std::string out = fs::canonical(dir.Join("out")).generic_string();
    const std::vector<std::string> files =
        Strings(At(results.get(), {"com.apple.actool.compilation-results", "output-files"}));
    EXPECT_EQ(files, (std::vector<std::string>{
                         out + "/Assets.car", out + "/AppIcon60x60@2x.png",
                         out + "/AppIcon60x60@3x.png", out + "/AppIcon76x76@2x~ipad.png",
                         out + "/AppIcon83.5x83.5@2x~ipad.png", out + "/partial.plist"}));
    EXPECT_EQ(At(results.get(), {"com.apple.actool.errors"}), nullptr);
    struct Icon {
        const char* file;
        int side;
    };
    for (const Icon& icon : {Icon{"AppIcon60x60@2x.png", 120}, Icon{"AppIcon60x60@3x.png", 180},
                             Icon{"AppIcon76x76@2x~ipad.png", 152},
                             Icon{"AppIcon83.5x83.5@2x~ipad.png", 167}})
        EXPECT_EQ(PngSize(out + "/" + icon.file), std::make_pair(icon.side, icon.side))
            << icon.file;

    const Plist info = ParsePlist(ReadFileText(out + "/partial.plist"));
    ASSERT_NE(info.get(), nullptr);
    EXPECT_EQ(String(At(info.get(), {"CFBundleIcons", "CFBundlePrimaryIcon", "CFBundleIconName"})),
              "AppIcon");
    EXPECT_EQ(Strings(At(info.get(), {"CFBundleIcons", "CFBundlePrimaryIcon", "CFBundleIconFiles"})),
              std::vector<std::string>{"AppIcon60x60"});
    EXPECT_EQ(Strings(At(info.get(),
                         {"CFBundleIcons~ipad", "CFBundlePrimaryIcon", "CFBundleIconFiles"})),
              (std::vector<std::string>{"AppIcon60x60", "AppIcon76x76"}));
    EXPECT_EQ(String(At(info.get(), {"NSAccentColorName"})), "Tint");

    CARStore catalog;
    ASSERT_TRUE(CARStore_Open(&catalog, (out + "/Assets.car").c_str()));
    EXPECT_NE(CARStore_FindFacet(&catalog, "AppIcon"), nullptr);
    EXPECT_NE(CARStore_FindFacet(&catalog, "Tint"), nullptr);
}

TEST(Actool, PhoneOnlyBinaryResultsAndDependencyInfo) {
    TempDir dir;
    const std::string source = MakeSingleSizeSource(dir, "Icon");
    const ToolRun run = Actool({"--compile=out", "--platform=iphonesimulator", "--target-device",
                                "iphone", "--app-icon", "Icon", "--output-format", "binary1",
                                "--export-dependency-info", "deps.bin",
                                "--output-partial-info-plist", "p.plist", source},
                               dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.out.rfind("bplist00", 0), 0u);
    const Plist results = ParsePlist(run.out);
    EXPECT_EQ(Strings(At(results.get(), {"com.apple.actool.compilation-results",
                                         "output-files"})).size(), 4u);
    EXPECT_FALSE(fs::exists(dir.Join("out/Icon76x76@2x~ipad.png")));
    const Plist info = ParsePlist(ReadFileText(dir.Join("p.plist")));
    EXPECT_EQ(At(info.get(), {"CFBundleIcons~ipad"}), nullptr);
    const std::string deps = ReadFileText(dir.Join("deps.bin"));
    EXPECT_EQ(deps.rfind(std::string("\0nimbrel-actool-20211212\0", 25), 0), 0u);
    EXPECT_NE(deps.find("\x10" + fs::path(source).generic_string() + "/Icon.appiconset/icon.png" +
                        std::string(1, '\0')),
              std::string::npos);
    EXPECT_NE(deps.find("\x40" + fs::canonical(dir.Join("out")).generic_string() + "/Assets.car"),
              std::string::npos);
}

// Mistakes a build system can make: each ends with status 1 and says what is wrong.
TEST(Actool, ErrorsEndWithStatusOne) {
    TempDir dir;
    const std::string source = MakeSingleSizeSource(dir, "AppIcon");
    WriteFileText(dir.Join("Assets.car"), "BOMStore");
    struct Case {
        std::vector<std::string> args;
        std::string out_has, err_has;
    };
    const std::vector<Case> cases = {
        {{"--compile", "o", "--frobnicate", source}, "", "unknown option: --frobnicate\n"},
        {{"--compile", "o", source, "--app-icon"}, "", "--app-icon: missing value\n"},
        {{"--compile", "o", "--output-format", "json", source}, "", "unknown format 'json'"},
        {{"--compile", "o", "--platform", "beos", source}, ": error: unknown platform 'beos'", ""},
        {{"--compile", "o", "--target-device", "toaster", source}, "unknown target device", ""},
        {{"--compile", "o", "--minimum-deployment-target", "banana", source},
         "'banana' is not a version", ""},
        {{source}, "no --compile OUTDIR given", ""},
        {{"--compile", "o"}, "no input .xcassets given", ""},
        {{"--compile", "o", "Assets.car"}, "Assets.car is not an .xcassets or .icon folder", ""},
        {{"--compile", "o", "--app-icon", "Missing", source},
         "app icon set named  \"Missing\".", ""},
    };
    for (const Case& c : cases) {
        const ToolRun run = Actool(c.args, dir.path());
        EXPECT_EQ(run.status, 1) << c.args[0] << " " << run.out << run.err;
        EXPECT_NE(run.out.find(c.out_has), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.err_has), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(dir.Join("o/Assets.car")) && fs::file_size(dir.Join("o/Assets.car")) == 0);
}

TEST(Actool, HelpVersionAndOptionTable) {
    const ToolRun help = Actool({"--help"});
    EXPECT_EQ(help.status, 0);
    const ToolRun version = Actool({"--version", "--output-format", "xml1"});
    EXPECT_EQ(version.status, 0);
    const Plist v = ParsePlist(version.out);
    EXPECT_EQ(String(At(v.get(), {"com.apple.actool.version", "bundle-version"})), "20211212");
    // Every option is in the help, the manual page, and recognised.
    const std::string manual = ReadFileText(std::string(NIMBREL_SOURCE_DIR) + "/doc/nimbrel.1");
    for (unsigned i = 0; i < kActoolOptionCount; ++i) {
        const std::string option = kActoolOptions[i];
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
        std::string roff;
        for (char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(manual.find(roff), std::string::npos) << option;
        EXPECT_EQ(Actool({option, "x", "--help"}).err.find("unknown option"), std::string::npos)
            << option;
    }
}

// The real source folders that hold an app icon set, compiled through the front end for the
// platform their icons are for.
using ActoolCorpus = CorpusTest;

TEST_F(ActoolCorpus, SourceFoldersWithAppIcons) {
    const fs::path sources = fs::path(std::getenv("NIMBREL_CORPUS")) / "xcassets";
    int phone = 0, mac = 0;
    for (const auto& entry : fs::directory_iterator(sources)) {
        if (entry.path().extension() != ".xcassets") continue;
        std::string set;
        for (const auto& inner : fs::directory_iterator(entry.path()))
            if (inner.path().extension() == ".appiconset") set = inner.path().stem().string();
        if (set.empty()) continue;
        const std::string contents =
            ReadFileText((entry.path() / (set + ".appiconset") / "Contents.json").string());
        // A set without image files (SwiftGen's fixtures) makes no icon at all.
        if (contents.find("\"filename\"") == std::string::npos) continue;
        const bool is_mac = contents.find("\"mac\"") != std::string::npos;
        SCOPED_TRACE(entry.path().filename().string());
        TempDir dir;
        const ToolRun run = Actool({"--compile", "out", "--platform", is_mac ? "macosx" : "iphoneos",
                                    "--app-icon", set, "--output-format", "xml1", "--errors",
                                    "--output-partial-info-plist", "info.plist",
                                    entry.path().string()},
                                   dir.path());
        const Plist results = ParsePlist(run.out);
        ASSERT_NE(results.get(), nullptr) << run.out << run.err;
        EXPECT_EQ(At(results.get(), {"com.apple.actool.errors"}), nullptr) << run.out;
        EXPECT_EQ(run.status, 0);
        const Plist info = ParsePlist(ReadFileText(dir.Join("info.plist")));
        CARStore catalog;
        ASSERT_TRUE(CARStore_Open(&catalog, dir.Join("out/Assets.car").c_str()));
        EXPECT_NE(CARStore_FindFacet(&catalog, set.c_str()), nullptr);
        if (is_mac) {
            ++mac;
            EXPECT_EQ(String(At(info.get(), {"CFBundleIconName"})), set);
            EXPECT_EQ(String(At(info.get(), {"CFBundleIconFile"})), set);
            // Every Mac slot these sets fill has its type: 16 to 512 points at 1x and 2x.
            const std::vector<std::string> types = IcnsTypes(dir.Join("out/" + set + ".icns"));
            EXPECT_EQ(std::set<std::string>(types.begin(), types.end()),
                      (std::set<std::string>{"icp4", "icp5", "ic07", "ic08", "ic09", "ic10",
                                             "ic11", "ic12", "ic13", "ic14"}));
            EXPECT_NE(run.out.find(set + ".icns"), std::string::npos) << run.out;
            continue;
        }
        ++phone;
        EXPECT_EQ(String(At(info.get(), {"CFBundleIcons", "CFBundlePrimaryIcon",
                                         "CFBundleIconName"})), set);
        EXPECT_EQ(PngSize(dir.Join("out/" + set + "60x60@2x.png")), std::make_pair(120, 120));
        EXPECT_EQ(PngSize(dir.Join("out/" + set + "76x76@2x~ipad.png")), std::make_pair(152, 152));
    }
    EXPECT_GE(phone, 3);
    EXPECT_GE(mac, 1);
}

}  // namespace
