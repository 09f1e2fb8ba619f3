#include "catalog/replace_image_fixture.h"

#include <gtest/gtest.h>

#include "catalog/car_writer.h"
#include "catalog/csi.h"
#include "codec/payload.h"
#include "catalog/rendition_payload.h"
#include "image/image.h"
#include "image/transform.h"

namespace {

constexpr const char* kAtlasName = "ZZZZPackedAsset-1.0.0";

void AddImage(CARStore* catalog, const ImagePlan& s) {
    uint32_t attributes[kAttributeCount] = {};
    attributes[kAttrScale] = 1;
    int32_t id = 0;
    if (!s.facet.empty()) {
        id = CARStore_AddFacet(catalog, s.facet.c_str(), kElementDefault, kPartImageSet, nullptr);
        attributes[kAttrPart] = kPartImageSet;
    }
    const uint32_t layout = s.reference      ? kLayoutInternalReference
                            : s.facet.empty() ? kLayoutPackedImage
                                              : kLayoutOnePartScale;
    const int64_t r = CARStore_AddRendition(catalog, id, attributes, s.width, s.height, 100,
                                            kPixelFormatARGB, 1, layout,
                                            s.facet.empty() ? kAtlasName : "a.png");
    ASSERT_GE(r, 0);
    if (s.reference) {
        const KeyPair pairs[] = {{uint16_t(kAttrScale), 1}};
        ASSERT_TRUE(CSI_SetReference(catalog, r, s.x, s.y, int32_t(s.width), int32_t(s.height),
                                     kLayoutOnePartScale, pairs, 1));
        return;
    }
    const CSISlice slice{s.slice_x, 0, s.width, s.height};
    const CSIMetric metric{0, 0, 0, 0, s.width, s.height};
    const uint32_t bpl = s.bytes_per_line != 0 ? s.bytes_per_line : s.width * 4;
    ASSERT_TRUE(CSI_SetSlices(catalog, r, &slice, 1));
    ASSERT_TRUE(CSI_SetMetrics(catalog, r, &metric, 1));
    ASSERT_TRUE(CSI_SetBlendModeAndOpacity(catalog, r, 0, 1.0f));
    if (s.uti) {
        ASSERT_TRUE(CSI_SetUTI(catalog, r, "public.png"));
    }
    ASSERT_TRUE(CSI_SetEXIFOrientation(catalog, r, 1));
    ASSERT_TRUE(CSI_SetBytesPerLine(catalog, r, bpl));
    std::vector<uint8_t> pixels(size_t(bpl) * s.height);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = i % 4 == 3 ? 255 : uint8_t(i * 7 + 3);
    // Uncompressed rows are stored at their full pitch.
    const bool raw = s.method == 0;
    ASSERT_TRUE(CSI_SetBitmapPayload(catalog, r, s.celm_flags, s.method, s.chunks, pixels.data(),
                                     pixels.size(), raw ? bpl : s.width, s.height, bpl,
                                     raw ? 1 : 4));
}

}  // namespace

void ReplaceFixture_Write(const std::string& path, const std::vector<ImagePlan>& plans) {
    CARStore catalog;
    ASSERT_TRUE(CARStore_CreateEmpty(&catalog, "ios", "11.0"));
    for (const ImagePlan& s : plans) AddImage(&catalog, s);
    ASSERT_TRUE(CARStore_WriteToFile(&catalog, path.c_str()));
}

int64_t ReplaceFixture_Block(const CARStore& catalog, const std::string& facet) {
    if (!facet.empty()) {
        const Facet* f = CARStore_FindFacet(&catalog, facet.c_str());
        return f == nullptr || f->renditions.empty() ? -1 : f->renditions[0].value_block;
    }
    for (uint64_t b = 0; b < catalog.store.count; ++b) {
        CSIHeader h;
        const BOMBlock& block = catalog.store.blocks[b];
        if (CSIHeader_Read(block.data, block.length, &h) && std::string(h.name) == kAtlasName)
            return int64_t(b);
    }
    return -1;
}

void ReplaceFixture_Picture(const std::string& path, int32_t width, int32_t height) {
    const int32_t stride = Image_RowStride(4, width);
    std::vector<uint8_t> rows(size_t(stride) * size_t(height));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = rows.data() + int64_t(y) * stride + 4 * x;
            p[0] = uint8_t(x * 9 + 1);
            p[1] = uint8_t(y * 11 + 2);
            p[2] = uint8_t(x + y * 3);
            p[3] = (x + y) % 3 != 0 ? 128 : 255;
        }
    Buffer pixels;
    ASSERT_TRUE(Buffer_AppendBytes(&pixels, rows.data(), rows.size()));
    EXPECT_TRUE(Image_WriteToFile(path.c_str(), "RGBA", &pixels, width, height, stride));
}

std::vector<uint8_t> ReplaceFixture_Expected(int32_t width, int32_t height) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t a = (x + y) % 3 != 0 ? 128 : 255;
            out.push_back(Pixel_Premultiply(uint8_t(x + y * 3), a));
            out.push_back(Pixel_Premultiply(uint8_t(y * 11 + 2), a));
            out.push_back(Pixel_Premultiply(uint8_t(x * 9 + 1), a));
            out.push_back(a);
        }
    return out;
}

bool ReplaceFixture_Decode(const CARStore& catalog, int64_t block, DecodedImage* out) {
    Buffer pixels;
    uint32_t format = 0;
    if (!CSI_DecodeBitmap(&catalog, block, &pixels, &out->width, &out->height, &format,
                          &out->bytes_per_line))
        return false;
    out->pixels.assign(pixels.data, pixels.data + pixels.length);
    return format == kPixelFormatARGB;
}
