// -sheet against -extract and -decompile on the real catalog with the most renditions (from
// NIMBREL_CORPUS; the example catalog without it): whole runs of the built tool, alternating so
// all three meet the same machine load. The time reported is the sheet's wall time; the counters
// give each mode's wall time, the sheet's time over -extract's, and each mode's peak memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run_child.h"

namespace {

namespace fs = std::filesystem;

// The catalog with the most renditions, as the corpus's MANIFEST.tsv counts them. (Opening the
// catalogs here instead would raise this process's peak memory, which a child started with
// posix_spawn reports as its own.)
fs::path LargestCatalog() {
    const char* corpus = std::getenv("NIMBREL_CORPUS");
    if (corpus == nullptr) return fs::path(NIMBREL_SOURCE_DIR) / "examples" / "example.car";
    std::ifstream manifest(fs::path(corpus) / "car" / "MANIFEST.tsv");
    std::string line, best;
    long most = -1;
    int renditions_column = -1;
    while (std::getline(manifest, line)) {
        std::vector<std::string> fields;
        std::stringstream row(line);
        for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
        if (renditions_column < 0) {
            const auto found = std::find(fields.begin(), fields.end(), "renditions");
            if (found == fields.end()) break;
            renditions_column = int(found - fields.begin());
            continue;
        }
        if (int(fields.size()) <= renditions_column) continue;
        const long renditions = std::atol(fields[size_t(renditions_column)].c_str());
        if (renditions > most) {
            most = renditions;
            best = fields[0];
        }
    }
    return fs::path(corpus) / "car" / best;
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
