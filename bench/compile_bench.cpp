// Whole -compile runs as child processes: over 200 and 2,000 image sets of three PNGs each (1x,
// 2x, 3x; 20 to 180 pixels a side, the sizes of typical app artwork and icons), and over the
// corpus source folders (NIMBREL_CORPUS). The source trees are made once in a scratch folder;
// peak memory is the child's maximum resident set. With NIMBREL_BASELINE naming another build
// of the tool, the 2,000-set and corpus benchmarks run it on the same input in the same
// iterations and report both wall times, the speed-up and whether the catalogs are the same
// bytes (SOURCE_DATE_EPOCH is fixed for both).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

fs::path MakeTree(uint32_t sets) {
    const fs::path root =
        fs::temp_directory_path() / ("nimbrel-compile-bench-" + std::to_string(sets));
    std::error_code error;
    fs::remove_all(root, error);
    for (uint32_t set = 0; set < sets; ++set) {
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
    const fs::path root = MakeTree(200);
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

std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One build's cost over a list of compile runs.
struct Totals {
    double wall = 0, cpu = 0;
    long peak = 0;
    bool ok = true;
    std::vector<std::string> catalogs;  // the bytes written, run by run
};

// Compiles each source (absolute) into scratch/<binary's tag><n>.car with binary.
void CompileAll(const char* binary, const char* tag, const std::vector<fs::path>& sources,
                const fs::path& scratch, Totals* totals) {
    for (size_t i = 0; i < sources.size(); ++i) {
        const std::string out = tag + std::to_string(i);
        double cpu = 0;
        const auto start = std::chrono::steady_clock::now();
        const long kib = RunBinary(binary, {"-compile", sources[i].string(), "-out", out},
                                   scratch.string(), &cpu);
        totals->wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        totals->cpu += cpu;
        totals->ok = totals->ok && kib >= 0;
        totals->peak = std::max(totals->peak, kib);
        totals->catalogs.push_back(FileBytes(scratch / (out + ".car")));
    }
}

// Runs this build, and the baseline when NIMBREL_BASELINE is set, over the sources once per
// iteration, alternating which goes first.
void CompareWithBaseline(benchmark::State& state, const std::vector<fs::path>& sources,
                         const fs::path& scratch) {
    setenv("SOURCE_DATE_EPOCH", "1000000000", 1);
    const char* baseline = std::getenv("NIMBREL_BASELINE");
    Totals ours, theirs;
    bool same = true;
    int turn = 0;
    for (auto _ : state) {
        Totals o, t;
        if (baseline != nullptr && turn % 2 == 1) CompileAll(baseline, "base", sources, scratch, &t);
        CompileAll(NIMBREL_BINARY, "ours", sources, scratch, &o);
        if (baseline != nullptr && turn % 2 == 0) CompileAll(baseline, "base", sources, scratch, &t);
        ++turn;
        if (!o.ok || (baseline != nullptr && !t.ok)) {
            state.SkipWithError("a compile run failed");
            break;
        }
        if (baseline != nullptr) same = same && o.catalogs == t.catalogs;
        ours.wall += o.wall, ours.cpu += o.cpu, ours.peak = std::max(ours.peak, o.peak);
        theirs.wall += t.wall, theirs.cpu += t.cpu, theirs.peak = std::max(theirs.peak, t.peak);
    }
    const double n = double(std::max<int>(turn, 1));
    state.counters["wall_s"] = ours.wall / n;
    state.counters["cpu_s"] = ours.cpu / n;
    state.counters["peak_KiB"] = double(ours.peak);
    if (baseline != nullptr) {
        state.counters["base_wall_s"] = theirs.wall / n;
        state.counters["base_cpu_s"] = theirs.cpu / n;
        state.counters["base_peak_KiB"] = double(theirs.peak);
        state.counters["speedup"] = ours.wall > 0 ? theirs.wall / ours.wall : 0;
        state.counters["same_bytes"] = same ? 1 : 0;
    }
}

void BM_Compile2000Sets(benchmark::State& state) {
    const fs::path root = MakeTree(2000);
    CompareWithBaseline(state, {root / "Art.xcassets"}, root);
    std::error_code error;
    fs::remove_all(root, error);
}
BENCHMARK(BM_Compile2000Sets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CompileCorpusFolders(benchmark::State& state) {
    const char* corpus = std::getenv("NIMBREL_CORPUS");
    if (corpus == nullptr) {
        state.SkipWithError("NIMBREL_CORPUS not set");
        return;
    }
    std::vector<fs::path> sources;
    for (const auto& entry : fs::directory_iterator(fs::path(corpus) / "xcassets"))
        if (entry.is_directory() && entry.path().extension() == ".xcassets")
            sources.push_back(fs::absolute(entry.path()));
    std::sort(sources.begin(), sources.end());
    const fs::path scratch = fs::temp_directory_path() / "nimbrel-compile-bench-corpus";
    std::error_code error;
    fs::remove_all(scratch, error);
    fs::create_directories(scratch);
    CompareWithBaseline(state, sources, scratch);
    fs::remove_all(scratch, error);
}
BENCHMARK(BM_CompileCorpusFolders)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
