// One piece of a bitmap payload: the whole compressed stream of an unchunked payload, or the data
// of one KCBC chunk. Every compression method decodes a piece through the same signature, so the
// bitmap decoder dispatches through a table of methods.
#pragma once

#include <cstddef>
#include <cstdint>

struct BitmapPieceTarget {
    uint32_t pixel_format = 0;    // the rendition header's pixel-format value, e.g. 0x41524742 (ARGB)
    uint32_t width = 0;           // pixels per row of the image
    uint32_t height = 0;          // rows of the whole image
    uint32_t rows = 0;            // rows in this piece (the chunk header's count, or height)
    uint32_t bytes_per_line = 0;  // pitch of the decoded rows
    uint64_t output_offset = 0;   // bytes the earlier pieces produced (out is that far along)
};

// Decodes piece[0, piece_size) into out[0, capacity) and stores the number of bytes produced.
// Never reads or writes outside those ranges. On failure returns false with errno set: EINVAL for
// corrupt data or output that would not fit, ENOMEM, or ENOTSUP for a variant it cannot decode.
using BitmapPieceDecoder = bool (*)(const uint8_t* piece, size_t piece_size,
                                    const BitmapPieceTarget& target, uint8_t* out,
                                    size_t capacity, size_t* produced);

// Compression methods 10 ("Deep-map LZFSE") and 11 ("Deep-map 2 LZFSE").
bool Deepmap_DecodePiece(const uint8_t* piece, size_t piece_size, const BitmapPieceTarget& target,
                         uint8_t* out, size_t capacity, size_t* produced);
bool Deepmap2_DecodePiece(const uint8_t* piece, size_t piece_size, const BitmapPieceTarget& target,
                          uint8_t* out, size_t capacity, size_t* produced);
