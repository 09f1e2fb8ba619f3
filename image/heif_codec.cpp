// HEIC and HEIF through libheif: the primary image, with its rotation and mirroring applied, as
// interleaved RGBA. The file is read through the file layer and handed over from memory.
#include <libheif/heif.h>

#include <cerrno>
#include <memory>

#include "image/image_internal.h"
#include "platform/file.h"

namespace image_internal {

bool Heif_Available() { return true; }

namespace {

// Sides beyond this are refused before decoding (libheif checks its own limit first).
constexpr int32_t kMaxHeifSide = 32768;

struct HeifFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
    void operator()(heif_image* i) const { heif_image_release(i); }
};
template <typename T>
using HeifOwner = std::unique_ptr<T, HeifFree>;

bool CopyRgba(const heif_image* image, const PixelLayout& layout, Buffer* pixels, int32_t* width,
              int32_t* height, int32_t* stride) {
    const int w = heif_image_get_width(image, heif_channel_interleaved);
    const int h = heif_image_get_height(image, heif_channel_interleaved);
    int source_stride = 0;
    const uint8_t* rows = heif_image_get_plane_readonly(image, heif_channel_interleaved, &source_stride);
    if (rows == nullptr || w <= 0 || h <= 0 || source_stride < w * 4) return Fail(EINVAL);
    *width = w;
    *height = h;
    uint64_t length = 0;
    if (!NewBufferSize(layout, w, h, stride, &length) || !AllocatePixels(pixels, length))
        return false;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* from = rows + int64_t(y) * source_stride;
        uint8_t* to = pixels->data + uint64_t(y) * uint64_t(*stride);
        for (int32_t x = 0; x < w; ++x, from += 4, to += layout.channels)
            StorePixel(layout, to, from[0], from[1], from[2], from[3]);
    }
    return true;
}

}  // namespace

bool Heif_Read(const char* path, const PixelLayout& layout, Buffer* pixels, int32_t* width,
               int32_t* height, int32_t* stride) {
    Buffer file;
    if (!Buffer_ReadFromFile(&file, path)) return Fail(ENOENT);
    HeifOwner<heif_context> context(heif_context_alloc());
    if (!context) return Fail(ENOMEM);
    heif_context_set_maximum_image_size_limit(context.get(), kMaxHeifSide);
    if (heif_context_read_from_memory_without_copy(context.get(), file.data, file.length, nullptr)
            .code != heif_error_Ok)
        return Fail(EINVAL);
    heif_image_handle* handle_out = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &handle_out).code != heif_error_Ok)
        return Fail(EINVAL);
    HeifOwner<heif_image_handle> handle(handle_out);
    const int w = heif_image_handle_get_width(handle.get());
    const int h = heif_image_handle_get_height(handle.get());
    if (w <= 0 || h <= 0 || w > kMaxHeifSide || h > kMaxHeifSide) return Fail(EINVAL);
    *width = w;
    *height = h;
    heif_image* image_out = nullptr;
    if (heif_decode_image(handle.get(), &image_out, heif_colorspace_RGB,
                          heif_chroma_interleaved_RGBA, nullptr)
            .code != heif_error_Ok)
        return Fail(EINVAL);
    HeifOwner<heif_image> image(image_out);
    return CopyRgba(image.get(), layout, pixels, width, height, stride);
}

}  // namespace image_internal
