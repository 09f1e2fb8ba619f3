// The named colours of a system appearance catalog (its COLORS tree), each written as a colour
// set beside the catalog's assets, so that people who theme macOS can see and change them.
#include <string>
#include <vector>

#include "catalog/system_colors.h"
#include "decompile/color_set.h"
#include "decompile/decompile.h"
#include "xcassets/vocabulary.h"
#include "decompile/writer_common.h"

namespace {

constexpr int32_t kSRGB = 1;  // the colour-space table's "srgb"

// The stored colour is 8-bit sRGB (assumed: no colour space is stored with it), straight.
ColorEntry EntryOf(const SystemColor& color) {
    ColorEntry e;
    Entry_Clear(&e);
    Slot_SetWord(&e.color_space, kColorSpaceTable, kSRGB);
    ColorEntry_SetComponent(&e.red, color.red / 255.0);
    ColorEntry_SetComponent(&e.green, color.green / 255.0);
    ColorEntry_SetComponent(&e.blue, color.blue / 255.0);
    ColorEntry_SetComponent(&e.alpha, color.alpha / 255.0);
    return e;
}

}  // namespace

void SystemColors_Decompile(DecompileRun* run) {
    for (const SystemColor& color : CARStore_ReadSystemColors(run->catalog)) {
        // An asset of the same name keeps its folder; the system colour takes a suffixed one.
        std::string name = color.name;
        if (CARStore_FindFacet(static_cast<const CARStore*>(run->catalog), name.c_str()) != nullptr)
            name += "~system";
        FolderScope folder;
        if (!AssetFolder_Enter(run, kColorSetKind, name.c_str(), &folder)) continue;
        ColorSet_WriteContents(run, name.c_str(), {EntryOf(color)});
    }
}
