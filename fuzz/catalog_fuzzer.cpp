// The catalog opener followed by the named colours and the inspection of every rendition:
// header, every subblock, payload, bitmap decoding and the preparation for the image writers,
// raw-data decoding, the packed frame an internal reference points at, and the facet-name
// lookup through block roles.
#include <cstddef>
#include <cstdint>

#include "bom/bom_tree.h"
#include "catalog/car_store.h"
#include "catalog/csi.h"
#include "catalog/rendition_payload.h"
#include "catalog/system_colors.h"
#include "platform/buffer.h"

namespace {

void Consume(const uint8_t* data, uint64_t size) {
    volatile uint8_t sum = 0;
    for (uint64_t i = 0; i < size; i += 97) sum = sum + data[i];
    if (size > 0) sum = sum + data[size - 1];
}

void InspectRendition(const CARStore& catalog, const PackedIndex& packed,
                      const Rendition& rendition) {
    const ByteCursor c = Rendition_GetRecord(&catalog, rendition);
    const uint8_t* record = c.data;
    const uint64_t length = c.size;
    CSIHeader header;
    if (!CSIHeader_Read(record, length, &header)) return;
    for (uint32_t id = 1000; id <= 1020; ++id) {
        CSISubblock sub;
        if (CSI_FindSubblock(record, length, id, &sub)) Consume(sub.start, 8 + sub.body_length);
    }
    const uint8_t* payload = nullptr;
    uint64_t payload_size = 0;
    if (CSI_GetPayload(record, length, &payload, &payload_size)) Consume(payload, payload_size);

    Buffer out{};
    uint32_t width = 0, height = 0, format = 0, bytes_per_line = 0;
    if (CSI_DecodeBitmap(&catalog, rendition.value_block, &out, &width, &height, &format,
                         &bytes_per_line)) {
        // What the image writers are given: narrowed and un-premultiplied.
        int32_t stride = int32_t(bytes_per_line);
        char layout[5];
        if (CSI_PrepareImage(format, &out, width, height, &stride, layout))
            Consume(out.data, out.length);
    }
    Buffer_Free(&out);
    if (CSI_ExtractRawData(&catalog, rendition.value_block, &out)) Consume(out.data, out.length);
    Buffer_Free(&out);

    CSISubblock reference;
    if (CSI_FindSubblock(record, length, kSubblockReference, &reference)) {
        RenditionEntry found;
        const size_t sub_size = kSubblockHeaderSize + reference.body_length;
        if (PackedIndex_Find(&catalog, packed, reference.start, sub_size, header.scale_factor,
                             &found)) {
            ByteCursor target = BOMStore_BlockCursor(&catalog.store, found.value_block);
            Consume(target.data, target.size);
        }
        CARStore_FindPackedRendition(&catalog, reference.start, sub_size, header.scale_factor,
                                     &found);
    }
    char name[256];
    if (Rendition_FindFacetName(&catalog, rendition.value_block, name)) Consume(
        reinterpret_cast<const uint8_t*>(name), 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CARStore catalog;
    if (BOMStore_ReadFromMemory(&catalog.store, data, size, "input") &&
        CARStore_Index(&catalog)) {
        ExtendedMetadata metadata = CARStore_GetMetadata(&catalog);
        (void)metadata;
        for (const SystemColor& color : CARStore_ReadSystemColors(&catalog))
            Consume(reinterpret_cast<const uint8_t*>(color.name.data()), color.name.size());
        PackedIndex packed;
        PackedIndex_Build(&catalog, &packed);
        for (const Facet& facet : catalog.facets) {
            CARStore_FindFacet(&catalog, facet.name.c_str());
            CARStore_IsGroupMember(&catalog, &facet);
        }
        // Every RENDITIONS entry, also those that no facet claims.
        for (uint64_t i = 0; i < BOMTree_EntryCount(&catalog.rendition_tree); ++i) {
            Rendition rendition;
            if (!BOMTree_GetEntry(&catalog.rendition_tree, i, &rendition.value_block,
                                  &rendition.key_block))
                continue;
            InspectRendition(catalog, packed, rendition);
        }
    }
    return 0;
}
