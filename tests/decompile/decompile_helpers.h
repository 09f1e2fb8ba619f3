// Payload builders and folder listings for the decompiler's tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "catalog/csi.h"
#include "codec/bitmap.h"
#include "catalog/car_store.h"
#include "codec/payload.h"
#include "support/catalog_fixture.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

// A scratch folder and a catalog fixture; Decompile() writes the fixture as a.car and runs
// "-decompile a.car -out out" there.
class DecompileFixture : public ::testing::Test {
protected:
    TempDir dir;
    CatalogFixture fixture;
    std::string car;

    ToolRun Decompile(std::vector<std::string> extra = {}) {
        car = fixture.WriteTo(dir.Join("a.car"));
        std::vector<std::string> args = {"-decompile", "a.car", "-out", "out"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTool(args, dir.path());
    }
};

// A BGRA bitmap rendition: width x height pixels, pixel (x, y) = blue x, green y, red 0x55,
// alpha 0xFF, stored with the given method.
inline void MakeBitmap(FixtureRendition* r, uint32_t width, uint32_t height,
                       uint32_t method = kBitmapUncompressed) {
    const uint32_t stride = width * 4;
    std::vector<uint8_t> pixels(size_t(stride) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &pixels[size_t(y) * stride + x * 4];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = 0x55;
            p[3] = 0xFF;
        }
    Buffer payload{};
    Bitmap_EncodePayload(0, method, 0, pixels.data(), pixels.size(), width, height, stride, 4,
                         &payload);
    r->header.width = width;
    r->header.height = height;
    r->header.pixel_format = kPixelFormatARGB;
    r->AddSubblock(kSubblockBytesPerLine, U32Bytes({stride}));
    r->payload.assign(payload.data, payload.data + payload.length);
    Buffer_Free(&payload);
}

inline std::vector<uint8_t> RawPayload(const std::string& bytes) {
    Buffer payload{};
    Payload_BuildRawData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false,
                         &payload);
    std::vector<uint8_t> out(payload.data, payload.data + payload.length);
    Buffer_Free(&payload);
    return out;
}

// COLR with the count as given and the components as 64-bit floats.
inline std::vector<uint8_t> ColorPayload(uint32_t count, const std::vector<double>& components) {
    std::vector<uint8_t> out = U32Bytes({0x434F4C52, 1, 0, count});
    for (double v : components) {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof v);
        AppendU32(&out, uint32_t(bits));
        AppendU32(&out, uint32_t(bits >> 32));
    }
    return out;
}

inline std::vector<uint8_t> UtiBody(const std::string& text) {
    std::vector<uint8_t> body = U32Bytes({uint32_t(text.size() + 1), 0});
    body.insert(body.end(), text.begin(), text.end());
    body.push_back(0);
    return body;
}

// A reference (internal link) subblock body for a frame, without key pairs.
inline std::vector<uint8_t> LinkBody(int32_t x, int32_t y, int32_t width, int32_t height) {
    std::vector<uint8_t> body = U32Bytes({0x494E4C4B, 0, uint32_t(x), uint32_t(y),
                                          uint32_t(width), uint32_t(height)});
    AppendU16(&body, 1004);
    AppendU32(&body, 4);
    AppendU32(&body, 0);
    return body;
}

inline std::vector<uint8_t> FloatWords(const std::vector<float>& values) {
    std::vector<uint8_t> out;
    for (float v : values) {
        uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof v);
        AppendU32(&out, bits);
    }
    return out;
}

// Every file and folder below root, as relative paths ("a/", "a/b.png").
inline std::set<std::string> ListTree(const std::string& root) {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string relative = std::filesystem::relative(entry.path(), root).generic_string();
        if (entry.is_directory()) relative += "/";
        out.insert(relative);
    }
    return out;
}

// "[key:value]" of a facet's rendition as the warnings print it.
inline std::string BlockPair(const std::string& catalog_path, const std::string& facet,
                             size_t index = 0) {
    CARStore catalog;
    std::string text = "[?]";
    if (CARStore_Open(&catalog, catalog_path.c_str())) {
        const Facet* f = CARStore_FindFacet(&catalog, facet.c_str());
        if (f != nullptr && index < f->renditions.size())
            text = "[" + std::to_string(f->renditions[index].key_block) + ":" +
                   std::to_string(f->renditions[index].value_block) + "]";
    }
    return text;
}
