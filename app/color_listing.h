// The block listing's readings of the COLORS tree's entries (named colours of system appearance
// catalogs, catalog/system_colors.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "bom/bom_store.h"

// Each prints its lines and returns the bytes it accounted for: the whole key block (its name
// field is NUL-padded), the 12 bytes of a value block. A block too short for its fields gets
// the TRUNCATED line instead and accounts for nothing.
uint64_t Listing_PrintColorKey(FILE* out, const BOMBlock& block);
uint64_t Listing_PrintColorValue(FILE* out, const BOMBlock& block);
