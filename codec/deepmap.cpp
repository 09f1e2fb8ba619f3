// Compression method 10 ("Deep-map LZFSE"): each piece holds one "dmap" blob whose units are
// 256 x 256 tiles, left to right, then top to bottom.
#include <algorithm>
#include <cerrno>
#include <exception>

#include "codec/bitmap_piece.h"
#include "codec/deepmap_common.h"
#include "platform/bytes.h"
#include "platform/error.h"

namespace {

// The fields read from these 8 bytes are the magic at 0, the method at 4, the quality at 5 and the
// format code at 7; tile data or the palette follows directly.
constexpr size_t kHeaderSize = 8;
constexpr uint32_t kTileSize = 256;
constexpr uint32_t kDefaultAlignment = 8;

// The entries point into the blob instead of being copied, so the piece must outlive the palette.
// It stays empty for the methods without one.
struct Palette {
    const uint8_t* entries = nullptr;
    uint32_t count = 0;
};

// Palette blobs: entry count, a layout field (0: colour from the entry, alpha from the tile's
// plane), then the B, G, R, A entries. Moves the offset to the first tile segment.
bool ReadPalette(const DeepmapBlob& blob, Palette* palette, size_t* offset) {
    // Entries are copied as whole four-byte pixels, which only format code 4 matches.
    if (blob.format.code != 4) return Fail(ENOTSUP);
    ByteCursor c = Cursor_Make(blob.data, blob.size, kHeaderSize);
    const uint16_t count = Cursor_ReadU16LE(&c);
    const uint16_t layout = Cursor_ReadU16LE(&c);
    palette->entries = Cursor_Take(&c, 4 * size_t(count));
    palette->count = count;
    // One check covers the three cursor reads above, so the entries must not be used before it.
    // Tile indices are single bytes, hence the limit of 256.
    if (!Cursor_Ok(&c) || count == 0 || count > 256) return Fail(EINVAL);
    if (layout != 0) return Fail(ENOTSUP);
    *offset = c.offset;
    return true;
}

// Decompressed size a tile must have exactly. A full 256 x 256 tile of format code 4 takes 262144
// bytes when lossless, 459008 with the default method and 131072 with a palette.
uint64_t TileUnitSize(const DeepmapBlob& blob, uint32_t width, uint32_t rows) {
    switch (blob.method) {
        case kDeepmapLossless: return Deepmap_NativeUnitSize(blob.format, width, rows);
        case kDeepmapDefault:
            return Deepmap_DefaultUnitSize(blob.format, width, rows, kDefaultAlignment);
        default: return 2 * uint64_t(width) * rows;  // palette: alpha plane, then indices
    }
}

bool WriteTile(const DeepmapBlob& blob, const Palette& palette, const uint8_t* unit,
               const DeepmapRegion& region) {
    switch (blob.method) {
        case kDeepmapLossless: Deepmap_WriteNative(unit, blob.format, region); return true;
        case kDeepmapDefault:
            return Deepmap_WriteDefault(unit, blob.format, blob.quality != 0, region);
        default:
            return Deepmap_WritePalette(palette.entries, palette.count, unit,
                                        unit + size_t(region.width) * region.rows, region);
    }
}

// Methods 2, 3 and 4: one length-prefixed segment per tile, up to the blob's end.
bool DecodeTiles(const DeepmapBlob& blob, const DeepmapRegion& whole) {
    Palette palette;
    size_t offset = kHeaderSize;
    if (blob.method == kDeepmapPalette && !ReadPalette(blob, &palette, &offset)) return false;
    DeepmapSegmentReader reader;
    for (uint32_t y = 0; y < whole.rows; y += kTileSize) {
        // Tiles on the right and bottom edges are cut to the image: a width of 300 gives tiles of
        // 256 and 44 pixels.
        const uint32_t rows = std::min(kTileSize, whole.rows - y);
        for (uint32_t x = 0; x < whole.width; x += kTileSize) {
            const uint32_t width = std::min(kTileSize, whole.width - x);
            // The reader reuses one buffer, so a tile has to be written out before the next one is
            // read.
            const uint8_t* unit = reader.Read(blob.data, blob.size, &offset,
                                              TileUnitSize(blob, width, rows));
            if (unit == nullptr) return false;
            const DeepmapRegion region{
                whole.out + y * whole.pitch + size_t(x) * blob.format.out_bytes, whole.pitch,
                width, rows};
            if (!WriteTile(blob, palette, unit, region)) return false;
        }
    }
    // Bytes left over after the last tile mean corrupt data.
    return offset == blob.size || Fail(EINVAL);
}

}  // namespace

bool Deepmap_DecodePiece(const uint8_t* piece, size_t piece_size, const BitmapPieceTarget& target,
                         uint8_t* out, size_t capacity, size_t* produced) {
    try {
        DeepmapBlob blob;
        if (!Deepmap_OpenBlob(piece, piece_size, "dmap", kHeaderSize, target, capacity, &blob))
            return false;
        const DeepmapRegion whole{out, target.bytes_per_line, target.width, target.rows};
        if (blob.method == kDeepmapRaw) {
            // Raw pixels have no length prefix, so the blob must hold exactly the header and one
            // packed image.
            if (blob.size - kHeaderSize != Deepmap_NativeUnitSize(blob.format, target.width, target.rows))
                return Fail(EINVAL);
            Deepmap_WriteNative(blob.data + kHeaderSize, blob.format, whole);
        } else if (!DecodeTiles(blob, whole)) {
            return false;
        }
        // The padding can only be cleared once the blob's format has given the width of an output
        // pixel.
        Deepmap_ClearRowTails(target, blob.format.out_bytes, out);
        *produced = size_t(target.rows) * target.bytes_per_line;
        return true;
    } catch (const std::exception&) {
        // The segment buffer and the predictor rows are allocated by throwing code; no exception
        // leaves this function.
        return Fail(ENOMEM);
    }
}
