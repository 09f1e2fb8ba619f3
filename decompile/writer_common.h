// Steps every asset writer takes, shared by the writers of this folder.
#pragma once

#include <cstdint>

#include "decompile/decompile.h"

// Finds the facet, prints the kind's warning when it is missing or has no renditions, and
// enters its folder (see FolderScope). Null (nothing entered) when the asset cannot be written.
const Facet* AssetFolder_Open(DecompileRun* run, const AssetKind& kind, const char* facet_name,
                              FolderScope* folder);
// Enters the folder of an asset named asset_name; false, with the warning printed, when its
// name is too long or the folder cannot be made.
bool AssetFolder_Enter(DecompileRun* run, const AssetKind& kind, const char* asset_name,
                       FolderScope* folder);

// A rendition's CSI header; a record that is not a CTSI record reads as an all-zero header.
CSIHeader Rendition_Header(const DecompileRun* run, const Rendition& rendition);

// An attribute of the rendition's key as a table value (-1 when the key format lacks it).
int32_t Rendition_Attribute(const DecompileRun* run, const Rendition& rendition,
                            uint32_t attribute);

// The rendition's payload and its tag (0 when shorter than 4 bytes); false when it has none.
bool Rendition_Payload(const DecompileRun* run, const Rendition& rendition,
                       const uint8_t** payload, uint64_t* size, uint32_t* tag);

// A subblock of the rendition's record.
bool Rendition_Subblock(const DecompileRun* run, const Rendition& rendition, uint32_t id,
                        CSISubblock* subblock);
