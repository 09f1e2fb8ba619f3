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

const char* const kTreeLabels[] = {"RENDITIONS", "FACETKEYS", "APPEARANCEKEYS", "BITMAPKEYS"};

// The default bitmap key word of an attribute: the writer's table for the storage version, or,
// for attributes outside it, every value for those that identify rather than select (as Apple's
// records hold them) and value 0 for the others.
uint32_t DefaultBitmapKeyWord(const CARStore* catalog, uint32_t attribute) {
    const bool large = catalog->storage_version >= kStorageVersionLarge;
    const uint32_t* format = large ? kKeyFormatLarge : kKeyFormatSmall;
    const uint32_t* words = large ? kBitmapKeyDefaultsLarge : kBitmapKeyDefaultsSmall;
    const size_t count = large ? std::size(kKeyFormatLarge) : std::size(kKeyFormatSmall);
    for (size_t i = 0; i < count; ++i)
        if (format[i] == attribute) return words[i];
    const bool identifying = attribute == kAttrAppearance || attribute == kAttrElement ||
                             attribute == kAttrPart || attribute == kAttrFacetID ||
                             attribute == kAttrValue || attribute == kAttrPreviousValue;
    return identifying ? 0xFFFFFFFF : 1;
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

// Whether the tree's blocks stand where the layout puts them, its header of the writer's form.
bool TreeInPlace(const TreeLayout& planned, const BOMTree& loaded) {
    const BOMBlock* header = BOMStore_GetBlock(loaded.store, loaded.header_block);
    const uint64_t length = planned.shape.large ? kTreeHeaderSizeLarge : kTreeHeaderSize;
    if (loaded.header_block != planned.header || loaded.nodes.size() != planned.node_count ||
        header == nullptr || header->length != length)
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

// Whether the key format is the one this writer gives a catalog of that storage version.
bool HasWriterKeyFormat(const CARStore* catalog) {
    const bool large = catalog->storage_version >= kStorageVersionLarge;
    const uint32_t* format = large ? kKeyFormatLarge : kKeyFormatSmall;
    const size_t count = large ? std::size(kKeyFormatLarge) : std::size(kKeyFormatSmall);
    return catalog->key_attributes == std::vector<uint32_t>(format, format + count);
}

// A catalog opened from a file is laid out as this writer lays it out: every block where a save
// would put it, and no other block, its key format the writer's and its block table a multiple
// of 512 entries. (Apple's tools lay small catalogs out the same way, but with a key format and
// a table of their own: those are saved in place, their blocks keeping their numbers.)
bool IsLaidOut(const CARStore* catalog, const CARStoreEdit& edit) {
    const BOMStore& store = catalog->store;
    if (!HasOnlyKnownLabels(&store) || !HasWriterKeyFormat(catalog) || store.count % 512 != 0)
        return false;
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

const BOMTree* LoadedTree(const CARStore* catalog, int tree) {
    const BOMTree* trees[] = {&catalog->rendition_tree, &catalog->facet_tree,
                              &catalog->appearance_tree, &catalog->bitmap_key_tree};
    return trees[tree];
}

// A tree header gives the form the tree is rewritten in: its node size, flags and header length
// stay; key copies as the reader reads them (storage version 17 or higher).
BOMTreeShape ShapeOf(const CARStore* catalog, const BOMTree& tree) {
    const BOMBlock* header = BOMStore_GetBlock(&catalog->store, tree.header_block);
    BOMTreeShape shape;
    shape.node_size = BOMTree_GetNodeSize(&tree);
    shape.flags = BOMTree_GetFlags(&tree);
    shape.large = header->length >= kTreeHeaderSizeLarge;
    shape.key_copies = catalog->storage_version >= kStorageVersionLarge;
    return shape;
}

// Why a catalog laid out by another tool cannot be saved in place, or null. Its trees' nodes are
// rewritten, so no node may be anything else: another tree's node, an entry's block, a labelled
// block. New bitmap key records take the form of the existing ones, which must follow the key
// format.
const char* InPlaceRefusal(const CARStore* catalog) {
    const BOMStore& store = catalog->store;
    std::vector<uint8_t> node(store.count, 0);
    for (int t = 0; t < 4; ++t) {
        const BOMTree& tree = *LoadedTree(catalog, t);
        if (tree.header_block < 0) continue;
        if (BOMTree_GetNodeSize(&tree) < 24) return "a tree's node size is too small to hold an entry";
        for (int64_t n : tree.nodes) {
            if (node[size_t(n)]) return "two of its trees share a node block";
            node[size_t(n)] = 1;
        }
    }
    auto used_elsewhere = [&](int64_t b) { return b >= 0 && uint64_t(b) < store.count && node[size_t(b)]; };
    for (uint64_t i = 0; i < store.count; ++i)
        if (store.blocks[i].label != nullptr && store.blocks[i].label[0] != '\0' && node[i])
            return "a tree node is also a labelled block";
    for (const BOMTree* tree : {LoadedTree(catalog, 0), LoadedTree(catalog, 1), LoadedTree(catalog, 2),
                                LoadedTree(catalog, 3), &catalog->color_tree}) {
        for (int64_t n : tree->nodes)
            if (tree == &catalog->color_tree && used_elsewhere(n))
                return "a tree node is also a node of the COLORS tree";
        const bool keyed = BOMTree_GetFlags(tree) == 0;
        for (uint64_t i = 0; i < BOMTree_EntryCount(tree); ++i) {
            uint32_t value = 0, key = 0;
            BOMTree_GetEntry(tree, i, &value, &key);
            if (used_elsewhere(value) || (keyed && used_elsewhere(key)))
                return "a tree node is also an entry's block";
        }
    }
    const BOMTree& bitmap_keys = catalog->bitmap_key_tree;
    for (uint64_t i = 0; i < BOMTree_EntryCount(&bitmap_keys); ++i) {
        uint32_t value = 0;
        BOMTree_GetEntry(&bitmap_keys, i, &value, nullptr);
        const BOMBlock* b = BOMStore_GetBlock(&store, value);
        BitmapKeyRecord record;
        if (b == nullptr || !BitmapKey_Read(b->data, b->length, &record) ||
            record.count != catalog->key_attributes.size() || record.words.size() != record.count)
            return "its bitmap key records do not follow its key format";
    }
    return nullptr;
}

// Why the catalog cannot be extended, or null.
const char* Refusal(const CARStore* catalog) {
    if (catalog->storage_version < kStorageVersionMetadata)
        return "catalogs of storage version 11 or earlier cannot be extended (they lack "
               "EXTENDED_METADATA and BITMAPKEYS, which the added assets need)";
    if (catalog->header_block < 0 || catalog->key_format_block < 0)
        return "it has no CARHEADER or KEYFORMAT";
    if (catalog->metadata_block < 0 || catalog->bitmap_keys_block < 0)
        return "it has no EXTENDED_METADATA or no BITMAPKEYS (a system appearance catalog?), "
               "which the added assets need";
    if (KeyFormat_FindAttribute(catalog->key_attributes, kAttrFacetID) < 0)
        return "its key format has no facet identifier, so added renditions could not be tied "
               "to their assets";
    return nullptr;
}

bool Extensible(const CARStore* catalog, CARStoreEdit* edit, const char** reason) {
    *reason = Refusal(catalog);
    if (*reason != nullptr) return Fail(ENOTSUP);
    if (!EditFromTrees(catalog, edit)) {
        *reason = "its trees cannot be read";
        return false;
    }
    if (IsLaidOut(catalog, *edit)) return true;
    *reason = InPlaceRefusal(catalog);
    if (*reason != nullptr) return Fail(ENOTSUP);
    edit->in_place = true;
    for (int t = 0; t < 4; ++t) {
        const BOMTree& tree = *LoadedTree(catalog, t);
        if (tree.header_block < 0) continue;
        edit->places[t] = {tree.header_block, tree.nodes, ShapeOf(catalog, tree)};
    }
    return true;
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
    const char* reason = nullptr;
    if (!Extensible(catalog, &edit, &reason)) return nullptr;
    edit.next_block = std::max<int64_t>(1, BlocksInUse(&catalog->store));
    edit.first_new_block = edit.next_block;
    catalog->edit = std::move(edit);
    // COLORS stays loaded (in host order) so that saving turns it back.
    for (BOMTree* t : {&catalog->rendition_tree, &catalog->facet_tree, &catalog->bitmap_key_tree,
                       &catalog->appearance_tree})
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

// A record with one word per position of the catalog's key format.
std::vector<uint8_t> NewBitmapKeyRecord(const CARStore* catalog) {
    const std::vector<uint32_t>& format = catalog->key_attributes;
    std::vector<uint8_t> record(kBitmapKeyHeaderSize + 4 * format.size());
    uint8_t* p = record.data();
    Bytes_StoreU32LE(p, 1);
    Bytes_StoreU32LE(p + 8, uint32_t(4 + 4 * format.size()));
    Bytes_StoreU32LE(p + 12, uint32_t(format.size()));
    for (size_t i = 0; i < format.size(); ++i)
        Bytes_StoreU32LE(p + 16 + 4 * i, DefaultBitmapKeyWord(catalog, format[i]));
    return record;
}

// 1 + the largest identifier; identifiers are 16 bits in keys, so past 65535 the lowest unused.
int32_t NextIdentifier(const CARStore* catalog, const CARStoreEdit& edit) {
    if (edit.max_identifier < 0xFFFF) return edit.max_identifier + 1;
    std::vector<bool> used(0x10000, false);
    for (const Facet& f : catalog->facets)
        if (f.identifier >= 0 && f.identifier <= 0xFFFF) used[size_t(f.identifier)] = true;
    for (int32_t id = 1; id <= 0xFFFF; ++id)
        if (!used[size_t(id)]) return id;
    return int32_t(FailIndex(ENOSPC));
}

// Where a bitmap key entry goes: in a catalog saved in place, in identifier order as Apple's
// tools keep them; otherwise at its facet's position.
int64_t BitmapKeyPosition(const CARStoreEdit& edit, int64_t facet_position, int32_t identifier) {
    if (!edit.in_place) return std::min<int64_t>(facet_position, int64_t(edit.bitmap_keys.size()));
    auto after = std::upper_bound(edit.bitmap_keys.begin(), edit.bitmap_keys.end(), uint32_t(identifier),
                                  [](uint32_t id, const BOMTreeEntry& e) { return id < e.key; });
    return after - edit.bitmap_keys.begin();
}

// Whether the key format has a place for every attribute the rendition sets; the first refusal
// is kept for the caller.
bool KeyFormatHolds(CARStore* catalog, const uint32_t attributes[kAttributeCount], const char* name) {
    for (uint32_t a = 0; a < kAttributeCount; ++a) {
        if ((attributes[a] & 0xFFFF) == 0 || KeyFormat_FindAttribute(catalog->key_attributes, a) >= 0)
            continue;
        if (catalog->edit->refused_attribute == kAttributeCount) {
            catalog->edit->refused_attribute = a;
            catalog->edit->refused_rendition = name;
        }
        return Fail(ENOTSUP);
    }
    return true;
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

// Apple's bitmap key records hold, per key position, the values the facet's renditions use (bit v
// for value v); a record added to such a catalog is filled the same way from its renditions.
void FillBitmapKeyRecord(CARStore* catalog, const Facet& facet, uint32_t record_block) {
    BOMBlock* b = BOMStore_GetBlock(&catalog->store, record_block);
    const std::vector<uint32_t>& format = catalog->key_attributes;
    if (b == nullptr || facet.renditions.empty() || b->length < kBitmapKeyHeaderSize + 4 * format.size())
        return;
    for (size_t i = 0; i < format.size(); ++i) {
        if (DefaultBitmapKeyWord(catalog, format[i]) == 0xFFFFFFFF) continue;
        uint32_t word = 0;
        for (const Rendition& r : facet.renditions) {
            uint32_t v = RenditionKey_GetAttribute(catalog, r.key_block, format[i]);
            word |= v < 32 ? uint32_t(1) << v : 0xFFFFFFFF;
        }
        Bytes_StoreU32LE(b->data + kBitmapKeyHeaderSize + 4 * i, word);
    }
}

// Node blocks for a tree being rewritten in place: its old nodes first, then new blocks; old
// nodes left over become empty.
bool PlaceNodes(CARStore* catalog, const CARStoreTreePlace& place, uint64_t count,
                std::vector<int64_t>* blocks) {
    for (uint64_t i = 0; i < count; ++i) {
        int64_t b = i < place.nodes.size() ? place.nodes[i] : AppendBlock(catalog, {}, kRoleTreeBase);
        if (b < 0) return false;
        blocks->push_back(b);
    }
    for (uint64_t i = count; i < place.nodes.size(); ++i)
        if (!BOMStore_WriteBlock(&catalog->store, place.nodes[i], nullptr, nullptr, 0)) return false;
    return true;
}

// Rewrites the four trees where they lie; every other block keeps its number and bytes.
bool SaveInPlace(CARStore* catalog) {
    CARStoreEdit& edit = *catalog->edit;
    MergePending(catalog, &edit);
    for (const BOMTreeEntry& e : edit.bitmap_keys)
        if (int64_t(e.value) >= edit.first_new_block)
            if (const Facet* f = FindFacet(catalog, &edit, int32_t(e.key))) FillBitmapKeyRecord(catalog, *f, e.value);
    for (int t = 0; t < 4; ++t) {
        if (t == kCARTreeAppearances && !edit.appearance_tree) continue;
        CARStoreTreePlace& place = edit.places[t];
        if (place.header < 0) {  // a tree the edit adds, in the form of the catalog's version
            place.header = AppendBlock(catalog, {}, kRoleTreeHeader);
            if (place.header < 0) return false;
            place.shape = {t == kCARTreeBitmapKeys ? kTreeNodeSizeSmall : kTreeNodeSizeBig,
                           uint8_t(t == kCARTreeBitmapKeys), catalog->storage_version >= kStorageVersionLarge};
        }
        const std::vector<BOMTreeEntry>& entries = *TreeEntries(&edit, CARTree(t));
        std::vector<int64_t> nodes;
        if (!PlaceNodes(catalog, place, BOMTree_NodeBlockCount(entries.size(), place.shape.node_size), &nodes))
            return false;
        std::vector<std::vector<uint8_t>> keys;
        if (place.shape.flags == 0)
            for (const BOMTreeEntry& e : entries) keys.push_back(BlockBytes(&catalog->store, e.key));
        if (!BOMTree_Write(&catalog->store, place.header, kTreeLabels[t], place.shape, entries, keys, &nodes))
            return false;
    }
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
    // The platform names Apple's catalogs store.
    const bool mac = std::strcmp(platform, "macosx") == 0;
    if (!mac && std::strcmp(platform, "ios") != 0 && std::strcmp(platform, "tvos") != 0 &&
        std::strcmp(platform, "watchos") != 0)
        return Fail(EINVAL);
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
        // The plain appearance under the macOS name, as Apple's macOS catalogs hold it.
        static constexpr char kSystem[] = "NSAppearanceNameSystem";
        std::vector<uint8_t> name(kSystem, kSystem + std::strlen(kSystem));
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

bool CARStore_IsExtensible(const CARStore* catalog, const char** reason) {
    const char* why = nullptr;
    if (reason == nullptr) reason = &why;
    *reason = nullptr;
    if (catalog->edit) return true;
    CARStoreEdit edit;
    try {
        return Extensible(catalog, &edit, reason);
    } catch (const std::bad_alloc&) {
        return Fail(ENOMEM);
    }
}

bool CARStore_RefusedRendition(const CARStore* catalog, uint32_t* attribute, std::string* name) {
    if (!catalog->edit || catalog->edit->refused_attribute == kAttributeCount) return false;
    *attribute = catalog->edit->refused_attribute;
    *name = catalog->edit->refused_rendition;
    return true;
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
    const int32_t identifier = NextIdentifier(catalog, *edit);
    if (identifier < 0) return -1;
    std::vector<uint8_t> key(name, name + std::strlen(name));
    std::vector<uint8_t> value = FacetValue_Build(element, part, uint32_t(identifier));
    int64_t at = CARStore_InsertTreeEntry(catalog, kCARTreeFacets, -1, &key, kRoleFacetKey, &value,
                                          kRoleFacetValue);
    if (at < 0) return -1;
    edit->max_identifier = std::max(edit->max_identifier, identifier);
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
    int64_t bitmap_at = BitmapKeyPosition(*edit, at, identifier);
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
        if (!KeyFormatHolds(catalog, attributes, name)) return -1;
        const std::vector<uint32_t>& format = catalog->key_attributes;
        std::vector<uint8_t> key = RenditionKey_Build(attributes, format.data(), format.size());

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
        if (edit->key_index_built)
            edit->key_index.emplace(std::string(key.begin(), key.end()), entry.value);
        SetRenditionCount(catalog, *edit);
        return entry.value;
    } catch (const std::bad_alloc&) {
        return FailIndex(ENOMEM);
    }
}

int64_t CARStore_FindRendition(CARStore* catalog, int32_t identifier,
                               const uint32_t attributes[kAttributeCount]) {
    CARStoreEdit* edit = BeginEdit(catalog);
    if (edit == nullptr) return -1;
    try {
        uint32_t a[kAttributeCount];
        std::copy(attributes, attributes + kAttributeCount, a);
        a[kAttrFacetID] = uint32_t(identifier);
        if (const Facet* facet = FindFacet(catalog, edit, identifier))
            a[kAttrElement] = uint32_t(facet->element);
        const std::vector<uint32_t>& format = catalog->key_attributes;
        const std::vector<uint8_t> key = RenditionKey_Build(a, format.data(), format.size());
        if (!edit->key_index_built) {
            for (const std::vector<BOMTreeEntry>* list : {&edit->renditions, &edit->pending})
                for (const BOMTreeEntry& e : *list) {
                    const std::vector<uint8_t> bytes = BlockBytes(&catalog->store, e.key);
                    edit->key_index.emplace(std::string(bytes.begin(), bytes.end()), e.value);
                }
            edit->key_index_built = true;
        }
        const auto found = edit->key_index.find(std::string(key.begin(), key.end()));
        errno = 0;
        return found == edit->key_index.end() ? -1 : int64_t(found->second);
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
    const uint32_t* format = catalog->key_attributes.data();
    const size_t count = catalog->key_attributes.size();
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
        if (catalog->edit && !(catalog->edit->in_place ? SaveInPlace(catalog) : LayOut(catalog)))
            return false;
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
    if (edit.key_index_built) {
        const std::vector<uint8_t> key = BlockBytes(&catalog->store, removed.key);
        const auto indexed = edit.key_index.find(std::string(key.begin(), key.end()));
        if (indexed != edit.key_index.end() && indexed->second == removed.value)
            edit.key_index.erase(indexed);
    }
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

namespace {

// Empties a block an edit took out of the catalog.
void FreeBlock(CARStore* catalog, uint32_t block) {
    BOMStore_WriteBlock(&catalog->store, block, nullptr, nullptr, 0);
    catalog->store.blocks[block].role = kRoleNone;
}

}  // namespace

bool CARStore_RemoveFacet(CARStore* catalog, int32_t identifier) {
    CARStoreEdit* edit = BeginEdit(catalog);
    if (edit == nullptr) return false;
    const auto facet = std::find_if(catalog->facets.begin(), catalog->facets.end(),
                                    [&](const Facet& f) { return f.identifier == identifier; });
    if (facet == catalog->facets.end()) return Fail(ENOENT);
    std::vector<uint32_t> renditions;
    for (const Rendition& r : facet->renditions) renditions.push_back(r.value_block);
    for (uint32_t value : renditions)
        if (!CARStore_RemoveRendition(catalog, value)) return false;
    const uint32_t facet_value = facet->value_block;
    const auto entry = std::find_if(edit->facets.begin(), edit->facets.end(),
                                    [&](const BOMTreeEntry& e) { return e.value == facet_value; });
    if (entry != edit->facets.end()) {
        FreeBlock(catalog, entry->key);
        FreeBlock(catalog, entry->value);
        edit->facets.erase(entry);
    }
    const auto bitmap = std::find_if(edit->bitmap_keys.begin(), edit->bitmap_keys.end(),
                                     [&](const BOMTreeEntry& e) { return e.key == uint32_t(identifier); });
    if (bitmap != edit->bitmap_keys.end()) {
        FreeBlock(catalog, bitmap->value);
        edit->bitmap_keys.erase(bitmap);
    }
    catalog->facets.erase(std::find_if(catalog->facets.begin(), catalog->facets.end(),
                                       [&](const Facet& f) { return f.identifier == identifier; }));
    return true;
}

bool CARStore_SetFacetPart(CARStore* catalog, int32_t identifier, uint32_t part) {
    if (BeginEdit(catalog) == nullptr) return false;
    const auto facet = std::find_if(catalog->facets.begin(), catalog->facets.end(),
                                    [&](const Facet& f) { return f.identifier == identifier; });
    if (facet == catalog->facets.end()) return Fail(ENOENT);
    const std::vector<uint8_t> value =
        FacetValue_Build(uint32_t(facet->element), part, uint32_t(identifier));
    if (!BOMStore_WriteBlock(&catalog->store, facet->value_block, nullptr, value.data(),
                             value.size()))
        return false;
    facet->part = int32_t(part);
    return true;
}

uint32_t BitmapKey_Bit(uint32_t attribute, uint32_t value) {
    if (attribute == kAttrSubtype) {
        if (value == 1792) return 1u << 16;
        return value < 16 ? 1u << value : 0;
    }
    return value < 32 ? 1u << value : 0;
}

bool CARStore_CoverFacetValues(CARStore* catalog, int32_t identifier) {
    static constexpr uint32_t kSelecting[] = {
        kAttrScale,        kAttrIdiom,          kAttrSubtype,       kAttrWidthClass,
        kAttrHeightClass,  kAttrMemoryClass,    kAttrGraphicsClass, kAttrDisplayGamut,
        kAttrDirection,    kAttrDeploymentTarget};
    CARStoreEdit* edit = BeginEdit(catalog);
    if (edit == nullptr) return false;
    const Facet* facet = nullptr;
    for (const Facet& f : catalog->facets)
        if (f.identifier == identifier) facet = &f;
    const auto record = std::find_if(edit->bitmap_keys.begin(), edit->bitmap_keys.end(),
                                     [&](const BOMTreeEntry& e) { return e.key == uint32_t(identifier); });
    if (facet == nullptr || record == edit->bitmap_keys.end()) return Fail(ENOENT);
    if (facet->renditions.empty()) return true;  // nothing to cover: the defaults stay
    for (uint32_t attribute : kSelecting) {
        if (KeyFormat_FindAttribute(catalog->key_attributes, attribute) < 0) continue;
        uint32_t mask = 0;
        for (const Rendition& r : facet->renditions) {
            const uint32_t value = RenditionKey_GetAttribute(catalog, r.key_block, attribute);
            mask |= BitmapKey_Bit(attribute, value == 0xFFFFFFFF ? 0 : value);
        }
        if (!CARStore_SetBitmapKeyAttribute(catalog, record->value, attribute, mask)) return false;
    }
    return true;
}
