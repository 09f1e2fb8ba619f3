#include "xcassets/asset_kinds.h"

#include "catalog/rendition_key.h"

const AssetKind* AssetKind_ForFolder(std::string_view folder_name) {
    for (const AssetKind& kind : kAssetKinds) {
        const std::string_view extension = kind.extension;
        if (folder_name.size() > extension.size() &&
            folder_name.substr(folder_name.size() - extension.size()) == extension)
            return &kind;
    }
    return nullptr;
}

const AssetKind* AssetKind_OfFacet(const CARStore* catalog, const Facet& facet,
                                   const CSIHeader& first) {
    if (facet.part == int32_t(kPartAppIconSet)) return &kAppIconSetKind;
    if (facet.part == int32_t(kPartARResourceGroup)) return &kARResourceGroupKind;
    if (first.layout == kLayoutColor) return &kColorSetKind;
    if (facet.part != int32_t(kPartImageSet)) return nullptr;
    if (CARStore_IsGroupMember(catalog, &facet)) return &kARReferenceImageKind;
    if (first.pixel_format == kPixelFormatDATA) return &kDataSetKind;
    if (CSI_IsImagePixelFormat(first.pixel_format) || CSI_IsVectorPixelFormat(first.pixel_format))
        return &kImageSetKind;
    return nullptr;
}
