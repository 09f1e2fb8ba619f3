/*
 * Checks the catalog index: which blocks and trees an opened catalog exposes, how renditions are
 * attached to facets, and which damage makes opening fail. The tests describe a catalog with
 * CatalogFixture, index it through Open() or a file, and compare the result with the block numbers
 * in FixtureLayout. Facets and renditions are joined by the facet identifier stored in each
 * rendition key. The index holds pointers into the store's blocks, so it must be refreshed after
 * blocks move. Settings on the fixture have to be made before it is opened.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "catalog/car_store.h"
#include "catalog/car_writer.h"
#include "catalog/csi.h"
#include "support/catalog_fixture.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Indexes the fixture without the test naming a file. Pass a layout when the test needs to know
// where the fixture put its blocks.
bool Open(const CatalogFixture& f, CARStore* catalog, FixtureLayout* layout = nullptr) {
    return Fixture_Index(f, catalog, layout);
}

// The two Icon renditions are added with a Logo rendition between them, so grouping them cannot
// rest on the order of insertion. Many tests rely on the resulting counts: two facets, three
// renditions, two of them for Icon.
CatalogFixture TwoFacets(uint32_t version = 17) {
    CatalogFixture f(version);
    int32_t icon = f.AddFacet("Icon");
    int32_t logo = f.AddFacet("Logo", kPartNamedColor);
    f.AddRendition(icon, {{kAttrScale, 2}, {kAttrIdiom, 1}});
    f.AddRendition(logo, {{kAttrScale, 1}});
    f.AddRendition(icon, {{kAttrScale, 3}, {kAttrIdiom, 1}});
    return f;
}

TEST(CARStoreOpen, FromFileBuildsTheFacetIndex) {
    TempDir dir;
    CatalogFixture f = TwoFacets();
    // The appearance tree is off by default and has to be requested before the catalog is written.
    f.with_appearance = true;
    FixtureLayout layout;
    std::string path = f.WriteTo(dir.Join("a.car"), &layout);
    CARStore catalog;
    ASSERT_TRUE(CARStore_Open(&catalog, path.c_str()));
    EXPECT_EQ(catalog.storage_version, 17u);
    EXPECT_EQ(catalog.header_block, layout.header);
    EXPECT_EQ(catalog.key_format_block, layout.key_format);
    EXPECT_EQ(catalog.metadata_block, layout.metadata);
    EXPECT_EQ(catalog.appearance_keys_block, layout.appearance_keys);
    // A version 17 fixture has 21 key attributes unless key_format is set; version 16 has 17.
    EXPECT_EQ(catalog.key_attributes.size(), 21u);
    ASSERT_EQ(catalog.facets.size(), 2u);
    const Facet& icon = catalog.facets[0];
    EXPECT_EQ(icon.name, "Icon");
    EXPECT_EQ(icon.identifier, 1);
    EXPECT_EQ(icon.element, 85);
    EXPECT_EQ(icon.part, 181);
    ASSERT_EQ(icon.renditions.size(), 2u);
    // In key order: scale is the third attribute, so the 2x key sorts before the 3x one.
    EXPECT_EQ(RenditionKey_GetAttribute(&catalog, icon.renditions[0].key_block, kAttrScale), 2u);
    EXPECT_EQ(RenditionKey_GetAttribute(&catalog, icon.renditions[1].key_block, kAttrScale), 3u);
    // The record is a view of the stored block, not a copy, so it is valid only as long as the
    // block stays put.
    EXPECT_EQ(Rendition_GetRecord(&catalog, icon.renditions[0]).data,
              catalog.store.blocks[icon.renditions[0].value_block].data);
    EXPECT_EQ(catalog.facets[1].part, int32_t(kPartNamedColor));
    EXPECT_EQ(catalog.facets[1].renditions.size(), 1u);
    EXPECT_EQ(BOMTree_EntryCount(&catalog.appearance_tree), 1u);
    EXPECT_STREQ(CARStore_GetMetadata(&catalog).platform, "ios");
    // The fixture puts the appearance tree before the facets' blocks, where the writer never
    // lays it: the catalog is extended in place.
    EXPECT_TRUE(CARStore_IsExtensible(&catalog));
    // Freeing empties the facet vector too, so the reference taken to its first element above must
    // not be used from here on.
    CARStore_Free(&catalog);
    EXPECT_EQ(catalog.store.count, 0u);
    EXPECT_TRUE(catalog.facets.empty());
    EXPECT_EQ(catalog.header, nullptr);
}

TEST(CARStoreOpen, AssignsEveryRole) {
    CatalogFixture f = TwoFacets();
    f.with_appearance = true;
    CARStore catalog;
    FixtureLayout l;
    ASSERT_TRUE(Open(f, &catalog, &l));
    // Roles are set while the catalog is indexed and tell what each block is for. Other calls
    // depend on them: the facet name lookup refuses a name block that is not marked as a facet
    // key.
    auto role = [&](int64_t b) { return catalog.store.blocks[b].role; };
    EXPECT_EQ(role(0), kRoleNone);
    EXPECT_EQ(role(l.header), kRoleCatalogHeader);
    EXPECT_EQ(role(l.key_format), kRoleKeyFormat);
    EXPECT_EQ(role(l.metadata), kRoleMetadata);
    for (int64_t h : {l.renditions, l.facets, l.bitmap_keys, l.appearance_keys})
        EXPECT_EQ(role(h), kRoleTreeHeader);
    for (const auto* nodes : {&l.rendition_nodes, &l.facet_nodes, &l.bitmap_nodes, &l.appearance_nodes})
        for (int64_t n : *nodes) EXPECT_EQ(role(n), kRoleTreeBase);
    for (int64_t b : l.facet_keys) EXPECT_EQ(role(b), kRoleFacetKey);
    for (int64_t b : l.facet_values) EXPECT_EQ(role(b), kRoleFacetValue);
    for (int64_t b : l.rendition_keys) EXPECT_EQ(role(b), kRoleRenditionKey);
    for (int64_t b : l.rendition_values) EXPECT_EQ(role(b), kRoleRenditionValue);
    // For the bitmap tree only the value blocks are checked here.
    for (int64_t b : l.bitmap_values) EXPECT_EQ(role(b), kRoleBitmapKey);
    // The fixture puts the appearance key and its value directly behind the tree's first node.
    EXPECT_EQ(role(l.appearance_nodes[0] + 1), kRoleAppearanceKey);
    EXPECT_EQ(role(l.appearance_nodes[0] + 2), kRoleAppearanceValue);
}

// Catalogs that must not open, and why.
struct Broken {
    const char* name;
    uint32_t version;
    // Handed to the fixture's mutate hook, which gives it the built store and the layout to find
    // its target block. Being a plain function pointer, it takes only lambdas without captures.
    void (*apply)(BOMStore*, const FixtureLayout&);
};

// Cuts a block or pads it with zeros. The bytes are copied out first because the block they come
// from is about to be replaced.
void Resize(BOMStore* s, int64_t block, size_t length) {
    Bytes bytes(s->blocks[block].data, s->blocks[block].data + s->blocks[block].length);
    bytes.resize(length, 0);
    Fixture_SetBlockBytes(s, block, bytes);
}

// The sizes probe both sides of exact limits: CARHEADER fails at 435 and at 437 bytes, and
// KEYFORMAT at 11, one short of the 12 bytes before its attributes. The key count must agree with
// the block: 20 is refused for a block with 21. The count 0x40000003 times 4 wraps to 12 in 32
// bits, so a narrow size computation could take it for a small table. Metadata, bitmap keys and
// appearance keys may be absent, but if present they must be well formed.
const Broken kBroken[] = {
    {"NoCARHEADER", 17, [](BOMStore* s, const FixtureLayout& l) { Fixture_DropLabel(s, l.header); }},
    {"ShortCARHEADER", 17, [](BOMStore* s, const FixtureLayout& l) { Resize(s, l.header, 435); }},
    {"LongCARHEADER", 17, [](BOMStore* s, const FixtureLayout& l) { Resize(s, l.header, 437); }},
    {"NoKEYFORMAT", 17, [](BOMStore* s, const FixtureLayout& l) { Fixture_DropLabel(s, l.key_format); }},
    {"KEYFORMAT11Bytes", 17, [](BOMStore* s, const FixtureLayout& l) { Resize(s, l.key_format, 11); }},
    {"KEYFORMATCountDisagrees", 17,
     [](BOMStore* s, const FixtureLayout& l) { Bytes_StoreU32LE(s->blocks[l.key_format].data + 8, 20); }},
    {"KEYFORMATCountHuge", 17,
     [](BOMStore* s, const FixtureLayout& l) { Bytes_StoreU32LE(s->blocks[l.key_format].data + 8, 0x40000003); }},
    {"Metadata1024", 17, [](BOMStore* s, const FixtureLayout& l) { Resize(s, l.metadata, 1024); }},
    {"BadMetadataV11", 11,
     [](BOMStore* s, const FixtureLayout&) {
         // A version 11 fixture has no metadata, so a labeled block of the wrong size is added in
         // the last slot of the table. It must be refused although a catalog of this version opens
         // without one.
         std::vector<uint8_t> m(1000, 0);
         BOMStore_WriteBlock(s, int64_t(s->count) - 1, "EXTENDED_METADATA", m.data(), m.size());
     }},
    {"NoRENDITIONS", 17, [](BOMStore* s, const FixtureLayout& l) { Fixture_DropLabel(s, l.renditions); }},
    {"NoFACETKEYS", 17, [](BOMStore* s, const FixtureLayout& l) { Fixture_DropLabel(s, l.facets); }},
    {"ShortTreeHeader", 17, [](BOMStore* s, const FixtureLayout& l) { Resize(s, l.facets, 20); }},
    {"ShortAppearanceHeader", 17,
     [](BOMStore* s, const FixtureLayout& l) { Resize(s, l.appearance_keys, 20); }},
    {"ShortBitmapHeader", 11,
     [](BOMStore* s, const FixtureLayout&) {
         // Bitmap keys are optional as well, but a labeled tree header of 20 bytes is too short to
         // be one.
         std::vector<uint8_t> h(20, 0);
         BOMStore_WriteBlock(s, int64_t(s->count) - 1, "BITMAPKEYS", h.data(), h.size());
     }},
    {"RenditionNodeOutsideTable", 17,
     [](BOMStore* s, const FixtureLayout& l) { Bytes_StoreU32BE(s->blocks[l.renditions].data + 8, 70000); }},
};

class CARStoreBroken : public testing::TestWithParam<Broken> {};

TEST_P(CARStoreBroken, DoesNotOpen) {
    CatalogFixture f = TwoFacets(GetParam().version);
    f.with_appearance = true;
    // The damage comes from the table; apart from it and the version, each case uses the same
    // catalog, so the failure can be put down to that one change.
    f.mutate = GetParam().apply;
    CARStore catalog;
    errno = 0;
    EXPECT_FALSE(Open(f, &catalog));
    EXPECT_EQ(errno, EINVAL);
}

INSTANTIATE_TEST_SUITE_P(Cases, CARStoreBroken, testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CARStoreOpen, UnreadableFileFailsWithTheStoreMessage) {
    TempDir dir;
    std::string path = dir.Join("not.car");
    // The text is long enough that its length alone does not rule it out.
    WriteFileText(path, "definitely not a store, but longer than 32 bytes");
    CARStore catalog;
    // Capturing has to start before the open and end after it, since the expected message, with
    // the path inside, is compared as a whole.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CARStore_Open(&catalog, path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "BOMStore_ReadFromFile(): " + path + " is not a BOMStore file\n");
}

TEST(CARStoreOpen, KeyFormatOfAnyLengthAndNoAppearanceTree) {
    // Neither the number of attributes nor their order is fixed: the facet id may be at any
    // position. An empty format still opens, but then no key can be matched to a facet.
    for (std::vector<uint32_t> format : {std::vector<uint32_t>{12, 17, 1, 2},
                                         std::vector<uint32_t>{12, 9, 17, 1, 2},
                                         std::vector<uint32_t>{}}) {
        CatalogFixture f = TwoFacets();
        f.key_format = format;
        CARStore catalog;
        ASSERT_TRUE(Open(f, &catalog)) << format.size();
        EXPECT_EQ(catalog.key_attributes, format);
        EXPECT_EQ(catalog.appearance_keys_block, -1);
        // Counts what is attached to facets, which can be less than the number of entries in the
        // rendition tree.
        size_t renditions = 0;
        for (const Facet& facet : catalog.facets) renditions += facet.renditions.size();
        EXPECT_EQ(renditions, format.empty() ? 0u : 3u);  // no facet id, no match
    }
}

TEST(CARStoreOpen, Version16Layout) {
    CatalogFixture f = TwoFacets(16);
    CARStore catalog;
    FixtureLayout l;
    ASSERT_TRUE(Open(f, &catalog, &l));
    EXPECT_EQ(catalog.store.blocks[l.renditions].length, 21u);
    EXPECT_EQ(catalog.key_attributes.size(), 17u);
    // Two bytes for each of the 17 attributes.
    EXPECT_EQ(catalog.store.blocks[l.rendition_keys[0]].length, 34u);
    EXPECT_EQ(catalog.rendition_tree.keys, nullptr);
    EXPECT_EQ(catalog.facets[0].renditions.size(), 2u);
    EXPECT_TRUE(CARStore_IsExtensible(&catalog));
}

TEST(CARStoreOpen, OldCatalogWithoutMetadataOrBitmapKeysOpensForReading) {
    CatalogFixture f = TwoFacets(11);
    CARStore catalog;
    ASSERT_TRUE(Open(f, &catalog));
    EXPECT_EQ(catalog.metadata_block, -1);
    EXPECT_EQ(catalog.metadata, nullptr);
    EXPECT_EQ(catalog.bitmap_keys_block, -1);
    EXPECT_EQ(catalog.bitmap_key_tree.header_block, -1);
    // Without a metadata block the call still returns a structure, with empty strings, so callers
    // need no null check.
    ExtendedMetadata m = CARStore_GetMetadata(&catalog);
    EXPECT_STREQ(m.platform, "");
    EXPECT_STREQ(m.authoring_tool, "");
    EXPECT_EQ(catalog.facets.size(), 2u);
    errno = 0;
    // Extending needs both metadata and bitmap keys; without them the answer is no, with ENOTSUP
    // rather than EINVAL, because the catalog itself is readable.
    EXPECT_FALSE(CARStore_IsExtensible(&catalog));
    EXPECT_EQ(errno, ENOTSUP);
}

// Reading needs CARHEADER, KEYFORMAT, RENDITIONS and FACETKEYS only: whatever the storage
// version, a catalog without EXTENDED_METADATA or BITMAPKEYS opens, for reading only.
TEST(CARStoreOpen, MissingMetadataOrBitmapKeysAtAnyVersionOpensForReading) {
    struct Case {
        uint32_t version;
        bool metadata, bitmap_keys;
    };
    // Covers each block missing alone as well as both together, at versions on either side of the
    // fixture's differing layouts.
    for (const Case c : {Case{17, false, true}, Case{17, true, false}, Case{15, false, false},
                         Case{12, false, true}, Case{12, true, false}}) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " metadata " << c.metadata
                                        << " bitmap keys " << c.bitmap_keys);
        CatalogFixture f = TwoFacets(c.version);
        f.with_metadata = c.metadata;
        f.with_bitmap_keys = c.bitmap_keys;
        CARStore catalog;
        ASSERT_TRUE(Open(f, &catalog));
        EXPECT_EQ(catalog.metadata_block >= 0, c.metadata);
        EXPECT_EQ(catalog.bitmap_keys_block >= 0, c.bitmap_keys);
        // Absence has to show in the tree as well as in the block number: both are -1.
        EXPECT_EQ(catalog.bitmap_key_tree.header_block >= 0, c.bitmap_keys);
        ASSERT_EQ(catalog.facets.size(), 2u);
        EXPECT_EQ(catalog.facets[0].renditions.size(), 2u);
        errno = 0;
        EXPECT_FALSE(CARStore_IsExtensible(&catalog));
        EXPECT_EQ(errno, ENOTSUP);
    }
}

TEST(CARStoreOpen, CatalogWithoutRenditionsOrFacets) {
    CatalogFixture f(15);
    f.with_bitmap_keys = false;
    CARStore catalog;
    FixtureLayout l;
    ASSERT_TRUE(Open(f, &catalog, &l));
    EXPECT_EQ(BOMTree_EntryCount(&catalog.rendition_tree), 0u);
    EXPECT_TRUE(catalog.facets.empty());
    // An empty tree still has a header block, and it gets its role all the same.
    EXPECT_EQ(catalog.store.blocks[l.renditions].role, kRoleTreeHeader);
}

TEST(CARStoreOpen, TwoLevelTreesEverywhere) {
    CatalogFixture f(17);
    // Starting at 100 gives every name three digits, so the tree's order by name equals the order
    // of creation and facets[i] can be checked by index.
    for (int i = 0; i < 12; ++i) {
        int32_t id = f.AddFacet("facet" + std::to_string(100 + i));
        f.AddRendition(id, {{kAttrScale, 1}});
        f.AddRendition(id, {{kAttrScale, 2}});
    }
    // Makes each of the three trees multi-node, so the index has to follow several leaves.
    f.rendition_leaves = 4;
    f.facet_leaves = 3;
    f.bitmap_leaves = 2;
    CARStore catalog;
    FixtureLayout l;
    ASSERT_TRUE(Open(f, &catalog, &l));
    EXPECT_TRUE(catalog.rendition_tree.multi_node);
    EXPECT_TRUE(catalog.facet_tree.multi_node);
    EXPECT_TRUE(catalog.bitmap_key_tree.multi_node);
    ASSERT_EQ(catalog.facets.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(catalog.facets[i].name, "facet" + std::to_string(100 + i));
        EXPECT_EQ(catalog.facets[i].renditions.size(), 2u);
    }
    // 12 facets with two renditions each.
    EXPECT_EQ(BOMTree_EntryCount(&catalog.rendition_tree), 24u);
    EXPECT_EQ(BOMTree_EntryCount(&catalog.bitmap_key_tree), 12u);
    for (int64_t b : l.bitmap_values) EXPECT_EQ(catalog.store.blocks[b].role, kRoleBitmapKey);
    for (int64_t b : l.rendition_values) EXPECT_EQ(catalog.store.blocks[b].role, kRoleRenditionValue);
    EXPECT_TRUE(CARStore_IsExtensible(&catalog));  // in place
}

TEST(CARStoreOpen, KeyFormatWorkaroundGivesTheTrueAttributes) {
    CatalogFixture f(17);
    // Positions 5, 6 and 8 all hold the placeholder 5. The workaround table supplies the real
    // attributes for them (26, 27 and 25); a zero there keeps the stored one.
    f.key_format = {7, 13, 12, 15, 16, 5, 5, 9, 5, 17, 1, 2};
    f.key_format_workaround = {0, 0, 0, 0, 0, 26, 27, 0, 25, 0, 0, 0};
    int32_t id = f.AddFacet("Glyph");
    f.AddRendition(id, {{kAttrGlyphWeight, 4}, {kAttrGlyphSize, 2}, {kAttrDeploymentTarget, 5}});
    CARStore catalog;
    FixtureLayout l;
    ASSERT_TRUE(Open(f, &catalog, &l));
    uint32_t key = catalog.facets[0].renditions.at(0).key_block;
    EXPECT_EQ(RenditionKey_GetAttribute(&catalog, key, kAttrGlyphWeight), 4u);
    EXPECT_EQ(RenditionKey_GetAttribute(&catalog, key, kAttrGlyphSize), 2u);
    EXPECT_EQ(RenditionKey_GetAttribute(&catalog, key, kAttrDeploymentTarget), 5u);
    // With all three placeholders replaced, no attribute of that kind is left in the key, and the
    // lookup answers 0xFFFFFFFF for absent.
    EXPECT_EQ(RenditionKey_GetAttribute(&catalog, key, kAttrPlaceholder), 0xFFFFFFFFu);
    // The block itself is left as stored.
    EXPECT_EQ(Bytes_LoadU32LE(catalog.key_format + 12 + 4 * 5), 5u);
    // The workaround block is used for the key attributes but is given no role.
    EXPECT_EQ(catalog.store.blocks[l.key_format_workaround].role, kRoleNone);
}

TEST(CARStoreFacets, IdentifiersMatchRenditionsExactly) {
    CatalogFixture f(17);
    int32_t a = f.AddFacet("a");
    f.AddFacet("empty");  // no rendition carries its identifier
    // Shares the identifier of "a", so both facets must list the same rendition.
    f.facets.push_back(FixtureFacet{"twin", 85, 181, a, true});
    // The last field leaves the identifier out of the facet. The index then stores -1, which no
    // rendition can match, not even one whose facet id is 0.
    f.facets.push_back(FixtureFacet{"anonymous", 85, 181, 0, false});
    f.AddRendition(a, {{kAttrScale, 1}});
    f.AddRendition(77, {{kAttrScale, 1}});  // a facet id nobody has
    FixtureRendition& short_key = f.AddRendition(a, {{kAttrScale, 2}});
    // Key values take two bytes, so 32 bytes hold positions 0 to 15 only. The facet id cannot be
    // read and the rendition belongs to no facet, though it carries the right one.
    short_key.key_length = 2 * 16;  // ends before the facet id at position 16
    CARStore catalog;
    ASSERT_TRUE(Open(f, &catalog));
    const Facet* first = CARStore_FindFacet(&catalog, "a");
    const Facet* twin = CARStore_FindFacet(&catalog, "twin");
    ASSERT_TRUE(first && twin);
    EXPECT_EQ(first->renditions.size(), 1u);
    ASSERT_EQ(twin->renditions.size(), 1u);
    EXPECT_EQ(twin->renditions[0].value_block, first->renditions[0].value_block);
    EXPECT_TRUE(CARStore_FindFacet(&catalog, "empty")->renditions.empty());
    const Facet* anonymous = CARStore_FindFacet(&catalog, "anonymous");
    EXPECT_EQ(anonymous->identifier, -1);
    EXPECT_TRUE(anonymous->renditions.empty());
    // Renditions without a facet stay in the tree: the orphan and the short key are counted here.
    EXPECT_EQ(BOMTree_EntryCount(&catalog.rendition_tree), 3u);
}

TEST(CARStoreFacets, FindFacetIsExactAndCaseSensitive) {
    CatalogFixture f = TwoFacets();
    CARStore catalog;
    ASSERT_TRUE(Open(f, &catalog));
    EXPECT_NE(CARStore_FindFacet(&catalog, "Icon"), nullptr);
    // The misses differ from "Icon" in case, or by one letter less or more, which rules out prefix
    // matches in both directions.
    EXPECT_EQ(CARStore_FindFacet(&catalog, "icon"), nullptr);
    EXPECT_EQ(CARStore_FindFacet(&catalog, "Ico"), nullptr);
    EXPECT_EQ(CARStore_FindFacet(&catalog, "Icons"), nullptr);
    EXPECT_EQ(CARStore_FindFacet(&catalog, nullptr), nullptr);
}

TEST(RenditionFindFacetName, ThroughTheBlocks) {
    CatalogFixture f(17);
    // One name fits the 256-byte buffer below and the other does not.
    std::string forty(40, 'n'), long_name(300, 'L');
    int32_t a = f.AddFacet(forty);
    int32_t b = f.AddFacet(long_name);
    f.AddRendition(a);
    f.AddRendition(b);
    f.AddRendition(55);
    CARStore catalog;
    FixtureLayout l;
    ASSERT_TRUE(Open(f, &catalog, &l));
    char name[256];
    // Finds the value block of a rendition from its facet id. It relies on the fixture placing
    // each key block right before its value block, hence v - 1.
    auto value_of = [&](int32_t id) {
        for (int64_t v : l.rendition_values)
            if (RenditionKey_GetAttribute(&catalog, v - 1, kAttrFacetID) == uint32_t(id)) return v;
        return int64_t(-1);
    };
    ASSERT_TRUE(Rendition_FindFacetName(&catalog, value_of(a), name));
    EXPECT_EQ(std::string(name), forty);
    errno = 0;
    // A name that does not fit is refused with E2BIG, not shortened. An identifier without a facet
    // gives ENOENT.
    EXPECT_FALSE(Rendition_FindFacetName(&catalog, value_of(b), name));
    EXPECT_EQ(errno, E2BIG);
    EXPECT_FALSE(Rendition_FindFacetName(&catalog, value_of(55), name));
    EXPECT_EQ(errno, ENOENT);
    // A facet value whose name block is not a facet key.
    catalog.store.blocks[l.facet_keys[1]].role = kRoleNone;  // names sort "LLL..." first
    // Index 1 is the key of the 40-letter name, because 'L' sorts before 'n'. Only the role was
    // changed, and that is enough to refuse it.
    EXPECT_FALSE(Rendition_FindFacetName(&catalog, value_of(a), name));
    EXPECT_EQ(errno, EINVAL);
    // Takes the facet id out of the key attributes, leaving nothing to connect a rendition to a
    // facet.
    catalog.key_attributes = {12, 1, 2};
    EXPECT_FALSE(Rendition_FindFacetName(&catalog, value_of(a), name));
    EXPECT_EQ(errno, EINVAL);
}

TEST(CARStoreIsGroupMember, ComparesWholeNamesOfTheFirstNameList) {
    CatalogFixture f(17);
    std::string long_name(300, 'x');
    int32_t group = f.AddFacet("Group", kPartARResourceGroup);
    // "Cha" begins a listed name without being one, and "Chair" itself begins the first entry,
    // "Chairs". The comparison must therefore cover whole names and go on to the next entry after
    // a mismatch.
    for (const char* n : {"Chair", "Cha", "Lamp", "Table", "Other"}) f.AddFacet(n);
    f.AddFacet(long_name);
    f.AddRendition(group)
        .AddSubblock(kSubblockBytesPerLine, U32Bytes({4}))
        .AddSubblock(kSubblockNameList, NameListBody({"Chairs", "Chair", long_name}))
        .AddSubblock(kSubblockNameList, NameListBody({"Lamp"}));  // not the first list
    FixtureRendition& lying = f.AddRendition(group, {{kAttrScale, 2}});
    Bytes body = NameListBody({"Table"});
    // "Table" has 5 bytes, and the entry now claims 6. The entry must not match, although the
    // bytes that exist are the right ones.
    Bytes_StoreU32LE(body.data() + 8, 6);  // claims more bytes than the record has
    lying.AddSubblock(kSubblockNameList, body);
    CARStore catalog;
    ASSERT_TRUE(Open(f, &catalog));
    // Each name asked for below is a real facet. One that wasn't found would pass a null pointer,
    // which also answers false and would prove nothing about the list.
    auto member = [&](const std::string& n) {
        return CARStore_IsGroupMember(&catalog, CARStore_FindFacet(&catalog, n.c_str()));
    };
    EXPECT_TRUE(member("Chair"));
    EXPECT_TRUE(member(long_name));
    EXPECT_FALSE(member("Cha"));
    EXPECT_FALSE(member("Lamp"));
    EXPECT_FALSE(member("Table"));
    EXPECT_FALSE(member("Other"));
    EXPECT_FALSE(CARStore_IsGroupMember(&catalog, nullptr));
}

TEST(CARStoreRefresh, FollowsBlocksThatMoved) {
    CatalogFixture f = TwoFacets();
    CARStore catalog;
    ASSERT_TRUE(Open(f, &catalog));
    // This reference is used again after the refresh, so the refresh has to update the existing
    // entries rather than rebuild the facet vector.
    Rendition& r = catalog.facets[0].renditions[0];
    const uint64_t length = Rendition_GetRecord(&catalog, r).size;
    // Growing a block can move its bytes, which leaves the index holding old pointers. Nothing
    // should be read through them until CARStore_Refresh has run.
    ASSERT_TRUE(BOMStore_ResizeBlock(&catalog.store, r.value_block, length + 4096));
    ASSERT_TRUE(CARStore_Refresh(&catalog));
    EXPECT_EQ(Rendition_GetRecord(&catalog, r).data, catalog.store.blocks[r.value_block].data);
    EXPECT_EQ(Rendition_GetRecord(&catalog, r).size, length + 4096);
    EXPECT_EQ(catalog.header, catalog.store.blocks[catalog.header_block].data);
    EXPECT_EQ(BOMTree_EntryCount(&catalog.rendition_tree), 3u);
    // Reads through the tree's own header pointer, to show that it was renewed as well.
    EXPECT_EQ(Bytes_LoadU32LE(catalog.rendition_tree.header + kTreeHeaderVersion), 1u);
}

}  // namespace

namespace {

// Damaged files either fail to open or open into a consistent index; nothing reads out of bounds
// (the sanitizer build checks that part).
TEST(CARStoreOpen, RandomDamageIsRefusedOrReadSafely) {
    CatalogFixture f = TwoFacets();
    f.with_appearance = true;
    f.rendition_leaves = 2;
    // Adds a name list to a rendition of Icon, so that the group search in the loop has something
    // to parse.
    f.AddRendition(1, {{kAttrScale, 1}}).AddSubblock(kSubblockNameList, NameListBody({"Icon"}));
    const Bytes original = f.Bytes();
    // A fixed seed makes each run damage the same bytes, so a failing round can be repeated.
    // Unsigned overflow in the generator wraps by definition.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    int opened = 0;
    for (int round = 0; round < 400; ++round) {
        Bytes b = original;
        // Overwrites one to four bytes. The value comes from the higher bits because the low bits
        // of such a generator repeat quickly. In C++17 the right side is evaluated first, so the
        // value is drawn before the position.
        for (int flips = 1 + next() % 4; flips > 0; --flips) b[next() % b.size()] = uint8_t(next() >> 16);
        CARStore catalog;
        testing::internal::CaptureStderr();
        // Indexing runs only if the store could be read. Standard error is captured in each round,
        // since damaged input may print messages, and released before a refused round is skipped.
        bool ok = BOMStore_ReadFromMemory(&catalog.store, b.data(), b.size(), "fuzz") &&
                  CARStore_Index(&catalog);
        testing::internal::GetCapturedStderr();
        if (!ok) continue;
        ++opened;
        ASSERT_EQ(catalog.facets.size(), BOMTree_EntryCount(&catalog.facet_tree));
        for (const Facet& facet : catalog.facets) {
            // The result doesn't matter for this call or for the name lookup below; they run so
            // that damaged blocks are read.
            CARStore_IsGroupMember(&catalog, &facet);
            for (const Rendition& r : facet.renditions) {
                char name[256];
                Rendition_FindFacetName(&catalog, r.value_block, name);
                const uint8_t* p = nullptr;
                uint64_t size = 0;
                const ByteCursor record = Rendition_GetRecord(&catalog, r);
                if (CSI_GetPayload(record.data, record.size, &p, &size)) {
                    // Whatever sizes the damaged header states, a payload that is returned must
                    // lie inside its record.
                    ASSERT_GE(p, record.data);
                    ASSERT_LE(p + size, record.data + record.size);
                }
            }
        }
    }
    // At least one damaged image must open, otherwise the checks inside the loop would never have
    // run.
    EXPECT_GT(opened, 0);
}

}  // namespace
