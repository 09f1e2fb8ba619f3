// The registry of asset kinds: for each kind of .xcassets folder, its extension, the word messages
// use, the word -info prints, where the compile walk meets it, and how a catalog's facet is
// recognised as that kind. The compiler, the decompiler, -info and the tests all ask here; each
// kind's compiler and decompiler are chosen by its identifier (Compile_KindCompiler,
// Decompile_KindWriter), whose switches the compiler checks for completeness.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/car_store.h"
#include "catalog/csi.h"

enum class AssetKindId : uint8_t {
    kImageSet,
    kAppIconSet,
    kColorSet,
    kDataSet,
    kARResourceGroup,
    kARReferenceImage,
    kARObject,
    kLaunchImage,
    kIconSet,
    kIconComposer,
};

// What the compile walk does with a folder of the kind.
enum class KindPlacement : uint8_t {
    kCompiled,     // compiled wherever it stands
    kGroupMember,  // compiled by its AR resource group; alone, a warning
    kSkipped,      // passed over without a word
    kUnwalked,     // not a folder the walk knows: the unknown-kind warning
};

struct AssetKind {
    AssetKindId id;
    const char* extension;  // the folder extension, with its dot
    const char* word;       // in messages: "image set"
    const char* info_word;  // in -info: "imageset"
    KindPlacement placement;
};

inline constexpr AssetKind kAssetKinds[] = {
    {AssetKindId::kImageSet, ".imageset", "image set", "imageset", KindPlacement::kCompiled},
    {AssetKindId::kAppIconSet, ".appiconset", "app icon set", "appiconset",
     KindPlacement::kCompiled},
    {AssetKindId::kColorSet, ".colorset", "named color set", "colorset", KindPlacement::kCompiled},
    {AssetKindId::kDataSet, ".dataset", "data set", "dataset", KindPlacement::kCompiled},
    {AssetKindId::kARResourceGroup, ".arresourcegroup", "AR resource group", "arresourcegroup",
     KindPlacement::kCompiled},
    {AssetKindId::kARReferenceImage, ".arreferenceimage", "AR reference image",
     "arreferenceimage", KindPlacement::kGroupMember},
    {AssetKindId::kARObject, ".arobject", "AR object", "arobject", KindPlacement::kUnwalked},
    {AssetKindId::kLaunchImage, ".launchimage", "launch image", "launchimage",
     KindPlacement::kSkipped},
    {AssetKindId::kIconSet, ".iconset", "icon set", "iconset", KindPlacement::kCompiled},
    // Icon Composer documents, given to the compiler beside a catalog or found inside one.
    {AssetKindId::kIconComposer, ".icon", "Icon Composer icon", "icon", KindPlacement::kCompiled},
};
inline constexpr size_t kAssetKindCount = sizeof kAssetKinds / sizeof kAssetKinds[0];

// The row of a kind.
constexpr const AssetKind& AssetKind_Get(AssetKindId id) {
    return kAssetKinds[static_cast<size_t>(id)];
}
static_assert([] {
    for (size_t i = 0; i < kAssetKindCount; ++i)
        if (static_cast<size_t>(kAssetKinds[i].id) != i) return false;
    return true;
}(), "the registry is indexed by kind identifier");

inline constexpr const AssetKind& kImageSetKind = AssetKind_Get(AssetKindId::kImageSet);
inline constexpr const AssetKind& kAppIconSetKind = AssetKind_Get(AssetKindId::kAppIconSet);
inline constexpr const AssetKind& kColorSetKind = AssetKind_Get(AssetKindId::kColorSet);
inline constexpr const AssetKind& kDataSetKind = AssetKind_Get(AssetKindId::kDataSet);
inline constexpr const AssetKind& kARResourceGroupKind =
    AssetKind_Get(AssetKindId::kARResourceGroup);
inline constexpr const AssetKind& kARReferenceImageKind =
    AssetKind_Get(AssetKindId::kARReferenceImage);
inline constexpr const AssetKind& kARObjectKind = AssetKind_Get(AssetKindId::kARObject);
inline constexpr const AssetKind& kIconSetKind = AssetKind_Get(AssetKindId::kIconSet);
inline constexpr const AssetKind& kIconComposerKind = AssetKind_Get(AssetKindId::kIconComposer);

// The kind whose extension a folder name ends in (the last extension: "brand.blue.colorset" is a
// colour set); null for a name without a known extension.
const AssetKind* AssetKind_ForFolder(std::string_view folder_name);

// The kind a facet is written as, from its part and its first rendition's header; null for a
// facet no kind knows. A member of an AR resource group is a reference image (its group writes
// it); a PDF or SVG image set is an image set. The facets an Icon Composer icon makes are of
// its kind: its stacks' facet, its groups and gradients, and its "<icon>_Assets/" colours and
// layer documents (the icon writes them all). A Mac icon family whose icon indexes count from 1
// was an .iconset folder.
const AssetKind* AssetKind_OfFacet(const CARStore* catalog, const Facet& facet,
                                   const CSIHeader& first);

// The Icon Composer icon a facet belongs to: the name of the facet holding its stacks (part
// kPartIconStack), or empty for a facet of no icon. Groups are "<icon>/Group...", the rest
// "<icon>_Assets/...".
std::string AssetKind_IconOfFacet(const CARStore* catalog, const Facet& facet);
