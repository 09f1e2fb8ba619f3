// Building and extending catalogs, and saving them.
//
// A new catalog (CARStore_CreateEmpty) or one opened from a file (CARStore_Open) is extended with
// facets, renditions and appearances; each insertion appends its blocks to the store and its
// entry to the tree's list (CARStore::edit), so nothing in insertion moves other blocks. New
// rendition keys and bitmap key records follow the catalog's own KEYFORMAT.
//
// A catalog this tool laid out (a new one, or one whose blocks lie exactly as below) is saved
// laid out again, grouped by kind, each group in tree order:
//
//   0 empty; CARHEADER; the RENDITIONS tree; the FACETKEYS tree; each facet's name and value in
//   name order; [the APPEARANCEKEYS tree, its names and values, two empty blocks]; KEYFORMAT;
//   each rendition's key and record in key order; EXTENDED_METADATA; the BITMAPKEYS tree; one
//   bitmap key record per facet in facet order; empty entries up to the next multiple of 512.
//
// A tree is one node while its entries fit (510, or 126 for BITMAPKEYS) and evenly filled
// leaves under branch nodes beyond, so a catalog has no size limit. Block numbers returned by
// the operations below stay valid until the next save; data addresses until the next change of
// that block.
//
// Any other catalog (one written by Apple's tools: full block tables, blocks in any order, extra
// trees such as COLORS or FONTS) is saved in place: every existing block keeps its number and
// bytes except CARHEADER's refreshed fields and the four trees RENDITIONS, FACETKEYS,
// APPEARANCEKEYS and BITMAPKEYS. Their header blocks stay where they are, in the form they have
// (node size, 21- or 29-byte header); their nodes are written again into the old node blocks
// and new blocks appended after the last block in use (old node blocks left over become empty).
// New facets get bitmap key entries in identifier order and records filled, as Apple's are,
// with the values their renditions use.
#pragma once

#include <string>

#include <cstdint>
#include <vector>

#include "catalog/car_store.h"
#include "catalog/rendition_key.h"
#include "platform/buffer.h"

enum CARTree {
    kCARTreeRenditions,
    kCARTreeFacets,
    kCARTreeAppearances,
    kCARTreeBitmapKeys,
};

// Storage version of every new catalog.
inline constexpr uint32_t kStorageVersionNew = 17;

// A new catalog of storage version 17 for the target platform "ios" or "macosx" (EINVAL for any
// other text, before anything is built), with EXTENDED_METADATA naming the platform and version.
// A "macosx" catalog has the APPEARANCEKEYS tree with the entry "UIAppearanceAny" -> 0.
bool CARStore_CreateEmpty(CARStore* catalog, const char* platform, const char* platform_version);

// Whether the catalog can be extended: it has EXTENDED_METADATA and BITMAPKEYS, storage version
// 12 or later and a facet identifier in its key format and, unless laid out by this writer, trees
// whose nodes are nothing else and bitmap key records that follow the key format. ENOTSUP
// otherwise, with the reason (a constant text) in reason when that is not null.
bool CARStore_IsExtensible(const CARStore* catalog, const char** reason = nullptr);

// Whether a rendition was refused since the last save because it sets an attribute (to a value
// other than 0) that the catalog's key format has no place for: its attribute number and name.
// Such an edit must not be saved: keys cannot hold the attribute without rewriting every key.
bool CARStore_RefusedRendition(const CARStore* catalog, uint32_t* attribute, std::string* name);

// Adds a key/value pair to a tree, creating a block for each of key and value present (with the
// given roles). With position -1 the key must be present and the entry goes before the first
// entry whose key compares greater (equal keys keep their order). Returns the position, or -1
// (errno: ENOTSUP when the catalog cannot be extended, EINVAL for bad arguments, ENOMEM).
int64_t CARStore_InsertTreeEntry(CARStore* catalog, CARTree tree, int64_t position,
                                 const std::vector<uint8_t>* key, int key_role,
                                 const std::vector<uint8_t>* value, int value_role);

// Adds a facet named name (element, part, identifier one more than the largest so far, or the
// lowest unused one when that would not fit the 16 bits of a key) in name order, with its bitmap
// key record (block reported through bitmap_key_block when not null). Returns the identifier,
// or -1.
int32_t CARStore_AddFacet(CARStore* catalog, const char* name, uint32_t element, uint32_t part,
                          int64_t* bitmap_key_block);

// Adds a rendition: sets attributes[17] to the identifier and, when a facet has it,
// attributes[1] to its element; builds the key with the catalog's key format and a 184-byte
// CTSI header (version 1, payload count 1, no subblocks, no payload). Returns the value block,
// or -1 (ENAMETOOLONG for a name of 128 bytes or more, ENOTSUP also for an attribute the key
// format lacks, see CARStore_RefusedRendition; ENOMEM).
int64_t CARStore_AddRendition(CARStore* catalog, int32_t identifier,
                              uint32_t attributes[kAttributeCount], uint32_t width,
                              uint32_t height, uint32_t scale_factor, uint32_t pixel_format,
                              uint32_t colorspace, uint32_t layout, const char* name);

// The value block of the rendition whose key the attributes would make once CARStore_AddRendition
// sets the facet identifier and element in them, or -1 when the catalog has none (errno set on
// failure).
int64_t CARStore_FindRendition(CARStore* catalog, int32_t identifier,
                               const uint32_t attributes[kAttributeCount]);

// The appearance number of name, adding the APPEARANCEKEYS tree and the entry when missing.
// -1 on failure.
int32_t CARStore_AddAppearance(CARStore* catalog, const char* name, uint16_t value);

// Stores value for attribute in a bitmap key record. EINVAL for a record of the wrong size or
// key count, ENOENT for an attribute outside the catalog's key format.
bool CARStore_SetBitmapKeyAttribute(CARStore* catalog, int64_t bitmap_key_block,
                                    uint32_t attribute, uint32_t value);

// The bitmap key bit of an attribute's value: bit v for a value v below 32 (below 16 for the
// subtype), bit 16 for subtype 1792 (as Apple's records hold it), 0 for a value no bit stands for.
uint32_t BitmapKey_Bit(uint32_t attribute, uint32_t value);

// Makes the facet's bitmap key record cover exactly the values its renditions use of the
// attributes that select a rendition (scale, idiom, subtype, size classes, memory, graphics
// class, display gamut, direction, deployment target), as Apple's records do; the record's other
// words stay. False (ENOENT) when the facet or its record is missing.
bool CARStore_CoverFacetValues(CARStore* catalog, int32_t identifier);

// Saves the catalog: lays the blocks out or rewrites the trees in place when it was extended
// (block numbers change in the first case only), refreshes
// the header's timestamp, UUID and checksum, and writes the file big-endian through a temporary
// file beside path that replaces path only once complete. The catalog stays usable.
// EINVAL when CARHEADER is missing or not 436 bytes.
bool CARStore_WriteToFile(CARStore* catalog, const char* path);
// The same into memory (name stands for the file in messages).
bool CARStore_WriteToBuffer(CARStore* catalog, Buffer* out, const char* name);

// Takes a rendition added since the last save out again (its tree entry, its place in its
// facet and its blocks), as when its payload could not be stored. ENOENT when value_block is
// no rendition of the current edit.
bool CARStore_RemoveRendition(CARStore* catalog, int64_t value_block);

// Gives a facet another part (its FACETKEYS value rewritten): an app icon facet that an Icon
// Composer icon of its name joins. False (ENOENT) when no facet has the identifier.
bool CARStore_SetFacetPart(CARStore* catalog, int32_t identifier, uint32_t part);

// Takes a facet out of the catalog with everything that is its own: its renditions, its FACETKEYS
// entry and its bitmap key record. False (ENOENT) when no facet has the identifier.
bool CARStore_RemoveFacet(CARStore* catalog, int32_t identifier);
