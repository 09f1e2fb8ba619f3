// Helpers shared by the image codecs and transforms; not for use outside image/.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "image/image.h"
#include "platform/error.h"

namespace image_internal {

// Parses a layout for pixel work: ERANGE unless red, green and blue are present and every
// position lies inside the pixel (a text such as "xRGB" names position 3 of a 3-byte pixel,
// which would write into the next pixel or past the row).
bool ParseUsableLayout(const char* layout, PixelLayout* out);

// Replaces the buffer's bytes with length zero bytes (keeping the Buffer's slack invariant);
// ENOMEM on failure, with the buffer left empty.
bool AllocatePixels(Buffer* pixels, uint64_t length);

// True when width and height are positive, the stride holds a row, and length bytes hold every
// row (the last one need not reach the full stride).
bool BufferHolds(uint64_t length, const PixelLayout& layout, int32_t width, int32_t height,
                 int32_t stride);

// Stride and byte size of a new buffer: EINVAL for non-positive sizes, ENOMEM when they do
// not fit the arithmetic.
bool NewBufferSize(const PixelLayout& layout, int32_t width, int32_t height, int32_t* stride,
                   uint64_t* length);

// Writes one pixel: a grey layout (fewer than three channels) receives only the green value,
// at its grey position; alpha only when the layout has it.
inline void StorePixel(const PixelLayout& l, uint8_t* p, uint8_t r, uint8_t g, uint8_t b,
                       uint8_t a) {
    if (l.channels >= 3) {
        p[l.red] = r;
        p[l.green] = g;
        p[l.blue] = b;
    } else {
        p[l.green] = g;
    }
    if (l.alpha >= 0) p[l.alpha] = a;
}

// Reads one pixel as R, G, B, A; a grey layout gives R = G = B, no alpha gives 255.
inline void LoadPixel(const PixelLayout& l, const uint8_t* p, uint8_t* rgba) {
    rgba[0] = p[l.red];
    rgba[1] = p[l.green];
    rgba[2] = p[l.blue];
    rgba[3] = l.alpha >= 0 ? p[l.alpha] : 255;
}

enum class ImageFormat { kUnknown, kPng, kJpeg, kBmp, kHeif, kTiff };

// The format a name selects by its extension (case-insensitive); kUnknown when none.
ImageFormat FormatForName(const char* path);

// Codecs. Readers fill the outputs as Image_ReadFromFile documents; the caller has emptied
// them, owns the stream and closes it.
bool Png_Read(FILE* file, const PixelLayout& layout, Buffer* pixels, int32_t* width,
              int32_t* height, int32_t* stride);
bool Jpeg_Read(FILE* file, const PixelLayout& layout, Buffer* pixels, int32_t* width,
               int32_t* height, int32_t* stride);
bool Bmp_Read(const char* path, const PixelLayout& layout, Buffer* pixels, int32_t* width,
              int32_t* height, int32_t* stride);
// Read only, and only in builds with libheif and libtiff (ENOTSUP otherwise).
bool Heif_Available();
bool Tiff_Available();
bool Heif_Read(const char* path, const PixelLayout& layout, Buffer* pixels, int32_t* width,
               int32_t* height, int32_t* stride);
bool Tiff_Read(const char* path, const PixelLayout& layout, Buffer* pixels, int32_t* width,
               int32_t* height, int32_t* stride);
// A reader built as a module (platform/module.h) hands the program these two.
struct ImageReaderTable {
    bool (*available)();
    bool (*read)(const char* path, const PixelLayout& layout, Buffer* pixels, int32_t* width,
                 int32_t* height, int32_t* stride);
};

// Writers take a buffer already checked with BufferHolds; the PNG writer appends the file's
// bytes to out, the others write to a stream.
bool Png_Write(Buffer* out, const PixelLayout& layout, const uint8_t* pixels, int32_t width,
               int32_t height, int32_t stride, TaskPool* helpers);
bool Jpeg_Write(FILE* file, const PixelLayout& layout, const uint8_t* pixels, int32_t width,
                int32_t height, int32_t stride);
bool Bmp_Write(FILE* file, const PixelLayout& layout, const uint8_t* pixels, int32_t width,
               int32_t height, int32_t stride);

}  // namespace image_internal
