#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "codec/bitmap.h"
#include "codec/payload.h"
#include "platform/bytes.h"
#include "platform/error.h"

namespace {

constexpr uint32_t kPaletteMagic = 0xCAFEF00D;
constexpr size_t kPaletteHeaderSize = 10;  // magic, index-width word, entry count

// Real files set the header's index-width word to 1 whatever the index size; the entry count
// decides it.
unsigned IndexBits(uint32_t entries) {
    if (entries <= 2) return 1;
    if (entries <= 4) return 2;
    if (entries <= 16) return 4;
    if (entries <= 256) return 8;
    return 16;
}

// Each entry (alpha, red, green, blue) as a pixel of the target format.
bool BuildColours(const uint8_t* entries, uint32_t count, uint32_t pixel_format,
                  std::vector<uint8_t>* colours) {
    colours->resize(size_t(count) * 4);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = entries + 4 * size_t(i);
        uint8_t* p = colours->data() + 4 * size_t(i);
        if (pixel_format == kPixelFormatARGB) {
            p[0] = e[3];  // stored order: blue, green, red, alpha
            p[1] = e[2];
            p[2] = e[1];
            p[3] = e[0];
        } else {
            p[0] = e[2];  // grey from green, then alpha
            p[1] = e[0];
        }
    }
    return true;
}

}  // namespace

bool Bitmap_DecodePalettePiece(const uint8_t* piece, size_t piece_size,
                               const BitmapPieceTarget& target, uint8_t* out, size_t capacity,
                               size_t* produced) {
    *produced = 0;
    const uint32_t bpp = Bitmap_BytesPerPixel(target.pixel_format);
    if (bpp == 0) return Fail(ENOTSUP);
    // Entries hold 8-bit channels; there is no rule for widening them to 16-bit grey.
    if (target.pixel_format == kPixelFormatGA16) return Fail(EINVAL);
    const uint64_t width = target.width;
    const uint64_t rows = target.rows;
    const uint64_t bpl = target.bytes_per_line;
    if (width * bpp > bpl || rows * bpl > capacity) return Fail(EINVAL);

    // The container can be no larger than the biggest palette plus 16-bit indices.
    uint64_t size = 0;
    if (!Lzfse_MeasureStream(piece, piece_size, &size)) return Fail(EINVAL);
    const uint64_t largest = kPaletteHeaderSize + 4 * 65535 + rows * (2 * width + 2);
    if (size < kPaletteHeaderSize || size > largest) return Fail(EINVAL);
    std::vector<uint8_t> container;
    try {
        container.resize(size_t(size) + 1);  // the spare byte exposes overruns
    } catch (const std::bad_alloc&) {
        return Fail(ENOMEM);
    }
    size_t got = 0;
    if (!Lzfse_DecodeExact(piece, piece_size, container.data(), container.size(), &got))
        return Fail(errno == ENOMEM ? ENOMEM : EINVAL);
    container.resize(got);

    ByteCursor c = Cursor_Make(container.data(), container.size());
    const uint32_t magic = Cursor_ReadU32LE(&c);
    Cursor_Skip(&c, 4);
    const uint32_t count = Cursor_ReadU16LE(&c);
    const uint8_t* entries = Cursor_Take(&c, 4 * size_t(count));
    if (!Cursor_Ok(&c) || magic != kPaletteMagic) return Fail(EINVAL);
    const unsigned bits = IndexBits(count);
    const uint64_t row_words = (width * bits + 15) / 16;
    const uint8_t* indices = Cursor_Take(&c, size_t(rows * row_words * 2));
    if (indices == nullptr) return Fail(EINVAL);
    std::vector<uint8_t> colours;
    BuildColours(entries, count, target.pixel_format, &colours);

    const uint32_t mask = bits == 16 ? 0xFFFF : (1u << bits) - 1;
    for (uint64_t r = 0; r < rows; ++r) {
        const uint8_t* words = indices + r * row_words * 2;
        uint8_t* row = out + r * bpl;
        for (uint64_t x = 0; x < width; ++x) {
            const uint64_t bit = x * bits;
            const uint32_t word = Bytes_LoadU16LE(words + (bit >> 4) * 2);
            const uint32_t index = (word >> (16 - bits - (bit & 15))) & mask;
            if (index >= count) return Fail(EINVAL);
            std::memcpy(row + x * bpp, colours.data() + 4 * size_t(index), bpp);
        }
        std::memset(row + width * bpp, 0, size_t(bpl - width * bpp));
    }
    *produced = size_t(rows * bpl);
    return true;
}
