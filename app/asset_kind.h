// The word that names a facet's kind of asset in the inspection modes' output ("imageset",
// "colorset", ...). The one place that decides it, so every mode says the same.
#pragma once

#include "catalog/car_store.h"
#include "catalog/csi.h"

// The registry's -info word for the facet's kind; "unknown/unsupported" when no kind knows it.
const char* Facet_KindWord(const CARStore* catalog, const Facet& facet, const CSIHeader& first);
