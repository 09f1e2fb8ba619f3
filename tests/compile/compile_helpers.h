// Source trees for compiler tests: folders, Contents.json files and PNGs written on the spot,
// and a look at what the compiled catalog holds.
#pragma once

#include <cstdlib>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/car_store.h"
#include "catalog/csi.h"
#include "catalog/rendition_key.h"
#include "catalog/rendition_payload.h"
#include "image/image.h"
#include "image/transform.h"
#include "platform/bytes.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "support/rendition_record.h"

// Writes a PNG of w x h straight BGRA pixels, each pixel from its coordinates (and alpha).
inline void WritePng(const std::string& path, int32_t w, int32_t h, uint8_t alpha = 255,
                     uint8_t seed = 0) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const int32_t stride = Image_RowStride(4, w);
    Buffer pixels;
    std::vector<uint8_t> bytes(size_t(stride) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &bytes[size_t(y) * size_t(stride) + size_t(x) * 4];
            p[0] = uint8_t(x * 7 + seed);
            p[1] = uint8_t(y * 11 + seed);
            p[2] = uint8_t(x * y + 3 + seed);
            p[3] = alpha == 255 ? 255 : uint8_t(alpha + (x + y) % 3);
        }
    ASSERT_TRUE(Buffer_AppendBytes(&pixels, bytes.data(), bytes.size()));
    ASSERT_TRUE(Image_WriteToFile(path.c_str(), "BGRA", &pixels, w, h, stride));
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFileText(path, text);
}

// An image set's Contents.json around the given entries (each an object's members).
inline std::string ImagesJson(const std::vector<std::string>& entries) {
    std::string text = "{\n  \"images\" : [\n";
    for (size_t i = 0; i < entries.size(); ++i)
        text += "    { " + entries[i] + " }" + (i + 1 < entries.size() ? ",\n" : "\n");
    return text + "  ],\n  \"info\" : { \"version\" : 1, \"author\" : \"xcode\" }\n}\n";
}

// A compiled source tree: the run and the catalog it wrote.
struct Compiled {
    ToolRun run;
    CARStore catalog;
    bool opened = false;
};

// Compiles dir/Src.xcassets into dir/out.car (from dir) and opens the result.
inline void CompileTree(const TempDir& dir, Compiled* c, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-compile", "Src.xcassets", "-out", "out"};
    args.insert(args.end(), extra.begin(), extra.end());
    c->run = RunTool(args, dir.path());
    c->opened = CARStore_Open(&c->catalog, dir.Join("out.car").c_str());
}

inline std::string Src(const TempDir& dir, const std::string& rest) {
    return dir.Join("Src.xcassets/" + rest);
}

// What a test reads back from a rendition.
struct SeenRendition {
    std::string name;
    CSIHeader header;
    std::vector<uint32_t> attributes;  // indexed by attribute number, 0xFFFFFFFF when absent
    uint32_t bitmap_flags = 0;
    uint32_t chunk_count = 0;
    std::vector<uint8_t> pixels;       // decoded bitmap rows (bytes_per_line each)
    uint32_t bytes_per_line = 0;
};

inline SeenRendition See(const CARStore& catalog, const Rendition& r) {
    SeenRendition s;
    EXPECT_TRUE(CSIHeader_Read(RecordData(catalog, r), RecordSize(catalog, r), &s.header));
    s.name = s.header.name;
    for (uint32_t a = 0; a < kAttributeCount; ++a)
        s.attributes.push_back(RenditionKey_GetAttribute(&catalog, r.key_block, a));
    const uint8_t* payload = nullptr;
    uint64_t size = 0;
    if (CSI_GetPayload(RecordData(catalog, r), RecordSize(catalog, r), &payload, &size) &&
        size >= 16 &&
        Bytes_LoadU32LE(payload) == kPayloadBitmap) {
        s.bitmap_flags = Bytes_LoadU32LE(payload + 4);
        s.chunk_count = Bytes_LoadU32LE(payload + 12);
        Buffer pixels;
        uint32_t w = 0, h = 0, format = 0;
        if (CSI_DecodeBitmap(&catalog, r.value_block, &pixels, &w, &h, &format,
                             &s.bytes_per_line))
            s.pixels.assign(pixels.data, pixels.data + pixels.length);
    }
    return s;
}

inline const Facet* FindFacet(const CARStore& catalog, const std::string& name) {
    for (const Facet& f : catalog.facets)
        if (f.name == name) return &f;
    return nullptr;
}

// A key attribute of the rendition, 0 when its key has none.
inline uint32_t Attr(const CARStore& c, const Rendition& r, uint32_t attribute) {
    const uint32_t v = RenditionKey_GetAttribute(&c, r.key_block, attribute);
    return v == 0xFFFFFFFF ? 0 : v;
}

// The folder NIMBREL_CORPUS names, "" when it is unset.
inline std::string Corpus() {
    const char* dir = std::getenv("NIMBREL_CORPUS");
    return dir == nullptr ? "" : dir;
}

// The rendition's pixels as BGRA rows at the default stride (cut from its packed rendition
// when it is a frame); empty when they cannot be had.
inline std::vector<uint8_t> BgraPixels(const CARStore& c, const PackedIndex& packed, const Rendition& r,
                                int32_t* w_out, int32_t* h_out) {
    CSIHeader header;
    if (!CSIHeader_Read(RecordData(c, r), RecordSize(c, r), &header)) return {};
    int64_t block = r.value_block;
    PackedReference frame;
    bool framed = false;
    const uint8_t* payload = nullptr;
    uint64_t size = 0;
    if (!CSI_GetPayload(RecordData(c, r), RecordSize(c, r), &payload, &size)) {
        CSISubblock link;
        RenditionEntry found;
        if (!CSI_FindSubblock(RecordData(c, r), RecordSize(c, r), kSubblockReference, &link) ||
            !PackedIndex_Find(&c, packed, link.start, kSubblockHeaderSize + link.body_length,
                              header.scale_factor, &found) ||
            !Packed_ParseReference(link.start, kSubblockHeaderSize + link.body_length, &frame))
            return {};
        block = found.value_block;
        framed = true;
    }
    Buffer pixels;
    uint32_t w = 0, h = 0, format = 0, bpl = 0;
    if (!CSI_DecodeBitmap(&c, block, &pixels, &w, &h, &format, &bpl)) return {};
    int32_t stride = int32_t(bpl);
    char layout[5];
    if (!CSI_PrepareImage(format, &pixels, w, h, &stride, layout)) return {};
    int32_t iw = int32_t(w), ih = int32_t(h);
    if (framed) {
        int32_t ns = 0;
        if (!Image_Crop(layout, &pixels, iw, ih, stride, frame.x, ih - frame.y - frame.height,
                        frame.width, frame.height, &ns))
            return {};
        iw = frame.width;
        ih = frame.height;
        stride = ns;
    }
    int32_t bgra_stride = 0;
    if (!Image_ConvertLayout(layout, &pixels, iw, ih, stride, "BGRA", &bgra_stride)) return {};
    *w_out = iw;
    *h_out = ih;
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < ih; ++y)
        out.insert(out.end(), pixels.data + size_t(y) * size_t(bgra_stride),
                   pixels.data + size_t(y) * size_t(bgra_stride) + size_t(iw) * 4);
    return out;
}

// Decompiles a catalog into dir/d.xcassets and compiles that into dir/again.car for platform,
// expecting both runs to succeed cleanly.
inline void DecompileThenCompile(const std::string& car, const TempDir& dir,
                                 const std::string& platform = "ios") {
    ToolRun run = RunTool({"-decompile", car, "-out", dir.Join("d")});
    ASSERT_EQ(run.status, 0);
    run = RunTool({"-compile", dir.Join("d.xcassets"), "-out", dir.Join("again"),
                   "-target_platform", platform});
    EXPECT_EQ(run.status, 0) << run.err.substr(0, 2000);
    EXPECT_FALSE(MentionsSanitizer(run.err)) << run.err.substr(0, 2000);
}
