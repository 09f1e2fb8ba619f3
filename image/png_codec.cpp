// PNG through libpng. libpng reports errors by longjmp, so everything that must survive the
// jump lives in a state record owned by the caller of the function that calls setjmp; that
// function keeps no locals of its own across library calls.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "image/image_internal.h"

namespace image_internal {

namespace {

// The best ratio deflate can reach is about 1032 to 1: a file cannot describe more pixel
// bytes than that many times its own size.
constexpr uint64_t kDeflateMaxRatio = 1040;

// The library's messages are not ours to print: errors become EINVAL, warnings are dropped.
void SilentError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void SilentWarning(png_structp, png_const_charp) {}

struct PngReadState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    uint8_t* rows = nullptr;  // one decoded row; the whole image when the file is interlaced
    int error = EINVAL;
};

// The size of a seekable file; 0 when it cannot be learnt.
uint64_t FileSize(FILE* file) {
    const long start = std::ftell(file);
    if (start < 0 || std::fseek(file, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(file);
    std::fseek(file, start, SEEK_SET);
    return end < 0 ? 0 : uint64_t(end);
}

void StoreRgbaRow(const PixelLayout& layout, const uint8_t* rgba, uint8_t* out, int32_t width) {
    const int32_t step = layout.channels;
    for (int32_t x = 0; x < width; ++x, rgba += 4, out += step)
        StorePixel(layout, out, rgba[0], rgba[1], rgba[2], rgba[3]);
}

bool ReadRecovering(FILE* file, uint64_t file_size, const PixelLayout& layout, Buffer* pixels,
                    int32_t* width, int32_t* height, int32_t* stride, PngReadState* s) {
    if (setjmp(png_jmpbuf(s->png))) return false;  // s->error is still EINVAL
    png_init_io(s->png, file);
    png_read_info(s->png, s->info);
    const int color = png_get_color_type(s->png, s->info);
    const int depth = png_get_bit_depth(s->png, s->info);
    const uint64_t file_bits_per_pixel = uint64_t(depth) * png_get_channels(s->png, s->info);
    if (depth == 16) png_set_strip_16(s->png);
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s->png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(s->png);
    if (png_get_valid(s->png, s->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(s->png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_RGB ||
        color == PNG_COLOR_TYPE_PALETTE)
        png_set_filler(s->png, 0xFF, PNG_FILLER_AFTER);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(s->png);
    // Interlaced files are de-interlaced: their passes are combined into whole rows.
    const int passes = png_set_interlace_handling(s->png);
    png_read_update_info(s->png, s->info);

    const uint32_t w = png_get_image_width(s->png, s->info);
    const uint32_t h = png_get_image_height(s->png, s->info);
    const size_t row_bytes = png_get_rowbytes(s->png, s->info);
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX || row_bytes != size_t(w) * 4)
        return false;
    *width = int32_t(w);
    *height = int32_t(h);
    uint64_t length = 0;
    if (!NewBufferSize(layout, *width, *height, stride, &length)) {
        s->error = errno;
        return false;
    }
    // Refuse a header that claims more pixels than the file could hold, before allocating.
    // (A stream whose size cannot be learnt is left to the decoder.)
    if (file_size != 0 && uint64_t(w) * h / 8 * file_bits_per_pixel > file_size * kDeflateMaxRatio)
        return false;

    const uint64_t row_count = passes > 1 ? h : 1;
    s->rows = static_cast<uint8_t*>(std::malloc(row_count * row_bytes));
    if (s->rows == nullptr || !AllocatePixels(pixels, length)) {
        s->error = ENOMEM;
        return false;
    }
    uint8_t* const out = pixels->data;
    if (passes > 1) {
        for (int pass = 0; pass < passes; ++pass)
            for (uint32_t y = 0; y < h; ++y) png_read_row(s->png, s->rows + y * row_bytes, nullptr);
        for (uint32_t y = 0; y < h; ++y)
            StoreRgbaRow(layout, s->rows + y * row_bytes, out + uint64_t(y) * *stride, *width);
    } else {
        for (uint32_t y = 0; y < h; ++y) {
            png_read_row(s->png, s->rows, nullptr);
            StoreRgbaRow(layout, s->rows, out + uint64_t(y) * *stride, *width);
        }
    }
    return true;
}

struct PngWriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
};

bool WriteRecovering(FILE* file, const PixelLayout& layout, const uint8_t* pixels,
                     int32_t width, int32_t height, int32_t stride, uint8_t* row,
                     PngWriteState* s) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_init_io(s->png, file);
    png_set_IHDR(s->png, s->info, uint32_t(width), uint32_t(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(s->png, s->info);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = pixels + int64_t(y) * stride;
        for (int32_t x = 0; x < width; ++x, in += layout.channels) LoadPixel(layout, in, row + 4 * x);
        png_write_row(s->png, row);
    }
    png_write_end(s->png, nullptr);
    return true;
}

}  // namespace

bool Png_Read(FILE* file, const PixelLayout& layout, Buffer* pixels, int32_t* width,
              int32_t* height, int32_t* stride) {
    const uint64_t file_size = FileSize(file);
    PngReadState s;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentError, SilentWarning);
    if (s.png != nullptr) s.info = png_create_info_struct(s.png);
    const bool ok = s.info != nullptr &&
                    ReadRecovering(file, file_size, layout, pixels, width, height, stride, &s);
    png_destroy_read_struct(s.png != nullptr ? &s.png : nullptr, s.info != nullptr ? &s.info : nullptr,
                            nullptr);
    std::free(s.rows);
    if (!ok) {
        Buffer_Free(pixels);
        return Fail(s.error);
    }
    return true;
}

bool Png_Write(FILE* file, const PixelLayout& layout, const uint8_t* pixels, int32_t width,
               int32_t height, int32_t stride) {
    uint8_t* row = static_cast<uint8_t*>(std::malloc(size_t(width) * 4));
    if (row == nullptr) return Fail(ENOMEM);
    PngWriteState s;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentError, SilentWarning);
    if (s.png != nullptr) s.info = png_create_info_struct(s.png);
    const bool ok = s.info != nullptr &&
                    WriteRecovering(file, layout, pixels, width, height, stride, row, &s);
    png_destroy_write_struct(s.png != nullptr ? &s.png : nullptr,
                             s.info != nullptr ? &s.info : nullptr);
    std::free(row);
    return ok ? true : Fail(EINVAL);
}

}  // namespace image_internal
