// The catalog opener followed by the named colours and the inspection of every rendition:
// header, every subblock, payload, bitmap decoding and the preparation for the image writers,
// raw-data decoding, the packed frame an internal reference points at, and the facet-name
// lookup through block roles; and the contact sheet's plan and page, whose names come from the
// catalog: the page may hold no script but its own and name no file outside its folder.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <strings.h>
#include <cstdint>
#include <string>

#include "app/resource_names.h"
#include "app/sheet_page.h"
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

// A file the sheet names: below one of its folders, no empty, "." or ".." component.
bool InsideSheet(const std::string& file) {
    if (file.empty()) return true;
    if (file.rfind(kSheetImageFolder, 0) != 0 && file.rfind(kSheetAtlasFolder, 0) != 0 &&
        file.rfind(kSheetFileFolder, 0) != 0)
        return false;
    size_t start = 0;
    for (size_t end; start <= file.size(); start = end + 1) {
        end = std::min(file.find('/', start), file.size());
        const std::string part = file.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos)
            return false;
    }
    return true;
}

size_t CountNoCase(const std::string& text, const char* what) {
    size_t n = 0;
    const size_t length = std::strlen(what);
    for (size_t i = 0; i + length <= text.size(); ++i)
        if (strncasecmp(text.c_str() + i, what, length) == 0) ++n;
    return n;
}

void CheckSheet(const CARStore& catalog) {
    SheetPlan plan;
    SheetPlan_Build(&catalog, "input", &plan);
    size_t images = 0;
    for (size_t t = 0; t < plan.tiles.size(); ++t) {
        // As if every file had been written.
        SheetTile& tile = plan.tiles[t];
        const std::string& name = SheetPlan_TileName(plan, tile);
        if (!InsideSheet(SheetPlan_ImageFile(plan, tile)) ||
            !InsideSheet(SheetPlan_FullFile(plan, tile)))
            __builtin_trap();
        if (tile.kind == TileKind::kData) {
            const std::string file = kSheetFileFolder + Resource_RawDataFileName(
                tile.rendition.value_block, name, nullptr, 0);
            if (!InsideSheet(file)) __builtin_trap();
            plan.data_files.emplace(t, file);
        }
        tile.image_made = tile.full_made = true;
    }
    // With every file made, each image, atlas and frame shows one image (a frame from its atlas
    // or from its own thumbnail).
    for (const SheetTile& tile : plan.tiles)
        images += tile.kind == TileKind::kImage || tile.kind == TileKind::kAtlas ||
                  tile.kind == TileKind::kFrame;
    const std::string page = SheetPage_Build(plan);
    if (CountNoCase(page, "<script") != 1 || CountNoCase(page, "<img") != images) __builtin_trap();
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
        CheckSheet(catalog);
    }
    return 0;
}
