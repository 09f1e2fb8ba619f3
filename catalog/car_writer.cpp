#include "catalog/car_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>

#include "catalog/car_header.h"
#include "catalog/csi.h"
#include "platform/error.h"
#include "platform/file.h"

namespace {

int64_t FailIndex(int error) {
    errno = error;
    return -1;
}

const char* const kKnownLabels[] = {"CARHEADER", "RENDITIONS", "FACETKEYS", "APPEARANCEKEYS",
                                    "KEYFORMAT", "EXTENDED_METADATA", "BITMAPKEYS"};

bool IsEmptyBlock(const BOMBlock& b) {
    return (b.label == nullptr || b.label[0] == '\0') && b.data == nullptr && b.length == 0;
}

// The writer's key format for the catalog's storage version.
const uint32_t* WriterKeyFormat(const CARStore* catalog, size_t* count) {
    bool large = catalog->storage_version >= kStorageVersionLarge;
    *count = large ? std::size(kKeyFormatLarge) : std::size(kKeyFormatSmall);
    return large ? kKeyFormatLarge : kKeyFormatSmall;
}

std::vector<uint8_t> BlockBytes(const BOMStore* store, uint32_t block) {
    const BOMBlock* b = BOMStore_GetBlock(store, block);
    if (b == nullptr || b->data == nullptr) return {};
    return std::vector<uint8_t>(b->data, b->data + b->length);
}

int CompareBlockKeys(const BOMStore* store, uint32_t block, const uint8_t* key, uint64_t length) {
    const BOMBlock* b = BOMStore_GetBlock(store, block);
    if (b == nullptr || b->data == nullptr) return BOMTree_CompareKeys(nullptr, 0, key, length);
    return BOMTree_CompareKeys(b->data, b->length, key, length);
}

// ---- Layout ----

constexpr int64_t kSlotEmpty = -1;
constexpr int64_t kSlotTree = -2;  // a tree header or node, written from the entries

struct TreeLayout {
    const char* label;
    BOMTreeShape shape;
    const std::vector<BOMTreeEntry>* entries;
    int64_t header = -1;  // position of the header; its nodes follow
    uint64_t node_count = 0;
};

// Where every block goes: source[i] is the block now at position i's content.
struct Layout {
    std::vector<int64_t> source;
    TreeLayout renditions, facets, appearances, bitmap_keys;

    void Tree(TreeLayout* tree) {
        tree->header = int64_t(source.size());
        tree->node_count = BOMTree_NodeBlockCount(tree->entries->size(), tree->shape.node_size);
        source.insert(source.end(), 1 + tree->node_count, kSlotTree);
    }
    void Pairs(const std::vector<BOMTreeEntry>& entries) {
        for (const BOMTreeEntry& e : entries) {
            source.push_back(e.key);
            source.push_back(e.value);
        }
    }
};

Layout PlanLayout(const CARStore* catalog, const CARStoreEdit& edit) {
    const bool large = catalog->storage_version >= kStorageVersionLarge;
    Layout l;
    l.renditions = {"RENDITIONS", {kTreeNodeSizeBig, 0, large}, &edit.renditions};
    l.facets = {"FACETKEYS", {kTreeNodeSizeBig, 0, large}, &edit.facets};
    l.appearances = {"APPEARANCEKEYS", {kTreeNodeSizeBig, 0, large}, &edit.appearances};
    l.bitmap_keys = {"BITMAPKEYS", {kTreeNodeSizeSmall, 1, large}, &edit.bitmap_keys};
    l.source = {kSlotEmpty, catalog->header_block};
    l.Tree(&l.renditions);
    l.Tree(&l.facets);
    l.Pairs(edit.facets);
    if (edit.appearance_tree) {
        l.Tree(&l.appearances);
        l.Pairs(edit.appearances);
        l.source.insert(l.source.end(), 2, kSlotEmpty);
    }
    l.source.push_back(catalog->key_format_block);
    l.Pairs(edit.renditions);
    l.source.push_back(catalog->metadata_block);
    l.Tree(&l.bitmap_keys);
    for (const BOMTreeEntry& e : edit.bitmap_keys) l.source.push_back(e.value);
    return l;
}

// Whether the tree's blocks stand where the layout puts them.
bool TreeInPlace(const TreeLayout& planned, const BOMTree& loaded) {
    if (loaded.header_block != planned.header || loaded.nodes.size() != planned.node_count)
        return false;
    for (uint64_t i = 0; i < planned.node_count; ++i)
        if (loaded.nodes[i] != planned.header + 1 + int64_t(i)) return false;
    return true;
}

// Fills an edit record from the loaded trees.
bool ReadEntries(const BOMTree& tree, std::vector<BOMTreeEntry>* out) {
    out->clear();
    out->reserve(BOMTree_EntryCount(&tree));
    for (uint64_t i = 0; i < BOMTree_EntryCount(&tree); ++i) {
        BOMTreeEntry e;
        if (!BOMTree_GetEntry(&tree, i, &e.value, &e.key)) return false;
        out->push_back(e);
    }
    return true;
}

bool EditFromTrees(const CARStore* catalog, CARStoreEdit* edit) {
    if (!ReadEntries(catalog->rendition_tree, &edit->renditions) ||
        !ReadEntries(catalog->facet_tree, &edit->facets) ||
        !ReadEntries(catalog->bitmap_key_tree, &edit->bitmap_keys))
        return false;
    edit->appearance_tree = catalog->appearance_keys_block >= 0;
    if (edit->appearance_tree && !ReadEntries(catalog->appearance_tree, &edit->appearances))
        return false;
    for (const BOMTreeEntry& e : edit->renditions) {
        const BOMBlock* b = BOMStore_GetBlock(&catalog->store, e.key);
        uint64_t length = b == nullptr ? 0 : b->length;
        if (edit->rendition_key_length == 0) edit->rendition_key_length = length;
        if (length != edit->rendition_key_length) edit->rendition_keys_mixed = true;
    }
    for (const Facet& f : catalog->facets)
        edit->max_identifier = std::max(edit->max_identifier, f.identifier);
    return true;
}

bool HasOnlyKnownLabels(const BOMStore* store) {
    for (uint64_t i = 0; i < store->count; ++i) {
        const char* label = store->blocks[i].label;
        if (label == nullptr || label[0] == '\0') continue;
        if (std::none_of(std::begin(kKnownLabels), std::end(kKnownLabels),
                         [&](const char* known) { return std::strcmp(known, label) == 0; }))
            return false;
    }
    return true;
}

// A catalog opened from a file is laid out as this writer lays it out: every block where a save
// would put it, and no other block.
bool IsLaidOut(const CARStore* catalog, const CARStoreEdit& edit) {
    const BOMStore& store = catalog->store;
    if (!HasOnlyKnownLabels(&store)) return false;
    Layout l = PlanLayout(catalog, edit);
    if (l.source.size() > store.count) return false;
    if (!TreeInPlace(l.renditions, catalog->rendition_tree) ||
        !TreeInPlace(l.facets, catalog->facet_tree) ||
        !TreeInPlace(l.bitmap_keys, catalog->bitmap_key_tree) ||
        (edit.appearance_tree && !TreeInPlace(l.appearances, catalog->appearance_tree)))
        return false;
    for (uint64_t i = 0; i < store.count; ++i) {
        int64_t source = i < l.source.size() ? l.source[i] : kSlotEmpty;
        if (source == kSlotEmpty ? !IsEmptyBlock(store.blocks[i]) : source >= 0 && source != int64_t(i))
            return false;
    }
    return true;
}

bool Extensible(const CARStore* catalog, CARStoreEdit* edit) {
    if (catalog->header_block < 0 || catalog->key_format_block < 0 || catalog->metadata_block < 0 ||
        catalog->bitmap_keys_block < 0 || catalog->storage_version < kStorageVersionMetadata ||
        catalog->key_format_workaround_block >= 0)
        return Fail(ENOTSUP);
    if (!EditFromTrees(catalog, edit)) return false;
    return IsLaidOut(catalog, *edit) || Fail(ENOTSUP);
}

int64_t BlocksInUse(const BOMStore* store) {
    int64_t end = int64_t(store->count);
    while (end > 0 && IsEmptyBlock(store->blocks[end - 1])) --end;
    return end;
}

// Starts (or continues) an edit: the tree handles are unloaded, the entries kept in lists.
CARStoreEdit* BeginEdit(CARStore* catalog) {
    if (catalog->edit) return &*catalog->edit;
    CARStoreEdit edit;
    if (!Extensible(catalog, &edit)) return nullptr;
    edit.next_block = std::max<int64_t>(1, BlocksInUse(&catalog->store));
    catalog->edit = std::move(edit);
    for (BOMTree* t : {&catalog->rendition_tree, &catalog->facet_tree, &catalog->bitmap_key_tree,
                       &catalog->appearance_tree, &catalog->color_tree})
        *t = BOMTree{};
    return &*catalog->edit;
}

// Appends a block (no label) holding bytes after the last block in use; its number, or -1.
int64_t AppendBlock(CARStore* catalog, const std::vector<uint8_t>& bytes, int role) {
    const int64_t index = catalog->edit->next_block;
    if (!BOMStore_WriteBlock(&catalog->store, index, nullptr, bytes.empty() ? nullptr : bytes.data(),
                             bytes.size()))
        return -1;
    catalog->store.blocks[index].role = role;
    ++catalog->edit->next_block;
    return index;
}

// Merges the renditions added since the last merge into key order: a stable sort of the new
// entries, then a merge in which existing entries go first among equal keys, which is where
// inserting each one before the first greater key would have put it.
void MergePending(CARStore* catalog, CARStoreEdit* edit) {
    if (edit->pending.empty()) return;
    const BOMStore* store = &catalog->store;
    auto less = [store](const BOMTreeEntry& a, const BOMTreeEntry& b) {
        const BOMBlock* kb = BOMStore_GetBlock(store, b.key);
        return CompareBlockKeys(store, a.key, kb->data, kb->length) < 0;
    };
    std::stable_sort(edit->pending.begin(), edit->pending.end(), less);
    std::vector<BOMTreeEntry> merged;
    merged.reserve(edit->renditions.size() + edit->pending.size());
    std::merge(edit->renditions.begin(), edit->renditions.end(), edit->pending.begin(),
               edit->pending.end(), std::back_inserter(merged), less);
    edit->renditions = std::move(merged);
    edit->pending.clear();
}

std::vector<BOMTreeEntry>* TreeEntries(CARStoreEdit* edit, CARTree tree) {
    switch (tree) {
    case kCARTreeRenditions: return &edit->renditions;
    case kCARTreeFacets: return &edit->facets;
    case kCARTreeAppearances: return &edit->appearances;
    case kCARTreeBitmapKeys: return &edit->bitmap_keys;
    }
    return nullptr;
}

// Before the first entry whose key compares greater than key.
uint64_t InsertPosition(const BOMStore* store, const std::vector<BOMTreeEntry>& entries,
                        const std::vector<uint8_t>& key) {
    for (uint64_t i = 0; i < entries.size(); ++i)
        if (CompareBlockKeys(store, entries[i].key, key.data(), key.size()) > 0) return i;
    return entries.size();
}

void NoteRenditionKey(CARStoreEdit* edit, uint64_t length) {
    if (edit->rendition_key_length == 0 && edit->renditions.empty() && edit->pending.empty())
        edit->rendition_key_length = length;
    if (length != edit->rendition_key_length) edit->rendition_keys_mixed = true;
}

int64_t InsertEntry(CARStore* catalog, CARTree tree, int64_t position,
                    const std::vector<uint8_t>* key, int key_role,
                    const std::vector<uint8_t>* value, int value_role) {
    CARStoreEdit* edit = BeginEdit(catalog);
    if (edit == nullptr) return -1;
    if ((position < 0 && key == nullptr) || (key == nullptr && value == nullptr) ||
        (tree == kCARTreeAppearances && !edit->appearance_tree))
        return FailIndex(EINVAL);
    if (tree == kCARTreeRenditions) MergePending(catalog, edit);
    std::vector<BOMTreeEntry>* entries = TreeEntries(edit, tree);
    uint64_t at = position >= 0 ? std::min<uint64_t>(uint64_t(position), entries->size())
                                : InsertPosition(&catalog->store, *entries, *key);
    BOMTreeEntry entry;
    if (key != nullptr) {
        int64_t block = AppendBlock(catalog, *key, key_role);
        if (block < 0) return -1;
        entry.key = uint32_t(block);
    }
    if (value != nullptr) {
        int64_t block = AppendBlock(catalog, *value, value_role);
        if (block < 0) return -1;
        entry.value = uint32_t(block);
    }
    if (tree == kCARTreeRenditions && key != nullptr) NoteRenditionKey(edit, key->size());
    entries->insert(entries->begin() + int64_t(at), entry);
    return int64_t(at);
}

std::vector<uint8_t> NewBitmapKeyRecord(const CARStore* catalog) {
    size_t count = 0;
    WriterKeyFormat(catalog, &count);
    const bool large = catalog->storage_version >= kStorageVersionLarge;
    std::vector<uint8_t> record(kBitmapKeyHeaderSize + 4 * count);
    uint8_t* p = record.data();
    Bytes_StoreU32LE(p, 1);
    Bytes_StoreU32LE(p + 8, uint32_t(4 + 4 * count));
    Bytes_StoreU32LE(p + 12, uint32_t(count));
    for (size_t i = 0; i < count; ++i)
        Bytes_StoreU32LE(p + 16 + 4 * i, large ? kBitmapKeyDefaultsLarge[i] : kBitmapKeyDefaultsSmall[i]);
    return record;
}

Facet* FindFacet(CARStore* catalog, CARStoreEdit* edit, int32_t identifier) {
    std::vector<Facet>& facets = catalog->facets;
    if (edit->last_facet < facets.size() && facets[edit->last_facet].identifier == identifier)
        return &facets[edit->last_facet];
    for (size_t i = 0; i < facets.size(); ++i)
        if (facets[i].identifier == identifier) {
            edit->last_facet = i;
            return &facets[i];
        }
    return nullptr;
}

void SetRenditionCount(CARStore* catalog, const CARStoreEdit& edit) {
    BOMBlock* header = BOMStore_GetBlock(&catalog->store, catalog->header_block);
    if (header != nullptr && header->length >= kCARHeaderSize)
        Bytes_StoreU32LE(header->data + kCARHeaderRenditionCount,
                         uint32_t(edit.renditions.size() + edit.pending.size()));
}

// ---- Saving ----

// Moves every block to its place in a new store and writes the trees; the catalog is indexed
// again from it.
bool LayOut(CARStore* catalog) {
    CARStoreEdit& edit = *catalog->edit;
    MergePending(catalog, &edit);
    Layout l = PlanLayout(catalog, edit);
    BOMStore& old = catalog->store;
    std::vector<int64_t> moved_to(old.count, -1);
    for (size_t i = 0; i < l.source.size(); ++i)
        if (l.source[i] >= 0) moved_to[size_t(l.source[i])] = int64_t(i);

    // Writing the last position sizes the table: the next multiple of 512 above it.
    BOMStore laid;
    if (!BOMStore_WriteBlock(&laid, int64_t(l.source.size()) - 1, nullptr, nullptr, 0)) return false;
    for (size_t i = 0; i < l.source.size(); ++i)
        if (l.source[i] >= 0) std::swap(laid.blocks[i], old.blocks[l.source[i]]);

    auto renumber = [&](const std::vector<BOMTreeEntry>& entries, bool keys_are_blocks) {
        std::vector<BOMTreeEntry> out(entries);
        for (BOMTreeEntry& e : out) {
            e.value = uint32_t(moved_to[e.value]);
            if (keys_are_blocks) e.key = uint32_t(moved_to[e.key]);
        }
        return out;
    };
    auto key_bytes = [&](const std::vector<BOMTreeEntry>& entries) {
        std::vector<std::vector<uint8_t>> keys;
        keys.reserve(entries.size());
        for (const BOMTreeEntry& e : entries) keys.push_back(BlockBytes(&laid, e.key));
        return keys;
    };
    std::vector<TreeLayout*> trees = {&l.renditions, &l.facets, &l.bitmap_keys};
    if (edit.appearance_tree) trees.push_back(&l.appearances);
    for (TreeLayout* t : trees) {
        bool keyed = t->shape.flags == 0;
        std::vector<BOMTreeEntry> entries = renumber(*t->entries, keyed);
        std::vector<std::vector<uint8_t>> keys;
        if (keyed) keys = key_bytes(entries);
        if (!BOMTree_Write(&laid, t->header, t->label, t->shape, entries, keys)) return false;
    }
    catalog->store = std::move(laid);
    catalog->edit.reset();
    catalog->facets.clear();
    return CARStore_Index(catalog);
}

// 64-bit FNV-1a over every block's label and data, in order: the content a reproducible save
// derives its UUID from.
uint64_t ContentHash(const BOMStore* store, int64_t skip_block) {
    uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](const uint8_t* p, uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    };
    for (uint64_t i = 0; i < store->count; ++i) {
        const BOMBlock& b = store->blocks[i];
        if (int64_t(i) == skip_block) continue;
        if (b.label != nullptr) mix(reinterpret_cast<const uint8_t*>(b.label), std::strlen(b.label));
        if (b.data != nullptr) mix(b.data, b.length);
        uint8_t separator = 0xFF;
        mix(&separator, 1);
    }
    return h;
}

// Timestamp, UUID and checksum, refreshed on every save. With SOURCE_DATE_EPOCH set the save is
// reproducible: the timestamp is that time and the UUID and checksum come from the content.
void RefreshHeader(CARStore* catalog) {
    uint8_t* h = catalog->store.blocks[catalog->header_block].data;
    const uint32_t version = Bytes_LoadU32LE(h + kCARHeaderStorageVersion);
    const char* epoch_text = std::getenv("SOURCE_DATE_EPOCH");
    const bool reproducible = epoch_text != nullptr && epoch_text[0] != '\0';
    const uint32_t now = reproducible ? uint32_t(std::strtoul(epoch_text, nullptr, 10))
                                      : uint32_t(std::time(nullptr));
    Bytes_StoreU32LE(h + kCARHeaderTimestamp, version == 15 || version == 16 ? now : 0);
    uint8_t uuid[16] = {};
    uint32_t checksum = 0;
    if (version >= kStorageVersionLarge) {
        std::memcpy(uuid, "11C5041330", 10);
    } else if (reproducible) {
        uint64_t a = ContentHash(&catalog->store, catalog->header_block);
        uint64_t b = a * 0x9E3779B97F4A7C15ull ^ (a >> 29);
        for (int i = 0; i < 8; ++i) {
            uuid[i] = uint8_t(a >> (8 * i));
            uuid[8 + i] = uint8_t(b >> (8 * i));
        }
        checksum = uint32_t(b >> 32);
    } else {
        std::srand(unsigned(now));
        for (uint8_t& byte : uuid) byte = uint8_t(std::rand());
        uint32_t high = uint32_t(std::rand()), low = uint32_t(std::rand());
        checksum = high << 16 | (low & 0xFFFF);
    }
    if (version < kStorageVersionLarge) {
        uuid[6] = uint8_t((uuid[6] & 0x0F) | 0x40);
        uuid[8] = uint8_t((uuid[8] & 0x3F) | 0x80);
    }
    std::memcpy(h + kCARHeaderUUID, uuid, sizeof uuid);
    Bytes_StoreU32LE(h + kCARHeaderChecksum, checksum);
}

void SwapTrees(CARStore* catalog) {
    for (BOMTree* t : {&catalog->rendition_tree, &catalog->facet_tree, &catalog->bitmap_key_tree,
                       &catalog->appearance_tree, &catalog->color_tree})
        BOMTree_SwapByteOrder(t);
}

// ---- Creation ----

std::vector<uint8_t> NewHeader() {
    CARHeader header;
    header.tag = kCARHeaderTag;
    header.coreui_version = kCARHeaderNewCoreUIVersion;
    header.storage_version = kStorageVersionNew;
    std::snprintf(header.coreui_id, sizeof header.coreui_id, "%s", kCARHeaderNewCoreUIID);
    std::snprintf(header.ib_id, sizeof header.ib_id, "%s", kCARHeaderNewIBID);
    std::memcpy(header.uuid, "11C5041330", 10);
    header.schema_version = 2;
    header.colorspace_id = 1;
    header.key_semantics = 2;
    std::vector<uint8_t> bytes(kCARHeaderSize);
    CARHeader_Write(header, bytes.data());
    return bytes;
}

std::vector<uint8_t> NewKeyFormat() {
    std::vector<uint8_t> bytes(kKeyFormatHeaderSize + 4 * std::size(kKeyFormatLarge));
    Bytes_StoreU32LE(bytes.data(), kKeyFormatTag);
    Bytes_StoreU32LE(bytes.data() + kKeyFormatCount, uint32_t(std::size(kKeyFormatLarge)));
    for (size_t i = 0; i < std::size(kKeyFormatLarge); ++i)
        Bytes_StoreU32LE(bytes.data() + kKeyFormatHeaderSize + 4 * i, kKeyFormatLarge[i]);
    return bytes;
}

std::vector<uint8_t> NewMetadata(const char* platform, const char* platform_version) {
    ExtendedMetadata m;
    std::snprintf(m.platform, sizeof m.platform, "%s", platform);
    std::snprintf(m.platform_version, sizeof m.platform_version, "%s", platform_version);
    std::snprintf(m.authoring_tool, sizeof m.authoring_tool, "%s", kMetadataNewAuthoringTool);
    std::vector<uint8_t> bytes(kMetadataSize);
    Metadata_Write(m, bytes.data());
    return bytes;
}

bool CreateEmpty(CARStore* catalog, const char* platform, const char* platform_version) {
    const bool mac = std::strcmp(platform, "macosx") == 0;
    if (!mac && std::strcmp(platform, "ios") != 0) return Fail(EINVAL);
    CARStore_Free(catalog);
    BOMStore* store = &catalog->store;
    std::vector<uint8_t> header = NewHeader(), key_format = NewKeyFormat(),
                         metadata = NewMetadata(platform, platform_version);
    if (!BOMStore_WriteBlock(store, 1, "CARHEADER", header.data(), header.size()) ||
        !BOMStore_WriteBlock(store, 2, "KEYFORMAT", key_format.data(), key_format.size()) ||
        !BOMStore_WriteBlock(store, 3, "EXTENDED_METADATA", metadata.data(), metadata.size()))
        return false;
    catalog->header_block = 1;
    catalog->key_format_block = 2;
    catalog->metadata_block = 3;
    catalog->storage_version = kStorageVersionNew;
    catalog->key_attributes.assign(std::begin(kKeyFormatLarge), std::end(kKeyFormatLarge));
    catalog->edit.emplace();
    catalog->edit->appearance_tree = mac;
    catalog->edit->next_block = 4;
    if (mac) {
        std::vector<uint8_t> name(kAppearanceAnyName, kAppearanceAnyName + std::strlen(kAppearanceAnyName));
        std::vector<uint8_t> value(kAppearanceValueSize, 0);
        if (InsertEntry(catalog, kCARTreeAppearances, -1, &name, kRoleAppearanceKey, &value,
                        kRoleAppearanceValue) < 0)
            return false;
    }
    return LayOut(catalog);
}

}  // namespace

bool CARStore_CreateEmpty(CARStore* catalog, const char* platform, const char* platform_version) {
    try {
        return CreateEmpty(catalog, platform, platform_version);
    } catch (const std::bad_alloc&) {
        return Fail(ENOMEM);
    }
}

bool CARStore_IsExtensible(const CARStore* catalog) {
    if (catalog->edit) return true;
    CARStoreEdit edit;
    try {
        return Extensible(catalog, &edit);
    } catch (const std::bad_alloc&) {
        return Fail(ENOMEM);
    }
}

int64_t CARStore_InsertTreeEntry(CARStore* catalog, CARTree tree, int64_t position,
                                 const std::vector<uint8_t>* key, int key_role,
                                 const std::vector<uint8_t>* value, int value_role) {
    try {
        return InsertEntry(catalog, tree, position, key, key_role, value, value_role);
    } catch (const std::bad_alloc&) {
        return FailIndex(ENOMEM);
    }
}

int32_t CARStore_AddFacet(CARStore* catalog, const char* name, uint32_t element, uint32_t part,
                          int64_t* bitmap_key_block) {
    CARStoreEdit* edit = BeginEdit(catalog);
    if (edit == nullptr) return -1;
    const int32_t identifier = edit->max_identifier + 1;
    std::vector<uint8_t> key(name, name + std::strlen(name));
    std::vector<uint8_t> value = FacetValue_Build(element, part, uint32_t(identifier));
    int64_t at = CARStore_InsertTreeEntry(catalog, kCARTreeFacets, -1, &key, kRoleFacetKey, &value,
                                          kRoleFacetValue);
    if (at < 0) return -1;
    edit->max_identifier = identifier;
    const BOMTreeEntry& entry = edit->facets[size_t(at)];
    Facet facet;
    facet.identifier = identifier;
    facet.name = name;
    facet.element = int32_t(element);
    facet.part = int32_t(part);
    facet.key_block = entry.key;
    facet.value_block = entry.value;
    catalog->facets.insert(catalog->facets.begin() + at, std::move(facet));

    std::vector<uint8_t> record = NewBitmapKeyRecord(catalog);
    int64_t bitmap_at = std::min<int64_t>(at, int64_t(edit->bitmap_keys.size()));
    if (CARStore_InsertTreeEntry(catalog, kCARTreeBitmapKeys, bitmap_at, nullptr, kRoleNone,
                                 &record, kRoleBitmapKey) < 0)
        return -1;
    BOMTreeEntry& bitmap = edit->bitmap_keys[size_t(bitmap_at)];
    bitmap.key = uint32_t(identifier);
    if (bitmap_key_block != nullptr) *bitmap_key_block = bitmap.value;
    return identifier;
}

int64_t CARStore_AddRendition(CARStore* catalog, int32_t identifier,
                              uint32_t attributes[kAttributeCount], uint32_t width,
                              uint32_t height, uint32_t scale_factor, uint32_t pixel_format,
                              uint32_t colorspace, uint32_t layout, const char* name) {
    if (std::strlen(name) >= kCSINameSize) return FailIndex(ENAMETOOLONG);
    CARStoreEdit* edit = BeginEdit(catalog);
    if (edit == nullptr) return -1;
    try {
        Facet* facet = FindFacet(catalog, edit, identifier);
        attributes[kAttrFacetID] = uint32_t(identifier);
        if (facet != nullptr) attributes[kAttrElement] = uint32_t(facet->element);
        size_t count = 0;
        const uint32_t* format = WriterKeyFormat(catalog, &count);
        std::vector<uint8_t> key = RenditionKey_Build(attributes, format, count);

        CSIHeader header;
        header.tag = kCSITag;
        header.version = 1;
        header.width = width;
        header.height = height;
        header.scale_factor = scale_factor;
        header.pixel_format = pixel_format;
        header.colorspace = colorspace;
        header.layout = layout;
        std::snprintf(header.name, sizeof header.name, "%s", name);
        header.payload_count = 1;
        std::vector<uint8_t> record(kCSIHeaderSize);
        CSIHeader_Write(header, record.data());

        // Keys of one length are ordered in bulk at the next merge; others one by one.
        BOMTreeEntry entry;
        if (!edit->rendition_keys_mixed &&
            (edit->rendition_key_length == 0 || edit->rendition_key_length == key.size())) {
            int64_t key_block = AppendBlock(catalog, key, kRoleRenditionKey);
            int64_t value_block = key_block < 0 ? -1 : AppendBlock(catalog, record, kRoleRenditionValue);
            if (value_block < 0) return -1;
            entry = {uint32_t(value_block), uint32_t(key_block)};
            NoteRenditionKey(edit, key.size());
            edit->pending.push_back(entry);
        } else {
            int64_t at = InsertEntry(catalog, kCARTreeRenditions, -1, &key, kRoleRenditionKey,
                                     &record, kRoleRenditionValue);
            if (at < 0) return -1;
            entry = edit->renditions[size_t(at)];
        }
        if (facet != nullptr) facet->renditions.push_back(Rendition{entry.key, entry.value});
        SetRenditionCount(catalog, *edit);
        return entry.value;
    } catch (const std::bad_alloc&) {
        return FailIndex(ENOMEM);
    }
}

int32_t CARStore_AddAppearance(CARStore* catalog, const char* name, uint16_t value) {
    CARStoreEdit* edit = BeginEdit(catalog);
    if (edit == nullptr) return -1;
    std::vector<uint8_t> key(name, name + std::strlen(name));
    for (const BOMTreeEntry& e : edit->appearances)
        if (BlockBytes(&catalog->store, e.key) == key) {
            std::vector<uint8_t> stored = BlockBytes(&catalog->store, e.value);
            return stored.size() >= 2 ? Bytes_LoadU16LE(stored.data()) : 0;
        }
    edit->appearance_tree = true;
    std::vector<uint8_t> bytes(kAppearanceValueSize);
    Bytes_StoreU16LE(bytes.data(), value);
    if (CARStore_InsertTreeEntry(catalog, kCARTreeAppearances, -1, &key, kRoleAppearanceKey,
                                 &bytes, kRoleAppearanceValue) < 0)
        return -1;
    return value;
}

bool CARStore_SetBitmapKeyAttribute(CARStore* catalog, int64_t bitmap_key_block,
                                    uint32_t attribute, uint32_t value) {
    BOMBlock* b = BOMStore_GetBlock(&catalog->store, bitmap_key_block);
    size_t count = 0;
    const uint32_t* format = WriterKeyFormat(catalog, &count);
    if (b == nullptr || b->data == nullptr || b->length < 8) return Fail(EINVAL);
    ByteCursor c = Cursor_Make(b->data, b->length, 12);
    if (Cursor_ReadU32LE(&c) != count || !Cursor_Ok(&c) || b->length < 4 * count + 8)
        return Fail(EINVAL);
    const uint32_t* found = std::find(format, format + count, attribute);
    if (found == format + count) return Fail(ENOENT);
    const uint64_t at = 16 + 4 * uint64_t(found - format);
    if (!Bytes_InRange(b->length, at, 4)) return Fail(EINVAL);
    Bytes_StoreU32LE(b->data + at, value);
    return true;
}

bool CARStore_WriteToBuffer(CARStore* catalog, Buffer* out, const char* name) {
    const int64_t header = BOMStore_FindLabel(&catalog->store, "CARHEADER");
    const BOMBlock* h = BOMStore_GetBlock(&catalog->store, header);
    if (header < 0 || header != catalog->header_block || h->length != kCARHeaderSize)
        return Fail(EINVAL);
    try {
        if (catalog->edit && !LayOut(catalog)) return false;
    } catch (const std::bad_alloc&) {
        return Fail(ENOMEM);
    }
    RefreshHeader(catalog);
    SwapTrees(catalog);
    bool written = BOMStore_WriteToBuffer(&catalog->store, out, name);
    int saved = errno;
    SwapTrees(catalog);
    errno = saved;
    return written;
}

bool CARStore_WriteToFile(CARStore* catalog, const char* path) {
    Buffer image;
    if (!CARStore_WriteToBuffer(catalog, &image, path)) return false;
    const bool stream = std::strcmp(path, "/stdout/") == 0 || std::strcmp(path, "/stderr/") == 0;
    return (stream ? Buffer_WriteToFile(&image, path) : Buffer_WriteToFileReplacing(&image, path)) != 0;
}

bool CARStore_RemoveRendition(CARStore* catalog, int64_t value_block) {
    if (!catalog->edit || value_block <= 0) return Fail(ENOENT);
    CARStoreEdit& edit = *catalog->edit;
    BOMTreeEntry removed;
    bool found = false;
    for (std::vector<BOMTreeEntry>* list : {&edit.pending, &edit.renditions}) {
        auto it = std::find_if(list->rbegin(), list->rend(), [&](const BOMTreeEntry& e) {
            return int64_t(e.value) == value_block;
        });
        if (it == list->rend()) continue;
        removed = *it;
        list->erase(std::next(it).base());
        found = true;
        break;
    }
    if (!found) return Fail(ENOENT);
    for (Facet& facet : catalog->facets)
        std::erase_if(facet.renditions,
                      [&](const Rendition& r) { return int64_t(r.value_block) == value_block; });
    for (uint32_t block : {removed.value, removed.key}) {
        BOMStore_WriteBlock(&catalog->store, block, nullptr, nullptr, 0);
        catalog->store.blocks[block].role = kRoleNone;
        if (int64_t(block) == edit.next_block - 1) --edit.next_block;
    }
    SetRenditionCount(catalog, edit);
    return true;
}
