// Building and saving catalogs of many small renditions, as the compiler does for a large app.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "catalog/car_writer.h"
#include "catalog/csi.h"
#include "catalog/rendition_payload.h"

namespace {

// state.range(0) renditions, three to a facet, each a 4 x 4 image stored uncompressed.
void BM_BuildAndSave(benchmark::State& state) {
    const int64_t renditions = state.range(0);
    uint8_t pixels[64] = {};
    uint64_t bytes = 0;
    for (auto _ : state) {
        CARStore catalog;
        CARStore_CreateEmpty(&catalog, "ios", "11.0");
        int32_t facet = 0;
        for (int64_t i = 0; i < renditions; ++i) {
            if (i % 3 == 0) {
                char name[24];
                std::snprintf(name, sizeof name, "asset%06lld", static_cast<long long>(i * 7919 % 1000003));
                facet = CARStore_AddFacet(&catalog, name, kElementDefault, kPartImageSet, nullptr);
            }
            uint32_t attributes[kAttributeCount] = {};
            attributes[kAttrScale] = uint32_t(i % 3 + 1);
            const int64_t r = CARStore_AddRendition(&catalog, facet, attributes, 4, 4, 100,
                                                    kPixelFormatARGB, 1, kLayoutOnePartScale, "a.png");
            const CSISlice slice{0, 0, 4, 4};
            CSI_SetSlices(&catalog, r, &slice, 1);
            CSI_SetBytesPerLine(&catalog, r, 16);
            CSI_SetBitmapPayload(&catalog, r, 1, 0, 0, pixels, sizeof pixels, 4, 4, 16, 4);
        }
        Buffer file;
        if (!CARStore_WriteToBuffer(&catalog, &file, "bench")) state.SkipWithError("save failed");
        bytes = file.length;
    }
    state.counters["file_MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_BuildAndSave)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
