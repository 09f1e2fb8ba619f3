#include "bom/bom_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr uint64_t kCARHeaderStorageVersionOffset = 8;
constexpr uint32_t kLargeHeaderVersion = 17;

uint32_t StorageVersionOf(const BOMStore* store) {
    ByteCursor c = BOMStore_BlockCursor(store, BOMStore_FindLabel(store, "CARHEADER"));
    Cursor_Seek(&c, kCARHeaderStorageVersionOffset);
    return Cursor_ReadU32LE(&c);
}

uint16_t Swap16(uint16_t v) { return uint16_t(v << 8 | v >> 8); }
uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

void Swap16At(uint8_t* p) { Bytes_StoreU16LE(p, Swap16(Bytes_LoadU16LE(p))); }
void Swap32At(uint8_t* p) { Bytes_StoreU32LE(p, Swap32(Bytes_LoadU32LE(p))); }

// Fields read in the byte order the tree is found in.
struct Order {
    bool big;
    uint16_t U16(ByteCursor* c) const { return big ? Cursor_ReadU16BE(c) : Cursor_ReadU16LE(c); }
    uint32_t U32(ByteCursor* c) const { return big ? Cursor_ReadU32BE(c) : Cursor_ReadU32LE(c); }
};

// Number of (value, key) pairs a node holds: count for a leaf, count + 1 for a branch.
uint64_t PairCount(uint16_t flag, uint16_t count) { return flag == 0 ? uint64_t(count) + 1 : count; }

struct Walk {
    const BOMStore* store;
    bool big_endian;
    uint64_t key_size;  // inline key copies per leaf entry; 0 when there are none
    std::vector<bool> visited;
    std::vector<int64_t> nodes;
    std::vector<int64_t> leaves;
    std::vector<uint64_t> leaf_counts;

    // Checks a node and, for a branch, its children depth-first, left to right. A leaf must hold
    // everything its count calls for; a branch holds count + 1 children, each in an 8-byte slot
    // (the last slot's key word unused).
    bool Visit(uint32_t block, int depth) {
        if (depth > kTreeMaxDepth || block >= store->count || visited[block]) return false;
        visited[block] = true;
        const BOMBlock& b = store->blocks[block];
        BOMTreeNode node;
        BOMTree_ReadNode(b.data, b.length, big_endian, key_size, &node);
        if (node.stop.kind == ReadShortfall::kTooShort) return false;
        nodes.push_back(block);
        if (node.flag != 0) {
            if (ReadShortfall_Any(node.stop)) return false;
            leaves.push_back(block);
            leaf_counts.push_back(node.count);
            return true;
        }
        if (!Bytes_InRange(b.length, kTreeNodeHeaderSize, 8 * (uint64_t(node.count) + 1)))
            return false;
        for (const BOMTreePair& pair : node.pairs)
            if (!Visit(pair.value, depth + 1)) return false;
        return Visit(node.trailer, depth + 1);
    }
};

void SwapNode(uint8_t* node, uint64_t length, bool count_is_big) {
    if (length < kTreeNodeHeaderSize) return;
    uint16_t flag = Bytes_LoadU16LE(node);
    uint16_t count = Bytes_LoadU16LE(node + 2);
    if (count_is_big) count = Swap16(count);
    uint64_t pairs = std::min<uint64_t>(PairCount(flag, count), (length - 12) / 8);
    for (uint64_t i = 0; i < pairs; ++i) {
        Swap32At(node + 12 + 8 * i);
        // A branch's last pair is its last child alone: the word after it starts the inline key
        // copies, which are raw bytes.
        if (flag != 0 || i < count) Swap32At(node + 16 + 8 * i);
    }
    Swap16At(node);
    Swap16At(node + 2);
    Swap32At(node + 4);
    Swap32At(node + 8);
}

// The leaf key size and reserved word are converted whenever the header is long enough to hold
// them, whatever the storage version, so both directions agree.
void SwapHeader(uint8_t* header, uint64_t length) {
    for (uint64_t at : {kTreeHeaderVersion, kTreeHeaderChild, kTreeHeaderNodeSize, kTreeHeaderPathCount})
        Swap32At(header + at);
    if (length >= kTreeHeaderSizeLarge) {
        Swap32At(header + kTreeHeaderLeafKeySize);
        Swap32At(header + kTreeHeaderReserved);
    }
}

uint32_t HeaderField(const BOMTree* tree, uint64_t offset) {
    const BOMBlock* b = tree->store ? BOMStore_GetBlock(tree->store, tree->header_block) : nullptr;
    if (b == nullptr || b->data == nullptr || !Bytes_InRange(b->length, offset, 4)) return 0;
    return Bytes_LoadU32LE(b->data + offset);
}

}  // namespace

void BOMTree_ReadHeader(const uint8_t* data, uint64_t length, bool big_endian, BOMTreeHeader* out) {
    *out = BOMTreeHeader{};
    if (data == nullptr || length < kTreeHeaderSize) {
        out->stop = ReadShortfall_TooShort("tree header", kTreeHeaderSize);
        return;
    }
    const Order order{big_endian};
    ByteCursor c = Cursor_Make(data, length, kTreeHeaderVersion);
    out->version = order.U32(&c);
    out->child = order.U32(&c);
    out->node_size = order.U32(&c);
    out->path_count = order.U32(&c);
    out->flags = Cursor_ReadU8(&c);
    out->large = length >= kTreeHeaderSizeLarge;
    if (out->large) {
        out->leaf_key_size = order.U32(&c);
        out->reserved = order.U32(&c);
    }
    out->end = c.offset;
}

void BOMTree_ReadNode(const uint8_t* data, uint64_t length, bool big_endian, uint64_t key_size,
                      BOMTreeNode* out) {
    *out = BOMTreeNode{};
    if (data == nullptr || length < kTreeNodeHeaderSize) {
        out->stop = ReadShortfall_TooShort("tree node", kTreeNodeHeaderSize);
        return;
    }
    const Order order{big_endian};
    ByteCursor c = Cursor_Make(data, length);
    out->flag = order.U16(&c);
    out->count = order.U16(&c);
    out->next = order.U32(&c);
    out->previous = order.U32(&c);
    const uint64_t present = std::min<uint64_t>(out->count, Cursor_Remaining(&c) / 8);
    out->pairs.reserve(present);
    for (uint64_t i = 0; i < present; ++i) {
        const uint32_t value = order.U32(&c);
        out->pairs.push_back(BOMTreePair{value, order.U32(&c)});
    }
    out->end = c.offset;
    if (present < out->count) {
        out->stop = ReadShortfall_Items("entries", out->count, present);
        return;
    }
    const bool branch = out->flag == 0;
    if (branch || key_size > 0) {
        out->trailer = order.U32(&c);
        if (!Cursor_Ok(&c)) {
            out->stop = ReadShortfall_Field(branch ? "last child" : "reserved word");
            return;
        }
        out->has_trailer = true;
        out->end = c.offset;
    }
    if (key_size == 0) return;
    out->key_size = key_size;
    const uint64_t whole = std::min<uint64_t>(out->count, Cursor_Remaining(&c) / key_size);
    out->keys.reserve(whole);
    for (uint64_t i = 0; i < whole; ++i) out->keys.push_back(Cursor_Take(&c, key_size));
    out->end = c.offset;
    if (whole < out->count) out->stop = ReadShortfall_Items("key copies", out->count, whole);
}

bool BOMTree_Load(BOMStore* store, int64_t header_block, BOMTree* tree) {
    BOMBlock* header = BOMStore_GetBlock(store, header_block);
    if (header == nullptr || header->data == nullptr || header->length < kTreeHeaderSize) {
        errno = EINVAL;
        return false;
    }
    uint32_t storage_version = StorageVersionOf(store);
    // A version that reads above 256 in host order was written big-endian.
    BOMTreeHeader fields;
    BOMTree_ReadHeader(header->data, header->length, false, &fields);
    const bool big = fields.version > 256;
    if (big) BOMTree_ReadHeader(header->data, header->length, true, &fields);
    const uint32_t child = fields.child;
    uint64_t key_size = 0;
    if (storage_version >= kLargeHeaderVersion && fields.large &&
        fields.leaf_key_size != kTreeKeySizeMixed)
        key_size = fields.leaf_key_size;

    Walk walk{store, big, key_size, std::vector<bool>(store->count, false), {}, {}, {}};
    if (!walk.Visit(child, 0)) {
        errno = EINVAL;
        return false;
    }
    if (big) {
        SwapHeader(header->data, header->length);
        for (int64_t n : walk.nodes) SwapNode(store->blocks[n].data, store->blocks[n].length, true);
    }
    header->role = kRoleTreeHeader;
    for (int64_t n : walk.nodes) store->blocks[n].role = kRoleTreeBase;

    BOMBlock& root = store->blocks[child];
    tree->store = store;
    tree->header_block = header_block;
    tree->node_block = child;
    tree->header = header->data;
    tree->node = root.data;
    tree->storage_version = storage_version;
    tree->multi_node = Bytes_LoadU16LE(root.data) == 0;
    uint64_t root_count = Bytes_LoadU16LE(root.data + 2);
    tree->entries = root.data + kTreeNodeHeaderSize;
    tree->keys = nullptr;
    if (!tree->multi_node && storage_version >= kLargeHeaderVersion &&
        Bytes_InRange(root.length, 16 + 8 * root_count, 0))
        tree->keys = root.data + 16 + 8 * root_count;
    tree->nodes = std::move(walk.nodes);
    tree->leaves = std::move(walk.leaves);
    tree->leaf_first.clear();
    tree->entry_count = 0;
    for (uint64_t c : walk.leaf_counts) {
        tree->leaf_first.push_back(tree->entry_count);
        tree->entry_count += c;
    }
    return true;
}

void BOMTree_SwapByteOrder(BOMTree* tree) {
    if (tree->store == nullptr) return;
    BOMBlock* header = BOMStore_GetBlock(tree->store, tree->header_block);
    if (header == nullptr || header->length < kTreeHeaderSize) return;
    SwapHeader(header->data, header->length);
    // A header that now reads as host order was big-endian, and so are the nodes still.
    bool nodes_big = Bytes_LoadU32LE(header->data + kTreeHeaderVersion) < 256;
    std::vector<int64_t> nodes = tree->nodes;
    if (nodes.empty()) nodes.push_back(tree->node_block);
    for (int64_t n : nodes) {
        BOMBlock* node = BOMStore_GetBlock(tree->store, n);
        if (node != nullptr && node->data != nullptr) SwapNode(node->data, node->length, nodes_big);
    }
}

uint64_t BOMTree_EntryCount(const BOMTree* tree) { return tree->entry_count; }

namespace {

// Locates entry index: the leaf's data and the entry's offset in it.
uint8_t* EntryAt(const BOMTree* tree, uint64_t index) {
    if (tree->store == nullptr || index >= tree->entry_count || tree->leaves.empty()) return nullptr;
    auto it = std::upper_bound(tree->leaf_first.begin(), tree->leaf_first.end(), index);
    size_t leaf = size_t(it - tree->leaf_first.begin()) - 1;
    BOMBlock* block = BOMStore_GetBlock(tree->store, tree->leaves[leaf]);
    uint64_t offset = kTreeNodeHeaderSize + 8 * (index - tree->leaf_first[leaf]);
    if (block == nullptr || block->data == nullptr || !Bytes_InRange(block->length, offset, 8))
        return nullptr;
    return block->data + offset;
}

}  // namespace

bool BOMTree_GetEntry(const BOMTree* tree, uint64_t index, uint32_t* value, uint32_t* key) {
    const uint8_t* p = EntryAt(tree, index);
    if (p == nullptr) {
        errno = EINVAL;
        return false;
    }
    if (value != nullptr) *value = Bytes_LoadU32LE(p);
    if (key != nullptr) *key = Bytes_LoadU32LE(p + 4);
    return true;
}

bool BOMTree_SetEntry(BOMTree* tree, uint64_t index, uint32_t value, uint32_t key) {
    uint8_t* p = EntryAt(tree, index);
    if (p == nullptr) {
        errno = EINVAL;
        return false;
    }
    Bytes_StoreU32LE(p, value);
    Bytes_StoreU32LE(p + 4, key);
    return true;
}

uint32_t BOMTree_GetNodeSize(const BOMTree* tree) { return HeaderField(tree, kTreeHeaderNodeSize); }
uint32_t BOMTree_GetPathCount(const BOMTree* tree) { return HeaderField(tree, kTreeHeaderPathCount); }

uint8_t BOMTree_GetFlags(const BOMTree* tree) {
    const BOMBlock* b = tree->store ? BOMStore_GetBlock(tree->store, tree->header_block) : nullptr;
    if (b == nullptr || b->length <= kTreeHeaderFlags) return 0;
    return b->data[kTreeHeaderFlags];
}

uint32_t BOMTree_GetLeafKeySize(const BOMTree* tree) {
    return HeaderField(tree, kTreeHeaderLeafKeySize);
}

int BOMTree_CompareKeys(const uint8_t* a, uint64_t a_length, const uint8_t* b, uint64_t b_length) {
    uint64_t n = std::min(a_length, b_length);
    if (n == 0) return 0;
    return std::memcmp(a, b, n);
}
