/*
 * Decodes, replaces and looks up the payloads of a catalog's renditions, which callers name by
 * value block. Reading starts from the record bytes that RecordOf borrows from the store; bitmaps
 * are decoded first and can then be made ready for an image file by CSI_PrepareImage. The setters
 * build the new payload in a buffer and hand it to StorePayload, the one place here that changes a
 * record. Packed renditions are found through an index made in one pass over the rendition tree,
 * which borrows from the store and so must be rebuilt after the catalog changes.
 */
#include "catalog/rendition_payload.h"

#include <cerrno>
#include <cstring>

#include "codec/bitmap.h"
#include "catalog/csi.h"
#include "image/transform.h"
#include "platform/error.h"

namespace {

// The record held by a value block, or null with errno set.
const uint8_t* RecordOf(const CARStore* catalog, int64_t value_block, uint64_t* length) {
    // A missing block and a block without data count as the same failure. On success the pointer
    // still belongs to the store, so it must not be freed or kept across a change to the record.
    const BOMBlock* block = BOMStore_GetBlock(&catalog->store, value_block);
    if (block == nullptr || block->data == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    *length = block->length;
    return block->data;
}

// Stores payload bytes as the record's payload.
bool StorePayload(CARStore* catalog, int64_t value_block, const Buffer& payload) {
    // The record takes a 32-bit length, and the cast below would silently cut a larger one.
    if (payload.length > UINT32_MAX) return Fail(E2BIG);
    uint8_t* area = CSI_SetPayload(&catalog->store, value_block, uint32_t(payload.length));
    if (area == nullptr) return false;
    // An empty payload may have no data pointer, and memcpy must not be given null even for zero
    // bytes.
    if (payload.length != 0) std::memcpy(area, payload.data, payload.length);
    // While a catalog is being extended its renditions' data addresses are refreshed by the
    // save, which lays every block out again; refreshing after each payload would cost a pass
    // over the whole catalog per rendition.
    if (!catalog->edit) CARStore_Refresh(catalog);
    return true;
}

// Catalogs of the oldest storage versions give bitmaps no bytes-per-line subblock: their rows
// are width x bytes per decoded pixel, unpadded. False when that does not fit 32 bits.
bool UnpaddedRowSize(const uint8_t* payload, uint64_t payload_size, const CSIHeader& header,
                     uint32_t* row_size) {
    ByteCursor c = Cursor_Make(payload, payload_size, 8);
    const uint32_t method = Cursor_ReadU32LE(&c);
    // Widened before multiplying: a width of 1073741824 at 4 bytes per pixel is 2^32, which would
    // wrap to 0 in 32 bits and pass the check.
    const uint64_t size =
        uint64_t(header.width) * Bitmap_DecodedBytesPerPixel(header.pixel_format, method);
    if (size > UINT32_MAX) return false;
    *row_size = uint32_t(size);
    return true;
}

}  // namespace

// Clears the outputs, then fills them as facts become known, so after ENOTSUP the width, height
// and pixel format are already set and can be reported. The row size comes from the record or is
// computed, is adjusted to the decoded pitch, and then drives the decoder.
bool CSI_DecodeBitmap(const CARStore* catalog, int64_t value_block, Buffer* pixels,
                      uint32_t* width, uint32_t* height, uint32_t* pixel_format,
                      uint32_t* bytes_per_line) {
    Buffer_Free(pixels);
    *width = *height = *pixel_format = *bytes_per_line = 0;
    uint64_t length = 0;
    const uint8_t* record = RecordOf(catalog, value_block, &length);
    CSIHeader header;
    if (record == nullptr || !CSIHeader_Read(record, length, &header)) return Fail(ENOENT);
    *width = header.width;
    *height = header.height;
    *pixel_format = header.pixel_format;
    // RGBW is let through even when it has no byte size here; CSI_PrepareImage converts it from
    // half floats later.
    if (Bitmap_BytesPerPixel(header.pixel_format) == 0 && header.pixel_format != kPixelFormatRGBW)
        return Fail(ENOTSUP);
    const uint8_t* payload = nullptr;
    uint64_t payload_size = 0;
    if (!CSI_GetPayload(record, length, &payload, &payload_size)) return Fail(ENOENT);
    CSISubblock line;
    // The computed row size is used only when the subblock is absent. One that is present but too
    // short for its word is an error, not a reason to fall back.
    if (CSI_FindSubblock(record, length, kSubblockBytesPerLine, &line)) {
        ByteCursor body = CSISubblock_Body(line);
        *bytes_per_line = Cursor_ReadU32LE(&body);
        if (!Cursor_Ok(&body)) return Fail(ENOENT);
    } else if (!UnpaddedRowSize(payload, payload_size, header, bytes_per_line)) {
        return Fail(EINVAL);
    }
    *bytes_per_line = Bitmap_DecodedPitch(payload, payload_size, header.pixel_format,
                                          header.width, *bytes_per_line);
    return Bitmap_DecodePayload(payload, payload_size, header.pixel_format, header.width,
                                header.height, *bytes_per_line, pixels);
}

// Works in place on decoded pixels; stride is read and, for RGBW, replaced by that of the
// converted rows. The layout is the pixel format's four bytes, lowest first: 0x42475241 gives
// "ARGB".
bool CSI_PrepareImage(uint32_t pixel_format, Buffer* pixels, uint32_t width, uint32_t height,
                      int32_t* stride, char layout[5]) {
    for (int i = 0; i < 4; ++i) layout[i] = char(pixel_format >> (8 * i));
    layout[4] = '\0';
    if (pixel_format == kPixelFormatRGBW) {
        // Must come before the unpremultiply step, which relies on the new stride and on the
        // layout "RGBA" set below.
        if (!Image_ConvertHalfFloat(pixels, int32_t(width), int32_t(height), *stride, stride))
            return false;
        std::memcpy(layout, "RGBA", 4);
    }
    // Catalogs store colour premultiplied by alpha, image files hold it straight. A buffer the
    // conversion refuses (a layout without colour, sizes it does not hold) is refused again,
    // and reported, by the image writer.
    Image_Unpremultiply(layout, pixels, int32_t(width), int32_t(height), *stride);
    return true;
}

bool CSI_ExtractRawData(const CARStore* catalog, int64_t value_block, Buffer* data) {
    Buffer_Free(data);
    uint64_t length = 0;
    const uint8_t* record = RecordOf(catalog, value_block, &length);
    if (record == nullptr) return false;
    const uint8_t* payload = nullptr;
    uint64_t payload_size = 0;
    // EINVAL is passed on and any other cause becomes ENOENT, whereas CSI_DecodeBitmap reports
    // ENOENT for both.
    if (!CSI_GetPayload(record, length, &payload, &payload_size))
        return Fail(errno == EINVAL ? EINVAL : ENOENT);
    return Payload_ExtractRawData(payload, payload_size, data);
}

bool CSI_SetBitmapPayload(CARStore* catalog, int64_t value_block, uint32_t flags, uint32_t method,
                          uint32_t chunk_count, const uint8_t* pixels, size_t pixels_size,
                          uint32_t width, uint32_t height, uint32_t stride,
                          uint32_t bytes_per_pixel, TaskPool* helpers) {
    Buffer payload;
    // Encoding finishes before the record is touched, so a failed encoder leaves the old payload
    // in place.
    if (!Bitmap_EncodePayload(flags, method, chunk_count, pixels, pixels_size, width, height,
                              stride, bytes_per_pixel, &payload, helpers))
        return false;
    return StorePayload(catalog, value_block, payload);
}

bool CSI_SetColorPayload(CARStore* catalog, int64_t value_block, uint32_t colorspace,
                         uint32_t component_count, const float* components) {
    // Widening is exact but does not restore lost digits: 0.1f stays about 0.1000000015. Callers
    // that need the exact quotient n / 255 must use the double overload, which the call below
    // selects through the pointer type.
    const std::vector<double> wide(components, components + component_count);
    return CSI_SetColorPayload(catalog, value_block, colorspace, component_count, wide.data());
}

bool CSI_SetColorPayload(CARStore* catalog, int64_t value_block, uint32_t colorspace,
                         uint32_t component_count, const double* components) {
    Buffer payload;
    return Payload_BuildColor(colorspace, component_count, components, &payload) &&
           StorePayload(catalog, value_block, payload);
}

bool CSI_SetRawDataPayload(CARStore* catalog, int64_t value_block, const uint8_t* data,
                           size_t size, bool compress) {
    Buffer payload;
    // The source data is last read here, before StorePayload changes the record.
    return Payload_BuildRawData(data, size, compress, &payload) &&
           StorePayload(catalog, value_block, payload);
}

// Stores the bytes as given, with no check that they suit the rendition; the caller keeps the
// buffer.
bool CSI_SetBuiltPayload(CARStore* catalog, int64_t value_block, const Buffer& payload) {
    return StorePayload(catalog, value_block, payload);
}

bool CSI_SetScalingPayload(CARStore* catalog, int64_t value_block, const ScalingEntry* entries,
                           uint32_t entry_count) {
    Buffer payload;
    return Payload_BuildScaling(entries, entry_count, &payload) &&
           StorePayload(catalog, value_block, payload);
}

// Collects the renditions that could serve as a packed image, in tree order, which later settles
// ties. Entries that cannot be read are skipped, so one damaged rendition does not prevent lookups
// among the rest.
void PackedIndex_Build(const CARStore* catalog, PackedIndex* index) {
    index->candidates.clear();
    const uint32_t* format = catalog->key_attributes.data();
    const size_t attributes = catalog->key_attributes.size();
    const uint64_t count = BOMTree_EntryCount(&catalog->rendition_tree);
    for (uint64_t i = 0; i < count; ++i) {
        PackedIndex::Candidate c;
        if (!BOMTree_GetEntry(&catalog->rendition_tree, i, &c.entry.value_block, &c.entry.key_block))
            continue;
        uint64_t length = 0;
        const uint8_t* record = RecordOf(catalog, c.entry.value_block, &length);
        CSIHeader header;
        if (record == nullptr || !CSIHeader_Read(record, length, &header)) continue;
        if (header.payload_size == 0 || std::strncmp(header.name, "ZZZZ", 4) != 0) continue;
        ByteCursor key = BOMStore_BlockCursor(&catalog->store, c.entry.key_block);
        // Stops at the end of the block or of the key format, whichever comes first: with three
        // attributes, an 8-byte key gives three values and a 5-byte key two.
        while (Cursor_Remaining(&key) >= 2 && c.key.size() < attributes)
            c.key.push_back(Cursor_ReadU16LE(&key));
        c.fields.payload_size = header.payload_size;
        c.fields.scale_factor = header.scale_factor;
        c.fields.width = int32_t(header.width);
        c.fields.height = int32_t(header.height);
        // Points into the store's record, not at the local header, which is gone after this
        // iteration.
        c.fields.name = record + kCSIName;
        c.fields.name_size = kCSINameSize;
        c.deployment_target = Packed_DeploymentTarget(format, attributes, c.key.data(), c.key.size());
        index->candidates.push_back(std::move(c));
    }
    // The key pointers are set once the vector no longer moves.
    for (PackedIndex::Candidate& c : index->candidates) {
        c.fields.key = c.key.data();
        c.fields.key_count = c.key.size();
    }
}

bool PackedIndex_Find(const CARStore* catalog, const PackedIndex& index, const uint8_t* subblock,
                      size_t subblock_size, uint32_t scale_factor, RenditionEntry* found) {
    PackedReference ref;
    if (!Packed_ParseReference(subblock, subblock_size, &ref)) return false;
    PackedChoice choice;
    const uint32_t* format = catalog->key_attributes.data();
    const size_t attributes = catalog->key_attributes.size();
    // No early exit, since a later match may have a lower deployment target: matches with targets
    // 5, 0 and 0 yield the second one.
    for (size_t i = 0; i < index.candidates.size(); ++i) {
        const PackedIndex::Candidate& c = index.candidates[i];
        if (Packed_Matches(format, attributes, ref, scale_factor, c.fields))
            PackedChoice_Offer(&choice, i, c.deployment_target);
    }
    if (!choice.found) return Fail(ENOENT);
    *found = index.candidates[choice.index].entry;
    return true;
}

bool CARStore_FindPackedRendition(const CARStore* catalog, const uint8_t* subblock,
                                  size_t subblock_size, uint32_t scale_factor,
                                  RenditionEntry* found) {
    // The index serves a single lookup here at the cost of a pass over the whole tree; for many
    // references, build it once and call PackedIndex_Find.
    PackedIndex index;
    PackedIndex_Build(catalog, &index);
    return PackedIndex_Find(catalog, index, subblock, subblock_size, scale_factor, found);
}
