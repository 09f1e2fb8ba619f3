// Conversion between straight colour (what image files hold) and colour premultiplied by alpha
// (what catalogs store). The two rules are chosen so that a stored value survives the trip out
// to a file and back exactly: Pixel_Premultiply(Pixel_Unpremultiply(p, a), a) == p for every
// p <= a.
#include <array>
#include <cerrno>

#include "image/image.h"
#include "image/image_internal.h"
#include "image/transform.h"

using namespace image_internal;

namespace {

constexpr uint8_t UnpremultiplyValue(uint32_t stored, uint32_t alpha) {
    if (alpha == 0) return 0;
    // round(stored x 255 / alpha), halves up; a stored value above its alpha saturates.
    const uint32_t c = (2u * stored * 255u + alpha) / (2u * alpha);
    return c > 255 ? 255 : uint8_t(c);
}

// Every un-premultiplied value, by alpha then stored value: a division per channel costs more
// than the rest of writing an image.
constexpr std::array<uint8_t, 256 * 256> UnpremultiplyTable() {
    std::array<uint8_t, 256 * 256> table{};
    for (uint32_t alpha = 0; alpha < 256; ++alpha)
        for (uint32_t stored = 0; stored < 256; ++stored)
            table[alpha * 256 + stored] = UnpremultiplyValue(stored, alpha);
    return table;
}

constexpr std::array<uint8_t, 256 * 256> kUnpremultiplied = UnpremultiplyTable();

// Applies rule to every colour channel of every pixel (a grey layout has one), alpha unchanged.
template <typename Rule>
bool ApplyToColour(const char* layout_text, Buffer* pixels, int32_t width, int32_t height,
                   int32_t stride, Rule rule) {
    PixelLayout layout;
    if (!ParseUsableLayout(layout_text, &layout)) return false;
    if (pixels->data == nullptr || !BufferHolds(pixels->length, layout, width, height, stride))
        return Fail(EINVAL);
    if (layout.alpha < 0) return true;
    const int32_t r = layout.red, g = layout.green, b = layout.blue, a = layout.alpha;
    const bool grey = r == g && g == b;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* p = pixels->data + int64_t(y) * stride;
        for (int32_t x = 0; x < width; ++x, p += layout.channels) {
            const uint8_t alpha = p[a];
            if (alpha == 255) continue;
            p[g] = rule(p[g], alpha);
            if (grey) continue;
            p[r] = rule(p[r], alpha);
            p[b] = rule(p[b], alpha);
        }
    }
    return true;
}

}  // namespace

uint8_t Pixel_Unpremultiply(uint8_t stored, uint8_t alpha) {
    return kUnpremultiplied[alpha * 256u + stored];
}

uint8_t Pixel_Premultiply(uint8_t colour, uint8_t alpha) {
    // round(colour x alpha / 255); the quotient never lies exactly halfway.
    return uint8_t((2u * colour * alpha + 255u) / 510u);
}

bool Image_Unpremultiply(const char* layout, Buffer* pixels, int32_t width, int32_t height,
                         int32_t stride) {
    return ApplyToColour(layout, pixels, width, height, stride,
                         [](uint8_t stored, uint8_t alpha) { return Pixel_Unpremultiply(stored, alpha); });
}

bool Image_Premultiply(const char* layout, Buffer* pixels, int32_t width, int32_t height,
                       int32_t stride) {
    return ApplyToColour(layout, pixels, width, height, stride,
                         [](uint8_t colour, uint8_t alpha) { return Pixel_Premultiply(colour, alpha); });
}

bool Image_ClampToAlpha(const char* layout, Buffer* pixels, int32_t width, int32_t height,
                        int32_t stride) {
    return ApplyToColour(layout, pixels, width, height, stride,
                         [](uint8_t colour, uint8_t alpha) { return colour > alpha ? alpha : colour; });
}
