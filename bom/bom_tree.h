// BOM trees: ordered maps from key blocks to value blocks, reached through a labelled header
// block ("tree", version, child, node size, path count, flags[, leaf key size, reserved]).
//
// Trees are big-endian in files and kept in host order (little-endian fields) in memory from
// BOMTree_Load until the next save. A tree is one node (the root is the only leaf) while its
// entries fit; larger trees, ours and those of Apple's tools, have two or more levels: branch nodes (first 16-bit field
// 0) holding count + 1 (child node, separator key) pairs, and leaves (first field 1) holding
// (value, key) pairs and chained through their next-leaf field. Loading walks the branches
// depth-first, left to right, with a depth limit and never visiting a node twice; the tree's
// entries are the leaves' entries in that order, which is key order.
//
// The handle holds block numbers; its data pointers are refreshed by BOMTree_Load (call it again
// after blocks have moved or grown: a tree already in host order is not converted twice).
#pragma once

#include <cstdint>
#include <vector>

#include "bom/bom_store.h"
#include "platform/read_shortfall.h"

inline constexpr uint64_t kTreeHeaderSize = 21;        // storage versions below 17
inline constexpr uint64_t kTreeHeaderSizeLarge = 29;   // storage version 17 or higher
inline constexpr uint32_t kTreeNodeSizeBig = 4096;     // RENDITIONS, FACETKEYS, APPEARANCEKEYS
inline constexpr uint32_t kTreeNodeSizeSmall = 1024;   // BITMAPKEYS
inline constexpr uint64_t kTreeNodeHeaderSize = 12;    // flag, count, next leaf, previous leaf
inline constexpr uint32_t kTreeKeySizeMixed = 0xFFFFFFFF;  // leaf key size when keys differ
inline constexpr int kTreeMaxDepth = 16;                // deeper trees are refused

// Offsets in the tree header block.
inline constexpr uint64_t kTreeHeaderVersion = 4;
inline constexpr uint64_t kTreeHeaderChild = 8;
inline constexpr uint64_t kTreeHeaderNodeSize = 12;
inline constexpr uint64_t kTreeHeaderPathCount = 16;
inline constexpr uint64_t kTreeHeaderFlags = 20;
inline constexpr uint64_t kTreeHeaderLeafKeySize = 21;
inline constexpr uint64_t kTreeHeaderReserved = 25;

struct BOMTree {
    BOMStore* store = nullptr;     // the store holding the tree's blocks
    int64_t header_block = -1;     // the labelled header block
    int64_t node_block = -1;       // the root node (the child field)
    uint8_t* header = nullptr;     // header block data
    uint8_t* node = nullptr;       // root node data
    uint8_t* entries = nullptr;    // node + 12: the root's (value, key) pairs, host order
    uint8_t* keys = nullptr;       // single-node trees of storage version >= 17: the inline key
                                   // copies (node + 16 + 8n); otherwise null
    uint32_t storage_version = 0;  // from CARHEADER when the tree was loaded
    bool multi_node = false;       // the root is a branch
    std::vector<int64_t> nodes;    // every node block, root first, in walk order
    std::vector<int64_t> leaves;   // leaf blocks in key order (just the root when single-node)
    std::vector<uint64_t> leaf_first;  // index of the first entry of each leaf
    uint64_t entry_count = 0;      // sum of the leaves' entry counts
};

// Locates a tree, converts it to host order when it is big-endian (header version > 256), checks
// every node (child inside the table, node long enough for its pairs and, when present, its
// inline key copies, depth limit, no node twice), assigns role 2 to the header and 3 to every
// node, and fills the handle. EINVAL when header_block is -1, the header is shorter than 21
// bytes, or any node check fails; nothing is converted then.
bool BOMTree_Load(BOMStore* store, int64_t header_block, BOMTree* tree);
// Converts a loaded tree between host order and big-endian in place (all nodes); applying it
// twice restores every byte. Inline key copies and the reserved word are never touched.
void BOMTree_SwapByteOrder(BOMTree* tree);

// ---- Reading the blocks as they are ----
// The loader and the block listing read headers and nodes with these; the listing shows blocks
// that may be short or lying, so each reading keeps what the block holds and says in `stop` what
// it lacks.

// A tree header block, magic not included. Shorter than 21 bytes: all fields 0, end 0, stop
// kTooShort. The leaf key size and reserved word are read from a block of 29 bytes or more.
struct BOMTreeHeader {
    uint32_t version = 0;
    uint32_t child = 0;
    uint32_t node_size = 0;
    uint32_t path_count = 0;
    uint8_t flags = 0;
    bool large = false;          // the 29-byte form: the last two fields were read
    uint32_t leaf_key_size = 0;
    uint32_t reserved = 0;
    uint64_t end = 0;            // bytes read: 21, 29 or 0
    ReadShortfall stop;
};
void BOMTree_ReadHeader(const uint8_t* data, uint64_t length, bool big_endian, BOMTreeHeader* out);

struct BOMTreePair {
    uint32_t value = 0;  // a leaf's value block, or a branch's child node
    uint32_t key = 0;
};

// A tree node: flag, count, next and previous leaf, then the count pairs that are present. After
// them, when the node is a branch (flag 0) or key_size is not 0, the trailer word (a branch's last
// child, a leaf's reserved word); when key_size is not 0, the inline key copies of key_size bytes
// each that are present. end is the offset after the last thing read; stop says what the node
// lacks (the node header, pairs, the trailer or key copies), and the reading ends there.
struct BOMTreeNode {
    uint16_t flag = 0;           // 0: a branch
    uint16_t count = 0;
    uint32_t next = 0;
    uint32_t previous = 0;
    std::vector<BOMTreePair> pairs;
    bool has_trailer = false;
    uint32_t trailer = 0;
    uint64_t key_size = 0;
    std::vector<const uint8_t*> keys;  // into data
    uint64_t end = 0;
    ReadShortfall stop;
};
void BOMTree_ReadNode(const uint8_t* data, uint64_t length, bool big_endian, uint64_t key_size,
                      BOMTreeNode* out);

// Entries across all leaves, in key order.
uint64_t BOMTree_EntryCount(const BOMTree* tree);
// Reads entry index (host order). False (EINVAL) when index is out of range.
bool BOMTree_GetEntry(const BOMTree* tree, uint64_t index, uint32_t* value, uint32_t* key);
// Rewrites entry index in place (used when blocks are renumbered).
bool BOMTree_SetEntry(BOMTree* tree, uint64_t index, uint32_t value, uint32_t key);
// Header fields, host order (0 when the handle is not loaded).
uint32_t BOMTree_GetNodeSize(const BOMTree* tree);
uint32_t BOMTree_GetPathCount(const BOMTree* tree);
uint8_t BOMTree_GetFlags(const BOMTree* tree);
// Leaf key size of a 29-byte header; 0 for a 21-byte header.
uint32_t BOMTree_GetLeafKeySize(const BOMTree* tree);

// The ordering rule: unsigned byte comparison over the shorter length; <0, 0 or >0.
int BOMTree_CompareKeys(const uint8_t* a, uint64_t a_length, const uint8_t* b, uint64_t b_length);
// ---- Writing whole trees ----

struct BOMTreeEntry {
    uint32_t value = 0;  // value block
    uint32_t key = 0;    // key block, or a resource identifier in identifier-keyed trees
};

// How a tree is written: node size, flags (1: keys are identifiers), and the header form.
struct BOMTreeShape {
    uint32_t node_size = kTreeNodeSizeBig;
    uint8_t flags = 0;
    bool large = true;       // 29-byte header (storage version 17 or higher, and some trees of
                             // older catalogs written by Apple's tools)
    bool key_copies = true;  // with a large header: inline key copies and the leaf key size
                             // (only storage version 17 or higher reads them)
};

// Entries one node holds at most: header, pairs and the word after them fill the node size.
uint64_t BOMTree_NodeCapacity(uint32_t node_size);
// Node blocks a tree of entry_count entries takes: one node up to the capacity; beyond it
// evenly filled leaves under as many levels of branches as needed.
uint64_t BOMTree_NodeBlockCount(uint64_t entry_count, uint32_t node_size);
// Writes a tree in host order: the header block (labelled) at header_block and its nodes in the
// BOMTree_NodeBlockCount blocks node_blocks names (when null, the blocks right after the header),
// given root first, then depth-first, children left to right.
// keys holds each entry's key bytes (for inline copies and the leaf key size); it is ignored for
// identifier-keyed trees. Leaves are chained; a branch holds count (child, separator) pairs and
// its last child, the separator being the last key below that child. With key copies a node
// block is the node size plus the lengths of the keys it holds, their copies written when every
// key of the tree has one length. False (errno; EINVAL for a node list of the wrong length) when
// a block cannot be written.
bool BOMTree_Write(BOMStore* store, int64_t header_block, const char* label,
                   const BOMTreeShape& shape, const std::vector<BOMTreeEntry>& entries,
                   const std::vector<std::vector<uint8_t>>& keys,
                   const std::vector<int64_t>* node_blocks = nullptr);
