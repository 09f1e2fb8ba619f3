// Pixel buffers and their image files.
//
// A pixel buffer is a Buffer of rows, top row first, passed with its width, height, row stride
// and a four-character layout text naming which byte of a pixel holds which channel. Every
// channel is one byte; the codecs never premultiply alpha or divide it out (Image_Premultiply and
// Image_Unpremultiply in transform.h do, when asked). Buffers made here have a
// stride of channels x width rounded up to a multiple of 32, with zeroed row padding.
//
// Failures return false with errno set: ENOENT (input cannot be read), ENOTSUP (unsupported
// name or format), ENOMEM, EINVAL (codec error or corrupt file), ERANGE (bad layout), EACCES
// (output cannot be created).
#pragma once

#include <cstdint>
#include <string>

#include "platform/buffer.h"

class TaskPool;

struct PixelLayout {
    int32_t red = -1;    // byte positions within a pixel, -1 when absent
    int32_t green = -1;
    int32_t blue = -1;
    int32_t alpha = -1;
    int32_t channels = 0;  // recognised channel letters: the bytes per pixel
};

// Parses a layout text ("BGRA", "RGBA", "MA", or a pixel-format code as stored, such as " 8AG").
// A text shorter than four characters counts as padded with NULs. True when red, green and blue
// are all present.
bool PixelLayout_Parse(const char* layout, PixelLayout* out);

// (channels x width + 31) rounded down to a multiple of 32, or -1 when it does not fit 32 bits
// or an argument is negative.
int32_t Image_RowStride(int32_t channels, int32_t width);

// Reads a PNG, JPEG, BMP, HEIC/HEIF or TIFF file (chosen by extension; the last two only when
// the build has their libraries, ENOTSUP otherwise) into a new buffer in the given layout.
// The outputs are emptied first; width and height (and the stride) are set as soon as the
// decoder learns them and are left in place by a later failure. The buffer is empty after any
// failure; on success the caller owns it.
bool Image_ReadFromFile(const char* path, const char* layout, Buffer* pixels, int32_t* width,
                        int32_t* height, int32_t* stride);

// The formats Image_ReadFromFile reads in this build, for messages: "PNG, JPEG, and 24/32-bit
// uncompressed BMP", with HEIC/HEIF and TIFF when the build has their libraries.
std::string Image_ReadableFormats();

// Writes a pixel buffer as PNG (".png"), JPEG (".jpg", ".jpeg") or, for any other name, 32-bit
// BMP. The pixels are not changed.
bool Image_WriteToFile(const char* path, const char* layout, const Buffer* pixels, int32_t width,
                       int32_t height, int32_t stride);

// An image file's bytes made in memory, to be written later (and perhaps made on another thread:
// encoding touches no file). Image_WriteToFile is Image_Encode followed by Image_WriteEncoded.
struct EncodedImage {
    Buffer bytes;          // what the file receives, also what came before a failure
    int error = 0;         // errno of a failed encoding; 0 when the image was encoded
    bool creates = false;  // whether the file is created (false when the pixels were refused)
};
// A large PNG is deflated in strips: helpers, when given, is the run's task pool, whose idle
// workers may take strips; the caller deflates the rest itself and never waits for a strip no
// worker has begun. Without it every strip is deflated by the caller. The bytes are the same.
EncodedImage Image_Encode(const char* path, const char* layout, const Buffer* pixels,
                          int32_t width, int32_t height, int32_t stride,
                          TaskPool* helpers = nullptr);
// The same for rows that lie inside a larger buffer (length bytes from rows on).
EncodedImage Image_EncodeRows(const char* path, const char* layout, const uint8_t* rows,
                              uint64_t length, int32_t width, int32_t height, int32_t stride,
                              TaskPool* helpers = nullptr);
// Creates the file and writes the encoded bytes; errno as Image_WriteToFile.
bool Image_WriteEncoded(const char* path, const EncodedImage& image);
// The file format a name calls for, as a small number (equal numbers, same format).
int Image_FormatOf(const char* path);
// Whether two names call for the same file format.
bool Image_SameFormat(const char* path, const char* other);

// The message for a failed Image_WriteToFile of path, chosen by its error number (the text every
// mode that writes images prints on standard error; this layer prints nothing itself).
std::string Image_WriteErrorMessage(const char* path, int error);
