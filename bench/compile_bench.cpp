// A whole -compile run over 200 image sets of three PNGs each (1x, 2x, 3x; 20 to 180 pixels a
// side, the sizes of typical app artwork), as a child process. The source tree is made once in
// a scratch folder; peak memory is the child's maximum resident set.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench/run_child.h"
#include "image/image.h"
#include "platform/buffer.h"
#include "platform/file.h"

namespace {

namespace fs = std::filesystem;

// Artwork-like pixels: smooth gradients, a translucent edge, a few hard shapes.
void WriteArtwork(const std::string& path, int32_t side, uint32_t seed) {
    const int32_t stride = Image_RowStride(4, side);
    std::vector<uint8_t> bytes(size_t(stride) * size_t(side));
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            uint8_t* p = &bytes[size_t(y) * size_t(stride) + size_t(x) * 4];
            const bool shape = ((x / 9 + y / 13 + int32_t(seed)) % 5) == 0;
            p[0] = uint8_t(shape ? 30 : x * 255 / side);
            p[1] = uint8_t(shape ? 200 : y * 255 / side);
            p[2] = uint8_t((seed * 37 + uint32_t(x + y)) & 0xFF);
            const int32_t edge = std::min(std::min(x, y), std::min(side - 1 - x, side - 1 - y));
            p[3] = uint8_t(edge >= 4 ? 255 : 60 * edge);
        }
    Buffer pixels;
    Buffer_AppendBytes(&pixels, bytes.data(), bytes.size());
    Image_WriteToFile(path.c_str(), "BGRA", &pixels, side, side, stride);
}

fs::path MakeTree() {
    const fs::path root = fs::temp_directory_path() / "nimbrel-compile-bench";
    std::error_code error;
    fs::remove_all(root, error);
    for (uint32_t set = 0; set < 200; ++set) {
        const fs::path folder = root / "Art.xcassets" / ("icon" + std::to_string(set) + ".imageset");
        fs::create_directories(folder);
        const int32_t base = 20 + int32_t(set * 7 % 41);  // 20..60 at 1x, so 3x is at most 180
        std::string json = "{\"images\":[";
        for (int32_t scale = 1; scale <= 3; ++scale) {
            const std::string file = "i@" + std::to_string(scale) + "x.png";
            WriteArtwork((folder / file).string(), base * scale, set);
            json += std::string(scale > 1 ? "," : "") + "{\"idiom\":\"universal\",\"filename\":\"" +
                    file + "\",\"scale\":\"" + std::to_string(scale) + "x\"}";
        }
        json += "],\"info\":{\"version\":1,\"author\":\"xcode\"}}";
        Buffer text;
        Buffer_AppendBytes(&text, json.data(), json.size());
        Buffer_WriteToFile(&text, (folder / "Contents.json").c_str());
    }
    return root;
}

void BM_Compile200Sets(benchmark::State& state) {
    const fs::path root = MakeTree();
    long peak = 0;
    double cpu = 0;
    for (auto _ : state) {
        double seconds = 0;
        const long kib =
            RunTool({"-compile", "Art.xcassets", "-out", "out"}, root.string(), &seconds);
        cpu += seconds;
        if (kib < 0) {
            state.SkipWithError("the compile run failed");
            break;
        }
        peak = std::max(peak, kib);
    }
    state.counters["peak_KiB"] = double(peak);
    state.counters["child_cpu_s"] = cpu / double(state.iterations());
    state.counters["car_bytes"] = double(fs::file_size(root / "out.car"));
    std::error_code error;
    fs::remove_all(root, error);
}
BENCHMARK(BM_Compile200Sets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
