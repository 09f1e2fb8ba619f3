/*
 * Exercises trees that live in the blocks of a BOMStore: a header block points to a root node,
 * which is either a leaf of value and key pairs or a branch leading to further nodes.
 * CatalogFixture builds a store and reports the block numbers in a FixtureLayout; BOMTree_Load
 * then validates the tree, converts it in place to host order and fills the handle the accessors
 * use. The write tests go the other way, through BOMTree_Write and back through the loader. The
 * handle points into the store's blocks, so the store must outlive it. The last tests feed raw
 * bytes straight to the node and header readers.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "bom/bom_tree.h"
#include "catalog/rendition_key.h"
#include "support/catalog_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A block without data and one of length zero both give an empty vector. The index is not checked
// and must be below store.count.
Bytes BlockBytes(const BOMStore& store, int64_t i) {
    const BOMBlock& b = store.blocks[i];
    return b.data ? Bytes(b.data, b.data + b.length) : Bytes();
}

// Every byte of every block, to see what an operation touched.
std::vector<Bytes> Snapshot(const BOMStore& store) {
    // Covers data bytes only. Labels and roles are left out, so the roles that loading assigns do
    // not show up as changes in these comparisons.
    std::vector<Bytes> all;
    for (uint64_t i = 0; i < store.count; ++i) all.push_back(BlockBytes(store, int64_t(i)));
    return all;
}

CatalogFixture TenRenditions(uint32_t version = 17) {
    CatalogFixture f(version);
    int32_t a = f.AddFacet("a"), b = f.AddFacet("b");
    // Scales run down from 9 to 0 and the facets alternate, starting with b, so the renditions are
    // added in neither facet nor scale order.
    for (uint32_t i = 0; i < 10; ++i) f.AddRendition(i % 2 ? a : b, {{kAttrScale, 9 - i}});
    return f;
}

std::vector<std::pair<uint32_t, uint32_t>> Entries(const BOMTree& tree) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint64_t i = 0; i < BOMTree_EntryCount(&tree); ++i) {
        uint32_t v = 0, k = 0;
        EXPECT_TRUE(BOMTree_GetEntry(&tree, i, &v, &k));
        out.push_back({v, k});
    }
    return out;
}

TEST(BOMTreeLoad, BigEndianTreeIsConvertedAndHostOrderTreeIsUsedAsItIs) {
    for (bool big : {true, false}) {
        CatalogFixture f = TenRenditions();
        f.big_endian_trees = big;
        BOMStore store;
        FixtureLayout layout;
        f.Build(&store, &layout);
        const uint8_t* header = store.blocks[layout.renditions].data;
        // Byte 4 is the first of the version word, so it is 0 for a big-endian 1 and 1 for a
        // little-endian one. It has to be looked at before BOMTree_Load, which converts the block
        // in place.
        EXPECT_EQ(header[4] == 0, big);  // version bytes 00 00 00 01 in file order
        BOMTree tree;
        ASSERT_TRUE(BOMTree_Load(&store, layout.renditions, &tree));
        EXPECT_EQ(Bytes_LoadU32LE(tree.header + kTreeHeaderVersion), 1u);
        EXPECT_EQ(BOMTree_GetNodeSize(&tree), 4096u);
        EXPECT_EQ(BOMTree_GetPathCount(&tree), 10u);
        EXPECT_EQ(BOMTree_GetLeafKeySize(&tree), 42u);
        EXPECT_EQ(tree.node_block, layout.rendition_nodes[0]);
        EXPECT_FALSE(tree.multi_node);
        ASSERT_EQ(BOMTree_EntryCount(&tree), 10u);
        for (size_t i = 0; i < 10; ++i) {
            uint32_t v = 0, k = 0;
            BOMTree_GetEntry(&tree, i, &v, &k);
            // Values and keys are block numbers, so they are compared with the numbers the fixture
            // gave to those blocks.
            EXPECT_EQ(v, uint32_t(layout.rendition_values[i]));
            EXPECT_EQ(k, uint32_t(layout.rendition_keys[i]));
        }
        // The inline key copies follow the entries and a reserved word.
        ASSERT_NE(tree.keys, nullptr);
        // The entries start after the 12-byte node header: 12 + 80 bytes of entries + a 4-byte
        // reserved word puts the first key copy at offset 96.
        EXPECT_EQ(tree.keys, tree.node + 16 + 8 * 10);
        // Checks the second copy, not the first, so a wrong stride between copies would show.
        EXPECT_EQ(std::memcmp(tree.keys + 42, store.blocks[layout.rendition_keys[1]].data, 42), 0);
        EXPECT_EQ(store.blocks[layout.renditions].role, kRoleTreeHeader);
        EXPECT_EQ(store.blocks[layout.rendition_nodes[0]].role, kRoleTreeBase);
        BOMStore_Free(&store);
    }
}

TEST(BOMTreeLoad, SmallLayoutHasNoInlineKeysAndA21ByteHeader) {
    CatalogFixture f = TenRenditions(16);
    BOMStore store;
    FixtureLayout layout;
    f.Build(&store, &layout);
    ASSERT_EQ(store.blocks[layout.renditions].length, 21u);
    BOMTree tree;
    ASSERT_TRUE(BOMTree_Load(&store, layout.renditions, &tree));
    EXPECT_EQ(tree.keys, nullptr);
    // The key size field lies past byte 21, so with this short header the getter reports 0.
    EXPECT_EQ(BOMTree_GetLeafKeySize(&tree), 0u);
    EXPECT_EQ(BOMTree_EntryCount(&tree), 10u);
    Bytes before = BlockBytes(store, layout.renditions);
    BOMTree_SwapByteOrder(&tree);  // only 21 bytes exist: bytes 21 to 28 are never touched
    BOMTree_SwapByteOrder(&tree);
    EXPECT_EQ(BlockBytes(store, layout.renditions), before);
    BOMStore_Free(&store);
}

TEST(BOMTreeSwap, TwiceRestoresEveryByteOfSingleAndMultiNodeTrees) {
    for (size_t leaves : {1, 3}) {
        CatalogFixture f = TenRenditions();
        f.rendition_leaves = leaves;
        BOMStore store;
        FixtureLayout layout;
        f.Build(&store, &layout);
        // Taken before loading, since BOMTree_Load itself does the first conversion. The two swaps
        // that follow must lead to these bytes and then back to the loaded ones.
        std::vector<Bytes> file_order = Snapshot(store);
        BOMTree tree;
        ASSERT_TRUE(BOMTree_Load(&store, layout.renditions, &tree));
        std::vector<Bytes> host = Snapshot(store);
        BOMTree_SwapByteOrder(&tree);
        // Compared through EXPECT_TRUE, so a failure prints the leaf count and not every byte of
        // every block.
        EXPECT_TRUE(Snapshot(store) == file_order) << leaves;  // back to the file's bytes
        BOMTree_SwapByteOrder(&tree);
        EXPECT_TRUE(Snapshot(store) == host) << leaves;
        BOMStore_Free(&store);
    }
}

TEST(BOMTreeLoad, TwoLevelTreeGivesAllLeavesEntriesInKeyOrder) {
    CatalogFixture f = TenRenditions();
    f.rendition_leaves = 3;
    BOMStore store;
    FixtureLayout layout;
    f.Build(&store, &layout);
    BOMTree tree;
    ASSERT_TRUE(BOMTree_Load(&store, layout.renditions, &tree));
    EXPECT_TRUE(tree.multi_node);
    EXPECT_EQ(tree.nodes, layout.rendition_nodes);
    // Nodes are listed root first, so with two levels everything after the first node is a leaf.
    EXPECT_EQ(tree.leaves, std::vector<int64_t>(layout.rendition_nodes.begin() + 1, layout.rendition_nodes.end()));
    auto entries = Entries(tree);
    ASSERT_EQ(entries.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(entries[i].first, uint32_t(layout.rendition_values[i]));
        EXPECT_EQ(entries[i].second, uint32_t(layout.rendition_keys[i]));
    }
    for (int64_t n : layout.rendition_nodes) EXPECT_EQ(store.blocks[n].role, kRoleTreeBase);
    // Key copies sit inside each leaf, so a tree with several leaves has no single run of them to
    // point at.
    EXPECT_EQ(tree.keys, nullptr);
    uint32_t v = 0;
    // Ten entries have indexes 0 to 9, so 10 is the first one refused.
    EXPECT_FALSE(BOMTree_GetEntry(&tree, 10, &v, nullptr));
    // Renumbering goes through the handle, into whichever leaf holds the entry.
    ASSERT_TRUE(BOMTree_SetEntry(&tree, 7, 1234, 5678));
    uint32_t k = 0;
    BOMTree_GetEntry(&tree, 7, &v, &k);
    EXPECT_EQ(std::pair(v, k), std::pair(1234u, 5678u));
    BOMStore_Free(&store);
}

TEST(BOMTreeWrite, EmptyTreeWithBigAndSmallNodes) {
    for (bool big : {true, false}) {
        BOMStore store;
        // The shape holds the node size, the byte stored at header offset 20, and whether the tree
        // uses the layout with key copies; true gives the 29-byte header even when the tree is
        // empty.
        const BOMTreeShape shape{big ? kTreeNodeSizeBig : kTreeNodeSizeSmall, uint8_t(big ? 0 : 1), true};
        ASSERT_TRUE(BOMTree_Write(&store, 4, "FACETKEYS", shape, {}, {}));
        const uint8_t* header = store.blocks[4].data;
        ASSERT_EQ(store.blocks[4].length, kTreeHeaderSizeLarge);
        EXPECT_STREQ(store.blocks[4].label, "FACETKEYS");
        EXPECT_EQ(std::memcmp(header, "tree", 4), 0);
        EXPECT_EQ(Bytes_LoadU32LE(header + 4), 1u);
        // The child word names block 5, the one right after the header, where the writer put the
        // root node.
        EXPECT_EQ(Bytes_LoadU32LE(header + 8), 5u);
        EXPECT_EQ(Bytes_LoadU32LE(header + 12), big ? 4096u : 1024u);
        EXPECT_EQ(Bytes_LoadU32LE(header + 16), 0u);
        EXPECT_EQ(header[20], big ? 0 : 1);
        EXPECT_EQ(Bytes_LoadU32LE(header + 21), 0u);
        const BOMBlock& node = store.blocks[5];
        ASSERT_EQ(node.length, big ? 4096u : 1024u);
        // The first half-word is 1 for a leaf. Count, next and previous leaf are all zero in an
        // empty tree, which the loop below checks with the rest of the node.
        EXPECT_EQ(Bytes_LoadU16LE(node.data), 1);
        for (uint64_t i = 2; i < node.length; ++i) ASSERT_EQ(node.data[i], 0) << i;
        EXPECT_EQ(BOMTree_NodeBlockCount(0, shape.node_size), 1u);
    }
}

// Entries i -> key "k" + i (all one length, or mixed), value block 1000 + i.
struct WrittenTree {
    BOMStore store;
    BOMTree tree;
};
// The ASSERT macros here leave only this helper on failure, not the calling test. With mixed set,
// odd entries get an extra "x": entry 2 has the 7-byte key "k000002" and entry 3 the 8-byte key
// "k000003x".
void WriteEntries(WrittenTree* w, size_t n, uint32_t node_size, bool mixed) {
    std::vector<BOMTreeEntry> entries;
    std::vector<std::vector<uint8_t>> keys;
    for (size_t i = 0; i < n; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, mixed && i % 2 ? "k%06zux" : "k%06zu", i);
        keys.emplace_back(text, text + std::strlen(text));
        // These block numbers lie far above the blocks the tree occupies, so an entry can't be
        // mistaken for one of the tree's own nodes.
        entries.push_back({uint32_t(100000 + i), uint32_t(200000 + i)});
    }
    ASSERT_TRUE(BOMTree_Write(&w->store, 2, "RENDITIONS", {node_size, 0, true}, entries, keys));
    // Every key block must exist for the reader's checks; the tree's own blocks come first.
    ASSERT_TRUE(BOMStore_WriteBlock(&w->store, 1, "CARHEADER", std::vector<uint8_t>(436, 0).data(), 436));
    // The word at byte 8 of CARHEADER is set before the load, to 17 here and to 14 in the test for
    // trees without key copies.
    Bytes_StoreU32LE(w->store.blocks[1].data + 8, 17);
    ASSERT_TRUE(BOMTree_Load(&w->store, 2, &w->tree));
}

// Without key copies a node block is just the node size, so a branch may hold only as many
// children as fit there, each in an 8-byte slot: every tree the writer makes loads again, with
// all its entries in order.
TEST(BOMTreeWrite, BranchesHoldOnlyTheChildrenTheirNodeSizeHas) {
    // Child slots start at byte 12 and take 8 bytes, so these sizes hold 2, 3 and 4 children. Such
    // a small fan-out forces several branch levels with few entries: 60 entries in 32-byte nodes
    // need 30 leaves.
    for (uint32_t node_size : {32u, 40u, 48u}) {
        for (size_t n = 1; n <= 60; ++n) {
            BOMStore store;
            std::vector<BOMTreeEntry> entries;
            for (size_t i = 0; i < n; ++i) entries.push_back({uint32_t(1000 + i), uint32_t(i + 1)});
            ASSERT_TRUE(BOMTree_Write(&store, 2, "BITMAPKEYS", {node_size, 1, false}, entries, {}));
            ASSERT_TRUE(BOMStore_WriteBlock(&store, 1, "CARHEADER", std::vector<uint8_t>(436, 0).data(), 436));
            Bytes_StoreU32LE(store.blocks[1].data + 8, 14);
            BOMTree tree;
            ASSERT_TRUE(BOMTree_Load(&store, 2, &tree)) << node_size << " " << n;
            ASSERT_EQ(BOMTree_EntryCount(&tree), n);
            for (size_t i = 0; i < n; ++i) {
                uint32_t v = 0, k = 0;
                ASSERT_TRUE(BOMTree_GetEntry(&tree, i, &v, &k));
                ASSERT_EQ(k, i + 1);
            }
            // No key copies are appended, so each block must be exactly as long as the node size.
            for (int64_t node : tree.nodes) ASSERT_EQ(store.blocks[node].length, node_size);
        }
    }
}

TEST(BOMTreeWrite, LargeTreesGetEvenlyFilledChainedLeavesUnderBranches) {
    // A leaf holds (4096 - 16) / 8 = 510 entries, or 126 for 1024 bytes, so 511 and 127 are the
    // first counts that need a second leaf and a root above it. A branch of 1024 bytes holds 127
    // children; 127 * 126 + 1 entries need 128 leaves, which takes two branches and a root: 131
    // nodes.
    struct Case {
        size_t entries;
        uint32_t node_size;
        size_t leaves, nodes;
    } cases[] = {{510, 4096, 1, 1}, {511, 4096, 2, 3}, {9000, 4096, 18, 19},
                 {126, 1024, 1, 1}, {127, 1024, 2, 3}, {127 * 126 + 1, 1024, 128, 131}};
    for (const Case& c : cases) {
        WrittenTree w;
        WriteEntries(&w, c.entries, c.node_size, false);
        const BOMTree& t = w.tree;
        EXPECT_EQ(t.leaves.size(), c.leaves) << c.entries;
        EXPECT_EQ(t.nodes.size(), c.nodes) << c.entries;
        // The predicted count has to match what the writer really made, since it is computed from
        // the entry count and node size alone.
        EXPECT_EQ(BOMTree_NodeBlockCount(c.entries, c.node_size), c.nodes);
        EXPECT_EQ(t.multi_node, c.leaves > 1);
        EXPECT_EQ(BOMTree_GetPathCount(&t), c.entries);
        ASSERT_EQ(BOMTree_EntryCount(&t), c.entries);
        for (size_t i = 0; i < c.entries; ++i) {
            uint32_t v = 0, k = 0;
            ASSERT_TRUE(BOMTree_GetEntry(&t, i, &v, &k));
            ASSERT_EQ(v, 100000 + i);
            ASSERT_EQ(k, 200000 + i);
        }
        // Nodes follow the header, root first; leaves are chained both ways.
        for (size_t i = 0; i < t.nodes.size(); ++i) EXPECT_EQ(t.nodes[i], int64_t(3 + i));
        for (size_t l = 0; l < t.leaves.size(); ++l) {
            const uint8_t* leaf = w.store.blocks[t.leaves[l]].data;
            // The word at byte 4 names the next leaf and the one at byte 8 the previous leaf; 0
            // ends the chain on either side.
            EXPECT_EQ(Bytes_LoadU32LE(leaf + 4), l + 1 < t.leaves.size() ? uint32_t(t.leaves[l + 1]) : 0u);
            EXPECT_EQ(Bytes_LoadU32LE(leaf + 8), l > 0 ? uint32_t(t.leaves[l - 1]) : 0u);
            const uint64_t count = Bytes_LoadU16LE(leaf + 2);
            EXPECT_LE(count, BOMTree_NodeCapacity(c.node_size));
            // Entries are spread out and not packed to the limit: 9000 over 18 leaves means at
            // least 500 in each, where filling 17 leaves completely would leave 330 for the last.
            EXPECT_GE(count, c.entries / c.leaves);
        }
    }
}

TEST(BOMTreeWrite, InlineKeyCopiesInLeavesAndBranchesWhenKeysShareALength) {
    for (bool mixed : {false, true}) {
        WrittenTree w;
        // Two full leaves hold 1020 entries, so 1021 is the smallest count that needs three.
        WriteEntries(&w, 1021, 4096, mixed);
        const BOMTree& t = w.tree;
        ASSERT_EQ(t.leaves.size(), 3u);
        EXPECT_EQ(BOMTree_GetLeafKeySize(&t), mixed ? kTreeKeySizeMixed : 7u);
        const BOMBlock& root = w.store.blocks[t.node_block];
        // Two separators: the last keys of the first two leaves, with their copies after the
        // last child.
        ASSERT_EQ(Bytes_LoadU16LE(root.data + 2), 2);
        // Two 8-byte pairs start at byte 12, so the third child, which has no separator, is at 12
        // + 16 = 28.
        EXPECT_EQ(Bytes_LoadU32LE(root.data + 12 + 16), uint32_t(t.leaves[2]));
        const BOMBlock& leaf = w.store.blocks[t.leaves[0]];
        const uint64_t count = Bytes_LoadU16LE(leaf.data + 2);
        // A pair is the child first, then its separator, which puts the first separator at byte
        // 16. It must name the key of the last entry in the first leaf, hence count - 1.
        EXPECT_EQ(Bytes_LoadU32LE(root.data + 16), 200000 + count - 1);
        if (!mixed) {
            // Key copies extend the block beyond the node size: two separators of 7 bytes make the
            // root 4110 bytes long.
            EXPECT_EQ(root.length, 4096u + 2 * 7);
            EXPECT_EQ(leaf.length, 4096u + count * 7);
            char last[8];
            std::snprintf(last, sizeof last, "k%06llu", (unsigned long long)(count - 1));
            // The last child ends at byte 32, which is 16 + 8 * 2, and the copies begin there.
            EXPECT_EQ(std::memcmp(root.data + 16 + 8 * 2, last, 7), 0);
            EXPECT_EQ(std::memcmp(leaf.data + 16 + 8 * count, "k000000", 7), 0);
        } else {
            // Keys of differing lengths get no copies, so what follows the entries and the
            // reserved word must be zero.
            for (uint64_t i = 16 + 8 * count; i < leaf.length; ++i) ASSERT_EQ(leaf.data[i], 0);
        }
    }
}

TEST(BOMTreeOrder, KeysCompareAsUnsignedBytesOverTheShorterLength) {
    const uint8_t a = 'a', b = 'b';
    const uint8_t aa[] = {'a', 'a'};
    // "aa" and "a" agree over the one byte they share, so a key that is a prefix of another counts
    // as equal to it.
    EXPECT_EQ(BOMTree_CompareKeys(aa, 2, &a, 1), 0);
    EXPECT_LT(BOMTree_CompareKeys(&a, 1, &b, 1), 0);
    // As a signed char 0xF0 would be -16 and sort before 'a', which is 97.
    const uint8_t high = 0xF0;
    EXPECT_GT(BOMTree_CompareKeys(&high, 1, &a, 1), 0);  // unsigned bytes
}

// Ways a tree can be unreadable; each must fail with EINVAL and convert nothing.
struct TreeDamage {
    const char* name;
    // 1 gives a tree whose root is a leaf; 3 gives a root branch with three leaves, needed by the
    // damages aimed at branches.
    size_t leaves;
    void (*apply)(BOMStore*, const FixtureLayout&);
};

// Writes in file order, so it is meant for trees that have not been loaded yet. The offset must
// lie within the block.
void SetBE32(BOMStore* s, int64_t block, size_t at, uint32_t v) {
    Bytes_StoreU32BE(s->blocks[block].data + at, v);
}

const TreeDamage kDamages[] = {
    {"ChildOutsideTable", 1,
     [](BOMStore* s, const FixtureLayout& l) { SetBE32(s, l.renditions, 8, uint32_t(s->count)); }},
    {"ChildEmpty", 1,
     [](BOMStore* s, const FixtureLayout& l) { SetBE32(s, l.renditions, 8, uint32_t(s->count - 1)); }},
    {"NodeShorterThanEntries", 1,
     [](BOMStore* s, const FixtureLayout& l) {
         // Room for nine entries while the count still says ten: 84 bytes where 92 are needed.
         Bytes node = BlockBytes(*s, l.rendition_nodes[0]);
         node.resize(12 + 8 * 9);
         Fixture_SetBlockBytes(s, l.rendition_nodes[0], node);
     }},
    {"CountPastNode", 1,
     [](BOMStore* s, const FixtureLayout& l) {
         // 65535 entries of 8 bytes need more than 512 KiB, far more than the node has.
         Bytes_StoreU16BE(s->blocks[l.rendition_nodes[0]].data + 2, 0xFFFF);
     }},
    {"InlineKeysOutsideNode", 1,
     [](BOMStore* s, const FixtureLayout& l) {
         Bytes node = BlockBytes(*s, l.rendition_nodes[0]);
         // Ten entries, the reserved word and ten copies of 42 bytes need 516 bytes; the node
         // keeps 515, so just the last byte is missing.
         node.resize(16 + 8 * 10 + 42 * 10 - 1);
         Fixture_SetBlockBytes(s, l.rendition_nodes[0], node);
     }},
    {"HeaderTooShort", 1,
     [](BOMStore* s, const FixtureLayout& l) {
         Bytes header = BlockBytes(*s, l.renditions);
         // One byte less than the shorter 21-byte header form.
         header.resize(20);
         Fixture_SetBlockBytes(s, l.renditions, header);
     }},
    {"BranchChildOutsideTable", 3,
     [](BOMStore* s, const FixtureLayout& l) { SetBE32(s, l.rendition_nodes[0], 12 + 8, 99999); }},
    {"LeafVisitedTwice", 3,
     [](BOMStore* s, const FixtureLayout& l) {
         // Byte 20 is the second child slot. Pointing it at the first leaf makes that leaf
         // reachable twice, which would double its entries and convert it back to file order if it
         // were accepted.
         SetBE32(s, l.rendition_nodes[0], 12 + 8, uint32_t(l.rendition_nodes[1]));
     }},
    {"BranchIsItsOwnChild", 3,
     [](BOMStore* s, const FixtureLayout& l) {
         // Byte 12 is the first child slot, so the walk would come back to the root without end if
         // visited nodes were not noticed.
         SetBE32(s, l.rendition_nodes[0], 12, uint32_t(l.rendition_nodes[0]));
     }},
    {"BranchShorterThanPairs", 3,
     [](BOMStore* s, const FixtureLayout& l) {
         // 1000 separators need 12 + 8 * 1000 = 8012 bytes even before the last child.
         Bytes_StoreU16BE(s->blocks[l.rendition_nodes[0]].data + 2, 1000);
     }},
    // The last child's slot is 8 bytes like every other, though its key word is unused.
    {"BranchEndsInsideLastChildSlot", 3,
     [](BOMStore* s, const FixtureLayout& l) {
         Bytes node = BlockBytes(*s, l.rendition_nodes[0]);
         // Leaves 32 bytes: enough for the third child's number but not for its whole slot, which
         // ends at 36.
         node.resize(12 + 8 * 2 + 4);
         Fixture_SetBlockBytes(s, l.rendition_nodes[0], node);
     }},
    {"LeafKeysOutsideLeaf", 3,
     [](BOMStore* s, const FixtureLayout& l) {
         // Index 0 is the root, so this is the second leaf. The count is read big-endian because
         // the node is still in file order.
         Bytes node = BlockBytes(*s, l.rendition_nodes[2]);
         const size_t count = Bytes_LoadU16BE(node.data() + 2);
         node.resize(16 + 8 * count + 42 * (count - 1));  // the last key copy is cut off
         Fixture_SetBlockBytes(s, l.rendition_nodes[2], node);
     }},
};

class BOMTreeDamaged : public testing::TestWithParam<TreeDamage> {};

TEST_P(BOMTreeDamaged, IsUnreadableAndUntouched) {
    CatalogFixture f = TenRenditions();
    f.rendition_leaves = GetParam().leaves;
    // The damage is applied while the fixture builds the store, so the snapshot below already
    // contains it.
    f.mutate = GetParam().apply;
    BOMStore store;
    FixtureLayout layout;
    f.Build(&store, &layout);
    std::vector<Bytes> before = Snapshot(store);
    BOMTree tree;
    // Cleared first so that EINVAL can only come from the load that follows.
    errno = 0;
    EXPECT_FALSE(BOMTree_Load(&store, layout.renditions, &tree));
    EXPECT_EQ(errno, EINVAL);
    // Nothing may be converted before the whole tree has been checked; a half converted tree would
    // mix both byte orders.
    EXPECT_TRUE(Snapshot(store) == before);
    BOMStore_Free(&store);
}

INSTANTIATE_TEST_SUITE_P(Cases, BOMTreeDamaged, testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BOMTreeLoad, DepthIsLimited) {
    // A chain of branches, each with a single child, deeper than the limit.
    CatalogFixture f = TenRenditions();
    BOMStore store;
    FixtureLayout layout;
    f.Build(&store, &layout);
    auto chain = [&](int depth) {
        // New branches go in from the current end of the block table, so a second chain does not
        // overwrite the first.
        int64_t first = int64_t(store.count);
        for (int d = 0; d < depth; ++d) {
            // An all-zero node is a branch with no separators, which still has one child, at byte
            // 12.
            Bytes branch(4096, 0);
            Bytes_StoreU32BE(branch.data() + 12, uint32_t(d + 1 < depth ? first + d + 1 : layout.rendition_nodes[0]));
            BOMStore_WriteBlock(&store, first + d, nullptr, branch.data(), branch.size());
        }
        // The blocks pointer is read again here, because the writes above grow the table and may
        // move it.
        Bytes_StoreU32BE(store.blocks[layout.renditions].data + 8, uint32_t(first));
    };
    // The chain that is too deep has to come first. The failed load leaves the header in file
    // order, so the next chain can patch its child word big-endian again.
    chain(kTreeMaxDepth + 1);
    BOMTree tree;
    EXPECT_FALSE(BOMTree_Load(&store, layout.renditions, &tree));
    chain(kTreeMaxDepth);
    ASSERT_TRUE(BOMTree_Load(&store, layout.renditions, &tree));
    EXPECT_EQ(BOMTree_EntryCount(&tree), 10u);
    // The branches of the chain plus the single leaf at its end.
    EXPECT_EQ(tree.nodes.size(), size_t(kTreeMaxDepth) + 1);
    BOMStore_Free(&store);
}

TEST(BOMTreeLoad, BranchHoldingExactlyItsChildSlotsLoads) {
    CatalogFixture f = TenRenditions();
    f.rendition_leaves = 3;
    f.mutate = [](BOMStore* s, const FixtureLayout& l) {
        Bytes node = BlockBytes(*s, l.rendition_nodes[0]);
        // 12 + 24 = 36 bytes is the shortest block that holds three child slots. Four bytes less
        // is the refused case BranchEndsInsideLastChildSlot.
        node.resize(12 + 8 * 3);
        Fixture_SetBlockBytes(s, l.rendition_nodes[0], node);
    };
    BOMStore store;
    FixtureLayout layout;
    f.Build(&store, &layout);
    BOMTree tree;
    ASSERT_TRUE(BOMTree_Load(&store, layout.renditions, &tree));
    EXPECT_EQ(BOMTree_EntryCount(&tree), 10u);
    BOMStore_Free(&store);
}

// ---- The readers the loader and the block listing share ----

Bytes Node(uint16_t flag, uint16_t count, std::initializer_list<uint32_t> words) {
    // Builds a node in little-endian order. A flag of 1 makes a leaf and 0 a branch, and the words
    // after the 12-byte header are taken as they come, so a case can stop short of its count.
    Bytes node;
    AppendU16(&node, flag);
    AppendU16(&node, count);
    for (uint32_t w : {7u, 9u}) AppendU32(&node, w);  // next and previous leaf
    for (uint32_t w : words) AppendU32(&node, w);
    return node;
}

struct NodeCase {
    const char* name;
    Bytes node;
    // Zero means no key copies are expected, and then a leaf is not required to have a reserved
    // word either.
    uint64_t key_size;
    size_t pairs;
    // True when the word after the pairs was read: the last child of a branch, or the reserved
    // word before a leaf's key copies.
    bool trailer;
    size_t keys;
    // Offset just past the last complete part that was read, so trailing padding and cut items are
    // not included.
    uint64_t end;
    ReadShortfall stop;
};

class BOMTreeNodeReading : public testing::TestWithParam<NodeCase> {};

TEST_P(BOMTreeNodeReading, HoldsWhatIsThereAndSaysWhatIsMissing) {
    const NodeCase& c = GetParam();
    BOMTreeNode node;
    BOMTree_ReadNode(c.node.data(), c.node.size(), false, c.key_size, &node);
    EXPECT_EQ(node.pairs.size(), c.pairs);
    EXPECT_EQ(node.has_trailer, c.trailer);
    EXPECT_EQ(node.keys.size(), c.keys);
    EXPECT_EQ(node.end, c.end);
    EXPECT_EQ(node.stop.kind, c.stop.kind);
    EXPECT_STREQ(node.stop.what, c.stop.what);
    EXPECT_EQ(node.stop.wanted, c.stop.wanted);
    EXPECT_EQ(node.stop.present, c.stop.present);
    if (!node.pairs.empty()) {
        EXPECT_EQ(node.pairs[0].value, 100u);
        EXPECT_EQ(node.pairs[0].key, 200u);
    }
    // Copies are found by counting back from the end: two copies of 2 bytes ending at 36 start at
    // 32 and 34.
    for (size_t i = 0; i < node.keys.size(); ++i)
        EXPECT_EQ(node.keys[i], c.node.data() + node.end - (node.keys.size() - i) * c.key_size);
    // The same bytes in file order read the same.
    Bytes big = c.node;
    for (size_t at : {0, 2}) Bytes_StoreU16BE(big.data() + at, Bytes_LoadU16LE(c.node.data() + at));
    // Swaps only the words of the header and of the complete pairs, and the size limit keeps the
    // 11-byte case inside its buffer. The word after the pairs keeps its order, so it is not
    // compared below.
    for (size_t at = 4; at + 4 <= std::min<size_t>(big.size(), 12 + 8 * node.pairs.size()); at += 4)
        Bytes_StoreU32BE(big.data() + at, Bytes_LoadU32LE(c.node.data() + at));
    BOMTreeNode from_big;
    BOMTree_ReadNode(big.data(), big.size(), true, c.key_size, &from_big);
    EXPECT_EQ(from_big.count, node.count);
    EXPECT_EQ(from_big.next, node.next);
    EXPECT_EQ(from_big.pairs.size(), node.pairs.size());
    if (!node.pairs.empty()) {
        EXPECT_EQ(from_big.pairs[0].key, node.pairs[0].key);
    }
}

// The expected ends follow from the layout. Three entries need 36 bytes; in a node of 32 two fit,
// and reading stops at 12 + 16 = 28.
INSTANTIATE_TEST_SUITE_P(
    Cases, BOMTreeNodeReading,
    testing::Values(
        NodeCase{"ShorterThanItsHeader", Bytes(11, 1), 0, 0, false, 0, 0,
                 ReadShortfall_TooShort("tree node", 12)},
        NodeCase{"LeafWithPadding", Node(1, 2, {100, 200, 101, 201, 0, 0}), 0, 2, false, 0, 28, {}},
        NodeCase{"EntriesPastTheEnd", Node(1, 3, {100, 200, 101, 201, 0}), 0, 2, false, 0, 28,
                 ReadShortfall_Items("entries", 3, 2)},
        NodeCase{"BranchWithoutLastChild", Node(0, 1, {100, 200}), 0, 1, false, 0, 20,
                 ReadShortfall_Field("last child")},
        NodeCase{"BranchWithLastChild", Node(0, 1, {100, 200, 300}), 0, 1, true, 0, 24, {}},
        NodeCase{"LeafWithoutReservedWord", Node(1, 1, {100, 200}), 4, 1, false, 0, 20,
                 ReadShortfall_Field("reserved word")},
        NodeCase{"KeyCopiesPastTheEnd", [] {
                     Bytes n = Node(1, 2, {100, 200, 101, 201, 0, 0x61616161});
                     // Three of the second copy's four bytes: the node is 39 bytes, the copies
                     // start at 32, so one copy is whole and the end is 36.
                     n.resize(n.size() + 3, 'b');
                     return n;
                 }(),
                 4, 2, true, 1, 36, ReadShortfall_Items("key copies", 2, 1)},
        NodeCase{"KeyCopiesWhole", Node(1, 2, {100, 200, 101, 201, 0, 0x62626161, 0}), 2, 2, true, 2, 36,
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BOMTreeHeaderReading, FormsAndByteOrders) {
    Bytes header = {'t', 'r', 'e', 'e'};
    for (uint32_t w : {1u, 5u, 4096u, 10u}) AppendU32(&header, w);
    header.push_back(1);
    BOMTreeHeader h;
    // Passes 20 of the 21 bytes, so the reader must report the shortfall and leave the fields at
    // zero, even though the child word itself is present.
    BOMTree_ReadHeader(header.data(), header.size() - 1, false, &h);
    EXPECT_EQ(h.stop.kind, ReadShortfall::kTooShort);
    EXPECT_EQ(h.stop.wanted, kTreeHeaderSize);
    EXPECT_EQ(h.end, 0u);
    EXPECT_EQ(h.child, 0u);
    BOMTree_ReadHeader(header.data(), header.size(), false, &h);
    EXPECT_FALSE(ReadShortfall_Any(h.stop));
    EXPECT_EQ(h.end, 21u);
    EXPECT_FALSE(h.large);
    EXPECT_EQ(h.child, 5u);
    EXPECT_EQ(h.node_size, 4096u);
    EXPECT_EQ(h.path_count, 10u);
    EXPECT_EQ(h.flags, 1);
    // Two more words bring the header to 21 + 8 = 29 bytes, the size at which it is read as the
    // large form.
    for (uint32_t w : {42u, 0u}) AppendU32(&header, w);
    header.push_back(0xEE);  // past the 29-byte form: not read
    BOMTree_ReadHeader(header.data(), header.size(), false, &h);
    EXPECT_TRUE(h.large);
    EXPECT_EQ(h.leaf_key_size, 42u);
    EXPECT_EQ(h.end, 29u);
    // Only the four words from byte 4 to 19 are swapped; the words after the flag byte stay
    // little-endian.
    for (size_t at = 4; at < 20; at += 4) Bytes_StoreU32BE(header.data() + at, Bytes_LoadU32LE(header.data() + at));
    BOMTree_ReadHeader(header.data(), header.size(), true, &h);
    EXPECT_EQ(h.version, 1u);
    EXPECT_EQ(h.node_size, 4096u);
    EXPECT_EQ(h.leaf_key_size, 0x2A000000u);  // stored little-endian above, read in file order
}

TEST(BOMTreeLoad, MissingHeaderBlock) {
    BOMStore store;
    BOMTree tree;
    errno = 0;
    // -1 is what BOMStore_FindLabel returns for a label that is absent, so that result can be
    // passed straight on and is refused like a damaged tree.
    EXPECT_FALSE(BOMTree_Load(&store, -1, &tree));
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
