// Renditions for the inspection tests and the example catalog: real image, raw-data and
// reference records built with the project's own payload code, and a catalog writer that
// reports which blocks each rendition landed in.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bom/bom_store.h"
#include "codec/bitmap.h"
#include "catalog/csi.h"
#include "codec/payload.h"
#include "platform/buffer.h"
#include "support/catalog_fixture.h"

inline std::vector<uint8_t> ToBytes(const Buffer& buffer) {
    return std::vector<uint8_t>(buffer.data, buffer.data + buffer.length);
}

inline void SetName(FixtureRendition* r, const std::string& name) {
    std::memset(r->header.name, 0, sizeof r->header.name);
    std::memcpy(r->header.name, name.data(), std::min(name.size(), sizeof r->header.name - 1));
}

// An ARGB image rendition: tight rows ("BGRA" bytes), stored with the given method.
inline void MakeImage(FixtureRendition* r, const std::string& name, uint32_t width,
                      uint32_t height, const std::vector<uint8_t>& pixels, uint32_t method = 4,
                      uint32_t chunks = 0) {
    SetName(r, name);
    r->header.width = width;
    r->header.height = height;
    r->header.pixel_format = kPixelFormatARGB;
    r->AddSubblock(kSubblockBytesPerLine, U32Bytes({width * 4}));
    Buffer payload;
    if (Bitmap_EncodePayload(1, method, chunks, pixels.data(), pixels.size(), width, height,
                             width * 4, 4, &payload))
        r->payload = ToBytes(payload);
}

// Deterministic pixels: a gradient with a varying alpha, "BGRA" byte order.
inline std::vector<uint8_t> GradientPixels(uint32_t width, uint32_t height, uint8_t seed) {
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint8_t v : {uint8_t(seed + 16 * x), uint8_t(seed + 8 * y), uint8_t(seed * 3 + x * y),
                              uint8_t(255 - 4 * (x + y))})
                pixels.push_back(v);
    return pixels;
}

// A raw-data rendition (layout Data, pixel format DATA).
inline void MakeRawData(FixtureRendition* r, const std::string& name, const std::string& data,
                        bool compress = false) {
    SetName(r, name);
    r->header.pixel_format = kPixelFormatDATA;
    r->header.layout = kLayoutData;
    Buffer payload;
    if (Payload_BuildRawData(reinterpret_cast<const uint8_t*>(data.data()), data.size(), compress,
                             &payload))
        r->payload = ToBytes(payload);
}

// A reference subblock body: INLK, reserved, frame, layout, then the key/value pairs.
inline std::vector<uint8_t> ReferenceBody(int32_t x, int32_t y, int32_t width, int32_t height,
                                          const std::vector<std::pair<uint16_t, uint16_t>>& pairs) {
    std::vector<uint8_t> body = U32Bytes({kReferenceTag, 0, uint32_t(x), uint32_t(y),
                                          uint32_t(width), uint32_t(height)});
    AppendU16(&body, uint16_t(kLayoutOnePartScale));
    AppendU32(&body, uint32_t(4 * (pairs.size() + 1)));
    for (const auto& [attribute, value] : pairs) {
        AppendU16(&body, attribute);
        AppendU16(&body, value);
    }
    return body;
}

// Where each rendition (by its index in the fixture) was written: its key and value blocks.
struct BuiltCatalog {
    std::string path;
    FixtureLayout layout;
    std::vector<std::pair<int64_t, int64_t>> blocks;
    int64_t Key(size_t i) const { return blocks[i].first; }
    int64_t Value(size_t i) const { return blocks[i].second; }
};

// Writes the catalog; renditions are told apart by their records, so each needs its own.
inline BuiltCatalog WriteCatalog(const CatalogFixture& fixture, const std::string& path) {
    BuiltCatalog built;
    built.path = path;
    BOMStore store;
    fixture.Build(&store, &built.layout);
    for (const FixtureRendition& r : fixture.renditions) {
        const std::vector<uint8_t> record = r.Record();
        std::pair<int64_t, int64_t> found{-1, -1};
        for (size_t p = 0; p < built.layout.rendition_values.size(); ++p) {
            const BOMBlock* b = BOMStore_GetBlock(&store, built.layout.rendition_values[p]);
            if (b != nullptr && b->length == record.size() &&
                std::memcmp(b->data, record.data(), record.size()) == 0)
                found = {built.layout.rendition_keys[p], built.layout.rendition_values[p]};
        }
        built.blocks.push_back(found);
    }
    BOMStore_WriteToFile(&store, path.c_str());
    BOMStore_Free(&store);
    return built;
}
