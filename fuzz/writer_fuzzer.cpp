// The catalog writer: the input is a little program of facets, renditions, subblocks, payloads
// and appearances. The catalog it builds is saved, opened again and compared with what was
// added; saving the opened catalog again must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/car_writer.h"
#include "catalog/csi.h"
#include "catalog/rendition_payload.h"

namespace {

struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    uint16_t U16() { return uint16_t(Byte() | Byte() << 8); }
};

struct Added {
    std::string name;
    int32_t identifier;
    size_t renditions = 0;
};

bool SaveTo(CARStore* catalog, std::vector<uint8_t>* out) {
    Buffer file;
    if (!CARStore_WriteToBuffer(catalog, &file, "fuzz")) return false;
    out->assign(file.data, file.data + file.length);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    CARStore catalog;
    if (!CARStore_CreateEmpty(&catalog, in.Byte() & 1 ? "macosx" : "ios", "11.0")) __builtin_trap();
    std::vector<Added> facets;
    size_t renditions = 0;
    for (int step = 0; step < 600 && in.n > 0; ++step) {
        const uint8_t op = in.Byte() % 5;
        if (op == 0 || facets.empty()) {
            std::string name(in.Byte() % 12 + 1, 'a');
            for (char& c : name) c = char('a' + in.Byte() % 4);
            int32_t id = CARStore_AddFacet(&catalog, name.c_str(), 85, 181, nullptr);
            if (id < 0) __builtin_trap();
            facets.push_back({name, id});
            continue;
        }
        Added& facet = facets[in.Byte() % facets.size()];
        uint32_t attributes[kAttributeCount] = {};
        attributes[kAttrScale] = in.Byte() % 4;
        attributes[kAttrIdiom] = in.Byte() % 3;
        attributes[kAttrAppearance] = in.Byte() % 2;
        const uint32_t width = in.Byte() % 9 + 1, height = in.Byte() % 9 + 1;
        const int64_t r = CARStore_AddRendition(&catalog, facet.identifier, attributes, width, height,
                                                100, kPixelFormatARGB, 1, kLayoutOnePartScale, "r.png");
        if (r < 0) __builtin_trap();
        ++facet.renditions;
        ++renditions;
        std::vector<uint8_t> pixels(size_t(width) * height * 4);
        for (uint8_t& b : pixels) b = in.Byte();
        switch (op) {
        case 1:
            CSI_SetBytesPerLine(&catalog, r, width * 4);
            CSI_SetBitmapPayload(&catalog, r, 1, in.Byte() % 5, in.Byte() % 4, pixels.data(),
                                 pixels.size(), width, height, width * 4, 4);
            break;
        case 2: {
            const float c[4] = {float(in.Byte()) / 255, 0.5f, 0.25f, 1};
            CSI_SetColorPayload(&catalog, r, 1, 4, c);
            break;
        }
        case 3:
            CSI_SetRawDataPayload(&catalog, r, pixels.data(), pixels.size(), in.Byte() & 1);
            break;
        default: {
            const char* names[2] = {"x", facet.name.c_str()};
            CSI_SetNameList(&catalog, r, names, 2);
            CARStore_AddAppearance(&catalog, "UIAppearanceDark", 1);
        }
        }
    }
    std::vector<uint8_t> first, second;
    if (!SaveTo(&catalog, &first)) __builtin_trap();
    CARStore reopened;
    if (!BOMStore_ReadFromMemory(&reopened.store, first.data(), first.size(), "fuzz") ||
        !CARStore_Index(&reopened))
        __builtin_trap();
    if (reopened.facets.size() != facets.size() ||
        BOMTree_EntryCount(&reopened.rendition_tree) != renditions)
        __builtin_trap();
    for (const Added& a : facets) {
        const Facet* found = nullptr;
        for (const Facet& g : reopened.facets)
            if (g.identifier == a.identifier) found = &g;
        if (found == nullptr || found->name != a.name || found->renditions.size() != a.renditions)
            __builtin_trap();
    }
    if (!SaveTo(&reopened, &second) || second != first) __builtin_trap();
    return 0;
}
