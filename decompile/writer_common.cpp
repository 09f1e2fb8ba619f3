#include "decompile/writer_common.h"

#include <cstdio>

#include "platform/bytes.h"

const Facet* AssetFolder_Open(DecompileRun* run, const AssetKind& kind, const char* facet_name,
                              FolderScope* folder) {
    const Facet* facet = CARStore_FindFacet(static_cast<const CARStore*>(run->catalog), facet_name);
    if (facet == nullptr || facet->renditions.empty()) {
        std::fprintf(stderr, "Warning: %s '%s' has no rendition! ignoring.\n", kind.word,
                     facet_name);
        return nullptr;
    }
    return AssetFolder_Enter(run, kind, facet_name, folder) ? facet : nullptr;
}

bool AssetFolder_Enter(DecompileRun* run, const AssetKind& kind, const char* asset_name,
                       FolderScope* folder) {
    const std::string name = AssetFolder_Name(kind, asset_name);
    if (name.size() > kMaxFolderNameLength) {
        std::fprintf(stderr, "Warning: %s '%s' has a name too long for a folder! ignoring.\n",
                     kind.word, asset_name);
        return false;
    }
    if (!folder->Enter(run, name)) {
        std::fprintf(stderr, "Warning: unable to create the folder %s for %s '%s'! ignoring.\n",
                     name.c_str(), kind.word, asset_name);
        return false;
    }
    return true;
}

CSIHeader Rendition_Header(const DecompileRun* run, const Rendition& rendition) {
    const ByteCursor record = Rendition_GetRecord(run->catalog, rendition);
    CSIHeader header;
    if (!CSIHeader_Read(record.data, record.size, &header)) header = CSIHeader();
    return header;
}

int32_t Rendition_Attribute(const DecompileRun* run, const Rendition& rendition,
                            uint32_t attribute) {
    return TableValue(RenditionKey_GetAttribute(run->catalog, rendition.key_block, attribute));
}

bool Rendition_Payload(const DecompileRun* run, const Rendition& rendition,
                       const uint8_t** payload, uint64_t* size, uint32_t* tag) {
    const ByteCursor record = Rendition_GetRecord(run->catalog, rendition);
    if (!CSI_GetPayload(record.data, record.size, payload, size)) return false;
    ByteCursor cursor = Cursor_Make(*payload, *size);
    *tag = Cursor_ReadU32LE(&cursor);
    if (!Cursor_Ok(&cursor)) *tag = 0;
    return true;
}

bool Rendition_Subblock(const DecompileRun* run, const Rendition& rendition, uint32_t id,
                        CSISubblock* subblock) {
    const ByteCursor record = Rendition_GetRecord(run->catalog, rendition);
    return CSI_FindSubblock(record.data, record.size, id, subblock);
}
