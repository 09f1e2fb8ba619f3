// Conversion between straight colour (what image files hold) and colour premultiplied by alpha
// (what catalogs store). The two rules are chosen so that a stored value survives the trip out
// to a file and back exactly: Pixel_Premultiply(Pixel_Unpremultiply(p, a), a) == p for every
// p <= a.
#include <cerrno>

#include "image/image.h"
#include "image/image_internal.h"
#include "image/transform.h"

using namespace image_internal;

namespace {

using PixelRule = uint8_t (*)(uint8_t channel, uint8_t alpha);

// Applies rule to every colour channel of every pixel (a grey layout has one), alpha unchanged.
bool ApplyToColour(const char* layout_text, Buffer* pixels, int32_t width, int32_t height,
                   int32_t stride, PixelRule rule) {
    PixelLayout layout;
    if (!ParseUsableLayout(layout_text, &layout)) return false;
    if (pixels->data == nullptr || !BufferHolds(pixels->length, layout, width, height, stride))
        return Fail(EINVAL);
    if (layout.alpha < 0) return true;
    int32_t colour[3] = {layout.red, layout.green, layout.blue};
    const int count = layout.red == layout.green && layout.green == layout.blue ? 1 : 3;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* p = pixels->data + int64_t(y) * stride;
        for (int32_t x = 0; x < width; ++x, p += layout.channels) {
            const uint8_t alpha = p[layout.alpha];
            if (alpha == 255) continue;
            for (int i = 0; i < count; ++i) p[colour[i]] = rule(p[colour[i]], alpha);
        }
    }
    return true;
}

}  // namespace

uint8_t Pixel_Unpremultiply(uint8_t stored, uint8_t alpha) {
    if (alpha == 0) return 0;
    // round(stored x 255 / alpha), halves up; a stored value above its alpha saturates.
    const uint32_t c = (2u * stored * 255u + alpha) / (2u * alpha);
    return c > 255 ? 255 : uint8_t(c);
}

uint8_t Pixel_Premultiply(uint8_t colour, uint8_t alpha) {
    // round(colour x alpha / 255); the quotient never lies exactly halfway.
    return uint8_t((2u * colour * alpha + 255u) / 510u);
}

bool Image_Unpremultiply(const char* layout, Buffer* pixels, int32_t width, int32_t height,
                         int32_t stride) {
    return ApplyToColour(layout, pixels, width, height, stride, Pixel_Unpremultiply);
}

bool Image_Premultiply(const char* layout, Buffer* pixels, int32_t width, int32_t height,
                       int32_t stride) {
    return ApplyToColour(layout, pixels, width, height, stride, Pixel_Premultiply);
}

bool Image_ClampToAlpha(const char* layout, Buffer* pixels, int32_t width, int32_t height,
                        int32_t stride) {
    return ApplyToColour(layout, pixels, width, height, stride,
                         [](uint8_t colour, uint8_t alpha) { return colour > alpha ? alpha : colour; });
}
