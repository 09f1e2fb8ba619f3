#include "codec/bitmap.h"

#include <lzfse.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "codec/lzvn.h"
#include "codec/payload.h"
#include "platform/bytes.h"
#include "platform/error.h"
#include "platform/memory.h"
#include "platform/task_pool.h"

namespace {

constexpr uint8_t kChunkTag[4] = {'K', 'C', 'B', 'C'};
constexpr uint32_t kRleMarker = 4;
constexpr uint64_t kMaxOutputArea = 0xFFFFFFFF;
// The header's width and height only promise an image; the room reserved for it is also bounded
// by what the payload can produce. Real catalogs expand a payload at most some 400 times; 1032 is
// deflate's own limit, and the floor keeps every image up to 64 MiB of room independent of it.
constexpr uint64_t kMaxExpansion = 1032;
constexpr uint64_t kOutputFloor = uint64_t(64) << 20;
constexpr uint32_t kMaxRunPixels = 65535;
// RLE runs: a count, then 0 for literal pixels or kRleRepeat for one pixel repeated (Apple's
// compilers write 0x8000; any other value reads as a repeat too). Apple's runs of equal pixels
// are repeats from four pixels on.
constexpr uint16_t kRleRepeat = 0x8000;
constexpr uint32_t kRleShortestRepeat = 4;

// One entry per method number; methods 10 and 11 are filled in with the deep-map decoders.
constexpr BitmapPieceDecoder kPieceDecoders[] = {
    Bitmap_DecodeUncompressedPiece,  // 0
    Bitmap_DecodeRlePiece,           // 1
    Bitmap_DecodeGzipPiece,          // 2
    Bitmap_DecodeLzvnPiece,          // 3
    Bitmap_DecodeLzfsePiece,         // 4
    nullptr,                         // 5 JPEG + LZFSE
    nullptr,                         // 6 blurred image
    nullptr,                         // 7 ASTC
    Bitmap_DecodePalettePiece,       // 8
    nullptr,                         // 9
    Deepmap_DecodePiece,             // 10 deep map
    Deepmap2_DecodePiece,            // 11 deep map 2
};

// The decoder's output area: allocated once, uninitialised, handed to the Buffer at the end.
struct OutputArea {
    // Owned until Deliver sets it to null, so each early return in Bitmap_DecodePayload frees the
    // area.
    uint8_t* data = nullptr;
    ~OutputArea() { std::free(data); }
};

// Cuts the area down to the bytes produced plus zeroed slack. When realloc fails the old memory is
// still valid and stays with area, whose destructor frees it. pixels must be empty on entry, since
// its data pointer is overwritten.
bool Deliver(OutputArea* area, uint64_t length, Buffer* pixels) {
    void* exact = std::realloc(area->data, size_t(length) + kBufferSlack);
    if (exact == nullptr) return Fail(ENOMEM);
    area->data = nullptr;
    pixels->data = static_cast<uint8_t*>(exact);
    pixels->length = length;
    std::memset(pixels->data + length, 0, kBufferSlack);
    return true;
}

}  // namespace

const char* Bitmap_DescribeMethod(uint32_t method) {
    static const char* const kNames[] = {
        "Uncompressed data", "RLE with row offsets table", "GZip", "LZVN", "LZFSE",
        "JPEG+LZFSE", "Blurred image", "ASTC", "Palettized image", nullptr,
        "Deep-map LZFSE", "Deep-map 2 LZFSE",
    };
    // The size test comes first, so numbers past the table and the gap at 9 both end up as
    // unknown.
    const char* name = method < std::size(kNames) ? kNames[method] : nullptr;
    return name != nullptr ? name : "??? UNKNOWN";
}

uint32_t Bitmap_BytesPerPixel(uint32_t pixel_format) {
    switch (pixel_format) {
    case kPixelFormatARGB:
    case kPixelFormatGA16:
        return 4;
    case kPixelFormatGA8:
        return 2;
    default:
        return 0;
    }
}

uint32_t Bitmap_DecodedBytesPerPixel(uint32_t pixel_format, uint32_t method) {
    const bool deep = method == kBitmapDeepmap || method == kBitmapDeepmap2;
    // RGBW pixels come out of the two deep-map methods alone, at 8 bytes each; for other methods
    // the 0 makes Bitmap_DecodePayload refuse.
    if (pixel_format == kPixelFormatRGBW) return deep ? 8 : 0;
    return Bitmap_BytesPerPixel(pixel_format);
}

uint32_t Bitmap_DecodedPitch(const uint8_t* payload, size_t payload_size, uint32_t pixel_format,
                             uint32_t width, uint32_t bytes_per_line) {
    // Starts at the method word, 8 bytes in. A payload too short to hold it falls back to the
    // stored pitch.
    ByteCursor c = Cursor_Make(payload, payload_size, 8);
    const uint32_t method = Cursor_ReadU32LE(&c);
    if (!Cursor_Ok(&c) || (method != kBitmapDeepmap && method != kBitmapDeepmap2))
        return bytes_per_line;
    const uint64_t row = uint64_t(width) * Bitmap_DecodedBytesPerPixel(pixel_format, method);
    // An RGBW deep map 100 pixels wide needs 800 bytes per row: a stored 400 is raised to 800, a
    // stored 832 is kept.
    return row > bytes_per_line && row <= UINT32_MAX ? uint32_t(row) : bytes_per_line;
}

BitmapPieceDecoder Bitmap_PieceDecoder(uint32_t method) {
    return method < std::size(kPieceDecoders) ? kPieceDecoders[method] : nullptr;
}

bool Bitmap_DecodeUncompressedPiece(const uint8_t* piece, size_t piece_size,
                                    const BitmapPieceTarget&, uint8_t* out, size_t capacity,
                                    size_t* produced) {
    *produced = 0;
    if (piece_size > capacity) return Fail(EINVAL);
    if (piece_size != 0) std::memcpy(out, piece, piece_size);
    *produced = piece_size;
    return true;
}

// Rows of runs (16-bit pixel count, 16-bit kind: 0 literal, else one pixel repeated), each row
// found through the offset table. A write is refused when twice the output length before its row
// plus its end within the row exceeds the whole output area: rows inside the image always pass,
// rows at or past its height never do.
bool Bitmap_DecodeRlePiece(const uint8_t* piece, size_t piece_size,
                           const BitmapPieceTarget& target, uint8_t* out, size_t capacity,
                           size_t* produced) {
    *produced = 0;
    const uint32_t bpp = Bitmap_BytesPerPixel(target.pixel_format);
    if (bpp == 0) return Fail(ENOTSUP);
    ByteCursor header = Cursor_Make(piece, piece_size);
    Cursor_Skip(&header, 4);
    const uint64_t row_width = Cursor_ReadU32LE(&header);
    const int32_t row_count = Cursor_ReadI32LE(&header);
    if (!Cursor_Ok(&header)) return Fail(EINVAL);
    const uint64_t rows = row_count > 0 ? uint64_t(row_count) : 0;
    // Each row needs a four-byte table entry, so a row count that the piece is too short to back
    // up is refused before the table is read.
    if (rows > Cursor_Remaining(&header) / 4) return Fail(EINVAL);
    const uint64_t bpl = target.bytes_per_line;
    if (rows * bpl > capacity) return Fail(EINVAL);
    // The area is uninitialised, and runs need not reach the end of a line, so padding would
    // otherwise hold leftover heap bytes.
    std::memset(out, 0, size_t(rows * bpl));
    // Offset plus remaining room is the size of the whole area, the same for every piece.
    // Bitmap_DecodePayload makes it twice the image size unless the expansion bound is lower, and
    // the row test below builds on that doubling.
    const unsigned __int128 area = (unsigned __int128)target.output_offset + capacity;
    for (uint64_t r = 0; r < rows; ++r) {
        const uint32_t offset = Bytes_LoadU32LE(piece + 12 + 4 * r);
        ByteCursor c = Cursor_Make(piece, piece_size, offset);
        if (!Cursor_Ok(&c)) return Fail(EINVAL);
        // With 40 bytes per line, 10 rows and an area of 800, row 9 gives 720 and leaves its runs
        // 80 bytes; row 10 gives 800 and leaves none.
        const unsigned __int128 before = 2 * ((unsigned __int128)target.output_offset + r * bpl);
        uint8_t* row = out + r * bpl;
        uint64_t x = 0;
        while (x < row_width) {
            // A run of zero pixels leaves x alone but still uses up its four-byte head, so the
            // loop moves on towards the end of the piece.
            const uint32_t n = Cursor_ReadU16LE(&c);
            const bool literal = Cursor_ReadU16LE(&c) == 0;
            const uint8_t* pixels = Cursor_Take(&c, literal ? size_t(n) * bpp : bpp);
            if (pixels == nullptr) return Fail(EINVAL);
            const uint64_t end = (x + n) * bpp;
            if (before + end > area) return Fail(EINVAL);
            uint8_t* to = row + x * bpp;
            if (literal) {
                std::memcpy(to, pixels, size_t(n) * bpp);
            } else {
                for (uint32_t i = 0; i < n; ++i) std::memcpy(to + size_t(i) * bpp, pixels, bpp);
            }
            x += n;
        }
    }
    *produced = size_t(rows * bpl);
    return true;
}

bool Bitmap_DecodeGzipPiece(const uint8_t* piece, size_t piece_size, const BitmapPieceTarget&,
                            uint8_t* out, size_t capacity, size_t* produced) {
    *produced = 0;
    if (piece_size > UINT32_MAX) return Fail(EINVAL);
    z_stream z{};
    // 31 is zlib's 15-bit window plus 16, which selects the gzip wrapper.
    if (inflateInit2(&z, 31) != Z_OK) return Fail(EINVAL);
    z.next_in = const_cast<Bytef*>(piece);
    z.avail_in = uInt(piece_size);
    z.next_out = out;
    // avail_out is a 32-bit field; a larger capacity is capped rather than cut to its low bits.
    z.avail_out = uInt(std::min<size_t>(capacity, UINT32_MAX));
    const int status = inflate(&z, Z_NO_FLUSH);
    const size_t total = z.total_out;
    inflateEnd(&z);
    // A stream that stops short (truncated, or bigger than the room) is refused, not cut.
    if (status != Z_STREAM_END || total == 0) return Fail(EINVAL);
    *produced = total;
    return true;
}

bool Bitmap_DecodeLzvnPiece(const uint8_t* piece, size_t piece_size, const BitmapPieceTarget&,
                            uint8_t* out, size_t capacity, size_t* produced) {
    if (!Lzvn_Decode(piece, piece_size, out, capacity, produced)) return Fail(EINVAL);
    if (*produced == 0) return Fail(EINVAL);
    return true;
}

bool Bitmap_DecodeLzfsePiece(const uint8_t* piece, size_t piece_size, const BitmapPieceTarget&,
                             uint8_t* out, size_t capacity, size_t* produced) {
    if (!Lzfse_DecodeExact(piece, piece_size, out, capacity, produced))
        return Fail(errno == ENOMEM ? ENOMEM : EINVAL);
    if (*produced == 0) return Fail(EINVAL);
    return true;
}

bool Bitmap_DecodePayload(const uint8_t* payload, size_t payload_size, uint32_t pixel_format,
                          uint32_t width, uint32_t height, uint32_t bytes_per_line,
                          Buffer* pixels) {
    // Emptied first, so a failure on any path below leaves the caller with no pixels.
    Buffer_Free(pixels);
    if (Bitmap_BytesPerPixel(pixel_format) == 0 && pixel_format != kPixelFormatRGBW)
        return Fail(ENOTSUP);
    ByteCursor c = Cursor_Make(payload, payload_size);
    const uint32_t tag = Cursor_ReadU32LE(&c);
    Cursor_Skip(&c, 4);  // flags
    const uint32_t method = Cursor_ReadU32LE(&c);
    const uint32_t word = Cursor_ReadU32LE(&c);
    if (!Cursor_Ok(&c) || tag != kPayloadBitmap) return Fail(ENOENT);
    // Chunked when more than a chunk header's worth follows the tag and it starts with KCBC.
    const bool chunked = payload_size > kBitmapChunkHeaderSize &&
                         std::memcmp(payload + kBitmapHeaderSize, kChunkTag, 4) == 0;
    const int64_t pieces = chunked ? int64_t(int32_t(word)) : 1;
    // A chunk count of 0, or one whose top bit makes it negative, succeeds with an empty buffer,
    // even for an unknown method. Callers have to check the length, as ReplaceImage does with its
    // decoded pixels.
    if (pieces <= 0) return true;
    const BitmapPieceDecoder decode = Bitmap_PieceDecoder(method);
    if (decode == nullptr || Bitmap_DecodedBytesPerPixel(pixel_format, method) == 0)
        return Fail(ENOTSUP);

    // Room for twice the image. Bitmap_DecodeRlePiece builds its row test on this factor, so the
    // two have to change together.
    uint64_t capacity = 2 * uint64_t(bytes_per_line) * height;
    if (capacity > kMaxOutputArea) return Fail(ENOMEM);
    // For a payload of 1000000 bytes the bound is 67108864 + 1032000000 = 1099108864, so an image
    // asking for 2 GiB of room gets about half of that.
    capacity = std::min(capacity, kOutputFloor + kMaxExpansion * uint64_t(payload_size));
    OutputArea area;
    area.data = static_cast<uint8_t*>(std::malloc(size_t(capacity) + kBufferSlack));
    if (area.data == nullptr) return Fail(ENOMEM);
    Memory_AdviseLarge(area.data, size_t(capacity));
    uint64_t length = 0;
    for (int64_t i = 0; i < pieces; ++i) {
        const uint8_t* piece;
        size_t piece_size;
        uint32_t rows = height;
        if (chunked) {
            const uint8_t* chunk = Cursor_Take(&c, kBitmapChunkHeaderSize);
            if (chunk == nullptr || std::memcmp(chunk, kChunkTag, 4) != 0) return Fail(EINVAL);
            rows = Bytes_LoadU32LE(chunk + 12);
            piece_size = Bytes_LoadU32LE(chunk + 16);
        } else {
            // Without chunks the header's last word is the byte length of the single piece.
            piece_size = word;
        }
        piece = Cursor_Take(&c, piece_size);
        if (piece == nullptr) return Fail(EINVAL);
        BitmapPieceTarget target;
        target.pixel_format = pixel_format;
        target.width = width;
        target.height = height;
        target.rows = rows;
        target.bytes_per_line = bytes_per_line;
        // Each piece starts where the last one stopped, not at its row number, so a piece that
        // yields fewer bytes moves all that follow up.
        target.output_offset = length;
        size_t produced = 0;
        if (!decode(piece, piece_size, target, area.data + length, size_t(capacity - length),
                    &produced))
            return false;
        // Keeps capacity - length from wrapping on the next round if a decoder reports more than
        // it was given.
        if (produced > capacity - length) return Fail(EINVAL);
        length += produced;
    }
    return Deliver(&area, length, pixels);
}

namespace {

struct Piece {
    const uint8_t* source;
    uint32_t rows;
};

// The pixels of one row as Apple's compilers lay them out: a run of at least kRleShortestRepeat
// equal pixels is one repeated pixel, the rest literal runs. Runs hold at most kMaxRunPixels.
void AppendRleRow(const uint8_t* row, uint32_t width, uint32_t bpp, std::vector<uint8_t>* out) {
    auto append_run = [out](uint32_t count, uint16_t kind, const uint8_t* pixels, size_t bytes) {
        uint8_t head[4];
        Bytes_StoreU16LE(head, uint16_t(count));
        Bytes_StoreU16LE(head + 2, kind);
        out->insert(out->end(), head, head + 4);
        out->insert(out->end(), pixels, pixels + bytes);
    };
    uint32_t literal = 0;  // first pixel of the pending literal run
    uint32_t x = 0;
    auto flush_literal = [&](uint32_t end) {
        for (uint32_t at = literal; at < end; at += kMaxRunPixels) {
            const uint32_t n = std::min(end - at, kMaxRunPixels);
            append_run(n, 0, row + size_t(at) * bpp, size_t(n) * bpp);
        }
    };
    while (x < width) {
        const uint8_t* pixel = row + size_t(x) * bpp;
        uint32_t same = 1;
        while (x + same < width && same < kMaxRunPixels &&
               std::memcmp(pixel, pixel + size_t(same) * bpp, bpp) == 0)
            ++same;
        if (same >= kRleShortestRepeat) {
            flush_literal(x);
            append_run(same, kRleRepeat, pixel, bpp);
            literal = x + same;
        }
        x += same;
    }
    flush_literal(width);
}

// A row offset table behind the header (marker, width, rows), then the rows; a row equal to the
// one before it shares its offset.
bool EncodeRle(const Piece& p, uint32_t width, uint32_t stride, uint32_t bpp,
               std::vector<uint8_t>* out) {
    // Repeats take four pixels at least and literal runs lie between them, so a row holds at most
    // width / 2 + 3 runs of a 4-byte head each.
    const uint64_t row_bound = uint64_t(width) * bpp + 2 * uint64_t(width) + 12;
    const size_t start = out->size();
    const size_t table = 12 + 4 * size_t(p.rows);
    if (table + row_bound * p.rows > UINT32_MAX) return Fail(EINVAL);
    out->reserve(start + table + size_t(row_bound) * p.rows);
    out->resize(start + table);
    Bytes_StoreU32LE(out->data() + start, kRleMarker);
    Bytes_StoreU32LE(out->data() + start + 4, width);
    Bytes_StoreU32LE(out->data() + start + 8, p.rows);
    uint32_t offset = 0;
    for (uint32_t r = 0; r < p.rows; ++r) {
        const uint8_t* row = p.source + size_t(r) * stride;
        if (r == 0 || std::memcmp(row, row - stride, size_t(width) * bpp) != 0) {
            offset = uint32_t(out->size() - start);
            AppendRleRow(row, width, bpp, out);
        }
        Bytes_StoreU32LE(out->data() + start + 12 + 4 * size_t(r), offset);
    }
    return true;
}

bool EncodeGzip(const uint8_t* src, size_t size, std::vector<uint8_t>* out) {
    if (size > UINT32_MAX) return Fail(EINVAL);
    z_stream z{};
    // The 31 asks for gzip framing, as in the decoder.
    if (deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) return Fail(EINVAL);
    const size_t start = out->size();
    // deflateBound gives the worst case, so a single deflate call with Z_FINISH can complete; the
    // surplus is cut off afterwards.
    const size_t room = deflateBound(&z, uLong(size));
    out->resize(start + room);
    z.next_in = const_cast<Bytef*>(src);
    z.avail_in = uInt(size);
    z.next_out = out->data() + start;
    z.avail_out = uInt(room);
    const int status = deflate(&z, Z_FINISH);
    const size_t total = z.total_out;
    deflateEnd(&z);
    if (status != Z_STREAM_END || total == 0) return Fail(EINVAL);
    out->resize(start + total);
    return true;
}

bool EncodeLzvn(const uint8_t* src, size_t size, std::vector<uint8_t>* out) {
    const size_t start = out->size();
    out->resize(start + Lzvn_EncodeBound(size));
    size_t produced = 0;
    if (!Lzvn_Encode(src, size, out->data() + start, out->size() - start, &produced))
        return Fail(errno == ENOMEM ? ENOMEM : EINVAL);
    out->resize(start + produced);
    return true;
}

bool EncodePiece(const Piece& p, uint32_t width, uint32_t stride, uint32_t bpp, uint32_t method,
                 void* scratch, std::vector<uint8_t>* out) {
    // Counts whole strides: the compressors take row padding along, while the uncompressed and RLE
    // forms store width * bpp bytes per row.
    const size_t size = size_t(p.rows) * stride;
    switch (method) {
    case kBitmapUncompressed:
        for (uint32_t r = 0; r < p.rows; ++r) {
            const uint8_t* row = p.source + size_t(r) * stride;
            out->insert(out->end(), row, row + size_t(width) * bpp);
        }
        return true;
    case kBitmapRle:
        return EncodeRle(p, width, stride, bpp, out);
    default:
        break;
    }
    // The compressors are given no rows' worth of room for an empty piece, so it fails.
    if (p.rows == 0) return Fail(EINVAL);
    if (method == kBitmapGzip) return EncodeGzip(p.source, size, out);
    if (method == kBitmapLzvn) return EncodeLzvn(p.source, size, out);
    // Reached for LZFSE alone, since Bitmap_Encode refuses higher method numbers; scratch has been
    // sized for this method.
    return Lzfse_EncodeAppend(p.source, size, scratch, out);
}

}  // namespace

namespace {

// Room for the LZFSE encoder's state, which it clears and sets up itself on every call: clearing
// it here as well cost as much again (684 KiB a bitmap).
std::unique_ptr<uint8_t[]> EncodeScratch(uint32_t method) {
    if (method != kBitmapLzfse) return nullptr;
    return std::unique_ptr<uint8_t[]>(new uint8_t[lzfse_encode_scratch_size()]);
}

// The rows of piece i of pieces (all rows when chunk_count is 0).
Piece PieceOf(const uint8_t* pixels, uint32_t height, uint32_t stride, uint32_t chunk_count,
              uint32_t i) {
    uint64_t first = 0, last = height;
    if (chunk_count != 0) {
        first = uint64_t(height) * i / chunk_count;
        last = std::min<uint64_t>(height, uint64_t(height) * (i + 1) / chunk_count);
    }
    return Piece{pixels + first * stride, uint32_t(last - first)};
}

// Appends a piece's data (encoded stands from header_at on, after room for the chunk header)
// and fills in its chunk header when the data is chunked.
bool CloseChunk(uint32_t chunk_count, const Piece& piece, size_t header_at,
                std::vector<uint8_t>* encoded) {
    if (chunk_count == 0) return true;
    const size_t data_size = encoded->size() - header_at - kBitmapChunkHeaderSize;
    if (data_size > UINT32_MAX) return Fail(EINVAL);
    uint8_t* h = encoded->data() + header_at;
    std::memcpy(h, kChunkTag, 4);
    Bytes_StoreU32LE(h + 4, 0);
    Bytes_StoreU32LE(h + 8, 0);
    Bytes_StoreU32LE(h + 12, piece.rows);
    Bytes_StoreU32LE(h + 16, uint32_t(data_size));
    return true;
}

// One chunk compressed on whichever thread takes it: its bytes with their header, or the
// error number of its failure.
struct EncodedChunk {
    std::vector<uint8_t> bytes;
    int error = 0;
};

void EncodeChunk(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride,
                 uint32_t bpp, uint32_t method, uint32_t chunk_count, uint32_t i,
                 EncodedChunk* chunk) {
    try {
        const std::unique_ptr<uint8_t[]> scratch = EncodeScratch(method);
        const Piece piece = PieceOf(pixels, height, stride, chunk_count, i);
        chunk->bytes.resize(kBitmapChunkHeaderSize);
        if (!EncodePiece(piece, width, stride, bpp, method, scratch.get(), &chunk->bytes) ||
            !CloseChunk(chunk_count, piece, 0, &chunk->bytes))
            chunk->error = errno;
    } catch (const std::bad_alloc&) {
        chunk->error = ENOMEM;
    }
}

// The chunks of a compressing method, each compressed by the caller or a helper; the bytes are
// those of one thread's work, chunk by chunk, and a failure is the first failing chunk's.
bool EncodeChunksShared(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride,
                        uint32_t bpp, uint32_t method, uint32_t chunk_count, TaskPool* helpers,
                        Buffer* out) {
    std::vector<EncodedChunk> chunks(chunk_count);
    TaskPool_Share(helpers, chunk_count, [&](size_t i) {
        EncodeChunk(pixels, width, height, stride, bpp, method, chunk_count, uint32_t(i),
                    &chunks[i]);
    });
    for (const EncodedChunk& chunk : chunks)
        if (chunk.error != 0) return Fail(chunk.error);
    for (const EncodedChunk& chunk : chunks)
        if (!Buffer_AppendBytes(out, chunk.bytes.data(), chunk.bytes.size())) {
            Buffer_Free(out);
            return Fail(ENOMEM);
        }
    return true;
}

}  // namespace

bool Bitmap_Encode(const uint8_t* pixels, size_t pixels_size, uint32_t width, uint32_t height,
                   uint32_t stride, uint32_t bytes_per_pixel, uint32_t method,
                   uint32_t chunk_count, Buffer* out, TaskPool* helpers) {
    Buffer_Free(out);
    if (method > kBitmapLzfse) return Fail(ENOTSUP);
    if (bytes_per_pixel == 0 || uint64_t(width) * bytes_per_pixel > stride ||
        uint64_t(height) * stride > pixels_size)
        return Fail(EINVAL);
    // Empty pieces cost a chunk header each: refuse counts no image could ask for.
    if (chunk_count > height && chunk_count > 4096) return Fail(EINVAL);
    // Compressing chunks are independent: idle workers may take some.
    if (helpers != nullptr && helpers->threads() > 0 && chunk_count >= 2 &&
        method >= kBitmapGzip)
        return EncodeChunksShared(pixels, width, height, stride, bytes_per_pixel, method,
                                  chunk_count, helpers, out);
    const std::unique_ptr<uint8_t[]> scratch = EncodeScratch(method);
    std::vector<uint8_t> encoded;
    const uint32_t pieces = std::max<uint32_t>(chunk_count, 1);
    for (uint32_t i = 0; i < pieces; ++i) {
        const Piece piece = PieceOf(pixels, height, stride, chunk_count, i);
        const size_t header_at = encoded.size();
        if (chunk_count != 0) encoded.resize(header_at + kBitmapChunkHeaderSize);
        if (!EncodePiece(piece, width, stride, bytes_per_pixel, method, scratch.get(), &encoded) ||
            !CloseChunk(chunk_count, piece, header_at, &encoded))
            return false;
    }
    if (!Buffer_AppendBytes(out, encoded.data(), encoded.size())) return Fail(ENOMEM);
    return true;
}

bool Bitmap_EncodePayload(uint32_t flags, uint32_t method, uint32_t chunk_count,
                          const uint8_t* pixels, size_t pixels_size, uint32_t width,
                          uint32_t height, uint32_t stride, uint32_t bytes_per_pixel,
                          Buffer* payload, TaskPool* helpers) {
    Buffer_Free(payload);
    Buffer data;
    if (!Bitmap_Encode(pixels, pixels_size, width, height, stride, bytes_per_pixel, method,
                       chunk_count, &data, helpers))
        return false;
    if (data.length > UINT32_MAX - kBitmapHeaderSize) return Fail(EINVAL);
    uint8_t header[kBitmapHeaderSize];
    Bytes_StoreU32LE(header, kPayloadBitmap);
    Bytes_StoreU32LE(header + 4, flags);
    Bytes_StoreU32LE(header + 8, method);
    Bytes_StoreU32LE(header + 12, chunk_count != 0 ? chunk_count : uint32_t(data.length));
    if (!Buffer_AppendBytes(payload, header, sizeof header) ||
        !Buffer_AppendBytes(payload, data.data, data.length)) {
        Buffer_Free(payload);
        return Fail(ENOMEM);
    }
    return true;
}
