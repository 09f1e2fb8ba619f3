// Choosing a codec by file name, and the steps every read and write share.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "image/image.h"
#include "image/image_internal.h"
#include "platform/file.h"
#include "platform/text.h"

namespace image_internal {

// A name selects a format only when it is longer than its extension; a JPEG name needs more
// than five characters whichever of its two extensions it has.
ImageFormat FormatForName(const char* path) {
    const std::string_view name = path;
    if (name.size() > 4 && Text_EndsWithNoCase(name, ".png")) return ImageFormat::kPng;
    if (name.size() > 5 && (Text_EndsWithNoCase(name, ".jpg") || Text_EndsWithNoCase(name, ".jpeg")))
        return ImageFormat::kJpeg;
    if (name.size() > 4 && Text_EndsWithNoCase(name, ".bmp")) return ImageFormat::kBmp;
    return ImageFormat::kUnknown;
}

}  // namespace image_internal

using namespace image_internal;

bool Image_ReadFromFile(const char* path, const char* layout_text, Buffer* pixels, int32_t* width,
                        int32_t* height, int32_t* stride) {
    pixels->data = nullptr;
    pixels->length = 0;
    *width = *height = *stride = 0;
    PixelLayout layout;
    if (!ParseUsableLayout(layout_text, &layout)) return false;

    const ImageFormat format = FormatForName(path);
    if (format == ImageFormat::kUnknown) return Fail(ENOTSUP);
    if (format == ImageFormat::kBmp) return Bmp_Read(path, layout, pixels, width, height, stride);

    FILE* file = File_OpenStream(path, "rb");
    if (file == nullptr) return Fail(ENOENT);
    const bool ok = format == ImageFormat::kPng
                        ? Png_Read(file, layout, pixels, width, height, stride)
                        : Jpeg_Read(file, layout, pixels, width, height, stride);
    const int saved = errno;
    std::fclose(file);
    if (!ok) {
        Buffer_Free(pixels);
        errno = saved;
    }
    return ok;
}

bool Image_WriteToFile(const char* path, const char* layout_text, const Buffer* pixels,
                       int32_t width, int32_t height, int32_t stride) {
    PixelLayout layout;
    if (!ParseUsableLayout(layout_text, &layout)) return false;
    // A buffer that cannot hold the rows it claims is refused before anything is read from it.
    if (pixels->data == nullptr || !BufferHolds(pixels->length, layout, width, height, stride))
        return Fail(EINVAL);

    FILE* file = File_OpenStream(path, "wb");
    if (file == nullptr) return Fail(EACCES);
    bool ok;
    switch (FormatForName(path)) {
    case ImageFormat::kPng: ok = Png_Write(file, layout, pixels->data, width, height, stride); break;
    case ImageFormat::kJpeg: ok = Jpeg_Write(file, layout, pixels->data, width, height, stride); break;
    default: ok = Bmp_Write(file, layout, pixels->data, width, height, stride); break;
    }
    int saved = errno;
    // A full disk shows only when the buffered bytes reach the file.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    errno = saved;
    return ok;
}

std::string Image_WriteErrorMessage(const char* path, int error) {
    const std::string name = path;
    switch (error) {
    case EACCES: return "nimbrel: unable to create output file " + name + "\n";
    case ENOMEM: return "nimbrel: out of memory writing " + name + "\n";
    case EINVAL: return "nimbrel: internal image library error writing " + name + "\n";
    default:
        return "nimbrel: unknown error writing " + name + " (errno = " + std::to_string(error) + ")\n";
    }
}
