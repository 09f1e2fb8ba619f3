// Catalogs for the image replacement tests, built with the library writer: image renditions with
// the subblocks this tool's compiler writes (one slice, one metric, blend mode and opacity, EXIF
// orientation, bytes per line), packed atlases and internal references into them. Also writes
// replacement pictures and reads pixels back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/car_store.h"

struct ImagePlan {
    std::string facet;             // empty: a packed atlas ("ZZZZPackedAsset-1.0.0", no facet)
    uint32_t width = 0, height = 0;
    uint32_t method = 4, chunks = 4, celm_flags = 3;
    uint32_t bytes_per_line = 0;   // 0: width x 4
    uint32_t slice_x = 0;
    bool uti = false;              // a UTI subblock too
    bool reference = false;        // an internal reference to a frame of the atlas, at x, y
    int32_t x = 0, y = 0;          // (y counted from the atlas's bottom edge)
};

// Writes the catalog to path; every stored pixel is opaque, its bytes a pattern of its position.
void ReplaceFixture_Write(const std::string& path, const std::vector<ImagePlan>& plans);

// The value block of the first rendition of the named facet, or of the packed atlas (empty name).
int64_t ReplaceFixture_Block(const CARStore& catalog, const std::string& facet);

// A PNG of straight RGBA pixels: colour from the position, alpha 128 where (x + y) % 3 != 0.
void ReplaceFixture_Picture(const std::string& path, int32_t width, int32_t height);

// The picture's pixels as "BGRA", premultiplied: what a replaced rendition must hold.
std::vector<uint8_t> ReplaceFixture_Expected(int32_t width, int32_t height);

// The decoded BGRA pixel at (x, y) of a rendition.
struct DecodedImage {
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0, bytes_per_line = 0;
    const uint8_t* At(uint32_t x, uint32_t y) const {
        return pixels.data() + uint64_t(y) * bytes_per_line + 4ull * x;
    }
};
bool ReplaceFixture_Decode(const CARStore& catalog, int64_t block, DecodedImage* out);
