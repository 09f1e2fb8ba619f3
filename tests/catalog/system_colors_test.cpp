// The COLORS tree of system appearance catalogs: its blocks parsed, its entries read in tree
// order, its blocks given their roles, and a tree that is broken or borrowed left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/car_store.h"
#include "catalog/car_writer.h"
#include "catalog/system_colors.h"
#include "platform/bytes.h"
#include "support/catalog_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(SystemColor, KeyBlocks) {
    struct Case {
        Bytes block;
        bool ok;
        const char* name;
        uint32_t word;
    } cases[] = {
        {{7, 0, 0, 0, 'a', 'b', 0, 0, 'x'}, true, "ab", 7},  // NUL-padded: the name ends there
        {{0, 0, 0, 0, 'a', 'b', 'c'}, true, "abc", 0},       // no NUL: the whole field
        {{0, 0, 0, 0}, true, "", 0},
        {{0, 0, 0}, false, "", 0},
    };
    for (const Case& c : cases) {
        SystemColor color;
        color.name = "unchanged";
        EXPECT_EQ(SystemColor_ReadKey(c.block.data(), c.block.size(), &color), c.ok);
        EXPECT_EQ(color.name, c.ok ? c.name : "unchanged");
        if (c.ok) {
            EXPECT_EQ(color.key_word, c.word);
        }
    }
}

TEST(SystemColor, ValueBlocksHoldBlueGreenRedAlpha) {
    const Bytes value = {1, 0, 0, 0, 9, 0, 0, 0, 0x30, 0x3B, 0xFF, 0x80, 0xEE};
    SystemColor color;
    ASSERT_TRUE(SystemColor_ReadValue(value.data(), value.size(), &color));
    EXPECT_EQ(color.version, 1u);
    EXPECT_EQ(color.value_word, 9u);
    EXPECT_EQ(color.blue, 0x30);
    EXPECT_EQ(color.green, 0x3B);
    EXPECT_EQ(color.red, 0xFF);
    EXPECT_EQ(color.alpha, 0x80);
    SystemColor untouched;
    EXPECT_FALSE(SystemColor_ReadValue(value.data(), 11, &untouched));
    EXPECT_EQ(untouched.version, 0u);
}

CatalogFixture WithColors(uint32_t version) {
    CatalogFixture f(version);
    f.AddRendition(f.AddFacet("Icon"), {{kAttrScale, 1}});
    f.colors = {{"zebraColor", 1, 2, 3, 4}, {"appleColor", 5, 6, 7, 8}};
    return f;
}

TEST(CARStoreSystemColors, ReadInTreeOrderWithTheirRoles) {
    for (uint32_t version : {8u, 15u, 17u}) {
        SCOPED_TRACE(version);
        CARStore catalog;
        FixtureLayout l;
        ASSERT_TRUE(Fixture_Index(WithColors(version), &catalog, &l));
        const std::vector<SystemColor> colors = CARStore_ReadSystemColors(&catalog);
        ASSERT_EQ(colors.size(), 2u);
        EXPECT_EQ(colors[0].name, "appleColor");
        EXPECT_EQ(colors[0].red, 7);
        EXPECT_EQ(colors[1].name, "zebraColor");
        EXPECT_EQ(colors[1].alpha, 4);
        EXPECT_EQ(catalog.store.blocks[l.colors].role, kRoleTreeHeader);
        for (int64_t b : l.color_keys) EXPECT_EQ(catalog.store.blocks[b].role, kRoleColorKey);
        for (int64_t b : l.color_values) EXPECT_EQ(catalog.store.blocks[b].role, kRoleColorValue);
        ASSERT_TRUE(CARStore_Refresh(&catalog));
        EXPECT_EQ(CARStore_ReadSystemColors(&catalog).size(), 2u);
    }
}

TEST(CARStoreSystemColors, ABrokenOrBorrowedTreeLeavesTheCatalogReadable) {
    const struct {
        const char* what;
        void (*mutate)(BOMStore*, const FixtureLayout&);
    } cases[] = {
        {"child outside the table",
         [](BOMStore* s, const FixtureLayout& l) {
             Bytes_StoreU32BE(s->blocks[l.colors].data + 8, 70000);
         }},
        {"header too short",
         [](BOMStore* s, const FixtureLayout& l) {
             Bytes h(s->blocks[l.colors].data, s->blocks[l.colors].data + 20);
             Fixture_SetBlockBytes(s, l.colors, h);
         }},
        {"the label on a block the catalog already uses",
         [](BOMStore* s, const FixtureLayout& l) {
             Fixture_DropLabel(s, l.colors);
             BOMBlock& value = s->blocks[l.rendition_values[0]];
             Bytes bytes(value.data, value.data + value.length);
             BOMStore_WriteBlock(s, l.rendition_values[0], "COLORS", bytes.data(), bytes.size());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CatalogFixture f = WithColors(15);
        f.mutate = c.mutate;
        CARStore catalog;
        FixtureLayout l;
        ASSERT_TRUE(Fixture_Index(f, &catalog, &l));
        EXPECT_TRUE(CARStore_ReadSystemColors(&catalog).empty());
        EXPECT_EQ(catalog.color_tree.header_block, -1);
        ASSERT_EQ(catalog.facets.size(), 1u);
        EXPECT_EQ(catalog.facets[0].renditions.size(), 1u);
        EXPECT_EQ(catalog.store.blocks[l.rendition_values[0]].role, kRoleRenditionValue);
        ASSERT_TRUE(CARStore_Refresh(&catalog));
    }
}

// The tree is in host order while the catalog is open; a catalog saved as it is gives it back
// as it was stored, big-endian.
TEST(CARStoreSystemColors, SavedAsItIsTheTreeKeepsItsBytes) {
    const CatalogFixture f = WithColors(17);
    BOMStore original;
    FixtureLayout l;
    f.Build(&original, &l);
    CARStore catalog;
    ASSERT_TRUE(Fixture_Index(f, &catalog));
    Buffer saved;
    ASSERT_TRUE(CARStore_WriteToBuffer(&catalog, &saved, "saved"));
    CARStore reopened;
    ASSERT_TRUE(BOMStore_ReadFromMemory(&reopened.store, saved.data, saved.length, "saved"));
    ASSERT_TRUE(CARStore_Index(&reopened));
    ASSERT_EQ(CARStore_ReadSystemColors(&reopened).size(), 2u);
    EXPECT_EQ(CARStore_ReadSystemColors(&reopened)[0].name, "appleColor");
    // Read back raw, before the reader converts anything: the header and node as written.
    BOMStore raw;
    ASSERT_TRUE(BOMStore_ReadFromMemory(&raw, saved.data, saved.length, "saved"));
    const int64_t header = BOMStore_FindLabel(&raw, "COLORS");
    ASSERT_GE(header, 0);
    for (const int64_t block : {header, header + 1}) {
        const BOMBlock& a = original.blocks[block == header ? l.colors : l.colors + 1];
        const BOMBlock& b = raw.blocks[block];
        EXPECT_EQ(Bytes(b.data, b.data + b.length), Bytes(a.data, a.data + a.length)) << block;
    }
}

}  // namespace
