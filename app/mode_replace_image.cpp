// -replace_img: puts a new picture into every image rendition of its size (optionally only those
// of one asset), into the matching slot of icon atlases of this tool's layout, and into the
// frames of packed atlases that internal references of its size point at; then saves the
// catalog, over the input unless -out names another file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "app/modes.h"
#include "codec/bitmap.h"
#include "catalog/car_store.h"
#include "catalog/car_writer.h"
#include "catalog/csi.h"
#include "catalog/rendition_payload.h"
#include "catalog/replace_image.h"
#include "image/image.h"
#include "platform/buffer.h"
#include "platform/bytes.h"

namespace {

// Where a square picture goes in the icon atlases this tool packs.
struct AtlasSlot {
    uint32_t atlas_width, atlas_height;
    int32_t side, x, y;
};
constexpr AtlasSlot kAtlasSlots[] = {
    {92, 60, 57, 2, 1},      {92, 60, 29, 61, 29},    {154, 122, 40, 2, 2},
    {154, 122, 76, 2, 44},   {154, 122, 72, 80, 48},  {54, 32, 29, 2, 1},
    {54, 32, 20, 33, 10},    {240, 124, 120, 2, 2},   {240, 124, 114, 124, 8},
    {144, 126, 40, 2, 2},    {144, 126, 80, 2, 44},   {144, 126, 58, 84, 66},
    {302, 156, 152, 2, 2},   {302, 156, 144, 156, 10}, {306, 184, 180, 2, 2},
    {306, 184, 120, 184, 62}, {152, 90, 87, 2, 1},    {152, 90, 60, 91, 28},
};

const AtlasSlot* FindSlot(uint32_t width, uint32_t height, int32_t w, int32_t h) {
    for (const AtlasSlot& slot : kAtlasSlots)
        if (slot.atlas_width == width && slot.atlas_height == height && slot.side == w &&
            slot.side == h)
            return &slot;
    return nullptr;
}

int ReportImageError(const char* path, int error) {
    switch (error) {
    case ENOENT: return App_Fatal("unable to read image file %s\n", path);
    case ENOTSUP:
        return App_Fatal("unsupported image format in %s (currently supported: PNG, JPEG, and "
                         "24/32-bit uncompressed BMPs only)\n",
                         path);
    case ENOMEM: return App_Fatal("out of memory reading %s\n", path);
    case EINVAL: return App_Fatal("internal image library error reading %s\n", path);
    default: return App_Fatal("unknown error reading %s (errno = %d)\n", path, error);
    }
}

// Whether the decoder can take the record at all: a bitmap payload of a known method and pixel
// format with a bytes-per-line subblock. Records that pass may still hold corrupt data.
bool LooksDecodable(const uint8_t* record, uint64_t length, uint32_t pixel_format) {
    CSISubblock line;
    const uint8_t* payload = nullptr;
    uint64_t size = 0;
    if (Bitmap_BytesPerPixel(pixel_format) == 0 && pixel_format != kPixelFormatRGBW) return false;
    if (!CSI_FindSubblock(record, length, kSubblockBytesPerLine, &line)) return false;
    if (!CSI_GetPayload(record, length, &payload, &size) || size < kBitmapHeaderSize) return false;
    return Bytes_LoadU32LE(payload) == kPayloadBitmap &&
           Bitmap_PieceDecoder(Bytes_LoadU32LE(payload + 8)) != nullptr;
}

struct Picture {
    const char* path;
    int32_t width, height;
};

// One block of the walk over the catalog. Only a block whose header size makes it a candidate
// is decoded; the decoded size is the header's, so this skips no replacement, and only corrupt
// data in blocks that would be left alone anyway goes unreported.
void ReplaceInBlock(CARStore* catalog, int64_t b, const Picture& picture) {
    const BOMBlock& block = catalog->store.blocks[b];
    CSIHeader header;
    if (block.length < kCSIHeaderSize || !CSIHeader_Read(block.data, block.length, &header))
        return;
    if (header.width < uint32_t(picture.width) || header.height < uint32_t(picture.height) ||
        header.payload_size == 0)
        return;
    const bool whole = header.width == uint32_t(picture.width) &&
                       header.height == uint32_t(picture.height);
    const AtlasSlot* slot = whole ? nullptr
                                  : FindSlot(header.width, header.height, picture.width,
                                             picture.height);
    if (!whole && slot == nullptr) {
        if (!LooksDecodable(block.data, block.length, header.pixel_format))
            std::fprintf(stderr, "nimbrel: warning: unable to extract image from block %d\n",
                         int(b));
        return;
    }
    Buffer pixels;
    uint32_t dw = 0, dh = 0, format = 0, bytes_per_line = 0;
    if (!CSI_DecodeBitmap(catalog, b, &pixels, &dw, &dh, &format, &bytes_per_line)) {
        std::fprintf(stderr, "nimbrel: warning: unable to extract image from block %d\n", int(b));
        return;
    }
    if (whole)
        CSI_ReplaceImage(catalog, b, picture.path, -1, -1, -1);
    else
        CSI_ReplaceImage(catalog, b, picture.path, -1, slot->x, slot->y);
}

// A frame of a packed atlas to overwrite: the atlas's value block and the frame's place in it.
using Frame = std::tuple<int64_t, int32_t, int32_t>;

// The frames that internal references of the picture's size point at, among the renditions
// considered. Collected before anything changes: the packed index points into block data.
std::set<Frame> FindFrames(const CARStore* catalog, const std::set<int64_t>* only,
                           const Picture& picture) {
    std::set<Frame> frames;
    PackedIndex index;
    bool indexed = false;
    for (const Facet& facet : catalog->facets) {
        for (const Rendition& rendition : facet.renditions) {
            if (only != nullptr && only->count(rendition.value_block) == 0) continue;
            const BOMBlock* block = BOMStore_GetBlock(&catalog->store, rendition.value_block);
            CSIHeader header;
            if (block == nullptr || !CSIHeader_Read(block->data, block->length, &header) ||
                header.layout != kLayoutInternalReference)
                continue;
            CSISubblock link;
            PackedReference ref;
            if (!CSI_FindSubblock(block->data, block->length, kSubblockReference, &link)) continue;
            const size_t link_size = kSubblockHeaderSize + size_t(link.body_length);
            if (!Packed_ParseReference(link.start, link_size, &ref) ||
                ref.width != picture.width || ref.height != picture.height || ref.x < 0 ||
                ref.y < 0)
                continue;
            if (!indexed) {
                PackedIndex_Build(catalog, &index);
                indexed = true;
            }
            RenditionEntry packed;
            if (!PackedIndex_Find(catalog, index, link.start, link_size, header.scale_factor,
                                  &packed))
                continue;
            CSIHeader atlas;
            const BOMBlock* atlas_block = BOMStore_GetBlock(&catalog->store, packed.value_block);
            if (atlas_block == nullptr ||
                !CSIHeader_Read(atlas_block->data, atlas_block->length, &atlas))
                continue;
            // The reference counts y from the atlas's bottom edge.
            const int64_t top = int64_t(atlas.height) - ref.y - ref.height;
            if (top < 0) continue;
            frames.emplace(packed.value_block, ref.x, int32_t(top));
        }
    }
    return frames;
}

}  // namespace

int Mode_ReplaceImage(const CommandLine& line) {
    CARStore catalog;
    if (!CARStore_Open(&catalog, line.input_path))
        return App_Fatal("failed to parse %s as an assets catalog file\n", line.input_path);
    Picture picture{line.replacement_image_path, 0, 0};
    {
        Buffer pixels;
        int32_t stride = 0;
        if (!Image_ReadFromFile(picture.path, "BGRA", &pixels, &picture.width,
                                &picture.height, &stride))
            return ReportImageError(picture.path, errno);
    }
    std::set<int64_t> members;
    if (line.asset_name != nullptr) {
        for (const Facet& facet : catalog.facets)
            if (facet.name == line.asset_name)
                for (const Rendition& rendition : facet.renditions)
                    members.insert(rendition.value_block);
        if (members.empty())
            return App_Fatal("no asset named %s in %s\n", line.asset_name, line.input_path);
    }
    const std::set<int64_t>* only = line.asset_name != nullptr ? &members : nullptr;

    std::printf("\n");
    std::printf("Replacing new image in %s...\n", line.output_path.c_str());
    const std::set<Frame> frames = FindFrames(&catalog, only, picture);
    for (uint64_t b = 0; b < catalog.store.count; ++b)
        if (only == nullptr || only->count(int64_t(b)) != 0)
            ReplaceInBlock(&catalog, int64_t(b), picture);
    for (const auto& [block, x, y] : frames)
        CSI_ReplaceImage(&catalog, block, picture.path, -1, x, y);

    std::fflush(stdout);
    if (!CARStore_WriteToFile(&catalog, line.output_path.c_str()))
        return App_Fatal("unable to write %s (errno = %d)\n", line.output_path.c_str(), errno);
    return 0;
}
