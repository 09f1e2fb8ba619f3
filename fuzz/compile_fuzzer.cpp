// The compiler on a small source tree made from each input. The input is a list of files:
// a byte choosing the path (kPaths), a 16-bit little-endian length, that many bytes. The tree is
// compiled in a scratch folder; afterwards the working directory must be back, nothing may be
// written outside the scratch folder's "work" but the catalog and its .icns, and the catalog
// must open.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "catalog/car_store.h"
#include "compile/compile.h"
#include "platform/buffer.h"
#include "platform/file.h"

namespace fs = std::filesystem;

namespace {

const char* const kPaths[] = {
    "Src.xcassets/a.imageset/Contents.json",
    "Src.xcassets/a.imageset/a.png",
    "Src.xcassets/G/Contents.json",
    "Src.xcassets/G/b.imageset/Contents.json",
    "Src.xcassets/G/b.imageset/b.png",
    "Src.xcassets/G/b.imageset/v.pdf",
    "Src.xcassets/a.imageset/a.jpg",
    "Src.xcassets/a.imageset/a.bmp",
    "Src.xcassets/G/H/c.imageset/Contents.json",
    "Src.xcassets/G/H/Contents.json",
    "Src.xcassets/c.colorset/Contents.json",
    "Src.xcassets/d.dataset/Contents.json",
    "Src.xcassets/d.dataset/d.json",
    "Src.xcassets/g.arresourcegroup/Contents.json",
    "Src.xcassets/g.arresourcegroup/r.arreferenceimage/Contents.json",
    "Src.xcassets/g.arresourcegroup/r.arreferenceimage/r.png",
    "Src.xcassets/g.arresourcegroup/o.arobject/Contents.json",
    "Src.xcassets/g.arresourcegroup/o.arobject/o.cv3dmap",
    "Src.xcassets/i.appiconset/Contents.json",
    "Src.xcassets/i.appiconset/i.png",
    "Src.xcassets/m.iconset/icon_16x16.png",
    "Src.xcassets/m.iconset/icon_16x16@2x.png",
    "Src.xcassets/m.iconset/icon_32x30.png",
    // Vector documents for the renderers, and the optional image formats.
    "Src.xcassets/v.imageset/Contents.json",
    "Src.xcassets/v.imageset/v.pdf",
    "Src.xcassets/v.imageset/v.svg",
    "Src.xcassets/a.imageset/a.heic",
    "Src.xcassets/a.imageset/a.tiff",
    // An Icon Composer icon beside the .iconset of its name.
    "Src.xcassets/App.icon/icon.json",
    "Src.xcassets/App.icon/Assets/L.svg",
    "Src.xcassets/App.icon/Assets/L.pdf",
    "Src.xcassets/App.iconset/icon_16x16.png",
};
constexpr size_t kPathCount = sizeof kPaths / sizeof kPaths[0];

fs::path g_scratch;
std::string g_home;

void WriteBytes(const fs::path& path, const uint8_t* data, size_t size) {
    fs::create_directories(path.parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) __builtin_trap();
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_scratch = fs::temp_directory_path() / ("nimbrel-compile-fuzz-" + std::to_string(getpid()));
    std::error_code error;
    fs::remove_all(g_scratch, error);
    fs::create_directories(g_scratch / "work");
    g_home = Dir_GetCurrent();
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(g_scratch, ignored);
    });
    if (!std::freopen("/dev/null", "w", stdout)) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path work = g_scratch / "work";
    fs::create_directories(work / "Src.xcassets");
    for (size_t at = 0; at + 3 <= size;) {
        const char* path = kPaths[data[at] % kPathCount];
        const size_t length = std::min<size_t>(size - at - 3, data[at + 1] | data[at + 2] << 8);
        WriteBytes(work / path, data + at + 3, length);
        at += 3 + length;
    }
    if (!Dir_Change(work.c_str())) __builtin_trap();
    // The size's low bits choose the run: verbose, a macOS target, the .icns of which set.
    CompileSettings settings;
    settings.verbose = (size & 1) != 0;
    if ((size & 2) != 0) settings.target_platform = "macosx";
    settings.app_icon = (size & 4) != 0 ? "m" : "i";
    Catalog_Compile("Src.xcassets", "out.car", settings);
    if (Dir_GetCurrent() != work.string()) __builtin_trap();
    for (const auto& entry : fs::directory_iterator(g_scratch))
        if (entry.path() != work) __builtin_trap();
    for (const auto& entry : fs::directory_iterator(work))
        if (entry.path().filename() != "Src.xcassets" && entry.path().filename() != "out.car" &&
            entry.path().filename() != settings.app_icon + ".icns")
            __builtin_trap();
    CARStore catalog;
    if (!CARStore_Open(&catalog, "out.car")) __builtin_trap();
    for (const auto& entry : fs::directory_iterator(work)) fs::remove_all(entry.path());
    if (!Dir_Change(g_home.c_str())) __builtin_trap();
    return 0;
}
