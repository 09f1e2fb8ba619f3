// -extract / -dump_res: every image and raw-data rendition of a catalog written into the working
// directory, one file per rendition value block, named by resource_names.h.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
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
#include "platform/task_pool.h"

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

// One rendition's file, made on a worker: everything but touching files and printing.
struct ExtractedFile {
    int64_t block = 0;
    bool image = false;
    bool decoded = false;      // image: the bitmap could be decoded (else nothing is written)
    ResourceImage pixels;      // image
    bool extracted = false;    // raw data: extracted (else an empty file is written)
    int error = 0;             // raw data: why it could not be extracted
    Buffer data;               // raw data
    bool name_fell_back = false;
    std::string path;
};

ExtractedFile ExtractImage(const CARStore* catalog, const FacetNameIndex& names, int64_t block,
                           TaskPool* pool) {
    ExtractedFile file;
    file.block = block;
    file.image = true;
    Buffer pixels;
    uint32_t width = 0, height = 0, pixel_format = 0, bytes_per_line = 0;
    file.decoded = CSI_DecodeBitmap(catalog, block, &pixels, &width, &height, &pixel_format,
                                    &bytes_per_line);
    if (!file.decoded) return file;
    file.path = Resource_ImageFileName(
        block, Resource_LookUpName(catalog, names, block, &file.name_fell_back));
    file.pixels = Resource_EncodeImage(file.path, &pixels, width, height, pixel_format,
                                       bytes_per_line, pool);
    return file;
}

ExtractedFile ExtractRawData(const CARStore* catalog, const FacetNameIndex& names, int64_t block) {
    ExtractedFile file;
    file.block = block;
    file.extracted = CSI_ExtractRawData(catalog, block, &file.data);
    if (!file.extracted) {
        file.error = errno;
        Buffer_Free(&file.data);  // a failed extraction still writes its (empty) file
    }
    file.path = Resource_RawDataFileName(
        block, Resource_LookUpName(catalog, names, block, &file.name_fell_back), file.data.data,
        file.data.length);
    return file;
}

// Writes the file and prints what a run on one thread prints at this point; false when the file
// system refused a file (not when its pixels could not be prepared or encoded).
bool SaveFile(const ExtractedFile& file) {
    if (file.image && !file.decoded) return true;
    if (!file.image && !file.extracted) {
        std::fflush(stdout);
        Resource_ReportRawDataError(file.block, file.error);
    }
    if (file.name_fell_back) Resource_WarnNameFallback(file.block);
    const bool saved = file.image ? Resource_SaveImage(file.path, file.pixels)
                                  : Resource_WriteRawData(file.path, file.data);
    if (saved) std::printf("   %s\n", file.path.c_str());
    return saved || (file.image && !(file.pixels.prepared && file.pixels.file.creates));
}

// Renditions being made ahead of the one being written: enough to keep every worker busy.
constexpr size_t kFilesAhead = 64;

}  // namespace

int Mode_Extract(const CommandLine& line) {
    CARStore catalog;
    if (!CARStore_Open(&catalog, line.input_path))
        return App_Fatal("failed to parse %s as an assets catalog file\n", line.input_path);
    const SymlinkConfinement confinement;  // names from the catalog stay in the working directory
    FacetNameIndex names;
    FacetNameIndex_Build(&catalog, &names);

    std::printf("Dumping resources from %s...\n", line.input_path);
    // Renditions are decoded and encoded on every core; files are written and lines printed
    // here, in block order.
    TaskPool pool(TaskPool_DefaultThreads());
    std::deque<std::future<ExtractedFile>> ahead;
    // A file that could not be written does not stop the run, but it does fail it.
    bool all_saved = true;
    const CARStore* store = &catalog;
    for (uint64_t b = 0; b < catalog.store.count; ++b) {
        uint32_t subblocks_size = 0;
        const BOMBlock& block = catalog.store.blocks[b];
        const uint32_t tag = PayloadTagOf(block, &subblocks_size);
        const int64_t index = int64_t(b);
        if (tag == kPayloadBitmap && block.length > 200 + uint64_t(subblocks_size))
            ahead.push_back(pool.Run([=, &names, &pool] { return ExtractImage(store, names, index, &pool); }));
        else if (tag == kPayloadRawData && block.length > 196 + uint64_t(subblocks_size))
            ahead.push_back(pool.Run([=, &names] { return ExtractRawData(store, names, index); }));
        if (ahead.size() > kFilesAhead) {
            if (!SaveFile(ahead.front().get())) all_saved = false;
            ahead.pop_front();
        }
    }
    for (; !ahead.empty(); ahead.pop_front())
        if (!SaveFile(ahead.front().get())) all_saved = false;
    return all_saved ? 0 : 1;
}
