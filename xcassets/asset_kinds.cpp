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

namespace {

bool IsIconStackFacet(const CARStore* catalog, const std::string& name) {
    const Facet* owner = CARStore_FindFacet(catalog, name.c_str());
    return owner != nullptr && owner->part == int32_t(kPartIconStack);
}

// Whether every icon of a Mac icon family counts from 1, as an .iconset folder's do.
bool CountsFromOne(const CARStore* catalog, const Facet& facet) {
    bool any = false;
    for (const Rendition& r : facet.renditions) {
        if (RenditionKey_GetAttribute(catalog, r.key_block, kAttrPart) != kPartAppIconSet) continue;
        const uint32_t index = RenditionKey_GetAttribute(catalog, r.key_block, kAttrDimension2);
        const uint32_t idiom = RenditionKey_GetAttribute(catalog, r.key_block, kAttrIdiom);
        if (index == 0 || index == 0xFFFFFFFFu || (idiom != 0 && idiom != 0xFFFFFFFFu)) return false;
        any = true;
    }
    return any;
}

}  // namespace

std::string AssetKind_IconOfFacet(const CARStore* catalog, const Facet& facet) {
    if (facet.part == int32_t(kPartIconStack)) return facet.name;
    for (const char* mark : {"_Assets/", "/Group"}) {
        const size_t at = facet.name.rfind(mark);
        if (at == std::string::npos || at == 0) continue;
        const std::string icon = facet.name.substr(0, at);
        if (IsIconStackFacet(catalog, icon)) return icon;
    }
    return {};
}

const AssetKind* AssetKind_OfFacet(const CARStore* catalog, const Facet& facet,
                                   const CSIHeader& first) {
    if (facet.part == int32_t(kPartIconStack) || facet.part == int32_t(kPartIconGroup) ||
        facet.part == int32_t(kPartIconGradient) || !AssetKind_IconOfFacet(catalog, facet).empty())
        return &kIconComposerKind;
    if (facet.part == int32_t(kPartAppIconSet))
        return CountsFromOne(catalog, facet) ? &kIconSetKind : &kAppIconSetKind;
    if (facet.part == int32_t(kPartARResourceGroup)) return &kARResourceGroupKind;
    if (first.layout == kLayoutColor) return &kColorSetKind;
    if (facet.part != int32_t(kPartImageSet)) return nullptr;
    if (CARStore_IsGroupMember(catalog, &facet)) return &kARReferenceImageKind;
    if (first.pixel_format == kPixelFormatDATA) return &kDataSetKind;
    if (CSI_IsImagePixelFormat(first.pixel_format) || CSI_IsVectorPixelFormat(first.pixel_format))
        return &kImageSetKind;
    return nullptr;
}
