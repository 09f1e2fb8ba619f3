// Payloads of rendition records in a catalog: decoding bitmaps and raw data out of a value block,
// storing new payloads into one, and finding the packed rendition an internal reference points
// at. The byte-level work is in bitmap.h and payload.h; these functions find the record, its
// header fields and subblocks, and size the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "catalog/car_store.h"
#include "catalog/csi.h"
#include "codec/payload.h"
#include "catalog/packed.h"
#include "platform/buffer.h"

class TaskPool;

// Decodes the bitmap of a rendition value block into pixels (replacing their content; owned by
// the caller afterwards): rows of bytes_per_line bytes, top row first, in the header's pixel
// format. The rows are as long as the bytes-per-line subblock says or, in records without one,
// width x bytes per pixel. Width, height and pixel format are reported from the header even
// when decoding fails. ENOENT (no CTSI record or no CELM payload), ENOTSUP (pixel format or
// compression method), EINVAL (corrupt data), ENOMEM.
bool CSI_DecodeBitmap(const CARStore* catalog, int64_t value_block, Buffer* pixels,
                      uint32_t* width, uint32_t* height, uint32_t* pixel_format,
                      uint32_t* bytes_per_line);

// Brings decoded bitmap pixels into the form image files hold: layout receives the pixel
// format's four bytes as stored, except that half-float pixels (RGBW, from deep maps) are
// narrowed in place to 8-bit "RGBA" and stride is updated; then the colour, stored
// premultiplied by alpha, is un-premultiplied (Image_Unpremultiply). False with errno (EINVAL,
// ENOMEM) when the narrowing fails.
bool CSI_PrepareImage(uint32_t pixel_format, Buffer* pixels, uint32_t width, uint32_t height,
                      int32_t* stride, char layout[5]);

// The raw data of a RAWD payload, decompressed when it is LZFSE (see Payload_ExtractRawData).
bool CSI_ExtractRawData(const CARStore* catalog, int64_t value_block, Buffer* data);

// Payload setters: each builds its payload and stores it as the record's payload, which
// CSI_SetPayload sizes (the block's data may move). EINVAL for a block that is not a CTSI record.
// A bitmap's chunks may be compressed by the idle workers of helpers (Bitmap_Encode).
bool CSI_SetBitmapPayload(CARStore* catalog, int64_t value_block, uint32_t flags, uint32_t method,
                          uint32_t chunk_count, const uint8_t* pixels, size_t pixels_size,
                          uint32_t width, uint32_t height, uint32_t stride,
                          uint32_t bytes_per_pixel, TaskPool* helpers = nullptr);
bool CSI_SetColorPayload(CARStore* catalog, int64_t value_block, uint32_t colorspace,
                         uint32_t component_count, const float* components);
bool CSI_SetColorPayload(CARStore* catalog, int64_t value_block, uint32_t colorspace,
                         uint32_t component_count, const double* components);
bool CSI_SetRawDataPayload(CARStore* catalog, int64_t value_block, const uint8_t* data,
                           size_t size, bool compress);
// A payload built already (a bitmap compressed on a worker, say), stored as it is.
bool CSI_SetBuiltPayload(CARStore* catalog, int64_t value_block, const Buffer& payload);
bool CSI_SetScalingPayload(CARStore* catalog, int64_t value_block, const ScalingEntry* entries,
                           uint32_t entry_count);

// A RENDITIONS entry.
struct RenditionEntry {
    uint32_t value_block = 0;
    uint32_t key_block = 0;
};

// The renditions that can hold packed frames (payload and a "ZZZZ" name), collected in one pass
// so that many references are resolved without walking the whole tree each time.
struct PackedIndex {
    struct Candidate {
        RenditionEntry entry;
        PackedCandidate fields;        // name and key point into the catalog's blocks
        std::vector<uint16_t> key;     // the key's values, one per key-format position
        uint32_t deployment_target = 0;
    };
    std::vector<Candidate> candidates;  // in tree order
};
void PackedIndex_Build(const CARStore* catalog, PackedIndex* index);
// The packed rendition holding the frame that the reference subblock (given from its identifier
// word, subblock_size bytes) describes, at the scale factor: among the matching candidates the
// lowest deployment target, then the first in tree order. False when none matches or the
// subblock is malformed.
bool PackedIndex_Find(const CARStore* catalog, const PackedIndex& index, const uint8_t* subblock,
                      size_t subblock_size, uint32_t scale_factor, RenditionEntry* found);
// The same without a prepared index (one pass over the renditions).
bool CARStore_FindPackedRendition(const CARStore* catalog, const uint8_t* subblock,
                                  size_t subblock_size, uint32_t scale_factor,
                                  RenditionEntry* found);
