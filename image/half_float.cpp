#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "image/image.h"
#include "image/transform.h"
#include "platform/bytes.h"

namespace {

float HalfToFloat(uint16_t h) {
    const int sign = h >> 15;
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    float value;
    if (exponent == 0) value = std::ldexp(float(mantissa), -24);
    else if (exponent == 31) value = mantissa == 0 ? INFINITY : NAN;
    else value = std::ldexp(float(mantissa | 0x400), exponent - 25);
    return sign ? -value : value;
}

uint8_t ToByte(float v) {
    if (!(v > 0.0f)) return 0;  // negatives and NaN
    if (v >= 1.0f) return 255;
    return uint8_t(v * 255.0f + 0.5f);
}

}  // namespace

bool Image_ConvertHalfFloat(Buffer* pixels, int32_t width, int32_t height, int32_t stride,
                            int32_t* new_stride) {
    const int32_t out_stride = Image_RowStride(4, width);
    if (width <= 0 || height <= 0 || out_stride < 0 || stride < 0 ||
        uint64_t(stride) < uint64_t(width) * 8 ||
        pixels->length < uint64_t(stride) * uint64_t(height - 1) + uint64_t(width) * 8) {
        errno = EINVAL;
        return false;
    }
    Buffer out;
    if (!Buffer_AppendBytes(&out, nullptr, uint64_t(out_stride) * uint64_t(height))) {
        errno = ENOMEM;
        return false;
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = pixels->data + uint64_t(y) * uint64_t(stride);
        uint8_t* dst = out.data + uint64_t(y) * uint64_t(out_stride);
        for (int32_t x = 0; x < width * 4; ++x) dst[x] = ToByte(HalfToFloat(Bytes_LoadU16LE(src + 2 * x)));
    }
    *pixels = std::move(out);
    *new_stride = out_stride;
    return true;
}
