// The registry of asset kinds: folders by their last extension, facets by part and first header.
#include <gtest/gtest.h>

#include <string>

#include "catalog/rendition_key.h"
#include "xcassets/asset_kinds.h"

namespace {

TEST(AssetKinds, FolderByLastExtension) {
    const struct {
        const char* folder;
        const AssetKind* kind;
    } cases[] = {
        {"Logo.imageset", &kImageSetKind},
        {"brand.blue.colorset", &kColorSetKind},
        {"square.and.arrow.up.imageset", &kImageSetKind},
        {"AppIcon.appiconset", &kAppIconSetKind},
        {"d.dataset", &kDataSetKind},
        {"g.arresourcegroup", &kARResourceGroupKind},
        {"r.arreferenceimage", &kARReferenceImageKind},
        {"o.arobject", &kARObjectKind},
        {"L.launchimage", &AssetKind_Get(AssetKindId::kLaunchImage)},
        {"logo.imageset.old", nullptr},
        {"Icons.old", nullptr},
        {"Icons", nullptr},
        {".imageset", nullptr},  // no name before the extension
        {"x.IMAGESET", nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(AssetKind_ForFolder(c.folder), c.kind) << c.folder;
}

TEST(AssetKinds, FacetByPartAndFirstHeader) {
    CARStore catalog;  // no AR groups: nothing is a group member
    const struct {
        int32_t part;
        uint32_t layout;
        uint32_t pixel_format;
        const AssetKind* kind;
    } cases[] = {
        {int32_t(kPartAppIconSet), kLayoutMultisizeImage, 0, &kAppIconSetKind},
        {int32_t(kPartARResourceGroup), kLayoutNameList, 0, &kARResourceGroupKind},
        {int32_t(kPartImageSet), kLayoutColor, 0, &kColorSetKind},
        {int32_t(kPartNamedColor), kLayoutColor, 0, &kColorSetKind},
        {int32_t(kPartImageSet), kLayoutData, kPixelFormatDATA, &kDataSetKind},
        {int32_t(kPartImageSet), kLayoutOnePartScale, kPixelFormatARGB, &kImageSetKind},
        {int32_t(kPartImageSet), kLayoutVector, kPixelFormatPDF, &kImageSetKind},
        {int32_t(kPartImageSet), kLayoutVector, kPixelFormatSVG, &kImageSetKind},
        {int32_t(kPartImageSet), kLayoutData, 0x12345678, nullptr},
        {999, kLayoutOnePartScale, kPixelFormatARGB, nullptr},
    };
    for (const auto& c : cases) {
        Facet facet;
        facet.part = c.part;
        CSIHeader first;
        first.layout = c.layout;
        first.pixel_format = c.pixel_format;
        EXPECT_EQ(AssetKind_OfFacet(&catalog, facet, first), c.kind)
            << c.part << " " << c.layout << " " << c.pixel_format;
    }
}

}  // namespace
