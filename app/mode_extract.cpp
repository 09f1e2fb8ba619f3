// -extract / -dump_res: every image and raw-data rendition of a catalog written into the working
// directory, one file per rendition value block, named by resource_names.h.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/modes.h"
#include "app/resource_names.h"
#include "catalog/car_store.h"
#include "catalog/csi.h"
#include "catalog/rendition_payload.h"
#include "image/image.h"
#include "image/transform.h"
#include "platform/buffer.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/symlinks.h"

namespace {

// The payload tag of a rendition value block, recognised by content alone: at least 185 bytes,
// tagged CTSI. Sets the subblock area size; 0 when the block is no rendition value or its
// payload tag lies beyond its end.
uint32_t PayloadTagOf(const BOMBlock& block, uint32_t* subblocks_size) {
    if (block.length < kCSIHeaderSize + 1) return 0;
    ByteCursor c = Cursor_Make(block.data, block.length);
    if (Cursor_ReadU32LE(&c) != kCSITag) return 0;
    Cursor_Seek(&c, kCSISubblocksSize);
    *subblocks_size = Cursor_ReadU32LE(&c);
    Cursor_Seek(&c, kCSIHeaderSize + uint64_t(*subblocks_size));
    const uint32_t tag = Cursor_ReadU32LE(&c);
    return Cursor_Ok(&c) ? tag : 0;
}

void ExtractImage(const CARStore* catalog, const FacetNameIndex& names, int64_t block) {
    Buffer pixels;
    uint32_t width = 0, height = 0, pixel_format = 0, bytes_per_line = 0;
    if (!CSI_DecodeBitmap(catalog, block, &pixels, &width, &height, &pixel_format,
                          &bytes_per_line))
        return;
    const std::string path = Resource_ImageFileName(block, Resource_FindName(catalog, names, block));
    if (Resource_WriteImage(path, &pixels, width, height, pixel_format, bytes_per_line))
        std::printf("   %s\n", path.c_str());
}

void ExtractRawData(const CARStore* catalog, const FacetNameIndex& names, int64_t block) {
    Buffer data;
    if (!CSI_ExtractRawData(catalog, block, &data)) {
        const int error = errno;
        std::fflush(stdout);
        Resource_ReportRawDataError(block, error);
        Buffer_Free(&data);  // a failed extraction still writes its (empty) file
    }
    const std::string path = Resource_RawDataFileName(
        block, Resource_FindName(catalog, names, block), data.data, data.length);
    if (Resource_WriteRawData(path, data)) std::printf("   %s\n", path.c_str());
}

}  // namespace

int Mode_Extract(const CommandLine& line) {
    CARStore catalog;
    if (!CARStore_Open(&catalog, line.input_path))
        return App_Fatal("failed to parse %s as an assets catalog file\n", line.input_path);
    const SymlinkConfinement confinement;  // names from the catalog stay in the working directory
    FacetNameIndex names;
    FacetNameIndex_Build(&catalog, &names);

    std::printf("Dumping resources from %s...\n", line.input_path);
    for (uint64_t b = 0; b < catalog.store.count; ++b) {
        uint32_t subblocks_size = 0;
        const BOMBlock& block = catalog.store.blocks[b];
        const uint32_t tag = PayloadTagOf(block, &subblocks_size);
        if (tag == kPayloadBitmap && block.length > 200 + uint64_t(subblocks_size))
            ExtractImage(&catalog, names, int64_t(b));
        else if (tag == kPayloadRawData && block.length > 196 + uint64_t(subblocks_size))
            ExtractRawData(&catalog, names, int64_t(b));
    }
    return 0;
}
