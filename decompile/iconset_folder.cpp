// Mac icon families whose icon indexes count from 1 back into .iconset folders: each icon under
// the name its size and scale give (icon_16x16.png ... icon_512x512@2x.png), no Contents.json.
#include <cstdio>
#include <string>

#include "decompile/decompile.h"
#include "decompile/writer_common.h"

bool IconSet_Decompile(DecompileRun* run, const char* facet_name) {
    const AssetKind& kind = kIconSetKind;
    FolderScope folder;
    const Facet* facet = AssetFolder_Open(run, kind, facet_name, &folder);
    if (facet == nullptr) return false;
    for (const Rendition& rendition : facet->renditions) {
        if (uint32_t(Rendition_Attribute(run, rendition, kAttrPart)) != kPartAppIconSet) continue;
        const CSIHeader header = Rendition_Header(run, rendition);
        const int32_t scale = Rendition_Attribute(run, rendition, kAttrScale);
        if (scale < 1 || scale > 3 || header.width == 0) continue;
        const uint32_t points = header.width / uint32_t(scale);
        char file[64];
        std::snprintf(file, sizeof file, "icon_%ux%u%s.png", points, points,
                      scale == 1 ? "" : scale == 2 ? "@2x" : "@3x");
        Rendition_ExtractImage(run, kind, facet_name, rendition, header, file);
    }
    return true;
}
