// Whole runs of the tool, each a child process with its output thrown away and its files written
// into a scratch folder: -info, -info -json, -list, -extract and -decompile on the three largest real catalogs
// (from NIMBREL_CORPUS), and -extract and -decompile over every real catalog. Without the corpus
// the example catalog stands in for all of them.
//
// With NIMBREL_BASELINE naming another build of the tool (the previous version), the whole-corpus
// runs also run it, catalog by catalog and alternating with this build so both meet the same
// machine load, and report the ratios: speedup (its wall time over ours), cpu_ratio (the same
// for user plus system time) and bytes_ratio (our PNG bytes over its).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

struct RunCost {
    bool ok = false;
    double wall = 0;  // seconds
    double cpu = 0;   // user plus system seconds of the child
    long peak = 0;    // the child's peak resident set, KiB
};

double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// Runs a build of the tool in cwd.
RunCost RunTool(const std::string& binary, const std::vector<std::string>& args,
                const std::string& cwd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    RunCost cost;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return cost;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return cost;
    cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    cost.peak = usage.ru_maxrss;
    cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return cost;
}

// The real catalogs, largest first; the example catalog when there is no corpus.
std::vector<fs::path> Catalogs() {
    std::vector<fs::path> paths;
    const char* corpus = std::getenv("NIMBREL_CORPUS");
    if (corpus == nullptr) return {fs::path(NIMBREL_SOURCE_DIR) / "examples" / "example.car"};
    for (const auto& entry : fs::directory_iterator(fs::path(corpus) / "car"))
        if (entry.path().extension() == ".car") paths.push_back(fs::absolute(entry.path()));
    std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
        return fs::file_size(a) > fs::file_size(b);
    });
    return paths;
}

std::vector<std::string> Arguments(const char* option, const fs::path& catalog) {
    if (std::string(option) == "-decompile") return {option, catalog.string(), "-out", "out"};
    if (std::string(option) == "-info -json") return {"-info", "-json", catalog.string()};
    return {option, catalog.string()};
}

// Total size of the PNG files below folder.
double PngBytes(const fs::path& folder) {
    double bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".png")
            bytes += double(entry.file_size());
    return bytes;
}

// A scratch folder of this process, emptied.
fs::path Scratch(const char* name) {
    const fs::path scratch =
        fs::temp_directory_path() / ("nimbrel-bench-" + std::to_string(getpid())) / name;
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    return scratch;
}

void BM_Mode(benchmark::State& state, const char* option, size_t which) {
    const std::vector<fs::path> catalogs = Catalogs();
    if (which >= catalogs.size()) {
        state.SkipWithError("NIMBREL_CORPUS not set");
        return;
    }
    long peak = 0;
    for (auto _ : state) {
        const fs::path scratch = Scratch("mode");
        const RunCost cost = RunTool(NIMBREL_BINARY, Arguments(option, catalogs[which]), scratch);
        if (!cost.ok) state.SkipWithError("the run failed");
        peak = std::max(peak, cost.peak);
    }
    fs::remove_all(Scratch("mode").parent_path());
    state.SetLabel(catalogs[which].filename().string());
    state.counters["peak_KiB"] = double(peak);
}

// One mode over every catalog; the time reported is this build's wall time.
void BM_AllCatalogs(benchmark::State& state, const char* option) {
    const std::vector<fs::path> catalogs = Catalogs();
    const char* baseline = std::getenv("NIMBREL_BASELINE");
    RunCost ours, theirs;
    double our_bytes = 0, their_bytes = 0;
    for (auto _ : state) {
        ours = theirs = RunCost{};
        our_bytes = their_bytes = 0;
        for (const fs::path& catalog : catalogs) {
            const fs::path ours_dir = Scratch("ours"), theirs_dir = Scratch("theirs");
            const RunCost run = RunTool(NIMBREL_BINARY, Arguments(option, catalog), ours_dir);
            if (!run.ok) state.SkipWithError("the run failed");
            ours.wall += run.wall;
            ours.cpu += run.cpu;
            our_bytes += PngBytes(ours_dir);
            if (baseline == nullptr) continue;
            const RunCost base = RunTool(baseline, Arguments(option, catalog), theirs_dir);
            if (!base.ok) state.SkipWithError("the baseline's run failed");
            theirs.wall += base.wall;
            theirs.cpu += base.cpu;
            their_bytes += PngBytes(theirs_dir);
        }
        state.SetIterationTime(ours.wall);
    }
    fs::remove_all(Scratch("ours").parent_path());
    state.SetLabel(std::to_string(catalogs.size()) + " catalogs");
    state.counters["cpu_s"] = ours.cpu;
    state.counters["png_MB"] = our_bytes / 1e6;
    if (baseline == nullptr) return;
    state.counters["speedup"] = theirs.wall / ours.wall;
    state.counters["cpu_ratio"] = theirs.cpu / ours.cpu;
    state.counters["bytes_ratio"] = their_bytes > 0 ? our_bytes / their_bytes : 0;
}

// The first facet whose first rendition is a bitmap the decoder takes, and its size; an empty
// name (and 20 x 20) when there is none.
std::string ReplaceableAsset(const fs::path& path, uint32_t* width, uint32_t* height) {
    *width = *height = 20;
    CARStore catalog;
    if (!CARStore_Open(&catalog, path.c_str())) return "";
    for (const Facet& facet : catalog.facets) {
        if (facet.renditions.empty()) continue;
        Buffer pixels;
        uint32_t w = 0, h = 0, format = 0, bpl = 0;
        if (CSI_DecodeBitmap(&catalog, facet.renditions[0].value_block, &pixels, &w, &h,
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
    const std::vector<fs::path> catalogs = Catalogs();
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
    Buffer pixels;
    const std::vector<uint8_t> rows(size_t(stride) * h, 0x80);
    const std::string picture = (scratch / "p.png").string();
    if (!Buffer_AppendBytes(&pixels, rows.data(), rows.size()) ||
        !Image_WriteToFile(picture.c_str(), "RGBA", &pixels, int32_t(w), int32_t(h), stride)) {
        state.SkipWithError("cannot write the picture");
        return;
    }
    std::vector<std::string> args = {"-replace_img", picture, catalogs[which].string(), "-out",
                                      (scratch / "out.car").string()};
    if (!asset.empty()) args.insert(args.end(), {"-asset", asset});
    long peak = 0;
    for (auto _ : state) {
        const RunCost cost = RunTool(NIMBREL_BINARY, args, scratch.string());
        if (!cost.ok) state.SkipWithError("the run failed");
        peak = std::max(peak, cost.peak);
    }
    fs::remove_all(scratch);
    state.SetLabel(catalogs[which].filename().string() + " " + asset);
    state.counters["peak_KiB"] = double(peak);
}

// Adds one image set of one picture to a fresh copy of a large real catalog, as a person adding
// an asset to an app's catalog does; the copy is made outside the timed run.
void BM_CompileAdd(benchmark::State& state, size_t which) {
    const std::vector<fs::path> catalogs = Catalogs();
    if (which >= catalogs.size()) {
        state.SkipWithError("NIMBREL_CORPUS not set");
        return;
    }
    const fs::path scratch = fs::temp_directory_path() / ("nimbrel-bench-" + std::to_string(getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch / "Add.xcassets/Added.imageset");
    const int32_t stride = Image_RowStride(4, 64);
    Buffer pixels;
    const std::vector<uint8_t> rows(size_t(stride) * 64, 0x80);
    const std::string picture = (scratch / "Add.xcassets/Added.imageset/a.png").string();
    std::FILE* json = std::fopen((scratch / "Add.xcassets/Added.imageset/Contents.json").c_str(), "w");
    if (json == nullptr || !Buffer_AppendBytes(&pixels, rows.data(), rows.size()) ||
        !Image_WriteToFile(picture.c_str(), "RGBA", &pixels, 64, 64, stride)) {
        if (json != nullptr) std::fclose(json);
        state.SkipWithError("cannot write the source folder");
        return;
    }
    std::fputs("{\"images\":[{\"idiom\":\"universal\",\"scale\":\"2x\",\"filename\":\"a.png\"}]}",
               json);
    std::fclose(json);
    const std::vector<std::string> args = {"-compile-add", "Add.xcassets", "-out", "out"};
    long peak = 0;
    for (auto _ : state) {
        fs::copy_file(catalogs[which], scratch / "out.car", fs::copy_options::overwrite_existing);
        const RunCost cost = RunTool(NIMBREL_BINARY, args, scratch.string());
        if (!cost.ok) state.SkipWithError("the run failed");
        state.SetIterationTime(cost.wall);
        peak = std::max(peak, cost.peak);
    }
    fs::remove_all(scratch);
    state.SetLabel(catalogs[which].filename().string());
    state.counters["peak_KiB"] = double(peak);
}

}  // namespace

BENCHMARK_CAPTURE(BM_CompileAdd, compile_add_1, 1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(BM_CompileAdd, compile_add_2, 2)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(BM_Replace, replace_0, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Replace, replace_1, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Replace, replace_2, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, info_0, "-info", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, info_1, "-info", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, info_2, "-info", 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, info_json_0, "-info -json", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, info_json_1, "-info -json", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, info_json_2, "-info -json", 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, list_0, "-list", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, list_1, "-list", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, list_2, "-list", 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, extract_0, "-extract", 0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Mode, extract_1, "-extract", 1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Mode, extract_2, "-extract", 2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Mode, decompile_0, "-decompile", 0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Mode, decompile_1, "-decompile", 1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Mode, decompile_2, "-decompile", 2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_AllCatalogs, extract, "-extract")
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_AllCatalogs, decompile, "-decompile")
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
