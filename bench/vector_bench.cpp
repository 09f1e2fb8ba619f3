// A whole -compile run over 400 image sets of one PDF each, drawn at 1x, 2x and 3x (an iOS
// target), as a child process. The documents are the corpus' own (NIMBREL_CORPUS): the PDFs of
// its source folders and the PDF documents stored in its catalogs, taken in turn. The goal is a
// whole run of at most 10 s on the 2-core machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "catalog/car_store.h"
#include "catalog/csi.h"
#include "catalog/rendition_payload.h"
#include "platform/buffer.h"
#include "platform/file.h"
#include "run_child.h"

namespace {

namespace fs = std::filesystem;

// PDF documents of the corpus: files of the source folders, then raw data of "PDF " renditions.
std::vector<std::string> CorpusDocuments(const fs::path& corpus) {
    std::vector<std::string> documents;
    for (const auto& e : fs::recursive_directory_iterator(corpus / "xcassets"))
        if (e.is_regular_file() && e.path().extension() == ".pdf") {
            Buffer b;
            if (Buffer_ReadFromFile(&b, e.path().c_str()))
                documents.emplace_back(reinterpret_cast<char*>(b.data), b.length);
        }
    for (const char* car : {"ios-balador-colors-pdf-dark-v17.car", "ios-epaysdk-svg-pdf-v17.car"}) {
        CARStore catalog;
        if (!CARStore_Open(&catalog, (corpus / "car" / car).c_str())) continue;
        for (const Facet& f : catalog.facets)
            for (const Rendition& r : f.renditions) {
                Buffer data;
                if (CSI_ExtractRawData(&catalog, r.value_block, &data) && data.length > 5 &&
                    std::string(reinterpret_cast<char*>(data.data), 5) == "%PDF-")
                    documents.emplace_back(reinterpret_cast<char*>(data.data), data.length);
            }
    }
    std::sort(documents.begin(), documents.end());
    documents.erase(std::unique(documents.begin(), documents.end()), documents.end());
    return documents;
}

fs::path MakeTree(const std::vector<std::string>& documents, uint32_t sets) {
    const fs::path root = fs::temp_directory_path() / "nimbrel-vector-bench";
    std::error_code error;
    fs::remove_all(root, error);
    for (uint32_t set = 0; set < sets; ++set) {
        const fs::path folder = root / "Art.xcassets" / ("v" + std::to_string(set) + ".imageset");
        fs::create_directories(folder);
        const std::string& document = documents[set % documents.size()];
        Buffer bytes;
        Buffer_AppendBytes(&bytes, document.data(), document.size());
        Buffer_WriteToFile(&bytes, (folder / "v.pdf").c_str());
        const std::string json =
            "{\"images\":[{\"idiom\":\"universal\",\"filename\":\"v.pdf\"}],"
            "\"info\":{\"version\":1,\"author\":\"xcode\"}}";
        Buffer text;
        Buffer_AppendBytes(&text, json.data(), json.size());
        Buffer_WriteToFile(&text, (folder / "Contents.json").c_str());
    }
    return root;
}

void BM_Compile400PdfSets(benchmark::State& state) {
    const char* corpus = std::getenv("NIMBREL_CORPUS");
    if (corpus == nullptr) {
        state.SkipWithError("NIMBREL_CORPUS not set");
        return;
    }
    const std::vector<std::string> documents = CorpusDocuments(corpus);
    if (documents.empty()) {
        state.SkipWithError("no PDF documents in the corpus");
        return;
    }
    const fs::path root = MakeTree(documents, 400);
    long peak = 0;
    double cpu = 0;
    for (auto _ : state) {
        double seconds = 0;
        const long kib = RunTool({"-compile", "Art.xcassets", "-out", "out"}, root.string(), &seconds);
        if (kib < 0) {
            state.SkipWithError("the compile run failed");
            break;
        }
        cpu += seconds;
        peak = std::max(peak, kib);
    }
    state.counters["documents"] = double(documents.size());
    state.counters["peak_KiB"] = double(peak);
    state.counters["child_cpu_s"] = cpu / double(std::max<int64_t>(1, state.iterations()));
    std::error_code error;
    fs::remove_all(root, error);
}
BENCHMARK(BM_Compile400PdfSets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
