#include "app/asset_kind.h"

#include "catalog/rendition_key.h"

const char* Facet_KindWord(const CARStore* catalog, const Facet& facet, const CSIHeader& first) {
    if (facet.part == int32_t(kPartAppIconSet)) return "appiconset";
    if (facet.part == int32_t(kPartARResourceGroup)) return "arresourcegroup";
    if (first.layout == kLayoutColor) return "colorset";
    if (facet.part != int32_t(kPartImageSet)) return "unknown/unsupported";
    if (CARStore_IsGroupMember(catalog, &facet)) return "arreferenceimage";
    if (first.pixel_format == kPixelFormatDATA) return "dataset";
    if (CSI_IsImagePixelFormat(first.pixel_format)) return "imageset";
    return "unknown/unsupported";
}
