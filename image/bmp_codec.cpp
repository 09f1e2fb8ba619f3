// Uncompressed 24- and 32-bit BMP, read and written by our own code.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "image/image_internal.h"
#include "platform/bytes.h"
#include "platform/file.h"

namespace image_internal {

namespace {

constexpr uint32_t kHeaderSize = 54;

}  // namespace

bool Bmp_Read(const char* path, const PixelLayout& layout, Buffer* pixels, int32_t* width,
              int32_t* height, int32_t* stride) {
    Buffer file;
    if (!Buffer_ReadFromFile(&file, path)) return Fail(ENOENT);

    // Only these fields of the headers matter; the signature is not checked.
    ByteCursor c = Cursor_Make(file.data, file.length);
    Cursor_Seek(&c, 10);
    const uint32_t data_offset = Cursor_ReadU32LE(&c);
    Cursor_Seek(&c, 18);
    const int32_t w = Cursor_ReadI32LE(&c);
    const int32_t h = Cursor_ReadI32LE(&c);
    Cursor_Seek(&c, 28);
    const uint16_t bits = Cursor_ReadU16LE(&c);
    const uint32_t compression = Cursor_ReadU32LE(&c);
    if (!Cursor_Ok(&c) || h == INT32_MIN) return Fail(EINVAL);

    // A negative height means the rows are stored top-down.
    const bool top_down = h < 0;
    *width = w;
    *height = top_down ? -h : h;
    if ((bits != 24 && bits != 32) || compression != 0) return Fail(ENOTSUP);

    if (*width <= 0 || *height == 0) return Fail(EINVAL);
    const uint64_t b = bits / 8;
    const uint64_t file_stride = (uint64_t(*width) * b + 3) & ~uint64_t(3);
    // Every row must lie inside the file; this also bounds the allocation by the file's size.
    const uint64_t available = file.length > data_offset ? file.length - data_offset : 0;
    const uint64_t row_bytes = uint64_t(*width) * b;
    if (row_bytes > available || uint64_t(*height - 1) > (available - row_bytes) / file_stride)
        return Fail(EINVAL);
    uint64_t length = 0;
    if (!NewBufferSize(layout, *width, *height, stride, &length)) return false;
    if (!AllocatePixels(pixels, length)) return false;

    for (int32_t y = 0; y < *height; ++y) {
        const int32_t file_row = top_down ? y : *height - 1 - y;
        const uint8_t* in = file.data + data_offset + file_stride * uint64_t(file_row);
        uint8_t* out = pixels->data + uint64_t(y) * *stride;
        for (int32_t x = 0; x < *width; ++x, in += b, out += layout.channels)
            StorePixel(layout, out, in[2], in[1], in[0], b == 4 ? in[3] : 255);
    }
    return true;
}

bool Bmp_Write(FILE* file, const PixelLayout& layout, const uint8_t* pixels, int32_t width,
               int32_t height, int32_t stride) {
    const uint64_t data_size = uint64_t(width) * uint64_t(height) * 4;
    if (data_size > UINT32_MAX - kHeaderSize) return Fail(EINVAL);  // beyond the format's sizes

    uint8_t header[kHeaderSize] = {'B', 'M'};
    Bytes_StoreU32LE(header + 2, uint32_t(data_size) + kHeaderSize);
    Bytes_StoreU32LE(header + 10, kHeaderSize);
    Bytes_StoreU32LE(header + 14, 40);
    Bytes_StoreU32LE(header + 18, uint32_t(width));
    Bytes_StoreU32LE(header + 22, uint32_t(height));
    Bytes_StoreU16LE(header + 26, 1);
    Bytes_StoreU16LE(header + 28, 32);
    Bytes_StoreU32LE(header + 34, uint32_t(data_size));
    Bytes_StoreU32LE(header + 38, 2835);  // 72 dots per inch
    Bytes_StoreU32LE(header + 42, 2835);
    std::fwrite(header, 1, sizeof header, file);

    std::vector<uint8_t> row;
    try {
        row.resize(size_t(width) * 4);
    } catch (const std::bad_alloc&) {
        return Fail(ENOMEM);
    }
    for (int32_t y = height - 1; y >= 0; --y) {
        const uint8_t* in = pixels + int64_t(y) * stride;
        uint8_t* out = row.data();
        uint8_t rgba[4];
        for (int32_t x = 0; x < width; ++x, in += layout.channels, out += 4) {
            LoadPixel(layout, in, rgba);
            out[0] = rgba[2];
            out[1] = rgba[1];
            out[2] = rgba[0];
            out[3] = rgba[3];
        }
        std::fwrite(row.data(), 1, row.size(), file);
    }
    if (std::ferror(file)) return Fail(EIO);
    return true;
}

}  // namespace image_internal
