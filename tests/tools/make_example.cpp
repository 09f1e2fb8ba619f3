// Writes the small catalog that the README's demo inspects: image sets at 1x and 2x, two images
// packed into one atlas, a named colour and a data item, built and saved with the catalog
// writer.
//
//   make_example examples/example.car
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <algorithm>

#include "catalog/car_writer.h"
#include "catalog/csi.h"
#include "catalog/rendition_key.h"
#include "catalog/rendition_payload.h"
#include "image/transform.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Rgb {
    double r, g, b;
};

// Coverage-weighted pixels ("BGRA" bytes, straight alpha) of a shape given by a coverage test,
// 4 x 4 samples a pixel, coloured by a vertical gradient.
template <typename Inside>
Bytes Draw(uint32_t size, Rgb top, Rgb bottom, Inside inside) {
    Bytes pixels;
    for (uint32_t y = 0; y < size; ++y) {
        const double t = double(y) / (size - 1);
        const Rgb c{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t,
                    top.b + (bottom.b - top.b) * t};
        for (uint32_t x = 0; x < size; ++x) {
            int hits = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    hits += inside((x + (sx + 0.5) / 4) / size, (y + (sy + 0.5) / 4) / size);
            const bool any = hits > 0;
            pixels.push_back(any ? uint8_t(c.b) : 0);
            pixels.push_back(any ? uint8_t(c.g) : 0);
            pixels.push_back(any ? uint8_t(c.r) : 0);
            pixels.push_back(uint8_t(hits * 255 / 16));
        }
    }
    return pixels;
}

// Shapes over the unit square.
bool RoundedSquare(double x, double y) {
    const double r = 0.22, cx = std::clamp(x, r, 1 - r), cy = std::clamp(y, r, 1 - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}
bool Star(double x, double y) {
    const double dx = x - 0.5, dy = 0.52 - y, a = std::atan2(dy, dx), d = std::hypot(dx, dy);
    const double k = std::fmod(a + M_PI / 2 + 8 * M_PI, 2 * M_PI / 5) / (2 * M_PI / 5);
    const double edge = 0.2 + 0.28 * std::fabs(1 - 2 * k);  // between inner and outer radius
    return d <= edge * (0.45 / 0.48) + 0.03;
}
bool Dot(double x, double y) { return std::hypot(x - 0.5, y - 0.5) <= 0.42; }
bool Ring(double x, double y) {
    const double d = std::hypot(x - 0.5, y - 0.5);
    return d <= 0.45 && d >= 0.3;
}

// Side by side: the atlas rows hold each frame's row in turn.
Bytes PackSideBySide(const Bytes& left, const Bytes& right, uint32_t size) {
    Bytes out;
    for (uint32_t y = 0; y < size; ++y) {
        out.insert(out.end(), left.begin() + y * size * 4, left.begin() + (y + 1) * size * 4);
        out.insert(out.end(), right.begin() + y * size * 4, right.begin() + (y + 1) * size * 4);
    }
    return out;
}

// Adds a bitmap rendition with its bytes per line and its pixels, premultiplied as catalogs
// store them.
bool AddBitmap(CARStore* catalog, int32_t facet, uint32_t attributes[kAttributeCount],
               const std::string& name, uint32_t width, uint32_t height, uint32_t scale,
               uint32_t layout, const Bytes& straight) {
    Buffer pixels;
    if (!Buffer_AppendBytes(&pixels, straight.data(), straight.size()) ||
        !Image_Premultiply("BGRA", &pixels, int32_t(width), int32_t(height), int32_t(width * 4)))
        return false;
    const int64_t block = CARStore_AddRendition(catalog, facet, attributes, width, height,
                                                scale * 100, kPixelFormatARGB, 1, layout,
                                                name.c_str());
    return block >= 0 && CSI_SetBytesPerLine(catalog, block, width * 4) &&
           CSI_SetBitmapPayload(catalog, block, 1, 4, 4, pixels.data, pixels.length, width,
                                height, width * 4, 4);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_example output.car\n");
        return 1;
    }
    CARStore catalog;
    if (!CARStore_CreateEmpty(&catalog, "ios", "11.0")) {
        std::perror("make_example: creating the catalog");
        return 1;
    }
    bool ok = true;
    auto image_set = [&](const char* facet, auto shape, Rgb top, Rgb bottom, uint32_t base) {
        const int32_t id = CARStore_AddFacet(&catalog, facet, kElementDefault, kPartImageSet, nullptr);
        for (uint32_t scale : {1u, 2u}) {
            const uint32_t size = base * scale;
            const std::string name = std::string(facet) + (scale == 2 ? "@2x.png" : ".png");
            uint32_t attributes[kAttributeCount] = {};
            attributes[kAttrScale] = scale;
            attributes[kAttrPart] = kPartImageSet;
            ok = ok && AddBitmap(&catalog, id, attributes, name, size, size, scale,
                                 kLayoutOnePartScale, Draw(size, top, bottom, shape));
        }
    };
    image_set("AppLogo", RoundedSquare, {90, 200, 250}, {20, 90, 220}, 32);
    image_set("Star", Star, {255, 214, 10}, {255, 149, 0}, 24);

    // Two 2x images packed into one atlas, each rendition pointing at its frame.
    const uint32_t frame = 16;
    const KeyPair atlas_key[] = {{kAttrElement, kElementPacked}, {kAttrPart, kPartImageSet},
                                 {kAttrScale, 2}};
    int32_t x = 0;
    for (const char* facet : {"Dot", "Ring"}) {
        const int32_t id = CARStore_AddFacet(&catalog, facet, kElementDefault, kPartImageSet, nullptr);
        uint32_t attributes[kAttributeCount] = {};
        attributes[kAttrScale] = 2;
        attributes[kAttrPart] = kPartImageSet;
        const int64_t block = CARStore_AddRendition(&catalog, id, attributes, frame, frame, 200,
                                                    kPixelFormatARGB, 1, kLayoutInternalReference,
                                                    (std::string(facet) + "@2x.png").c_str());
        ok = ok && block >= 0 &&
             CSI_SetReference(&catalog, block, x, 0, int32_t(frame), int32_t(frame),
                              kLayoutInternalReference, atlas_key, 3);
        x += int32_t(frame);
    }
    uint32_t packed[kAttributeCount] = {};
    packed[kAttrElement] = kElementPacked;
    packed[kAttrPart] = kPartImageSet;
    packed[kAttrScale] = 2;
    ok = ok && AddBitmap(&catalog, 0, packed, "ZZZZPackedAsset-2.0.0-gamut0", 2 * frame, frame, 2,
                         kLayoutPackedImage,
                         PackSideBySide(Draw(frame, {255, 69, 58}, {200, 30, 30}, Dot),
                                        Draw(frame, {52, 199, 89}, {20, 140, 60}, Ring), frame));

    uint32_t attributes[kAttributeCount] = {};
    attributes[kAttrPart] = kPartNamedColor;
    const int32_t colour = CARStore_AddFacet(&catalog, "AccentColor", kElementDefault, kPartNamedColor, nullptr);
    const int64_t colour_block = CARStore_AddRendition(&catalog, colour, attributes, 0, 0, 100, 0, 1,
                                                       kLayoutColor, "AccentColor");
    const float accent[4] = {1.0f, 0.42f, 0.21f, 1.0f};
    ok = ok && colour_block >= 0 && CSI_SetColorPayload(&catalog, colour_block, 1, 4, accent);

    uint32_t data_attributes[kAttributeCount] = {};
    data_attributes[kAttrPart] = kPartImageSet;
    const int32_t data = CARStore_AddFacet(&catalog, "Config", kElementDefault, kPartImageSet, nullptr);
    const int64_t data_block = CARStore_AddRendition(&catalog, data, data_attributes, 0, 0, 100,
                                                     kPixelFormatDATA, 0, kLayoutData, "config.json");
    const std::string json = "{\n  \"name\": \"nimbrel example\",\n  \"version\": 1\n}\n";
    ok = ok && data_block >= 0 &&
         CSI_SetRawDataPayload(&catalog, data_block, reinterpret_cast<const uint8_t*>(json.data()),
                               json.size(), false);
    if (!ok) {
        std::perror("make_example: building the catalog");
        return 1;
    }
    if (!CARStore_WriteToFile(&catalog, argv[1])) {
        std::perror("make_example: writing the catalog");
        return 1;
    }
    return 0;
}
