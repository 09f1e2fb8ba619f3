#include "image/transform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "image/image.h"
#include "image/image_internal.h"

using namespace image_internal;

namespace {

const PixelLayout kRgba{0, 1, 2, 3, 4};

// Parses a layout and checks that the buffer holds the rows it is said to hold.
bool ParseFor(const char* text, const Buffer* pixels, int32_t width, int32_t height,
              int32_t stride, PixelLayout* layout) {
    if (!ParseUsableLayout(text, layout)) return false;
    if (pixels->data == nullptr || !BufferHolds(pixels->length, *layout, width, height, stride))
        return Fail(EINVAL);
    return true;
}

void ZeroPadding(uint8_t* row, uint64_t used, uint64_t stride) {
    std::memset(row + used, 0, stride - used);
}

}  // namespace

bool Image_ConvertLayout(const char* source_layout, Buffer* pixels, int32_t width,
                         int32_t height, int32_t stride, const char* target_layout,
                         int32_t* new_stride) {
    if (std::strncmp(source_layout, target_layout, 4) == 0) {
        *new_stride = stride;
        return true;
    }
    PixelLayout source, target;
    if (!ParseFor(source_layout, pixels, width, height, stride, &source)) return false;
    // The target is parsed before anything changes, so a bad target leaves the pixels as they were.
    if (!ParseUsableLayout(target_layout, &target)) return false;

    int32_t rgba_stride = 0;
    uint64_t rgba_length = 0;
    Buffer rgba;
    if (!NewBufferSize(kRgba, width, height, &rgba_stride, &rgba_length) ||
        !AllocatePixels(&rgba, rgba_length))
        return false;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = pixels->data + int64_t(y) * stride;
        uint8_t* out = rgba.data + int64_t(y) * rgba_stride;
        for (int32_t x = 0; x < width; ++x, in += source.channels, out += 4) LoadPixel(source, in, out);
    }

    int32_t out_stride = rgba_stride;
    if (std::strncmp(target_layout, "RGBA", 4) != 0) {
        // In place: a target pixel is never wider than the four bytes it is made from.
        out_stride = Image_RowStride(target.channels, width);
        const uint64_t used = uint64_t(target.channels) * uint64_t(width);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* in = rgba.data + int64_t(y) * rgba_stride;
            uint8_t* row = rgba.data + int64_t(y) * out_stride;
            uint8_t* out = row;
            for (int32_t x = 0; x < width; ++x, in += 4, out += target.channels) {
                uint8_t pixel[4] = {0, 0, 0, 0};
                StorePixel(target, pixel, in[0], in[1], in[2], in[3]);
                for (int32_t k = 0; k < target.channels; ++k) out[k] = pixel[k];
            }
            ZeroPadding(row, used, uint64_t(out_stride));
        }
        Buffer_KeepRange(&rgba, 0, uint64_t(height) * uint64_t(out_stride));
    }
    *pixels = std::move(rgba);
    *new_stride = out_stride;
    return true;
}

bool Image_Crop(const char* layout_text, Buffer* pixels, int32_t width, int32_t height,
                int32_t stride, int32_t x, int32_t y, int32_t crop_width, int32_t crop_height,
                int32_t* new_stride) {
    if (crop_width == width && crop_height == height) {
        *new_stride = stride;
        return true;
    }
    PixelLayout layout;
    if (!ParseFor(layout_text, pixels, width, height, stride, &layout)) return false;
    if (x < 0 || y < 0 || crop_width <= 0 || crop_height <= 0 ||
        int64_t(x) + crop_width > width || int64_t(y) + crop_height > height)
        return Fail(EINVAL);

    const int32_t out_stride = Image_RowStride(layout.channels, crop_width);
    const uint64_t used = uint64_t(layout.channels) * uint64_t(crop_width);
    const uint64_t out_length = uint64_t(crop_height) * uint64_t(out_stride);
    const uint64_t x_offset = uint64_t(x) * uint64_t(layout.channels);
    // In place when every row moves towards the front; a caller's stride narrower than ours
    // (rows packed without padding) needs a fresh buffer.
    const bool in_place = out_stride <= stride && out_length <= pixels->length;
    Buffer fresh;
    if (!in_place && !AllocatePixels(&fresh, out_length)) return false;
    uint8_t* const out = in_place ? pixels->data : fresh.data;
    for (int32_t i = 0; i < crop_height; ++i) {
        uint8_t* row = out + int64_t(i) * out_stride;
        std::memmove(row, pixels->data + int64_t(y + i) * stride + x_offset, used);
        ZeroPadding(row, used, uint64_t(out_stride));
    }
    if (in_place) {
        Buffer_KeepRange(pixels, 0, out_length);
    } else {
        *pixels = std::move(fresh);
    }
    *new_stride = out_stride;
    return true;
}

bool Image_ExpandPalette(const char* layout_text, Buffer* pixels, int32_t width, int32_t height,
                         int32_t stride, int32_t index_width, const uint8_t* palette,
                         int32_t entry_count, bool swap) {
    PixelLayout layout;
    if (!ParseUsableLayout(layout_text, &layout)) return false;
    int32_t default_stride = 0;
    uint64_t length = 0;
    if (!NewBufferSize(layout, width, height, &default_stride, &length)) return false;
    if (stride == -1) {
        stride = default_stride;
    } else if (stride < default_stride) {
        return Fail(ENOSPC);
    }
    length = uint64_t(stride) * uint64_t(height);
    const uint64_t bytes_per_index = index_width == 1 ? 1 : 2;
    const uint64_t index_row = uint64_t(width) * bytes_per_index;
    if (pixels->data == nullptr || pixels->length < index_row * uint64_t(height) ||
        (entry_count > 0 && palette == nullptr))
        return Fail(EINVAL);

    Buffer out;
    if (!AllocatePixels(&out, length)) return false;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* indices = pixels->data + uint64_t(y) * index_row;
        uint8_t* row = out.data + uint64_t(y) * uint64_t(stride);
        for (int32_t x = 0; x < width; ++x) {
            // Pixels come in pairs; with swap set the two of a pair trade indices. A last,
            // unpaired pixel keeps its own.
            const int32_t partner = x ^ 1;
            const int32_t from = swap && partner < width ? partner : x;
            const uint32_t index = bytes_per_index == 1
                                       ? indices[from]
                                       : uint32_t(indices[2 * from]) | uint32_t(indices[2 * from + 1]) << 8;
            if (index >= uint32_t(entry_count < 0 ? 0 : entry_count)) {
                Buffer_Free(&out);
                return Fail(EINVAL);
            }
            const uint8_t* entry = palette + 4 * uint64_t(index);
            StorePixel(layout, row + int64_t(x) * layout.channels, entry[1], entry[2], entry[3],
                       entry[0]);
        }
    }
    *pixels = std::move(out);
    return true;
}

bool Image_IsOpaque(const char* layout_text, const Buffer* pixels, int32_t width, int32_t height,
                    int32_t stride) {
    bool names_alpha = false;
    for (int i = 0; i < 4 && layout_text[i] != '\0'; ++i) names_alpha |= layout_text[i] == 'A';
    if (!names_alpha) return true;
    PixelLayout layout;
    if (!ParseFor(layout_text, pixels, width, height, stride, &layout)) return false;
    if (layout.alpha < 0) return true;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* p = pixels->data + int64_t(y) * stride + layout.alpha;
        for (int32_t x = 0; x < width; ++x, p += layout.channels)
            if (*p != 255) return false;
    }
    return true;
}

bool Image_CreateBlank(const char* layout_text, int32_t width, int32_t height, Buffer* pixels,
                       int32_t* stride) {
    pixels->data = nullptr;
    pixels->length = 0;
    PixelLayout layout;
    uint64_t length = 0;
    return ParseUsableLayout(layout_text, &layout) &&
           NewBufferSize(layout, width, height, stride, &length) && AllocatePixels(pixels, length);
}

namespace {

void CopyPixels(uint8_t* base, int32_t stride, int32_t channels, int32_t from_x, int32_t from_y,
                int32_t to_x, int32_t to_y, int32_t count) {
    std::memcpy(base + int64_t(to_y) * stride + int64_t(to_x) * channels,
                base + int64_t(from_y) * stride + int64_t(from_x) * channels,
                size_t(count) * size_t(channels));
}

}  // namespace

bool Image_Overlay(const char* target_layout, Buffer* target, int32_t target_width,
                   int32_t target_height, int32_t target_stride, const char* source_layout,
                   const Buffer* source, int32_t source_width, int32_t source_height,
                   int32_t source_stride, int32_t x, int32_t y, bool replicate_edges) {
    PixelLayout layout, source_parsed;
    if (!ParseFor(target_layout, target, target_width, target_height, target_stride, &layout) ||
        !ParseFor(source_layout, source, source_width, source_height, source_stride,
                  &source_parsed))
        return false;
    if (x < 0 || y < 0) return Fail(EINVAL);
    if (int64_t(x) + source_width > target_width || int64_t(y) + source_height > target_height)
        return Fail(ENOSPC);

    Buffer converted;
    const uint8_t* from = source->data;
    if (std::strncmp(target_layout, source_layout, 4) != 0) {
        if (!Buffer_AppendBytes(&converted, source->data, source->length)) return Fail(ENOMEM);
        if (!Image_ConvertLayout(source_layout, &converted, source_width, source_height,
                                 source_stride, target_layout, &source_stride))
            return false;
        from = converted.data;
    }

    const int32_t ch = layout.channels;
    for (int32_t i = 0; i < source_height; ++i)
        std::memcpy(target->data + int64_t(y + i) * target_stride + int64_t(x) * ch,
                    from + int64_t(i) * source_stride, size_t(source_width) * size_t(ch));
    if (!replicate_edges) return true;

    uint8_t* base = target->data;
    const int32_t bottom = y + source_height - 1;
    if (y > 0) CopyPixels(base, target_stride, ch, x, y, x, y - 1, source_width);
    if (bottom + 1 < target_height)
        CopyPixels(base, target_stride, ch, x, bottom, x, bottom + 1, source_width);
    const int32_t first_row = y > 0 ? y - 1 : y;
    const int32_t last_row = bottom + 1 < target_height ? bottom + 1 : bottom;
    const int32_t right = x + source_width - 1;
    for (int32_t row = first_row; row <= last_row; ++row) {
        if (x > 0) CopyPixels(base, target_stride, ch, x, row, x - 1, row, 1);
        if (right + 1 < target_width) CopyPixels(base, target_stride, ch, right, row, right + 1, row, 1);
    }
    return true;
}
