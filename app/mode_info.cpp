// -info: one line per facet with the kind of asset it is, one per rendition, then the named
// colours of a system appearance catalog and the packed renditions (the atlases that internal
// references point into).
#include <cstdio>
#include <cstring>

#include "app/asset_kind.h"
#include "app/modes.h"
#include "catalog/car_store.h"
#include "catalog/csi.h"
#include "catalog/rendition_key.h"
#include "catalog/rendition_payload.h"
#include "catalog/system_colors.h"
#include "platform/bytes.h"
#include "platform/fourcc.h"

namespace {

// The header of a record, or an all-zero one (name empty) when the block is not a CTSI record,
// so that a damaged rendition still gets its line.
CSIHeader HeaderOf(const CARStore* catalog, const Rendition& rendition) {
    const ByteCursor record = Rendition_GetRecord(catalog, rendition);
    CSIHeader header;
    if (!CSIHeader_Read(record.data, record.size, &header)) header = CSIHeader{};
    return header;
}

// The "idiom %d, %dx%d@%dx \"%s\"" tail shared by every rendition line.
void PrintTail(int32_t idiom, const CSIHeader& header) {
    // Template images are drawn tinted: the one rendering intent that changes how they look.
    const bool drawn = CSI_IsImagePixelFormat(header.pixel_format) ||
                       CSI_IsVectorPixelFormat(header.pixel_format);
    const bool tinted = drawn && (header.flags & kCSIIntentMask) == kCSIIntentTemplate;
    std::printf("idiom %d, %dx%d@%dx \"%s\"%s\n", idiom, int32_t(header.width),
                int32_t(header.height), int32_t(header.scale_factor) / 100, header.name,
                tinted ? ", template" : "");
}

// An internal reference: where its frame sits and in which packed rendition. A reference whose
// subblock is missing or too short, or whose packed rendition is not there, says so in place of
// the packed rendition's blocks and the listing goes on.
void PrintReference(const CARStore* catalog, const PackedIndex& packed, const Rendition& r,
                    const CSIHeader& header, int32_t idiom) {
    CSISubblock subblock;
    ByteCursor body;
    int32_t left = 0, bottom = 0;
    const ByteCursor record = Rendition_GetRecord(catalog, r);
    bool readable = CSI_FindSubblock(record.data, record.size, kSubblockReference, &subblock);
    if (readable) {
        body = CSISubblock_Body(subblock);
        Cursor_Skip(&body, 8);
        left = Cursor_ReadI32LE(&body);
        bottom = Cursor_ReadI32LE(&body);
        readable = Cursor_Ok(&body);
    }
    if (!readable) {
        std::printf("frame (no reference subblock), ");
        PrintTail(idiom, header);
        return;
    }
    RenditionEntry found;
    if (PackedIndex_Find(catalog, packed, subblock.start, kSubblockHeaderSize + subblock.body_length,
                         header.scale_factor, &found)) {
        std::printf("frame +%dx,%dy in packed rendition %d-%d, ", left, -bottom,
                    int32_t(found.key_block), int32_t(found.value_block));
    } else {
        std::printf("frame +%dx,%dy in packed rendition (not found), ", left, -bottom);
    }
    PrintTail(idiom, header);
}

void PrintFacet(const CARStore* catalog, const PackedIndex& packed, const Facet& facet, int number) {
    if (facet.renditions.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "vontu: warning: facet #%d (%s) has no rendition! Skipping.\n", number,
                     facet.name.c_str());
        return;
    }
    const Rendition& first_rendition = facet.renditions.front();
    const CSIHeader first = HeaderOf(catalog, first_rendition);
    std::printf("%s: name \"%s\", format %s, part %d\n", Facet_KindWord(catalog, facet, first),
                facet.name.c_str(), Fourcc_ToText(first.pixel_format), facet.part);
    int index = 0;
    for (const Rendition& r : facet.renditions) {
        const CSIHeader header = HeaderOf(catalog, r);
        const int32_t idiom = int32_t(RenditionKey_GetAttribute(catalog, r.key_block, kAttrIdiom));
        std::printf("  Rend #%d @blk %d-%d: ", index++, int32_t(r.key_block),
                    int32_t(r.value_block));
        if (header.layout == kLayoutInternalReference) {
            PrintReference(catalog, packed, r, header, idiom);
        } else {
            std::printf("%s, ", CSI_DescribeLayout(header.layout));
            PrintTail(idiom, header);
        }
    }
}

// The named colours of a system appearance catalog; nothing when it has none.
void PrintSystemColors(const CARStore* catalog) {
    const std::vector<SystemColor> colors = CARStore_ReadSystemColors(catalog);
    if (colors.empty()) return;
    std::printf("System colors:\n");
    for (const SystemColor& c : colors)
        std::printf("  Color \"%s\": red %u, green %u, blue %u, alpha %u\n", c.name.c_str(),
                    c.red, c.green, c.blue, c.alpha);
}

void PrintPackedRenditions(const CARStore* catalog) {
    std::printf("Packed renditions:\n");
    const uint64_t count = BOMTree_EntryCount(&catalog->rendition_tree);
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t value_block = 0, key_block = 0;
        if (!BOMTree_GetEntry(&catalog->rendition_tree, i, &value_block, &key_block)) continue;
        if (RenditionKey_GetAttribute(catalog, key_block, kAttrFacetID) != 0) continue;
        const BOMBlock* block = BOMStore_GetBlock(&catalog->store, value_block);
        CSIHeader header;
        if (block == nullptr || !CSIHeader_Read(block->data, block->length, &header)) continue;
        if (std::strncmp(header.name, "ZZZZ", 4) != 0) continue;
        std::printf("  Packed rend @blk %d-%d: %dx%d@%dx, idiom %d\n", int32_t(key_block),
                    int32_t(value_block), int32_t(header.width), int32_t(header.height),
                    int32_t(header.scale_factor) / 100,
                    int32_t(RenditionKey_GetAttribute(catalog, key_block, kAttrIdiom)));
    }
}

}  // namespace

int Mode_Info(const CommandLine& line) {
    CARStore catalog;
    if (!CARStore_Open(&catalog, line.input_path)) {
        std::fprintf(stderr, "vontu: failed to parse %s as an assets catalog file\n",
                     line.input_path);
        return 1;
    }
    PackedIndex packed;
    PackedIndex_Build(&catalog, &packed);

    std::printf("\nContents of %s: %d facets and %d renditions\n", line.input_path,
                int32_t(BOMTree_EntryCount(&catalog.facet_tree)),
                int32_t(BOMTree_EntryCount(&catalog.rendition_tree)));
    int number = 0;
    for (const Facet& facet : catalog.facets) PrintFacet(&catalog, packed, facet, number++);
    PrintSystemColors(&catalog);
    PrintPackedRenditions(&catalog);
    std::printf("\ntip: use -list for more detailed info (and prepare some aspirin)\n");
    return 0;
}
