// Compression method 11 ("Deep-map 2 LZFSE"): each piece holds one "dmp2" blob whose units are
// strips of whole rows.
#include <algorithm>
#include <cerrno>
#include <exception>

#include "codec/bitmap_piece.h"
#include "codec/deepmap_common.h"
#include "platform/bytes.h"
#include "platform/error.h"

namespace {

constexpr size_t kHeaderSize = 12;
constexpr uint32_t kDefaultAlignment = 16;

// Methods 2 and 3: one length-prefixed segment per strip of `strip` rows, up to the blob's end.
bool DecodeStrips(const DeepmapBlob& blob, uint32_t strip, const DeepmapRegion& whole) {
    DeepmapSegmentReader reader;
    size_t offset = kHeaderSize;
    for (uint32_t y = 0; y < whole.rows;) {
        const uint32_t rows = std::min(strip, whole.rows - y);
        const uint64_t size = blob.method == kDeepmapLossless
                                  ? Deepmap_NativeUnitSize(blob.format, whole.width, rows)
                                  : Deepmap_DefaultUnitSize(blob.format, whole.width, rows,
                                                            kDefaultAlignment);
        const uint8_t* unit = reader.Read(blob.data, blob.size, &offset, size);
        if (unit == nullptr) return false;
        const DeepmapRegion region{whole.out + y * whole.pitch, whole.pitch, whole.width, rows};
        if (blob.method == kDeepmapLossless)
            Deepmap_WriteNative(unit, blob.format, region);
        else if (!Deepmap_WriteDefault(unit, blob.format, blob.quality != 0, region))
            return false;
        y += rows;
    }
    return offset == blob.size || Fail(EINVAL);
}

// Method 4: entry count, palette layout t, the B, G, R, A entries, then one segment holding the
// indices (t = 4), or an alpha plane and the indices (t = 3: colour from the entry only).
bool DecodePalette(const DeepmapBlob& blob, const DeepmapRegion& whole) {
    if (blob.format.code != 4) return Fail(ENOTSUP);
    ByteCursor c = Cursor_Make(blob.data, blob.size, kHeaderSize);
    const uint16_t entries = Cursor_ReadU16LE(&c);
    const uint16_t layout = Cursor_ReadU16LE(&c);
    const uint8_t* palette = Cursor_Take(&c, 4 * size_t(entries));
    if (!Cursor_Ok(&c) || entries == 0 || entries > 256) return Fail(EINVAL);
    if (layout != 3 && layout != 4) return Fail(ENOTSUP);
    const uint64_t plane = uint64_t(whole.width) * whole.rows;
    DeepmapSegmentReader reader;
    size_t offset = c.offset;
    const uint8_t* unit = reader.Read(blob.data, blob.size, &offset, layout == 3 ? 2 * plane : plane);
    if (unit == nullptr) return false;
    // Only single-segment index planes are known; how further segments would split it is not.
    if (offset != blob.size) return Fail(ENOTSUP);
    return layout == 4 ? Deepmap_WritePalette(palette, entries, nullptr, unit, whole)
                       : Deepmap_WritePalette(palette, entries, unit, unit + plane, whole);
}

bool DecodeBlob(const DeepmapBlob& blob, const DeepmapRegion& whole) {
    const uint16_t width = Bytes_LoadU16LE(blob.data + 8);
    const uint16_t strip = Bytes_LoadU16LE(blob.data + 10);
    if (width != whole.width || strip == 0) return Fail(EINVAL);
    switch (blob.method) {
        case kDeepmapRaw:
            if (blob.size - kHeaderSize != Deepmap_NativeUnitSize(blob.format, whole.width, whole.rows))
                return Fail(EINVAL);
            Deepmap_WriteNative(blob.data + kHeaderSize, blob.format, whole);
            return true;
        case kDeepmapDefault:
        case kDeepmapLossless:
            return DecodeStrips(blob, strip, whole);
        case kDeepmapPalette:
            return DecodePalette(blob, whole);
    }
    return Fail(ENOTSUP);
}

}  // namespace

bool Deepmap2_DecodePiece(const uint8_t* piece, size_t piece_size, const BitmapPieceTarget& target,
                          uint8_t* out, size_t capacity, size_t* produced) {
    try {
        DeepmapBlob blob;
        if (!Deepmap_OpenBlob(piece, piece_size, "dmp2", kHeaderSize, target, capacity, &blob))
            return false;
        if (!DecodeBlob(blob, DeepmapRegion{out, target.bytes_per_line, target.width, target.rows}))
            return false;
        Deepmap_ClearRowTails(target, blob.format.out_bytes, out);
        *produced = size_t(target.rows) * target.bytes_per_line;
        return true;
    } catch (const std::exception&) {
        return Fail(ENOMEM);
    }
}
