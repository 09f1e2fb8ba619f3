// Whole runs of the tool over the largest real catalogs (from NIMBREL_CORPUS): -info, -list and
// -extract, each a child process with its output thrown away and -extract writing into a scratch
// folder. Peak memory is reported per run (maximum resident set of the child, in KiB).
#include <benchmark/benchmark.h>


#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/run_child.h"

namespace {

namespace fs = std::filesystem;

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

}  // namespace

BENCHMARK_CAPTURE(BM_Mode, info_0, "-info", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, info_1, "-info", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, info_2, "-info", 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, list_0, "-list", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, list_1, "-list", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, list_2, "-list", 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mode, extract_0, "-extract", 0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Mode, extract_1, "-extract", 1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Mode, extract_2, "-extract", 2)->Unit(benchmark::kMillisecond)->Iterations(1);
