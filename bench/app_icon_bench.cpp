// A whole -compile run over one app icon set, as a child process: the real set of
// brooklyn-beeper-appicon.xcassets (18 PNG files up to 1024 x 1024, from NIMBREL_CORPUS), and a
// generated set of the same 18 sizes that runs without the corpus. Wall time is the figure the
// goal is stated in (at most 0.5 s for the real set); peak memory is the child's resident set.
// A Mac icon family made from one 1024-pixel image, with its .icns, has the same goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "run_child.h"
#include "image/image.h"
#include "platform/buffer.h"
#include "platform/file.h"

namespace {

namespace fs = std::filesystem;

void CompileOnce(benchmark::State& state, const fs::path& source,
                 const std::vector<std::string>& extra = {}) {
    const fs::path out = fs::temp_directory_path() / "nimbrel-app-icon-bench";
    std::error_code error;
    fs::create_directories(out, error);
    long peak = 0;
    double cpu = 0;
    for (auto _ : state) {
        double seconds = 0;
        std::vector<std::string> args = {"-compile", source.string(), "-out", "icons"};
        args.insert(args.end(), extra.begin(), extra.end());
        const long kib = RunTool(args, out.string(), &seconds);
        if (kib < 0) {
            state.SkipWithError("the compile run failed");
            break;
        }
        cpu += seconds;
        peak = std::max(peak, kib);
    }
    state.counters["peak_KiB"] = double(peak);
    state.counters["child_cpu_s"] = cpu / double(std::max<int64_t>(1, state.iterations()));
    fs::remove_all(out, error);
}

void BM_CompileBrooklynIconSet(benchmark::State& state) {
    const char* corpus = std::getenv("NIMBREL_CORPUS");
    const fs::path source =
        fs::path(corpus != nullptr ? corpus : "") / "xcassets" / "brooklyn-beeper-appicon.xcassets";
    if (corpus == nullptr || !fs::is_directory(source)) {
        state.SkipWithError("NIMBREL_CORPUS is not set or has no brooklyn-beeper-appicon.xcassets");
        for (auto _ : state) {
        }
        return;
    }
    CompileOnce(state, source);
}
BENCHMARK(BM_CompileBrooklynIconSet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The brooklyn set's entries: idiom, point size, scale.
struct Entry {
    const char* idiom;
    const char* size;
    int32_t pixels;
    int32_t scale;
};
constexpr Entry kEntries[] = {
    {"iphone", "20x20", 40, 2},   {"iphone", "20x20", 60, 3},   {"iphone", "29x29", 58, 2},
    {"iphone", "29x29", 87, 3},   {"iphone", "40x40", 80, 2},   {"iphone", "40x40", 120, 3},
    {"iphone", "60x60", 120, 2},  {"iphone", "60x60", 180, 3},  {"ipad", "20x20", 20, 1},
    {"ipad", "20x20", 40, 2},     {"ipad", "29x29", 29, 1},     {"ipad", "29x29", 58, 2},
    {"ipad", "40x40", 40, 1},     {"ipad", "40x40", 80, 2},     {"ipad", "76x76", 76, 1},
    {"ipad", "76x76", 152, 2},    {"ipad", "83.5x83.5", 167, 2}, {"ios-marketing", "1024x1024", 1024, 1},
};

void WriteIcon(const std::string& path, int32_t side) {
    const int32_t stride = Image_RowStride(4, side);
    std::vector<uint8_t> bytes(size_t(stride) * size_t(side));
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            uint8_t* p = &bytes[size_t(y) * size_t(stride) + size_t(x) * 4];
            p[0] = uint8_t(x * 255 / side);
            p[1] = uint8_t(y * 255 / side);
            p[2] = uint8_t((x ^ y) & 0xFF);
            p[3] = 255;
        }
    Buffer pixels;
    Buffer_AppendBytes(&pixels, bytes.data(), bytes.size());
    Image_WriteToFile(path.c_str(), "BGRA", &pixels, side, side, stride);
}

void BM_CompileGeneratedIconSet(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / "nimbrel-app-icon-bench-source";
    const fs::path set = root / "Icons.xcassets" / "AppIcon.appiconset";
    std::error_code error;
    fs::remove_all(root, error);
    fs::create_directories(set);
    std::string json = "{\"images\":[";
    for (size_t i = 0; i < std::size(kEntries); ++i) {
        const Entry& e = kEntries[i];
        const std::string file = "icon" + std::to_string(i) + ".png";
        WriteIcon((set / file).string(), e.pixels);
        json += std::string(i > 0 ? "," : "") + "{\"filename\":\"" + file + "\",\"idiom\":\"" +
                e.idiom + "\",\"scale\":\"" + std::to_string(e.scale) + "x\",\"size\":\"" +
                e.size + "\"}";
    }
    json += "]}";
    Buffer text;
    Buffer_AppendBytes(&text, json.data(), json.size());
    Buffer_WriteToFile(&text, (set / "Contents.json").c_str());
    CompileOnce(state, root / "Icons.xcassets");
    fs::remove_all(root, error);
}
BENCHMARK(BM_CompileGeneratedIconSet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// A Mac icon family whose ten slots (16 to 512 points at 1x and 2x) all name one 1024-pixel
// image, compiled for macOS with its .icns: every icon resized, packed, compressed, and encoded
// again as PNG for the .icns.
void BM_CompileMacIconFamilyWithIcns(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / "nimbrel-mac-icon-bench-source";
    const fs::path set = root / "Icons.xcassets" / "AppIcon.appiconset";
    std::error_code error;
    fs::remove_all(root, error);
    fs::create_directories(set);
    WriteIcon((set / "icon.png").string(), 1024);
    std::string json = "{\"images\":[";
    for (const char* size : {"16x16", "32x32", "128x128", "256x256", "512x512"})
        for (const char* scale : {"1x", "2x"})
            json += std::string(json.back() == '[' ? "" : ",") +
                    "{\"filename\":\"icon.png\",\"idiom\":\"mac\",\"scale\":\"" + scale +
                    "\",\"size\":\"" + size + "\"}";
    json += "]}";
    Buffer text;
    Buffer_AppendBytes(&text, json.data(), json.size());
    Buffer_WriteToFile(&text, (set / "Contents.json").c_str());
    CompileOnce(state, root / "Icons.xcassets",
                {"-target_platform", "macosx", "-app_icon", "AppIcon"});
    fs::remove_all(root, error);
}
BENCHMARK(BM_CompileMacIconFamilyWithIcns)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
