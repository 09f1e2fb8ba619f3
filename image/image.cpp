#include "image/image.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/image_internal.h"
#include "platform/memory.h"

bool PixelLayout_Parse(const char* layout, PixelLayout* out) {
    *out = PixelLayout{};
    char text[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && layout != nullptr && layout[i] != '\0'; ++i) text[i] = layout[i];

    // A four-character code stored as a little-endian number reads backwards byte by byte;
    // such codes start with the padding, a space or a digit.
    const unsigned char first = static_cast<unsigned char>(text[0]);
    if (first == 0 || std::isspace(first) || std::isdigit(first)) {
        std::swap(text[0], text[3]);
        std::swap(text[1], text[2]);
    }
    if (std::memcmp(text, "GA8 ", 4) == 0) std::memcpy(text, "MA  ", 4);

    for (int32_t p = 0; p < 4; ++p) {
        switch (text[p]) {
        case 'R': out->red = p; break;
        case 'G': out->green = p; break;
        case 'B': out->blue = p; break;
        case 'A': out->alpha = p; break;
        case 'M': out->red = out->green = out->blue = p; break;
        default: continue;
        }
        ++out->channels;
    }
    return out->red >= 0 && out->green >= 0 && out->blue >= 0;
}

int32_t Image_RowStride(int32_t channels, int32_t width) {
    if (channels < 0 || width < 0) return -1;
    const int64_t stride = (int64_t(channels) * width + 31) & ~int64_t(31);
    return stride > INT32_MAX ? -1 : int32_t(stride);
}

namespace image_internal {

bool ParseUsableLayout(const char* layout, PixelLayout* out) {
    if (!PixelLayout_Parse(layout, out)) return Fail(ERANGE);
    const int32_t highest = std::max(std::max(out->red, out->green), std::max(out->blue, out->alpha));
    if (highest >= out->channels) return Fail(ERANGE);
    return true;
}

bool AllocatePixels(Buffer* pixels, uint64_t length) {
    Buffer_Free(pixels);
    if (length > SIZE_MAX - kBufferSlack) return Fail(ENOMEM);
    void* data = std::calloc(size_t(length) + kBufferSlack, 1);
    if (data == nullptr) return Fail(ENOMEM);
    Memory_AdviseLarge(data, size_t(length));
    pixels->data = static_cast<uint8_t*>(data);
    pixels->length = length;
    return true;
}

bool BufferHolds(uint64_t length, const PixelLayout& layout, int32_t width, int32_t height,
                 int32_t stride) {
    if (width <= 0 || height <= 0 || stride <= 0) return false;
    const uint64_t row = uint64_t(layout.channels) * uint64_t(width);
    if (row > uint64_t(stride)) return false;
    return uint64_t(height - 1) * uint64_t(stride) + row <= length;
}

bool NewBufferSize(const PixelLayout& layout, int32_t width, int32_t height, int32_t* stride,
                   uint64_t* length) {
    if (width <= 0 || height <= 0) return Fail(EINVAL);
    const int32_t s = Image_RowStride(layout.channels, width);
    if (s < 0) return Fail(ENOMEM);
    const uint64_t total = uint64_t(s) * uint64_t(height);
    if (total > uint64_t(PTRDIFF_MAX) - kBufferSlack) return Fail(ENOMEM);
    *stride = s;
    *length = total;
    return true;
}

}  // namespace image_internal
