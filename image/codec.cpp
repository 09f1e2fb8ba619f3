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
    if (name.size() > 5 && (Text_EndsWithNoCase(name, ".heic") || Text_EndsWithNoCase(name, ".heif")))
        return ImageFormat::kHeif;
    if (name.size() > 4 && Text_EndsWithNoCase(name, ".tif")) return ImageFormat::kTiff;
    if (name.size() > 5 && Text_EndsWithNoCase(name, ".tiff")) return ImageFormat::kTiff;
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
    if (format == ImageFormat::kHeif || format == ImageFormat::kTiff) {
        const bool ok = format == ImageFormat::kHeif
                            ? Heif_Read(path, layout, pixels, width, height, stride)
                            : Tiff_Read(path, layout, pixels, width, height, stride);
        if (!ok) {
            const int saved = errno;
            Buffer_Free(pixels);
            errno = saved;
        }
        return ok;
    }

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

EncodedImage Image_Encode(const char* path, const char* layout_text, const Buffer* pixels,
                          int32_t width, int32_t height, int32_t stride, TaskPool* helpers) {
    return Image_EncodeRows(path, layout_text, pixels->data, pixels->length, width, height,
                            stride, helpers);
}

EncodedImage Image_EncodeRows(const char* path, const char* layout_text, const uint8_t* rows,
                              uint64_t length, int32_t width, int32_t height, int32_t stride,
                              TaskPool* helpers) {
    EncodedImage image;
    PixelLayout layout;
    if (!ParseUsableLayout(layout_text, &layout)) {
        image.error = errno;
        return image;
    }
    // Rows that cannot hold what they claim are refused before anything is read from them.
    if (rows == nullptr || !BufferHolds(length, layout, width, height, stride)) {
        image.error = EINVAL;
        return image;
    }
    image.creates = true;
    const ImageFormat format = FormatForName(path);
    if (format == ImageFormat::kPng) {
        if (!Png_Write(&image.bytes, layout, rows, width, height, stride, helpers)) image.error = errno;
        return image;
    }
    MemoryStream memory;
    if (memory.stream() == nullptr) {
        image.error = ENOMEM;
        return image;
    }
    const bool ok = format == ImageFormat::kJpeg
                        ? Jpeg_Write(memory.stream(), layout, rows, width, height, stride)
                        : Bmp_Write(memory.stream(), layout, rows, width, height, stride);
    const int saved = errno;
    if (!memory.Finish(&image.bytes))
        image.error = ENOMEM;
    else if (!ok)
        image.error = saved;
    return image;
}

bool Image_WriteEncoded(const char* path, const EncodedImage& image) {
    if (!image.creates) return Fail(image.error);
    bool opened = false;
    const bool ok = File_WriteBytes(path, image.bytes.data, image.bytes.length, &opened);
    if (!opened) return Fail(EACCES);
    if (image.error != 0) return Fail(image.error);
    return ok;
}

bool Image_WriteToFile(const char* path, const char* layout_text, const Buffer* pixels,
                       int32_t width, int32_t height, int32_t stride) {
    return Image_WriteEncoded(path, Image_Encode(path, layout_text, pixels, width, height, stride));
}

std::string Image_ReadableFormats() {
    std::string formats = "PNG, JPEG, ";
    if (Heif_Available()) formats += "HEIC/HEIF, ";
    if (Tiff_Available()) formats += "TIFF, ";
    return formats + "and 24/32-bit uncompressed BMP";
}

int Image_FormatOf(const char* path) { return int(FormatForName(path)); }

bool Image_SameFormat(const char* path, const char* other) {
    return FormatForName(path) == FormatForName(other);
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
