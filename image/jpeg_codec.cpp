// JPEG through libjpeg. The library's default error handler ends the process; ours jumps back
// to the codec, which releases everything and reports EINVAL. As with PNG, whatever must
// survive the jump lives in a state record outside the function that calls setjmp.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "image/image_internal.h"

namespace image_internal {

namespace {

struct JpegErrorManager {
    jpeg_error_mgr library;
    jmp_buf jump;
};

void JumpOnError(j_common_ptr info) {
    longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
}
// Warnings (such as a truncated file, which decodes as grey) are not ours to print.
void DropMessage(j_common_ptr) {}

void InstallErrorManager(JpegErrorManager* manager) {
    jpeg_std_error(&manager->library);
    manager->library.error_exit = JumpOnError;
    manager->library.output_message = DropMessage;
}

struct JpegReadState {
    jpeg_decompress_struct info;
    JpegErrorManager errors;
    uint8_t* scanline = nullptr;
    int error = EINVAL;
};

bool ReadRecovering(FILE* file, const PixelLayout& layout, Buffer* pixels, int32_t* width,
                    int32_t* height, int32_t* stride, JpegReadState* s) {
    if (setjmp(s->errors.jump)) return false;  // s->error is still EINVAL
    jpeg_create_decompress(&s->info);
    jpeg_stdio_src(&s->info, file);
    jpeg_read_header(&s->info, TRUE);
    jpeg_start_decompress(&s->info);
    const int c = s->info.output_components;
    if (c != 1 && c != 3) {
        s->error = ENOTSUP;  // four-component CMYK files end here
        return false;
    }
    if (s->info.output_width > INT32_MAX || s->info.output_height > INT32_MAX) return false;
    *width = int32_t(s->info.output_width);
    *height = int32_t(s->info.output_height);
    uint64_t length = 0;
    if (!NewBufferSize(layout, *width, *height, stride, &length)) {
        s->error = errno;
        return false;
    }
    s->scanline = static_cast<uint8_t*>(std::malloc(size_t(c) * size_t(*width)));
    if (s->scanline == nullptr || !AllocatePixels(pixels, length)) {
        s->error = ENOMEM;
        return false;
    }
    const int k = c == 3 ? 1 : 0;
    while (s->info.output_scanline < s->info.output_height) {
        uint8_t* out = pixels->data + uint64_t(s->info.output_scanline) * *stride;
        JSAMPROW row = s->scanline;
        if (jpeg_read_scanlines(&s->info, &row, 1) != 1) return false;
        const uint8_t* in = s->scanline;
        for (int32_t x = 0; x < *width; ++x, in += c, out += layout.channels)
            StorePixel(layout, out, in[0], in[k], in[2 * k], 255);
    }
    jpeg_finish_decompress(&s->info);
    return true;
}

struct JpegWriteState {
    jpeg_compress_struct info;
    JpegErrorManager errors;
};

bool WriteRecovering(FILE* file, const PixelLayout& layout, const uint8_t* pixels,
                     int32_t width, int32_t height, int32_t stride, uint8_t* row,
                     JpegWriteState* s) {
    if (setjmp(s->errors.jump)) return false;
    jpeg_create_compress(&s->info);
    jpeg_stdio_dest(&s->info, file);
    s->info.image_width = JDIMENSION(width);
    s->info.image_height = JDIMENSION(height);
    s->info.input_components = 3;
    s->info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&s->info);
    jpeg_set_quality(&s->info, 90, TRUE);
    jpeg_start_compress(&s->info, TRUE);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = pixels + int64_t(y) * stride;
        uint8_t* out = row;
        for (int32_t x = 0; x < width; ++x, in += layout.channels, out += 3) {
            out[0] = in[layout.red];
            out[1] = in[layout.green];
            out[2] = in[layout.blue];
        }
        JSAMPROW line = row;
        jpeg_write_scanlines(&s->info, &line, 1);
    }
    jpeg_finish_compress(&s->info);
    return true;
}

}  // namespace

bool Jpeg_Read(FILE* file, const PixelLayout& layout, Buffer* pixels, int32_t* width,
               int32_t* height, int32_t* stride) {
    JpegReadState s{};  // zeroed, so destroying a never-created decompressor is harmless
    InstallErrorManager(&s.errors);
    s.info.err = &s.errors.library;
    const bool ok = ReadRecovering(file, layout, pixels, width, height, stride, &s);
    jpeg_destroy_decompress(&s.info);
    std::free(s.scanline);
    if (!ok) {
        Buffer_Free(pixels);
        return Fail(s.error);
    }
    return true;
}

bool Jpeg_Write(FILE* file, const PixelLayout& layout, const uint8_t* pixels, int32_t width,
                int32_t height, int32_t stride) {
    uint8_t* row = static_cast<uint8_t*>(std::malloc(size_t(width) * 3));
    if (row == nullptr) return Fail(ENOMEM);
    JpegWriteState s{};
    InstallErrorManager(&s.errors);
    s.info.err = &s.errors.library;
    const bool ok = WriteRecovering(file, layout, pixels, width, height, stride, row, &s);
    jpeg_destroy_compress(&s.info);
    std::free(row);
    return ok ? true : Fail(EINVAL);
}

}  // namespace image_internal
