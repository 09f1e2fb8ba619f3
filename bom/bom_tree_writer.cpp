#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bom/bom_tree.h"

namespace {

// One node of the tree being written: a leaf holds entries [first, first + count); a branch
// holds children (indices into the node list).
struct Node {
    bool leaf = true;
    uint64_t first = 0;
    uint64_t count = 0;
    std::vector<size_t> children;
    int64_t block = -1;
    uint64_t last_entry = 0;  // the entry whose key separates this node from the next
};

// Splits count items into parts of at most capacity, as evenly as possible.
std::vector<uint64_t> EvenParts(uint64_t count, uint64_t capacity) {
    uint64_t parts = std::max<uint64_t>(1, (count + capacity - 1) / capacity);
    std::vector<uint64_t> sizes(parts, count / parts);
    for (uint64_t i = 0; i < count % parts; ++i) ++sizes[i];
    return sizes;
}

// Builds the levels bottom-up; returns the nodes with the root last.
std::vector<Node> PlanNodes(uint64_t entry_count, uint32_t node_size) {
    const uint64_t capacity = BOMTree_NodeCapacity(node_size);
    std::vector<Node> nodes;
    std::vector<size_t> level;
    uint64_t first = 0;
    for (uint64_t size : EvenParts(entry_count, capacity)) {
        Node leaf;
        leaf.first = first;
        leaf.count = size;
        leaf.last_entry = size > 0 ? first + size - 1 : 0;
        first += size;
        level.push_back(nodes.size());
        nodes.push_back(leaf);
    }
    // A branch of c separators has c + 1 children, each in an 8-byte slot after the 12-byte
    // node header (the last child's key word unused): as many as the node size holds.
    const uint64_t fan_out = std::max<uint64_t>(2, node_size < 28 ? 2 : (node_size - 12) / 8);
    while (level.size() > 1) {
        std::vector<size_t> upper;
        size_t at = 0;
        for (uint64_t size : EvenParts(level.size(), fan_out)) {
            Node branch;
            branch.leaf = false;
            branch.children.assign(level.begin() + at, level.begin() + at + size);
            branch.last_entry = nodes[branch.children.back()].last_entry;
            at += size;
            upper.push_back(nodes.size());
            nodes.push_back(branch);
        }
        level = std::move(upper);
    }
    return nodes;
}

// Gives the nodes their blocks, root first, then depth-first.
void Number(std::vector<Node>* nodes, size_t index, const std::vector<int64_t>& blocks,
            size_t* next) {
    (*nodes)[index].block = blocks[(*next)++];
    for (size_t child : (*nodes)[index].children) Number(nodes, child, blocks, next);
}

struct TreeWriter {
    BOMStore* store;
    const BOMTreeShape& shape;
    const std::vector<BOMTreeEntry>& entries;
    const std::vector<std::vector<uint8_t>>& keys;
    uint32_t key_size;  // common key length, kTreeKeySizeMixed, or 0 (no keys or no copies)

    bool HasKeyBytes() const {
        return shape.large && shape.key_copies && shape.flags == 0 && !keys.empty();
    }

    // Node bytes: header, pairs, the word after them, then the inline key copies.
    bool WriteNode(const Node& node, const std::vector<Node>& all, int64_t prev, int64_t next) {
        std::vector<uint64_t> key_entries;  // entries whose keys this node carries
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        uint32_t tail = 0;  // a branch's last child
        if (node.leaf) {
            for (uint64_t i = node.first; i < node.first + node.count; ++i) {
                pairs.push_back({entries[i].value, entries[i].key});
                key_entries.push_back(i);
            }
        } else {
            for (size_t c = 0; c + 1 < node.children.size(); ++c) {
                const Node& child = all[node.children[c]];
                pairs.push_back({uint32_t(child.block), entries[child.last_entry].key});
                key_entries.push_back(child.last_entry);
            }
            tail = uint32_t(all[node.children.back()].block);
        }
        uint64_t key_bytes = 0;
        if (HasKeyBytes())
            for (uint64_t i : key_entries) key_bytes += keys[i].size();
        uint64_t length = std::max<uint64_t>(shape.node_size, 16 + 8 * pairs.size()) + key_bytes;
        std::vector<uint8_t> bytes(length, 0);
        uint8_t* p = bytes.data();
        Bytes_StoreU16LE(p, node.leaf ? 1 : 0);
        Bytes_StoreU16LE(p + 2, uint16_t(pairs.size()));
        Bytes_StoreU32LE(p + 4, next < 0 ? 0 : uint32_t(next));
        Bytes_StoreU32LE(p + 8, prev < 0 ? 0 : uint32_t(prev));
        for (size_t i = 0; i < pairs.size(); ++i) {
            Bytes_StoreU32LE(p + 12 + 8 * i, pairs[i].first);
            Bytes_StoreU32LE(p + 16 + 8 * i, pairs[i].second);
        }
        Bytes_StoreU32LE(p + 12 + 8 * pairs.size(), tail);
        if (HasKeyBytes() && key_size != kTreeKeySizeMixed && key_size != 0) {
            uint8_t* copy = p + 16 + 8 * pairs.size();
            for (uint64_t i : key_entries) {
                std::memcpy(copy, keys[i].data(), key_size);
                copy += key_size;
            }
        }
        return BOMStore_WriteBlock(store, node.block, nullptr, bytes.data(), bytes.size());
    }

    bool WriteHeader(int64_t header_block, const char* label, int64_t root) {
        std::vector<uint8_t> h(shape.large ? kTreeHeaderSizeLarge : kTreeHeaderSize, 0);
        std::memcpy(h.data(), "tree", 4);
        Bytes_StoreU32LE(&h[kTreeHeaderVersion], 1);
        Bytes_StoreU32LE(&h[kTreeHeaderChild], uint32_t(root));
        Bytes_StoreU32LE(&h[kTreeHeaderNodeSize], shape.node_size);
        Bytes_StoreU32LE(&h[kTreeHeaderPathCount], uint32_t(entries.size()));
        h[kTreeHeaderFlags] = shape.flags;
        if (shape.large) Bytes_StoreU32LE(&h[kTreeHeaderLeafKeySize], key_size);
        return BOMStore_WriteBlock(store, header_block, label, h.data(), h.size());
    }
};

// The leaf key size: 0 for an empty or identifier-keyed tree, the common key length, or the
// mixed marker.
uint32_t CommonKeySize(const BOMTreeShape& shape, const std::vector<std::vector<uint8_t>>& keys) {
    if (!shape.large || !shape.key_copies || shape.flags != 0 || keys.empty()) return 0;
    for (const auto& key : keys)
        if (key.size() != keys[0].size()) return kTreeKeySizeMixed;
    return uint32_t(keys[0].size());
}

}  // namespace

uint64_t BOMTree_NodeCapacity(uint32_t node_size) {
    return node_size < 24 ? 1 : (node_size - 16) / 8;
}

uint64_t BOMTree_NodeBlockCount(uint64_t entry_count, uint32_t node_size) {
    return PlanNodes(entry_count, node_size).size();
}

bool BOMTree_Write(BOMStore* store, int64_t header_block, const char* label,
                   const BOMTreeShape& shape, const std::vector<BOMTreeEntry>& entries,
                   const std::vector<std::vector<uint8_t>>& keys,
                   const std::vector<int64_t>* node_blocks) {
    std::vector<Node> nodes = PlanNodes(entries.size(), shape.node_size);
    std::vector<int64_t> after_header;
    if (node_blocks == nullptr) {
        for (size_t i = 0; i < nodes.size(); ++i) after_header.push_back(header_block + 1 + int64_t(i));
        node_blocks = &after_header;
    }
    if ((shape.flags == 0 && keys.size() != entries.size()) || node_blocks->size() != nodes.size()) {
        errno = EINVAL;
        return false;
    }
    size_t next = 0;
    Number(&nodes, nodes.size() - 1, *node_blocks, &next);
    TreeWriter writer{store, shape, entries, keys, CommonKeySize(shape, keys)};
    if (!writer.WriteHeader(header_block, label, nodes.back().block)) return false;
    // Leaves come first in the plan, in key order; each is chained to its neighbours.
    int64_t prev = -1;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Node& n = nodes[i];
        int64_t following = -1;
        if (n.leaf && i + 1 < nodes.size() && nodes[i + 1].leaf)
            following = nodes[i + 1].block;
        if (!writer.WriteNode(n, nodes, n.leaf ? prev : -1, following)) return false;
        if (n.leaf) prev = n.block;
    }
    return true;
}
