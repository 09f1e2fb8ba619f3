// The in-memory catalog: a BOM store with the numbers of its labelled blocks, its header blocks,
// its trees in host order, and the facet index (each named asset with its renditions).
//
// Every pointer held here points into block data owned by the store; inserting or growing blocks
// invalidates them, so writers keep block numbers and call CARStore_Refresh afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bom/bom_store.h"
#include "bom/bom_tree.h"
#include "catalog/car_header.h"
#include "catalog/rendition_key.h"

// One rendition of a facet: a RENDITIONS entry.
struct Rendition {
    uint32_t key_block = 0;        // the rendition key
    uint32_t value_block = 0;      // the CSI record
};

// One named asset: a FACETKEYS entry.
struct Facet {
    int32_t identifier = -1;       // facet id pair (attribute 17), -1 when absent
    std::string name;              // the facet key's bytes
    int32_t element = -1;          // element pair (attribute 1), -1 when absent
    int32_t part = -1;             // part pair (attribute 2): the asset kind, -1 when absent
    uint32_t key_block = 0;        // the FACETKEYS key block (the name)
    uint32_t value_block = 0;      // the FACETKEYS value block (the pairs)
    std::vector<Rendition> renditions;  // in RENDITIONS tree order
};

// Where a tree of a catalog saved in place lies: its header and node blocks as loaded, and the
// form its header gives. header -1: a tree the edit adds.
struct CARStoreTreePlace {
    int64_t header = -1;
    std::vector<int64_t> nodes;  // root first, depth-first
    BOMTreeShape shape;
};

// The trees' entries while a catalog is being extended (catalog/car_writer.h). Insertions go
// here and new blocks are appended to the store; saving lays every block out again in tree
// order or, for a catalog laid out by another tool, rewrites only the four trees (in_place).
// The tree handles of those four trees are unloaded meanwhile.
struct CARStoreEdit {
    std::vector<BOMTreeEntry> renditions, facets, appearances, bitmap_keys;
    std::vector<BOMTreeEntry> pending;  // renditions added since the last merge, in order
    uint64_t rendition_key_length = 0;  // common length of the rendition keys; 0 while none
    bool rendition_keys_mixed = false;  // some rendition keys differ in length
    bool appearance_tree = false;
    int32_t max_identifier = 0;         // largest facet identifier so far
    size_t last_facet = 0;              // where the last identifier was found
    int64_t next_block = 1;             // where the next new block goes
    bool in_place = false;              // existing blocks keep their numbers and bytes
    CARStoreTreePlace places[4];        // renditions, facets, appearances, bitmap keys
    int64_t first_new_block = 0;        // blocks from here on were added by the edit
    // The first rendition refused because the key format has no place for one of its
    // attributes (kAttributeCount: none): saving it would need every existing key rewritten.
    uint32_t refused_attribute = kAttributeCount;
    std::string refused_rendition;
    // Rendition key bytes to their value block, made at the first CARStore_FindRendition and
    // kept up to date by adding and removing renditions from then on.
    std::unordered_map<std::string, uint32_t> key_index;
    bool key_index_built = false;
};

struct CARStore {
    BOMStore store;
    // Labelled blocks; -1 when absent (APPEARANCEKEYS, KEYFORMATWORKAROUND, EXTENDED_METADATA and
    // BITMAPKEYS may be).
    int64_t header_block = -1;            // CARHEADER
    int64_t renditions_block = -1;        // RENDITIONS tree header
    int64_t facets_block = -1;            // FACETKEYS tree header
    int64_t key_format_block = -1;        // KEYFORMAT
    int64_t key_format_workaround_block = -1;  // KEYFORMATWORKAROUND
    int64_t metadata_block = -1;          // EXTENDED_METADATA
    int64_t bitmap_keys_block = -1;       // BITMAPKEYS tree header
    int64_t appearance_keys_block = -1;   // APPEARANCEKEYS tree header
    int64_t colors_block = -1;            // COLORS tree header (system appearance catalogs)

    uint8_t* header = nullptr;      // CARHEADER data (436 bytes), read and written in place
    uint8_t* key_format = nullptr;  // KEYFORMAT data, as stored
    uint8_t* metadata = nullptr;    // EXTENDED_METADATA data (1028 bytes), or null
    uint32_t storage_version = 0;   // CARHEADER's storage version when opened or refreshed
    // The attribute at each key position, with KEYFORMATWORKAROUND applied; lookups use this.
    std::vector<uint32_t> key_attributes;

    BOMTree facet_tree;
    BOMTree bitmap_key_tree;        // unloaded (header_block -1) when there is no BITMAPKEYS
    BOMTree rendition_tree;
    BOMTree appearance_tree;        // unloaded when there is no APPEARANCEKEYS
    // Unloaded when there is no COLORS tree or it does not load (the catalog opens all the
    // same). Loaded, it is in host order like the others: saving must turn it back too.
    BOMTree color_tree;
    std::vector<Facet> facets;      // one per FACETKEYS entry, in tree order
    std::optional<CARStoreEdit> edit;  // set from the first insertion until the next save

    CARStore() = default;
    CARStore(const CARStore&) = delete;  // the trees point at this record's store
    CARStore& operator=(const CARStore&) = delete;
    ~CARStore();
};

// Reads the catalog at path into an empty record. Fails (the record partly filled; release it
// with CARStore_Free) when the BOM store cannot be read (its messages printed), CARHEADER is
// missing or not 436 bytes, KEYFORMAT is missing or malformed, EXTENDED_METADATA is there but
// not 1028 bytes, or RENDITIONS, FACETKEYS or a tree that is there cannot be loaded (EINVAL).
// No message of its own.
bool CARStore_Open(CARStore* catalog, const char* path);
// Steps after reading: checks the header blocks, loads the trees, assigns every role and builds
// the facet index from catalog->store, which the caller has filled.
bool CARStore_Index(CARStore* catalog);
// Finds the labelled blocks again and refreshes every data pointer (header, key format,
// metadata, tree handles, renditions' value data) after blocks have moved or grown.
bool CARStore_Refresh(CARStore* catalog);
// Releases everything and leaves an empty record.
void CARStore_Free(CARStore* catalog);

// The first facet whose name equals name exactly (case-sensitive), or null.
Facet* CARStore_FindFacet(CARStore* catalog, const char* name);
const Facet* CARStore_FindFacet(const CARStore* catalog, const char* name);
// The name of the facet a rendition belongs to, found through the blocks' roles: the key block
// just before value_block gives the facet id, the first facet value block (role 5) with that id
// gives the facet, and the block before it (role 4) its name. EINVAL (no facet id in the key
// format, or no facet key before the value), ENOENT (no such facet), E2BIG (name over 255 bytes).
bool Rendition_FindFacetName(const CARStore* catalog, int64_t value_block, char buffer[256]);
// Whether the facet's name appears, whole, in the first name list (subblock 1013) of any
// rendition of an AR resource group facet (part 206).
bool CARStore_IsGroupMember(const CARStore* catalog, const Facet* facet);

// The metadata fields; empty texts when the catalog has no EXTENDED_METADATA.
ExtendedMetadata CARStore_GetMetadata(const CARStore* catalog);
// The rendition's record as a cursor over its value block (failed when the block is missing).
ByteCursor Rendition_GetRecord(const CARStore* catalog, const Rendition& rendition);
