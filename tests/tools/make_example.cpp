// Writes the small catalog that the README's demo inspects: image sets at 1x and 2x, two images
// packed into one atlas, a named colour and a data item. Records are laid out by the catalog
// fixture; their payloads are stored with the catalog's own payload setters.
//
//   make_example examples/example.car
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../app/inspect_fixture.h"
#include "bom/bom_tree.h"
#include "catalog/car_store.h"
#include "catalog/rendition_key.h"
#include "catalog/rendition_payload.h"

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

struct Image {
    size_t rendition;
    Bytes pixels;
    uint32_t width, height;
};

FixtureRendition& Prepare(FixtureRendition& r, const std::string& name, uint32_t width,
                          uint32_t height, uint32_t scale) {
    SetName(&r, name);
    r.header.width = width;
    r.header.height = height;
    r.header.scale_factor = scale * 100;
    r.AddSubblock(kSubblockBytesPerLine, U32Bytes({width * 4}));
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_example output.car\n");
        return 1;
    }
    CatalogFixture f;
    std::vector<Image> images;
    auto image_set = [&](const char* facet, auto shape, Rgb top, Rgb bottom, uint32_t base) {
        const int id = f.AddFacet(facet);
        for (uint32_t scale : {1u, 2u}) {
            const uint32_t size = base * scale;
            const std::string name = std::string(facet) + (scale == 2 ? "@2x.png" : ".png");
            Prepare(f.AddRendition(id, {{kAttrScale, scale}}), name, size, size, scale);
            images.push_back({f.renditions.size() - 1, Draw(size, top, bottom, shape), size, size});
        }
    };
    image_set("AppLogo", RoundedSquare, {90, 200, 250}, {20, 90, 220}, 32);
    image_set("Star", Star, {255, 214, 10}, {255, 149, 0}, 24);

    // Two 2x images packed into one atlas, each rendition pointing at its frame.
    const uint32_t frame = 16;
    const std::vector<std::pair<uint16_t, uint16_t>> atlas_key = {
        {kAttrElement, kElementPacked}, {kAttrPart, kPartImageSet}, {kAttrScale, 2}};
    const Bytes dot = Draw(frame, {255, 69, 58}, {200, 30, 30}, Dot);
    const Bytes ring = Draw(frame, {52, 199, 89}, {20, 140, 60}, Ring);
    int x = 0;
    for (const char* facet : {"Dot", "Ring"}) {
        FixtureRendition& r = f.AddRendition(f.AddFacet(facet), {{kAttrScale, 2}});
        SetName(&r, std::string(facet) + "@2x.png");
        r.header.layout = kLayoutInternalReference;
        r.header.width = r.header.height = frame;
        r.header.scale_factor = 200;
        r.AddSubblock(kSubblockReference, ReferenceBody(x, 0, frame, frame, atlas_key));
        x += frame;
    }
    Prepare(f.AddRendition(0, {{kAttrElement, kElementPacked}, {kAttrPart, kPartImageSet},
                               {kAttrScale, 2}}),
            "ZZZZPackedAsset-2.0.0-gamut0", 2 * frame, frame, 2);
    images.push_back({f.renditions.size() - 1, PackSideBySide(dot, ring, frame), 2 * frame, frame});

    FixtureRendition& colour = f.AddRendition(f.AddFacet("AccentColor", kPartNamedColor));
    SetName(&colour, "AccentColor");
    colour.header.layout = kLayoutColor;
    colour.header.pixel_format = 0;
    const size_t colour_index = f.renditions.size() - 1;

    FixtureRendition& data = f.AddRendition(f.AddFacet("Config"));
    SetName(&data, "config.json");
    data.header.layout = kLayoutData;
    data.header.pixel_format = kPixelFormatDATA;
    const size_t data_index = f.renditions.size() - 1;

    // Lay the records out, then store the payloads through the catalog.
    const std::string scratch = std::string(argv[1]) + ".tmp";
    const BuiltCatalog built = WriteCatalog(f, scratch);
    CARStore catalog;
    if (!CARStore_Open(&catalog, scratch.c_str())) {
        std::perror("make_example: reopening the laid-out catalog");
        return 1;
    }
    std::remove(scratch.c_str());
    bool ok = true;
    for (const Image& image : images)
        ok = ok && CSI_SetBitmapPayload(&catalog, built.Value(image.rendition), 1, 4, 4,
                                        image.pixels.data(), image.pixels.size(), image.width,
                                        image.height, image.width * 4, 4);
    const float accent[4] = {1.0f, 0.42f, 0.21f, 1.0f};
    ok = ok && CSI_SetColorPayload(&catalog, built.Value(colour_index), 1, 4, accent);
    const std::string json = "{\n  \"name\": \"nimbrel example\",\n  \"version\": 1\n}\n";
    ok = ok && CSI_SetRawDataPayload(&catalog, built.Value(data_index),
                                     reinterpret_cast<const uint8_t*>(json.data()), json.size(),
                                     false);
    if (!ok) {
        std::perror("make_example: storing a payload");
        return 1;
    }
    // Trees are big-endian in files.
    for (BOMTree* tree : {&catalog.rendition_tree, &catalog.facet_tree, &catalog.bitmap_key_tree})
        if (tree->header_block >= 0) BOMTree_SwapByteOrder(tree, catalog.storage_version);
    if (!BOMStore_WriteToFile(&catalog.store, argv[1])) {
        std::perror("make_example: writing the catalog");
        return 1;
    }
    return 0;
}
