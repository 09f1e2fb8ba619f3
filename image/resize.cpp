// Bicubic (Catmull-Rom) resampling.
//
// Results must match the plain per-pixel evaluation bit for bit: every output value is the
// cubic over four column cubics, each evaluated in single precision in one fixed order. The
// cubic's terms are not rearranged into per-tap weights (that would round differently), but
// a column cubic depends only on its source row and output column, so it is computed once per
// (source row, output column) and shared by every output row that uses that source row.
#include <cerrno>
#include <cstring>
#include <utility>
#include <new>
#include <vector>

#include "image/image_internal.h"
#include "image/transform.h"

using namespace image_internal;

namespace {

inline float Cubic(float p0, float p1, float p2, float p3, float t) {
    const float a = (((p1 * 3.0f) * 0.5f - p0 * 0.5f) - (p2 * 3.0f) * 0.5f) + p3 * 0.5f;
    const float b = ((p0 - (p1 * 5.0f) * 0.5f) + (p2 + p2)) - p3 * 0.5f;
    const float d = p2 * 0.5f - p0 * 0.5f;
    return ((((a * t) * t) * t + (b * t) * t) + d * t) + p1;
}

inline int32_t Clamp(int32_t v, int32_t low, int32_t high) {
    return v < low ? low : v > high ? high : v;
}

// Where output position i of new_size falls in a source of size: the ends map to -0.5 and
// size - 0.5. A single output position has no span to divide; it samples the middle, which
// is where that span's midpoint lies.
struct Tap {
    int32_t first;  // the first of the four source positions, before clamping
    float fraction;
};

Tap TapFor(int32_t i, int32_t new_size, int32_t size) {
    const float ratio = new_size == 1 ? 0.5f : float(i) / float(new_size - 1);
    const float s = ratio * float(size) - 0.5f;
    const int32_t whole = int32_t(s);  // toward zero: the fraction is negative in (-1, 0)
    return Tap{whole - 1, s - float(whole)};
}

// Column cubics of one source row for every output column and channel.
struct HorizontalPass {
    int32_t channels = 0;
    size_t count = 0;                  // new width x channels
    std::vector<uint32_t> offsets[4];  // byte offset of each tap, per output value
    std::vector<float> fractions;      // per output value
    std::vector<float> taps[4];        // gathered samples

    void Prepare(int32_t width, int32_t new_width, int32_t ch) {
        channels = ch;
        count = size_t(new_width) * size_t(ch);
        fractions.resize(count);
        for (auto& o : offsets) o.resize(count);
        for (auto& t : taps) t.resize(count);
        for (int32_t r = 0; r < new_width; ++r) {
            const Tap tap = TapFor(r, new_width, width);
            for (int32_t c = 0; c < ch; ++c) {
                const size_t e = size_t(r) * size_t(ch) + size_t(c);
                fractions[e] = tap.fraction;
                for (int k = 0; k < 4; ++k)
                    offsets[k][e] = uint32_t(Clamp(tap.first + k, 0, width - 1)) * uint32_t(ch) + uint32_t(c);
            }
        }
    }

    void Run(const uint8_t* row, float* __restrict out) {
        for (int k = 0; k < 4; ++k) {
            float* __restrict t = taps[k].data();
            const uint32_t* o = offsets[k].data();
            for (size_t e = 0; e < count; ++e) t[e] = float(row[o[e]]);
        }
        const float* __restrict p0 = taps[0].data();
        const float* __restrict p1 = taps[1].data();
        const float* __restrict p2 = taps[2].data();
        const float* __restrict p3 = taps[3].data();
        const float* __restrict f = fractions.data();
        for (size_t e = 0; e < count; ++e) out[e] = Cubic(p0[e], p1[e], p2[e], p3[e], f[e]);
    }
};

void VerticalPass(const float* __restrict r0, const float* __restrict r1,
                  const float* __restrict r2, const float* __restrict r3, float fraction,
                  size_t count, uint8_t* __restrict out) {
    for (size_t e = 0; e < count; ++e) {
        const float v = Cubic(r0[e], r1[e], r2[e], r3[e], fraction);
        out[e] = v < 0.0f ? 0 : v > 255.0f ? 255 : uint8_t(int32_t(v));
    }
}

void Resample(const PixelLayout& layout, const Buffer& source, int32_t width, int32_t height,
              int32_t stride, int32_t new_width, int32_t new_height, int32_t new_stride,
              Buffer* out) {
    HorizontalPass horizontal;
    horizontal.Prepare(width, new_width, layout.channels);
    const size_t count = horizontal.count;
    // Source rows are needed in non-decreasing order, at most four at a time: four slots of
    // column cubics suffice, each source row computed once.
    std::vector<float> slots(4 * count);
    int32_t slot_row[4] = {-1, -1, -1, -1};

    for (int32_t i = 0; i < new_height; ++i) {
        const Tap tap = TapFor(i, new_height, height);
        int32_t rows[4];
        for (int k = 0; k < 4; ++k) rows[k] = Clamp(tap.first + k, 0, height - 1);
        const float* samples[4];
        for (int k = 0; k < 4; ++k) {
            int found = -1;
            for (int s = 0; s < 4 && found < 0; ++s)
                if (slot_row[s] == rows[k]) found = s;
            if (found < 0) {
                // Reuse a slot whose row this output row does not need.
                for (int s = 0; s < 4 && found < 0; ++s) {
                    bool needed = false;
                    for (int m = 0; m < 4; ++m) needed |= slot_row[s] == rows[m];
                    if (!needed) found = s;
                }
                slot_row[found] = rows[k];
                horizontal.Run(source.data + int64_t(rows[k]) * stride,
                               slots.data() + size_t(found) * count);
            }
            samples[k] = slots.data() + size_t(found) * count;
        }
        VerticalPass(samples[0], samples[1], samples[2], samples[3], tap.fraction, count,
                     out->data + int64_t(i) * new_stride);
        // Padding is already zero: the buffer was allocated zeroed.
    }
}

}  // namespace

bool Image_Resize(const char* layout_text, Buffer* pixels, int32_t width, int32_t height,
                  int32_t stride, int32_t new_width, int32_t new_height, int32_t* new_stride) {
    if (new_width == width && new_height == height) {
        *new_stride = stride;
        return true;
    }
    PixelLayout layout;
    if (!ParseUsableLayout(layout_text, &layout)) return false;
    if (pixels->data == nullptr || !BufferHolds(pixels->length, layout, width, height, stride))
        return Fail(EINVAL);
    int32_t out_stride = 0;
    uint64_t length = 0;
    Buffer out;
    if (!NewBufferSize(layout, new_width, new_height, &out_stride, &length) ||
        !AllocatePixels(&out, length))
        return false;
    try {
        Resample(layout, *pixels, width, height, stride, new_width, new_height, out_stride, &out);
    } catch (const std::bad_alloc&) {
        Buffer_Free(&out);
        return Fail(ENOMEM);
    }
    *pixels = std::move(out);
    *new_stride = out_stride;
    return true;
}
