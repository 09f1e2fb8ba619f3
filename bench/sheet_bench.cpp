// -sheet against -extract and -decompile on the real catalog with the most renditions (from
// NIMBREL_CORPUS; the example catalog without it): whole runs of the built tool, alternating so
// all three meet the same machine load. The time reported is the sheet's wall time; the counters
// give each mode's wall time, the sheet's time over -extract's, and each mode's peak memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/run_child.h"
#include "bom/bom_tree.h"
#include "catalog/car_store.h"

namespace {

namespace fs = std::filesystem;

fs::path LargestCatalog() {
    const char* corpus = std::getenv("NIMBREL_CORPUS");
    if (corpus == nullptr) return fs::path(NIMBREL_SOURCE_DIR) / "examples" / "example.car";
    fs::path best;
    uint64_t most = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(corpus) / "car")) {
        if (entry.path().extension() != ".car") continue;
        CARStore catalog;
        if (!CARStore_Open(&catalog, entry.path().c_str())) continue;
        const uint64_t renditions = BOMTree_EntryCount(&catalog.rendition_tree);
        if (renditions > most) {
            most = renditions;
            best = fs::absolute(entry.path());
        }
    }
    return best;
}

struct ModeCost {
    double wall = 0;
    long peak = 0;
};

// One run of a mode in a fresh scratch folder.
bool RunMode(const std::vector<std::string>& args, const fs::path& scratch, ModeCost* cost) {
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    const auto start = std::chrono::steady_clock::now();
    const long peak = RunTool(args, scratch.string());
    cost->wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost->peak = std::max(cost->peak, peak);
    return peak >= 0;
}

void BM_SheetVsExtract(benchmark::State& state) {
    const fs::path catalog = LargestCatalog();
    const fs::path scratch =
        fs::temp_directory_path() / ("nimbrel-sheet-bench-" + std::to_string(getpid()));
    ModeCost sheet, extract, decompile;
    int runs = 0;
    for (auto _ : state) {
        const double before = sheet.wall;
        if (!RunMode({"-extract", catalog.string()}, scratch, &extract) ||
            !RunMode({"-sheet", catalog.string(), "-out", "out"}, scratch, &sheet) ||
            !RunMode({"-decompile", catalog.string(), "-out", "out"}, scratch, &decompile)) {
            state.SkipWithError("a run failed");
            break;
        }
        state.SetIterationTime(sheet.wall - before);
        ++runs;
    }
    fs::remove_all(scratch);
    if (runs == 0) return;
    state.SetLabel(catalog.filename().string());
    state.counters["sheet_s"] = sheet.wall / runs;
    state.counters["extract_s"] = extract.wall / runs;
    state.counters["decompile_s"] = decompile.wall / runs;
    state.counters["sheet_over_extract"] = sheet.wall / extract.wall;
    state.counters["sheet_peak_KiB"] = double(sheet.peak);
    state.counters["extract_peak_KiB"] = double(extract.peak);
    state.counters["decompile_peak_KiB"] = double(decompile.peak);
}

}  // namespace

BENCHMARK(BM_SheetVsExtract)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
