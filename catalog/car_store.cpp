#include "catalog/car_store.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unordered_map>

#include "catalog/csi.h"
#include "platform/error.h"

namespace {

uint8_t* DataOf(CARStore* catalog, int64_t block) {
    BOMBlock* b = BOMStore_GetBlock(&catalog->store, block);
    return b == nullptr ? nullptr : b->data;
}

uint64_t LengthOf(const CARStore* catalog, int64_t block) {
    const BOMBlock* b = BOMStore_GetBlock(&catalog->store, block);
    return b == nullptr || b->data == nullptr ? 0 : b->length;
}

void SetRole(CARStore* catalog, int64_t block, int role) {
    BOMBlock* b = BOMStore_GetBlock(&catalog->store, block);
    if (b != nullptr) b->role = role;
}

// Gives every entry's key and value block a role; keys that are identifiers get none.
void SetEntryRoles(CARStore* catalog, const BOMTree& tree, int key_role, int value_role) {
    for (uint64_t i = 0; i < BOMTree_EntryCount(&tree); ++i) {
        uint32_t value = 0, key = 0;
        BOMTree_GetEntry(&tree, i, &value, &key);
        if (key_role != kRoleNone) SetRole(catalog, key, key_role);
        SetRole(catalog, value, value_role);
    }
}

void ResetTree(BOMTree* tree) { *tree = BOMTree{}; }

// Finds the labelled blocks and checks the fixed-format ones.
bool LocateHeaderBlocks(CARStore* catalog) {
    BOMStore* store = &catalog->store;
    catalog->header_block = BOMStore_FindLabel(store, "CARHEADER");
    catalog->key_format_block = BOMStore_FindLabel(store, "KEYFORMAT");
    catalog->key_format_workaround_block = BOMStore_FindLabel(store, "KEYFORMATWORKAROUND");
    catalog->metadata_block = BOMStore_FindLabel(store, "EXTENDED_METADATA");
    catalog->renditions_block = BOMStore_FindLabel(store, "RENDITIONS");
    catalog->facets_block = BOMStore_FindLabel(store, "FACETKEYS");
    catalog->bitmap_keys_block = BOMStore_FindLabel(store, "BITMAPKEYS");
    catalog->appearance_keys_block = BOMStore_FindLabel(store, "APPEARANCEKEYS");
    catalog->colors_block = BOMStore_FindLabel(store, "COLORS");

    CARHeader header;
    catalog->header = DataOf(catalog, catalog->header_block);
    if (!CARHeader_Read(catalog->header, LengthOf(catalog, catalog->header_block), &header))
        return Fail(EINVAL);
    catalog->storage_version = header.storage_version;

    catalog->key_format = DataOf(catalog, catalog->key_format_block);
    if (!KeyFormat_Read(catalog->key_format, LengthOf(catalog, catalog->key_format_block),
                        &catalog->key_attributes))
        return Fail(EINVAL);
    if (catalog->key_format_workaround_block >= 0)
        KeyFormat_ApplyWorkaround(&catalog->key_attributes,
                                  DataOf(catalog, catalog->key_format_workaround_block),
                                  LengthOf(catalog, catalog->key_format_workaround_block));

    // Reading needs neither EXTENDED_METADATA nor BITMAPKEYS: catalogs before storage version 12
    // have neither, and system appearance catalogs of any version may lack either.
    catalog->metadata = DataOf(catalog, catalog->metadata_block);
    if (catalog->metadata_block >= 0 && LengthOf(catalog, catalog->metadata_block) != kMetadataSize)
        return Fail(EINVAL);
    return true;
}

// Rendition identifier: the key's facet id value, -1 when the key lacks it.
int32_t RenditionIdentifier(const CARStore* catalog, uint32_t key_block) {
    uint32_t id = RenditionKey_GetAttribute(catalog, key_block, kAttrFacetID);
    return id == 0xFFFFFFFF ? -1 : int32_t(id);
}

bool BuildFacets(CARStore* catalog) {
    const BOMTree& renditions = catalog->rendition_tree;
    // Renditions by identifier, in tree order; a rendition without one belongs to no facet.
    std::unordered_map<int32_t, std::vector<Rendition>> by_identifier;
    for (uint64_t i = 0; i < BOMTree_EntryCount(&renditions); ++i) {
        uint32_t value = 0, key = 0;
        BOMTree_GetEntry(&renditions, i, &value, &key);
        int32_t id = RenditionIdentifier(catalog, key);
        if (id < 0) continue;
        by_identifier[id].push_back(Rendition{key, value});
    }
    const BOMTree& facets = catalog->facet_tree;
    catalog->facets.reserve(BOMTree_EntryCount(&facets));
    for (uint64_t i = 0; i < BOMTree_EntryCount(&facets); ++i) {
        uint32_t value = 0, key = 0;
        BOMTree_GetEntry(&facets, i, &value, &key);
        SetRole(catalog, key, kRoleFacetKey);
        SetRole(catalog, value, kRoleFacetValue);
        Facet facet;
        const uint8_t* name = DataOf(catalog, key);
        if (name != nullptr) facet.name.assign(reinterpret_cast<const char*>(name), LengthOf(catalog, key));
        const uint8_t* pairs = DataOf(catalog, value);
        uint64_t pairs_length = LengthOf(catalog, value);
        facet.identifier = FacetValue_GetAttribute(pairs, pairs_length, kAttrFacetID);
        facet.element = FacetValue_GetAttribute(pairs, pairs_length, kAttrElement);
        facet.part = FacetValue_GetAttribute(pairs, pairs_length, kAttrPart);
        facet.key_block = key;
        facet.value_block = value;
        auto found = by_identifier.find(facet.identifier);
        if (facet.identifier >= 0 && found != by_identifier.end()) facet.renditions = found->second;
        catalog->facets.push_back(std::move(facet));
    }
    return true;
}

bool IndexCatalog(CARStore* catalog) {
    BOMStore* store = &catalog->store;
    for (uint64_t j = 0; j < store->count; ++j) store->blocks[j].role = kRoleNone;
    if (!LocateHeaderBlocks(catalog)) return false;
    SetRole(catalog, catalog->header_block, kRoleCatalogHeader);
    SetRole(catalog, catalog->key_format_block, kRoleKeyFormat);
    SetRole(catalog, catalog->metadata_block, kRoleMetadata);

    if (!BOMTree_Load(store, catalog->renditions_block, &catalog->rendition_tree)) return false;
    SetEntryRoles(catalog, catalog->rendition_tree, kRoleRenditionKey, kRoleRenditionValue);
    if (!BOMTree_Load(store, catalog->facets_block, &catalog->facet_tree)) return false;
    BuildFacets(catalog);
    if (catalog->bitmap_keys_block >= 0) {
        if (!BOMTree_Load(store, catalog->bitmap_keys_block, &catalog->bitmap_key_tree)) return false;
        SetEntryRoles(catalog, catalog->bitmap_key_tree, kRoleNone, kRoleBitmapKey);
    }
    if (catalog->appearance_keys_block >= 0) {
        if (!BOMTree_Load(store, catalog->appearance_keys_block, &catalog->appearance_tree))
            return false;
        SetEntryRoles(catalog, catalog->appearance_tree, kRoleAppearanceKey, kRoleAppearanceValue);
    }
    // The named colours are extra: a COLORS tree that does not load, or whose header is already
    // another tree's, is left as it is.
    const BOMBlock* colors = BOMStore_GetBlock(store, catalog->colors_block);
    if (colors != nullptr && colors->role == kRoleNone &&
        BOMTree_Load(store, catalog->colors_block, &catalog->color_tree))
        SetEntryRoles(catalog, catalog->color_tree, kRoleColorKey, kRoleColorValue);
    else
        ResetTree(&catalog->color_tree);
    return true;
}

}  // namespace

CARStore::~CARStore() { CARStore_Free(this); }

bool CARStore_Index(CARStore* catalog) {
    try {
        return IndexCatalog(catalog);
    } catch (const std::bad_alloc&) {
        return Fail(ENOMEM);
    }
}

bool CARStore_Open(CARStore* catalog, const char* path) {
    CARStore_Free(catalog);
    if (!BOMStore_ReadFromFile(&catalog->store, path)) return false;
    return CARStore_Index(catalog);
}

bool CARStore_Refresh(CARStore* catalog) {
    if (!LocateHeaderBlocks(catalog)) return false;
    BOMStore* store = &catalog->store;
    struct {
        int64_t block;
        BOMTree* tree;
    } trees[] = {{catalog->renditions_block, &catalog->rendition_tree},
                 {catalog->facets_block, &catalog->facet_tree},
                 {catalog->bitmap_keys_block, &catalog->bitmap_key_tree},
                 {catalog->appearance_keys_block, &catalog->appearance_tree},
                 {catalog->color_tree.header_block >= 0 ? catalog->colors_block : -1,
                  &catalog->color_tree}};
    for (auto& t : trees) {
        if (t.block < 0) {
            ResetTree(t.tree);
            continue;
        }
        if (!BOMTree_Load(store, t.block, t.tree)) return false;
    }
    return true;
}

void CARStore_Free(CARStore* catalog) {
    BOMStore_Free(&catalog->store);
    catalog->edit.reset();
    catalog->header_block = catalog->renditions_block = catalog->facets_block = -1;
    catalog->key_format_block = catalog->key_format_workaround_block = -1;
    catalog->metadata_block = catalog->bitmap_keys_block = catalog->appearance_keys_block = -1;
    catalog->colors_block = -1;
    catalog->header = catalog->key_format = catalog->metadata = nullptr;
    catalog->storage_version = 0;
    catalog->key_attributes.clear();
    ResetTree(&catalog->facet_tree);
    ResetTree(&catalog->bitmap_key_tree);
    ResetTree(&catalog->rendition_tree);
    ResetTree(&catalog->appearance_tree);
    ResetTree(&catalog->color_tree);
    catalog->facets.clear();
}

Facet* CARStore_FindFacet(CARStore* catalog, const char* name) {
    return const_cast<Facet*>(CARStore_FindFacet(static_cast<const CARStore*>(catalog), name));
}

const Facet* CARStore_FindFacet(const CARStore* catalog, const char* name) {
    if (name == nullptr) return nullptr;
    for (const Facet& facet : catalog->facets)
        if (facet.name == name) return &facet;
    return nullptr;
}

bool Rendition_FindFacetName(const CARStore* catalog, int64_t value_block, char buffer[256]) {
    if (KeyFormat_FindAttribute(catalog->key_attributes, kAttrFacetID) < 0) return Fail(EINVAL);
    uint32_t id = RenditionKey_GetAttribute(catalog, value_block - 1, kAttrFacetID);
    if (id == 0xFFFFFFFF) return Fail(EINVAL);  // no key block before it, or too short
    const BOMStore* store = &catalog->store;
    for (uint64_t j = 0; j < store->count; ++j) {
        const BOMBlock& b = store->blocks[j];
        if (b.role != kRoleFacetValue) continue;
        int32_t facet_id = FacetValue_GetAttribute(b.data, b.length, kAttrFacetID);
        if (facet_id < 0 || uint16_t(facet_id) != uint16_t(id)) continue;
        const BOMBlock* name = BOMStore_GetBlock(store, int64_t(j) - 1);
        if (name == nullptr || name->role != kRoleFacetKey) return Fail(EINVAL);
        if (name->length > 255) return Fail(E2BIG);
        if (name->length > 0) std::memcpy(buffer, name->data, name->length);
        buffer[name->length] = '\0';
        return true;
    }
    return Fail(ENOENT);
}

namespace {

// Whether a name-list subblock body holds name, compared whole.
bool NameListHolds(ByteCursor body, const std::string& name) {
    uint32_t count = Cursor_ReadU32LE(&body);
    Cursor_Skip(&body, 4);
    for (uint32_t i = 0; i < count && Cursor_Ok(&body); ++i) {
        uint32_t length = Cursor_ReadU32LE(&body);
        const uint8_t* bytes = Cursor_Take(&body, length);
        if (bytes == nullptr) return false;
        if (length == name.size() && std::memcmp(bytes, name.data(), length) == 0) return true;
    }
    return false;
}

}  // namespace

bool CARStore_IsGroupMember(const CARStore* catalog, const Facet* facet) {
    if (facet == nullptr) return false;
    for (const Facet& group : catalog->facets) {
        if (group.part != int32_t(kPartARResourceGroup)) continue;
        for (const Rendition& r : group.renditions) {
            const BOMBlock* b = BOMStore_GetBlock(&catalog->store, r.value_block);
            CSISubblock names;
            if (b == nullptr || !CSI_FindSubblock(b->data, b->length, kSubblockNameList, &names))
                continue;
            if (NameListHolds(CSISubblock_Body(names), facet->name)) return true;
        }
    }
    return false;
}

ExtendedMetadata CARStore_GetMetadata(const CARStore* catalog) {
    ExtendedMetadata metadata;
    Metadata_Read(catalog->metadata, LengthOf(catalog, catalog->metadata_block), &metadata);
    return metadata;
}

ByteCursor Rendition_GetRecord(const CARStore* catalog, const Rendition& rendition) {
    return BOMStore_BlockCursor(&catalog->store, rendition.value_block);
}
