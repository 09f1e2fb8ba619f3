#include "app/asset_kind.h"

#include "xcassets/asset_kinds.h"

const char* Facet_KindWord(const CARStore* catalog, const Facet& facet, const CSIHeader& first) {
    const AssetKind* kind = AssetKind_OfFacet(catalog, facet, first);
    return kind != nullptr ? kind->info_word : "unknown/unsupported";
}
