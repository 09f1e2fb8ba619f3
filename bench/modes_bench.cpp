// Whole runs of the tool over the largest real catalogs (from NIMBREL_CORPUS): -info, -list,
// -replace_img (one asset's image, into a new file) and -extract, each a child process with its output thrown away and -extract writing into a scratch
// folder. Peak memory is reported per run (maximum resident set of the child, in KiB).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/car_store.h"
#include "catalog/rendition_payload.h"
#include "image/image.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs the tool in cwd and returns the child's peak resident set in KiB, or -1 on failure.
long RunTool(const std::vector<std::string>& args, const std::string& cwd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv{const_cast<char*>(NIMBREL_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, NIMBREL_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// The three largest catalogs of the corpus.
std::vector<fs::path> LargestCatalogs() {
    std::vector<fs::path> paths;
    const char* corpus = std::getenv("NIMBREL_CORPUS");
    if (corpus == nullptr) return paths;
    for (const auto& entry : fs::directory_iterator(fs::path(corpus) / "car"))
        if (entry.path().extension() == ".car") paths.push_back(fs::absolute(entry.path()));
    std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
        return fs::file_size(a) > fs::file_size(b);
    });
    if (paths.size() > 3) paths.resize(3);
    return paths;
}

void BM_Mode(benchmark::State& state, const char* option, size_t which) {
    const std::vector<fs::path> catalogs = LargestCatalogs();
    if (which >= catalogs.size()) {
        state.SkipWithError("NIMBREL_CORPUS not set");
        return;
    }
    const fs::path scratch = fs::temp_directory_path() / ("nimbrel-bench-" + std::to_string(getpid()));
    long peak = 0;
    for (auto _ : state) {
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        peak = std::max(peak, RunTool({option, catalogs[which].string()}, scratch.string()));
        if (peak < 0) state.SkipWithError("the run failed");
    }
    fs::remove_all(scratch);
    state.SetLabel(catalogs[which].filename().string());
    state.counters["peak_KiB"] = double(peak);
}

// The first facet whose first rendition is a bitmap the decoder takes, and its size; an empty
// name (and 20 x 20) when there is none.
std::string ReplaceableAsset(const fs::path& path, uint32_t* width, uint32_t* height) {
    *width = *height = 20;
    CARStore catalog;
    if (!CARStore_Open(&catalog, path.c_str())) return "";
    for (const Facet& facet : catalog.facets) {
        if (facet.renditions.empty()) continue;
        ScopedBuffer pixels;
        uint32_t w = 0, h = 0, format = 0, bpl = 0;
        if (CSI_DecodeBitmap(&catalog, facet.renditions[0].value_block, pixels.get(), &w, &h,
                             &format, &bpl) &&
            format == kPixelFormatARGB) {
            *width = w;
            *height = h;
            return facet.name;
        }
    }
    return "";
}

void BM_Replace(benchmark::State& state, size_t which) {
    const std::vector<fs::path> catalogs = LargestCatalogs();
    if (which >= catalogs.size()) {
        state.SkipWithError("NIMBREL_CORPUS not set");
        return;
    }
    const fs::path scratch = fs::temp_directory_path() / ("nimbrel-bench-" + std::to_string(getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    uint32_t w = 0, h = 0;
    const std::string asset = ReplaceableAsset(catalogs[which], &w, &h);
    const int32_t stride = Image_RowStride(4, int32_t(w));
    ScopedBuffer pixels;
    const std::vector<uint8_t> rows(size_t(stride) * h, 0x80);
    const std::string picture = (scratch / "p.png").string();
    if (!Buffer_AppendBytes(pixels.get(), rows.data(), rows.size()) ||
        !Image_WriteToFile(picture.c_str(), "RGBA", pixels.get(), int32_t(w), int32_t(h), stride)) {
        state.SkipWithError("cannot write the picture");
        return;
    }
    std::vector<std::string> args = {"-replace_img", picture, catalogs[which].string(), "-out",
                                      (scratch / "out.car").string()};
    if (!asset.empty()) args.insert(args.end(), {"-asset", asset});
    long peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, RunTool(args, scratch.string()));
        if (peak < 0) state.SkipWithError("the run failed");
    }
    fs::remove_all(scratch);
    state.SetLabel(catalogs[which].filename().string() + " " + asset);
    state.counters["peak_KiB"] = double(peak);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Replace, replace_0, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Replace, replace_1, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Replace, replace_2, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, info_0, "-info", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, info_1, "-info", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, info_2, "-info", 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, list_0, "-list", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, list_1, "-list", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, list_2, "-list", 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, extract_0, "-extract", 0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Mode, extract_1, "-extract", 1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Mode, extract_2, "-extract", 2)->Unit(benchmark::kMillisecond)->Iterations(1);
