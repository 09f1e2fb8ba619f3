// Bitmap_DecodePayload, one compression method and pixel format at a time. The input starts
// with an 8-byte prefix: pixel format selector, width (2 bytes), height (2 bytes), extra row
// padding, and two spare bytes; the rest is the CELM payload, whose header names the method.
#include <cstddef>
#include <cstdint>

#include "codec/bitmap.h"
#include "platform/buffer.h"

namespace {

// Half-float RGBW comes last so that the earlier selectors keep their meaning.
const uint32_t kFormats[] = {kPixelFormatARGB, kPixelFormatGA8, kPixelFormatGA16,
                             0x52474235 /* RGB5: not decodable */, kPixelFormatRGBW};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const uint32_t format = kFormats[data[0] % 5];
    const uint32_t width = uint32_t(data[1]) | uint32_t(data[2]) << 8;
    const uint32_t height = uint32_t(data[3]) | uint32_t(data[4]) << 8;
    const uint32_t bpp = format == kPixelFormatRGBW ? 8
                       : Bitmap_BytesPerPixel(format) ? Bitmap_BytesPerPixel(format)
                                                      : 4;
    const uint32_t bytes_per_line = width * bpp + data[5];
    Buffer pixels{};
    if (Bitmap_DecodePayload(data + 8, size - 8, format, width, height, bytes_per_line,
                             &pixels)) {
        // The decoded rows are read back so that uninitialised or stray lengths show up.
        volatile uint8_t sum = 0;
        for (uint64_t i = 0; i < pixels.length; i += 61) sum = sum + pixels.data[i];
    }
    Buffer_Free(&pixels);
    return 0;
}
