// Shared machinery of the two deepmap bitmap methods (10 "dmap" tiles, 11 "dmp2" strips): the
// blob wrapper, the per-unit segment decompression and the conversion of a decoded unit (native
// pixels, predictive planes or palette indices) into rows of the rendition's own pixel format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/bitmap_piece.h"
#include "codec/formats.h"

// Blob methods, shared by both blob kinds.
enum DeepmapBlobMethod : uint8_t {
    kDeepmapRaw = 1,
    kDeepmapDefault = 2,
    kDeepmapLossless = 3,
    kDeepmapPalette = 4,
};

// A deepmap format code and how its pixels land in the rendition's pixel format.
struct DeepmapFormat {
    uint8_t code = 0;
    uint32_t colour_components = 0;  // components of a predictive unit: 3 (Y, Co, Cg) or 1 (grey)
    bool has_alpha = false;
    bool half_float = false;         // 16-bit half-float components (RGBW)
    uint32_t native_bytes = 0;       // bytes per pixel of raw and lossless units
    uint32_t out_bytes = 0;          // bytes per pixel of the rendition's format
};

// A piece's blob, after the wrapper: its bytes from the magic on, and the fields that both blob
// headers share at offsets 4 to 7.
struct DeepmapBlob {
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint8_t method = 0;
    uint8_t quality = 0;  // nonzero: chroma stored at half resolution, doubled on decoding
    DeepmapFormat format;
};

// Finds the blob of a piece (with or without its 16-byte wrapper), checks its magic and header,
// and resolves its format against the target. Also checks that the target's rows fit the output.
// EINVAL for inconsistent data, ENOTSUP for a variant that cannot be decoded.
bool Deepmap_OpenBlob(const uint8_t* piece, size_t piece_size, const char magic[4],
                      size_t header_size, const BitmapPieceTarget& target, size_t capacity,
                      DeepmapBlob* blob);

// A rectangle of the output: the unit's top-left pixel and the output's pitch.
struct DeepmapRegion {
    uint8_t* out = nullptr;
    size_t pitch = 0;
    uint32_t width = 0;
    uint32_t rows = 0;
};

// Decoded sizes of one unit of width x rows pixels.
uint64_t Deepmap_NativeUnitSize(const DeepmapFormat& format, uint32_t width, uint32_t rows);
uint64_t Deepmap_DefaultUnitSize(const DeepmapFormat& format, uint32_t width, uint32_t rows,
                                 uint32_t alignment);

// Decompresses segments, reusing its buffers from unit to unit.
class DeepmapSegmentReader {
public:
    // Reads a u32 length and that many bytes at the cursor and decompresses them (LZFSE when they
    // start with a block magic, raw LZVN otherwise) to exactly `size` bytes. Returns the bytes,
    // valid until the next call, or null with errno EINVAL.
    const uint8_t* Read(const uint8_t* data, size_t data_size, size_t* offset, uint64_t size);

private:
    // Left uninitialised: every byte handed out has been decompressed into.
    std::unique_ptr<uint8_t[]> unit_;
    size_t unit_size_ = 0;
    std::unique_ptr<uint8_t[]> scratch_;
};

// Converts native pixels with tight rows (raw and lossless units) into the region.
void Deepmap_WriteNative(const uint8_t* native, const DeepmapFormat& format,
                         const DeepmapRegion& region);

// Reconstructs a predictive unit from its planes (alpha, predictors, high, low) into the region.
// EINVAL for a predictor above 4.
bool Deepmap_WriteDefault(const uint8_t* planes, const DeepmapFormat& format, bool double_chroma,
                          const DeepmapRegion& region);

// Expands palette indices into ARGB pixels. `palette` holds `entries` 4-byte B, G, R, A entries.
// With an alpha plane the entry's fourth byte is ignored and alpha comes from the plane.
// EINVAL for an index not below `entries`.
bool Deepmap_WritePalette(const uint8_t* palette, uint32_t entries, const uint8_t* alpha,
                          const uint8_t* indices, const DeepmapRegion& region);

// Zeroes the bytes of each output row past the pixels (when the pitch is wider than the rows).
void Deepmap_ClearRowTails(const BitmapPieceTarget& target, uint32_t out_bytes, uint8_t* out);

// IEEE binary16 bits nearest to value (ties to even).
uint16_t Deepmap_HalfFromDouble(double value);
