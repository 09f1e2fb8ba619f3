// Bitmap (CELM) payloads: a 16-byte header (tag, flags, compression method, chunk count or data
// length) and the compressed rows, whole or cut into KCBC chunks of whole rows. These functions
// work on payload bytes and plain values; the record-level decoder and setter supply the
// header's pixel format and size and the bytes-per-line subblock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/bitmap_piece.h"
#include "codec/formats.h"
#include "platform/buffer.h"

class TaskPool;

inline constexpr size_t kBitmapHeaderSize = 16;
inline constexpr size_t kBitmapChunkHeaderSize = 20;

enum BitmapMethod : uint32_t {
    kBitmapUncompressed = 0,
    kBitmapRle = 1,
    kBitmapGzip = 2,
    kBitmapLzvn = 3,
    kBitmapLzfse = 4,
    kBitmapPalette = 8,
    kBitmapDeepmap = 10,
    kBitmapDeepmap2 = 11,
};

// Display name of a compression method ("Uncompressed data", ..., "Deep-map 2 LZFSE"), "??? UNKNOWN"
// for any other number.
const char* Bitmap_DescribeMethod(uint32_t method);

// Bytes per decoded pixel of a pixel format the decoder accepts (ARGB, GA16: 4; GA8: 2), else 0.
uint32_t Bitmap_BytesPerPixel(uint32_t pixel_format);
// The same for a given compression method: the deep-map methods also decode RGBW (8 bytes).
uint32_t Bitmap_DecodedBytesPerPixel(uint32_t pixel_format, uint32_t method);

// The pitch of the rows Bitmap_DecodePayload produces for this payload. It is the
// bytes-per-line value, except for deep-map payloads, whose rows are never narrower than
// width x bytes per pixel: real catalogs store smaller bytes-per-line values for some of them.
uint32_t Bitmap_DecodedPitch(const uint8_t* payload, size_t payload_size, uint32_t pixel_format,
                             uint32_t width, uint32_t bytes_per_line);

// The piece decoder of a compression method; null for a method this program cannot decode.
BitmapPieceDecoder Bitmap_PieceDecoder(uint32_t method);

// The piece decoders of methods 0 to 4 and 8 (signature and contract in bitmap_piece.h).
bool Bitmap_DecodeUncompressedPiece(const uint8_t* piece, size_t piece_size,
                                    const BitmapPieceTarget& target, uint8_t* out,
                                    size_t capacity, size_t* produced);
bool Bitmap_DecodeRlePiece(const uint8_t* piece, size_t piece_size,
                           const BitmapPieceTarget& target, uint8_t* out, size_t capacity,
                           size_t* produced);
bool Bitmap_DecodeGzipPiece(const uint8_t* piece, size_t piece_size,
                            const BitmapPieceTarget& target, uint8_t* out, size_t capacity,
                            size_t* produced);
bool Bitmap_DecodeLzvnPiece(const uint8_t* piece, size_t piece_size,
                            const BitmapPieceTarget& target, uint8_t* out, size_t capacity,
                            size_t* produced);
bool Bitmap_DecodeLzfsePiece(const uint8_t* piece, size_t piece_size,
                             const BitmapPieceTarget& target, uint8_t* out, size_t capacity,
                             size_t* produced);
// Method 8: an LZFSE-compressed palette container (magic 0xCAFEF00D, a word that real files set
// to 1, a 16-bit entry count, entries of alpha, red, green, blue, then the indices). The index
// width follows from the entry count (1 bit up to 2 entries, 2 up to 4, 4 up to 16, 8 up to 256,
// else 16); each row is a run of 16-bit little-endian words holding the indices first pixel in
// the most significant bits, padded to a whole word. Produces target.rows rows of
// target.bytes_per_line bytes, the row padding zeroed.
bool Bitmap_DecodePalettePiece(const uint8_t* piece, size_t piece_size,
                               const BitmapPieceTarget& target, uint8_t* out, size_t capacity,
                               size_t* produced);

// Decodes a whole CELM payload into pixels (replacing its content): rows of bytes_per_line
// bytes, top row first, in the pixel format. The output area holds twice bytes_per_line x
// height bytes, but no more than 64 MiB plus 1032 times the payload's size (a header cannot
// reserve memory its data could never fill); the decoded pieces follow each other in it, and
// pixels ends up as long as what they produced (empty for a chunked payload with a chunk count of 0 or less).
// Errors: ENOTSUP for a pixel format or method that cannot be decoded; ENOENT when the payload
// is shorter than 16 bytes or not CELM; EINVAL for corrupt data, a piece, offset or index
// outside the payload, or output that would not fit; ENOMEM, also for an output area beyond
// 4 GiB. pixels is empty after a failure.
bool Bitmap_DecodePayload(const uint8_t* payload, size_t payload_size, uint32_t pixel_format,
                          uint32_t width, uint32_t height, uint32_t bytes_per_line,
                          Buffer* pixels);

// Encodes height rows of width pixels, each stride bytes after the previous one in
// pixels[0, pixels_size), with method 0 to 4 into the data that follows the CELM header
// (replacing out's content). chunk_count 0 gives one stream; otherwise piece i holds rows
// height*i/chunk_count up to height*(i+1)/chunk_count, each behind a 20-byte KCBC header.
// Methods 0 and 1 store width * bytes_per_pixel bytes a row, methods 2 to 4 compress whole
// strides. A piece without rows is empty for methods 0 and 1 and an error (EINVAL) for 2 to 4.
// Errors: ENOTSUP for another method; EINVAL for sizes that do not fit the pixels, a failing
// compressor or an absurd chunk count; ENOMEM. With helpers (the run's task pool), the idle
// workers may compress some of the chunks; the bytes are the same.
bool Bitmap_Encode(const uint8_t* pixels, size_t pixels_size, uint32_t width, uint32_t height,
                   uint32_t stride, uint32_t bytes_per_pixel, uint32_t method,
                   uint32_t chunk_count, Buffer* out, TaskPool* helpers = nullptr);

// The whole CELM payload (header and Bitmap_Encode's data) into payload, replacing its content:
// tag, flags, method, and the chunk count, or the data length when unchunked.
bool Bitmap_EncodePayload(uint32_t flags, uint32_t method, uint32_t chunk_count,
                          const uint8_t* pixels, size_t pixels_size, uint32_t width,
                          uint32_t height, uint32_t stride, uint32_t bytes_per_pixel,
                          Buffer* payload, TaskPool* helpers = nullptr);
