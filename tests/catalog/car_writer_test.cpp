#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/car_header.h"
#include "catalog/car_writer.h"
#include "catalog/csi.h"
#include "codec/payload.h"
#include "catalog/rendition_payload.h"
#include "platform/file.h"
#include "support/catalog_fixture.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Saved(CARStore* catalog) {
    Buffer out;
    EXPECT_TRUE(CARStore_WriteToBuffer(catalog, &out, "test"));
    return Bytes(out.data, out.data + out.length);
}

// Saves and opens the file again.
void Reopen(CARStore* catalog, CARStore* reopened, const TempDir& dir, const char* name = "a.car") {
    const std::string path = dir.Join(name);
    ASSERT_TRUE(CARStore_WriteToFile(catalog, path.c_str()));
    ASSERT_TRUE(CARStore_Open(reopened, path.c_str()));
}

std::string Label(const CARStore& c, int64_t block) {
    const BOMBlock* b = BOMStore_GetBlock(&c.store, block);
    return b && b->label ? b->label : "";
}

bool Empty(const CARStore& c, int64_t block) {
    const BOMBlock& b = c.store.blocks[block];
    return b.label == nullptr && b.data == nullptr && b.length == 0;
}

int64_t AddImage(CARStore* c, int32_t facet, uint32_t scale, const char* name = "a.png") {
    uint32_t attributes[kAttributeCount] = {};
    attributes[kAttrScale] = scale;
    attributes[kAttrPart] = kPartImageSet;
    return CARStore_AddRendition(c, facet, attributes, 2, 2, scale * 100, kPixelFormatARGB, 1,
                                 kLayoutOnePartScale, name);
}

std::vector<std::pair<uint32_t, uint32_t>> Entries(const BOMTree& tree) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint64_t i = 0; i < BOMTree_EntryCount(&tree); ++i) {
        uint32_t v = 0, k = 0;
        BOMTree_GetEntry(&tree, i, &v, &k);
        out.push_back({v, k});
    }
    return out;
}

TEST(CARStoreCreateEmpty, IosAndMacLayouts) {
    struct Case {
        const char* platform;
        std::vector<std::pair<int64_t, std::string>> labelled;
        std::vector<int64_t> empty;
    } cases[] = {
        {"ios",
         {{1, "CARHEADER"}, {2, "RENDITIONS"}, {4, "FACETKEYS"}, {6, "KEYFORMAT"},
          {7, "EXTENDED_METADATA"}, {8, "BITMAPKEYS"}},
         {0, 10, 11, 511}},
        {"macosx",
         {{1, "CARHEADER"}, {2, "RENDITIONS"}, {4, "FACETKEYS"}, {6, "APPEARANCEKEYS"},
          {12, "KEYFORMAT"}, {13, "EXTENDED_METADATA"}, {14, "BITMAPKEYS"}},
         {0, 10, 11, 16, 511}},
    };
    for (const Case& c : cases) {
        CARStore catalog;
        ASSERT_TRUE(CARStore_CreateEmpty(&catalog, c.platform, "11.0")) << c.platform;
        EXPECT_EQ(catalog.store.count, 512u);
        for (const auto& [block, label] : c.labelled) EXPECT_EQ(Label(catalog, block), label);
        for (int64_t block : c.empty) EXPECT_TRUE(Empty(catalog, block)) << c.platform << block;
        uint64_t used = 0;
        for (uint64_t i = 0; i < catalog.store.count; ++i) used += !Empty(catalog, int64_t(i));
        EXPECT_EQ(used, std::string(c.platform) == "ios" ? 9u : 13u);
        EXPECT_EQ(catalog.store.blocks[1].length, 436u);
        EXPECT_EQ(catalog.store.blocks[3].length, 4096u);
        EXPECT_EQ(catalog.store.blocks[catalog.bitmap_keys_block + 1].length, 1024u);
        EXPECT_EQ(catalog.store.blocks[1].role, kRoleCatalogHeader);
        EXPECT_EQ(catalog.store.blocks[catalog.key_format_block].role, kRoleKeyFormat);
        EXPECT_EQ(catalog.store.blocks[catalog.metadata_block].role, kRoleMetadata);
        EXPECT_STREQ(CARStore_GetMetadata(&catalog).platform, c.platform);
        CARHeader header;
        ASSERT_TRUE(CARHeader_Read(catalog.store.blocks[1].data, 436, &header));
        EXPECT_EQ(header.coreui_version, 608u);
        EXPECT_EQ(header.storage_version, 17u);
        EXPECT_EQ(std::memcmp(header.uuid, "11C5041330\0\0\0\0\0\0", 16), 0);
        EXPECT_EQ(header.schema_version, 2u);
        EXPECT_EQ(header.key_semantics, 2u);
    }
    CARStore mac;
    ASSERT_TRUE(CARStore_CreateEmpty(&mac, "macosx", "12.0"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mac.store.blocks[8].data), 22),
              "NSAppearanceNameSystem");
    EXPECT_EQ(mac.store.blocks[8].role, kRoleAppearanceKey);
    EXPECT_EQ(mac.store.blocks[9].role, kRoleAppearanceValue);
    EXPECT_EQ(mac.store.blocks[9].length, 2u);
}

TEST(CARStoreCreateEmpty, RefusesOtherPlatforms) {
    CARStore catalog;
    for (const char* platform : {"visionos", "iOS", "", "macos"}) {
        errno = 0;
        EXPECT_FALSE(CARStore_CreateEmpty(&catalog, platform, "11.0")) << platform;
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(catalog.store.count, 0u);
    }
}

TEST(CARStoreAddFacet, NameOrderBlocksIdentifiersAndBitmapKeys) {
    CARStore catalog;
    ASSERT_TRUE(CARStore_CreateEmpty(&catalog, "ios", "11.0"));
    EXPECT_EQ(CARStore_AddFacet(&catalog, "b", kElementDefault, kPartImageSet, nullptr), 1);
    int64_t bitmap = -1;
    EXPECT_EQ(CARStore_AddFacet(&catalog, "a", kElementDefault, kPartImageSet, &bitmap), 2);
    ASSERT_EQ(catalog.facets.size(), 2u);
    EXPECT_EQ(catalog.facets[0].name, "a");
    ASSERT_TRUE(CARStore_SetBitmapKeyAttribute(&catalog, bitmap, kAttrScale, 7));
    EXPECT_FALSE(CARStore_SetBitmapKeyAttribute(&catalog, bitmap, 3, 7));
    EXPECT_EQ(errno, ENOENT);
    Saved(&catalog);
    // a's key and value come right after the FACETKEYS node.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(catalog.store.blocks[6].data), 1), "a");
    EXPECT_EQ(catalog.store.blocks[6].role, kRoleFacetKey);
    EXPECT_EQ(catalog.store.blocks[7].role, kRoleFacetValue);
    EXPECT_EQ(FacetValue_GetAttribute(catalog.store.blocks[7].data, 18, kAttrFacetID), 2);
    auto bitmap_entries = Entries(catalog.bitmap_key_tree);
    ASSERT_EQ(bitmap_entries.size(), 2u);
    EXPECT_EQ(bitmap_entries[0].second, 2u);
    EXPECT_EQ(bitmap_entries[1].second, 1u);
    const BOMBlock& record = catalog.store.blocks[bitmap_entries[0].first];
    ASSERT_EQ(record.length, 16u + 4 * 21);
    EXPECT_EQ(Bytes_LoadU32LE(record.data + 12), 21u);
    EXPECT_EQ(Bytes_LoadU32LE(record.data + 16 + 4 * 2), 7u);  // scale is the third attribute
    EXPECT_EQ(record.role, kRoleBitmapKey);
}

TEST(CARStoreInsertTreeEntry, EqualOverTheShorterLengthKeepsInsertionOrder) {
    CARStore catalog;
    ASSERT_TRUE(CARStore_CreateEmpty(&catalog, "ios", "11.0"));
    auto insert = [&](const char* text) {
        Bytes key(text, text + std::strlen(text)), value(18, 0);
        return CARStore_InsertTreeEntry(&catalog, kCARTreeFacets, -1, &key, kRoleFacetKey, &value,
                                        kRoleFacetValue);
    };
    EXPECT_EQ(insert("ab"), 0);
    EXPECT_EQ(insert("b"), 1);
    EXPECT_EQ(insert("a"), 1);  // equal to "ab" over one byte
    EXPECT_EQ(insert("c"), 3);
    EXPECT_EQ(insert("aa"), 0);
    errno = 0;
    EXPECT_EQ(CARStore_InsertTreeEntry(&catalog, kCARTreeFacets, -1, nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(CARStoreAddRendition, KeysCountsAndInlineCopies) {
    CARStore catalog;
    ASSERT_TRUE(CARStore_CreateEmpty(&catalog, "ios", "11.0"));
    const int32_t icon = CARStore_AddFacet(&catalog, "Icon", kElementDefault, kPartImageSet, nullptr);
    CARStore_AddFacet(&catalog, "Background", kElementDefault, kPartImageSet, nullptr);
    ASSERT_GE(AddImage(&catalog, icon, 3), 0);
    ASSERT_GE(AddImage(&catalog, icon, 2), 0);
    uint32_t orphan[kAttributeCount] = {};
    orphan[kAttrElement] = 9;
    ASSERT_GE(CARStore_AddRendition(&catalog, 77, orphan, 1, 1, 100, kPixelFormatARGB, 1,
                                    kLayoutOnePartScale, "orphan.png"), 0);
    EXPECT_EQ(orphan[kAttrFacetID], 77u);
    std::string long_name(128, 'n');
    errno = 0;
    EXPECT_EQ(AddImage(&catalog, icon, 1, long_name.c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(catalog.facets[1].renditions.size(), 2u);

    Saved(&catalog);
    CARHeader header;
    ASSERT_TRUE(CARHeader_Read(catalog.store.blocks[1].data, 436, &header));
    EXPECT_EQ(header.rendition_count, 3u);
    EXPECT_EQ(BOMTree_EntryCount(&catalog.rendition_tree), 3u);
    EXPECT_EQ(BOMTree_GetLeafKeySize(&catalog.rendition_tree), 42u);
    EXPECT_EQ(BOMTree_GetLeafKeySize(&catalog.facet_tree), kTreeKeySizeMixed);
    const BOMBlock& node = catalog.store.blocks[catalog.rendition_tree.node_block];
    EXPECT_EQ(node.length, 4096u + 3 * 42);
    EXPECT_EQ(Bytes_LoadU32LE(node.data + 12 + 8 * 3), 0u);  // the word after the entries
    auto entries = Entries(catalog.rendition_tree);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::memcmp(node.data + 16 + 8 * 3 + 42 * i,
                              catalog.store.blocks[entries[i].second].data, 42), 0);
    // Key order: scale comes before the facet id in the key, so the orphan (scale 0) is first,
    // then 2x before 3x although 3x was added first.
    EXPECT_EQ(RenditionKey_GetAttribute(&catalog, entries[0].second, kAttrElement), 9u);
    EXPECT_EQ(RenditionKey_GetAttribute(&catalog, entries[1].second, kAttrScale), 2u);
    EXPECT_EQ(RenditionKey_GetAttribute(&catalog, entries[2].second, kAttrScale), 3u);
    // Renditions follow KEYFORMAT, key then record, in key order.
    EXPECT_EQ(int64_t(entries[0].second), catalog.key_format_block + 1);
    EXPECT_EQ(int64_t(entries[0].first), catalog.key_format_block + 2);
    ASSERT_EQ(catalog.facets[1].renditions.size(), 2u);
}

TEST(CSISetters, SubblockBytes) {
    CARStore catalog;
    ASSERT_TRUE(CARStore_CreateEmpty(&catalog, "ios", "11.0"));
    const int64_t r = AddImage(&catalog, CARStore_AddFacet(&catalog, "I", 85, 181, nullptr), 1);
    const CSISlice one{1, 2, 3, 4}, two{5, 6, 7, 8};
    ASSERT_TRUE(CSI_SetSlices(&catalog, r, &one, 1));
    ASSERT_TRUE(CSI_SetUTI(&catalog, r, "com.adobe.pdf"));
    const KeyPair pairs[4] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    ASSERT_TRUE(CSI_SetReference(&catalog, r, 9, 10, 11, 12, 1004, pairs, 4));
    const char* names[3] = {"A", nullptr, "BC"};
    ASSERT_TRUE(CSI_SetNameList(&catalog, r, names, 3));
    ASSERT_TRUE(CSI_SetTransformationMatrix(&catalog, r, 1, 2, 3, 0.3, 0.4, 0.5, 0));
    ASSERT_TRUE(CSI_SetSlices(&catalog, r, &two, 1));  // same count: overwritten in place
    EXPECT_FALSE(CSI_SetSlices(&catalog, r, &two, 2));  // another size: refused
    EXPECT_EQ(errno, EINVAL);

    const BOMBlock& b = catalog.store.blocks[r];
    struct Expect {
        uint32_t id;
        uint32_t total;
    } expected[] = {{kSubblockSlices, 28}, {kSubblockUTI, 30}, {kSubblockReference, 58},
                    {kSubblockNameList, 27}, {kSubblockTransformation, 76}};
    uint64_t at = kCSIHeaderSize;
    for (const Expect& e : expected) {
        EXPECT_EQ(Bytes_LoadU32LE(b.data + at), e.id);
        EXPECT_EQ(Bytes_LoadU32LE(b.data + at + 4) + 8, e.total) << e.id;
        at += e.total;
    }
    EXPECT_EQ(Bytes_LoadU32LE(b.data + kCSISubblocksSize), at - kCSIHeaderSize);
    CSISubblock s;
    ASSERT_TRUE(CSI_FindSubblock(b.data, b.length, kSubblockSlices, &s));
    EXPECT_EQ(Bytes_LoadU32LE(s.start + 12), 5u);
    ASSERT_TRUE(CSI_FindSubblock(b.data, b.length, kSubblockUTI, &s));
    EXPECT_EQ(Bytes_LoadU64LE(s.start + 8), 14u);
    EXPECT_EQ(std::memcmp(s.start + 16, "com.adobe.pdf", 14), 0);
    ASSERT_TRUE(CSI_FindSubblock(b.data, b.length, kSubblockReference, &s));
    PackedReference ref;
    ASSERT_TRUE(Packed_ParseReference(s.start, 58, &ref));
    EXPECT_EQ(ref.width, 11);
    ASSERT_EQ(ref.pairs.size(), 4u);
    EXPECT_EQ(ref.pairs[3].value, 8);
    EXPECT_EQ(Bytes_LoadU32LE(s.start + 34), 20u);
    EXPECT_EQ(Bytes_LoadU32LE(s.start + 54), 0u);
    ASSERT_TRUE(CSI_FindSubblock(b.data, b.length, kSubblockNameList, &s));
    EXPECT_EQ(Bytes_LoadU32LE(s.start + 8), 2u);
    EXPECT_EQ(Bytes_LoadU32LE(s.start + 16), 1u);
    EXPECT_EQ(Bytes_LoadU32LE(s.start + 21), 2u);
    ASSERT_TRUE(CSI_FindSubblock(b.data, b.length, kSubblockTransformation, &s));
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    float matrix[16];
    std::memcpy(matrix, s.start + 12, sizeof matrix);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(matrix[i], identity[i]) << i;
}

// Builds facets "f0000".. with renditions at 1x, 2x, 3x.
void Fill(CARStore* catalog, int facets, int first = 0) {
    for (int i = first; i < first + facets; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d", (i * 7919) % 10000);
        const int32_t id = CARStore_AddFacet(catalog, name, kElementDefault, kPartImageSet, nullptr);
        ASSERT_GT(id, 0);
        for (uint32_t scale = 1; scale <= 3; ++scale) {
            const int64_t r = AddImage(catalog, id, scale);
            ASSERT_GE(r, 0);
            ASSERT_TRUE(CSI_SetBytesPerLine(catalog, r, 8));
            const uint8_t pixels[16] = {uint8_t(i), uint8_t(scale)};
            ASSERT_TRUE(CSI_SetBitmapPayload(catalog, r, 1, 0, 0, pixels, 16, 2, 2, 8, 4));
        }
    }
}

TEST(CARStoreWrite, NoSizeLimitAndSavingAgainReproducesTheFile) {
    TempDir dir;
    CARStore catalog;
    ASSERT_TRUE(CARStore_CreateEmpty(&catalog, "macosx", "12.0"));
    Fill(&catalog, 3000);
    CARStore reopened;
    Reopen(&catalog, &reopened, dir);
    ASSERT_EQ(reopened.facets.size(), 3000u);
    EXPECT_EQ(BOMTree_EntryCount(&reopened.rendition_tree), 9000u);
    EXPECT_TRUE(reopened.rendition_tree.multi_node);
    EXPECT_TRUE(reopened.facet_tree.multi_node);
    EXPECT_TRUE(reopened.bitmap_key_tree.multi_node);
    for (const Facet& f : reopened.facets) ASSERT_EQ(f.renditions.size(), 3u) << f.name;
    for (size_t i = 1; i < reopened.facets.size(); ++i)
        ASSERT_LT(reopened.facets[i - 1].name, reopened.facets[i].name);
    Buffer decoded;
    uint32_t w = 0, h = 0, format = 0, bpl = 0;
    ASSERT_TRUE(CSI_DecodeBitmap(&reopened, reopened.facets[5].renditions[1].value_block, &decoded,
                                 &w, &h, &format, &bpl));
    EXPECT_EQ(decoded.data[1], 2);

    Bytes file;
    {
        Buffer b;
        ASSERT_TRUE(Buffer_ReadFromFile(&b, dir.Join("a.car").c_str()));
        file.assign(b.data, b.data + b.length);
    }
    EXPECT_TRUE(CARStore_IsExtensible(&reopened));
    EXPECT_EQ(Saved(&reopened), file);  // unchanged catalog
    // An extended and laid-out catalog saves to the same bytes as before laying it out.
    CARStore extended;
    ASSERT_TRUE(CARStore_Open(&extended, dir.Join("a.car").c_str()));
    CARStore_AddFacet(&extended, "zzz", kElementDefault, kPartImageSet, nullptr);
    Bytes first = Saved(&extended);
    EXPECT_EQ(Saved(&extended), first);
    EXPECT_NE(first, file);
}

TEST(CARStoreWrite, ExtendingASavedCatalogEqualsBuildingItAtOnce) {
    TempDir dir;
    CARStore at_once;
    ASSERT_TRUE(CARStore_CreateEmpty(&at_once, "ios", "11.0"));
    Fill(&at_once, 300);
    CARStore first;
    ASSERT_TRUE(CARStore_CreateEmpty(&first, "ios", "11.0"));
    Fill(&first, 120);
    CARStore opened;
    Reopen(&first, &opened, dir);
    Fill(&opened, 180, 120);
    EXPECT_EQ(Saved(&opened), Saved(&at_once));
}

// A catalog laid out as Apple's tools lay them out: two-level trees, a key format of their own
// with KEYFORMATWORKAROUND, sparse identifiers, named colours.
CatalogFixture ForeignCatalog() {
    CatalogFixture f;
    f.key_format = {7, 12, 15, 5, 17, 1, 2};
    f.key_format_workaround = {0, 0, 0, 25, 0, 0, 0};
    f.with_appearance = true;
    for (int i = 0; i < 6; ++i) {
        const int32_t id = f.AddFacet("facet" + std::to_string(i));
        f.facets.back().identifier = 150 + 90 * i;
        f.AddRendition(id, {{kAttrScale, 1}}).payload = {uint8_t(i)};
        f.renditions.back().facet_identifier = 150 + 90 * i;
        f.AddRendition(150 + 90 * i, {{kAttrScale, 2}, {kAttrIdiom, 1}});
    }
    f.rendition_leaves = 3;
    f.facet_leaves = 2;
    f.bitmap_leaves = 2;
    f.colors = {{"systemRedColor", 48, 59, 255, 255}};
    return f;
}

struct BlockCopy {
    std::string label;
    Bytes bytes;
};

std::vector<BlockCopy> Blocks(const BOMStore& store) {
    std::vector<BlockCopy> out;
    for (uint64_t i = 0; i < store.count; ++i) {
        const BOMBlock& b = store.blocks[i];
        out.push_back({b.label ? b.label : "", b.data ? Bytes(b.data, b.data + b.length) : Bytes()});
    }
    return out;
}

// The blocks a save in place may change: CARHEADER and the four trees' nodes.
std::vector<int64_t> Refreshed(const CARStore& c) {
    std::vector<int64_t> out = {c.header_block};
    for (const BOMTree* t : {&c.rendition_tree, &c.facet_tree, &c.bitmap_key_tree, &c.appearance_tree})
        out.insert(out.end(), t->nodes.begin(), t->nodes.end());
    return out;
}

// Saves through a file and checks that every block but the refreshed ones kept its number and
// bytes (the file's, trees big-endian), and that tree headers kept their number and length.
void SaveKeepingBlocks(CARStore* catalog, CARStore* reopened, const TempDir& dir, const char* name) {
    BOMStore before;
    Buffer file;
    ASSERT_TRUE(CARStore_WriteToBuffer(catalog, &file, "before"));
    ASSERT_TRUE(BOMStore_ReadFromMemory(&before, file.data, file.length, "before"));
    const std::vector<BlockCopy> old = Blocks(before);
    const std::vector<int64_t> refreshed = Refreshed(*catalog);
    const std::vector<int64_t> headers = {catalog->renditions_block, catalog->facets_block,
                                          catalog->bitmap_keys_block, catalog->appearance_keys_block};
    ASSERT_EQ(CARStore_AddFacet(catalog, name, kElementDefault, kPartImageSet, nullptr) > 0, true);
    ASSERT_GT(AddImage(catalog, catalog->edit->max_identifier, 2), 0);
    ASSERT_TRUE(catalog->edit->in_place);
    const std::string path = dir.Join(std::string(name) + ".car");
    ASSERT_TRUE(CARStore_WriteToFile(catalog, path.c_str()));
    BOMStore after;
    Buffer saved;
    ASSERT_TRUE(Buffer_ReadFromFile(&saved, path.c_str()));
    ASSERT_TRUE(BOMStore_ReadFromMemory(&after, saved.data, saved.length, "after"));
    const std::vector<BlockCopy> now = Blocks(after);
    ASSERT_GE(now.size(), old.size());
    for (size_t i = 0; i < old.size(); ++i) {
        if (std::find(refreshed.begin(), refreshed.end(), int64_t(i)) != refreshed.end() ||
            (old[i].label.empty() && old[i].bytes.empty()))
            continue;
        SCOPED_TRACE(i);
        EXPECT_EQ(now[i].label, old[i].label);
        if (std::find(headers.begin(), headers.end(), int64_t(i)) != headers.end())
            EXPECT_EQ(now[i].bytes.size(), old[i].bytes.size());
        else
            EXPECT_EQ(now[i].bytes, old[i].bytes);
    }
    ASSERT_TRUE(CARStore_Open(reopened, path.c_str()));
}

TEST(CARStoreWrite, ForeignLayoutIsSavedInPlace) {
    TempDir dir;
    const CatalogFixture f = ForeignCatalog();
    CARStore catalog;
    ASSERT_TRUE(CARStore_Open(&catalog, f.WriteTo(dir.Join("f.car")).c_str()));
    const char* reason = "unset";
    ASSERT_TRUE(CARStore_IsExtensible(&catalog, &reason));
    EXPECT_EQ(reason, nullptr);
    std::vector<std::string> names;
    for (const Facet& facet : catalog.facets) names.push_back(facet.name);
    CARStore once;
    ASSERT_NO_FATAL_FAILURE(SaveKeepingBlocks(&catalog, &once, dir, "added"));
    ASSERT_EQ(once.facets.size(), 7u);
    const Facet* added = CARStore_FindFacet(&once, "added");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->identifier, 601);  // 1 + the largest
    ASSERT_EQ(added->renditions.size(), 1u);
    // The key in the catalog's own format (7 positions), the workaround's attribute at 0.
    const int64_t key = added->renditions[0].key_block;
    EXPECT_EQ(once.store.blocks[key].length, 14u);
    EXPECT_EQ(RenditionKey_GetAttribute(&once, key, kAttrScale), 2u);
    EXPECT_EQ(RenditionKey_GetAttribute(&once, key, kAttrFacetID), 601u);
    EXPECT_EQ(RenditionKey_GetAttribute(&once, key, kAttrDeploymentTarget), 0u);
    // Bitmap keys in identifier order, the new record in the key format's form, filled from the
    // facet's renditions: scale 2 only, idiom 0 only, identifying attributes every value.
    std::vector<std::pair<uint32_t, uint32_t>> bitmap = Entries(once.bitmap_key_tree);
    ASSERT_EQ(bitmap.size(), 7u);
    for (size_t i = 1; i < bitmap.size(); ++i) EXPECT_LT(bitmap[i - 1].second, bitmap[i].second);
    BitmapKeyRecord record;
    const BOMBlock& r = once.store.blocks[bitmap.back().first];
    ASSERT_TRUE(BitmapKey_Read(r.data, r.length, &record));
    EXPECT_EQ(record.words, (std::vector<uint32_t>{0xFFFFFFFF, 4, 1, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_EQ(BOMTree_EntryCount(&once.rendition_tree), 13u);
    EXPECT_EQ(once.color_tree.entry_count, 1u);
    EXPECT_EQ(Bytes_LoadU32LE(once.header + kCARHeaderRenditionCount), 13u);
    // Every old rendition is where it was, with its facet.
    for (const std::string& name : names)
        EXPECT_EQ(CARStore_FindFacet(&once, name.c_str())->renditions.size(), 2u) << name;
    // And again on the result.
    CARStore twice;
    ASSERT_NO_FATAL_FAILURE(SaveKeepingBlocks(&once, &twice, dir, "again"));
    EXPECT_EQ(twice.facets.size(), 8u);
    EXPECT_EQ(CARStore_FindFacet(&twice, "again")->identifier, 602);
    EXPECT_EQ(CARStore_FindFacet(&twice, "added")->renditions.size(), 1u);
}

// A rendition that sets an attribute the key format has no place for cannot be keyed without
// rewriting every key: refused, and the refusal kept for the caller. Value 0 needs no place.
TEST(CARStoreWrite, AttributeOutsideTheKeyFormatIsRefused) {
    CARStore catalog;
    ASSERT_TRUE(Fixture_Index(ForeignCatalog(), &catalog));
    const int32_t id = CARStore_AddFacet(&catalog, "n", kElementDefault, kPartImageSet, nullptr);
    ASSERT_GT(id, 0);
    uint32_t attributes[kAttributeCount] = {};
    attributes[kAttrPart] = kPartImageSet;
    attributes[kAttrScale] = 1;
    ASSERT_GT(CARStore_AddRendition(&catalog, id, attributes, 1, 1, 100, kPixelFormatARGB, 1,
                                    kLayoutOnePartScale, "fine.png"), 0);
    uint32_t attribute = 0;
    std::string name;
    EXPECT_FALSE(CARStore_RefusedRendition(&catalog, &attribute, &name));
    attributes[kAttrDisplayGamut] = 1;
    errno = 0;
    EXPECT_EQ(CARStore_AddRendition(&catalog, id, attributes, 1, 1, 100, kPixelFormatARGB, 1,
                                    kLayoutOnePartScale, "p3.png"), -1);
    EXPECT_EQ(errno, ENOTSUP);
    ASSERT_TRUE(CARStore_RefusedRendition(&catalog, &attribute, &name));
    EXPECT_EQ(attribute, kAttrDisplayGamut);
    EXPECT_EQ(name, "p3.png");
}

TEST(CARStoreWrite, CatalogsThatCannotBeExtendedSayWhy) {
    struct Case {
        const char* what;
        std::function<void(CatalogFixture*)> change;
        const char* reason_part;
    };
    const Case cases[] = {
        {"storage version 11", [](CatalogFixture* f) { f->storage_version = 11; f->with_metadata = f->with_bitmap_keys = false; }, "storage version 11 or earlier"},
        {"no BITMAPKEYS", [](CatalogFixture* f) { f->with_bitmap_keys = false; }, "no EXTENDED_METADATA or no BITMAPKEYS"},
        {"no facet id in the key format", [](CatalogFixture* f) { f->key_format = {7, 12, 15, 5, 16, 1, 2}; }, "no facet identifier"},
        {"bitmap key record of another format", [](CatalogFixture* f) {
             f->mutate = [](BOMStore* store, const FixtureLayout& l) {
                 Fixture_SetBlockBytes(store, l.bitmap_values[0], U32Bytes({1, 0, 8, 1, 1}));
             }; }, "bitmap key records do not follow"},
        {"a tree node that is also a facet's value", [](CatalogFixture* f) {
             f->mutate = [](BOMStore* store, const FixtureLayout& l) {
                 // The appearance tree's single leaf doubles as the first facet value.
                 Bytes node(store->blocks[l.appearance_nodes[0]].data, store->blocks[l.appearance_nodes[0]].data + store->blocks[l.appearance_nodes[0]].length);
                 Bytes header(store->blocks[l.appearance_keys].data, store->blocks[l.appearance_keys].data + store->blocks[l.appearance_keys].length);
                 Fixture_SetBlockBytes(store, l.facet_values[0], node);
                 header[8] = uint8_t(l.facet_values[0] >> 24); header[9] = uint8_t(l.facet_values[0] >> 16);
                 header[10] = uint8_t(l.facet_values[0] >> 8); header[11] = uint8_t(l.facet_values[0]);
                 Fixture_SetBlockBytes(store, l.appearance_keys, header);
             }; }, "a tree node is also an entry's block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CatalogFixture f = ForeignCatalog();
        c.change(&f);
        CARStore catalog;
        ASSERT_TRUE(Fixture_Index(f, &catalog));
        const char* reason = nullptr;
        errno = 0;
        EXPECT_FALSE(CARStore_IsExtensible(&catalog, &reason));
        EXPECT_EQ(errno, ENOTSUP);
        ASSERT_NE(reason, nullptr);
        EXPECT_NE(std::string(reason).find(c.reason_part), std::string::npos) << reason;
        EXPECT_EQ(CARStore_AddFacet(&catalog, "y", 85, 181, nullptr), -1);
        EXPECT_FALSE(catalog.edit);
    }
}

// Tree headers are turned back to big-endian by their length, whatever the storage version: a
// 29-byte header in a storage-version-14 file comes back as it was from a plain save, and keeps
// its length (without key copies, which that version does not read) when saved in place.
TEST(CARStoreWrite, LongTreeHeaderOfAnOlderVersionComesBack) {
    TempDir dir;
    CatalogFixture f(14);
    const int32_t x = f.AddFacet("x");
    for (uint32_t scale : {1, 2, 3}) f.AddRendition(x, {{kAttrScale, scale}});
    f.rendition_leaves = 2;
    f.mutate = [](BOMStore* store, const FixtureLayout& l) {
        const BOMBlock& h = store->blocks[l.renditions];
        Bytes header(h.data, h.data + h.length);
        for (uint8_t byte : {0, 0, 0, 34, 0, 0, 0, 1}) header.push_back(byte);
        Fixture_SetBlockBytes(store, l.renditions, header);
    };
    FixtureLayout l;
    const Bytes file = f.Bytes(&l);
    CARStore catalog;
    const std::string path = f.WriteTo(dir.Join("v14.car"));
    ASSERT_TRUE(CARStore_Open(&catalog, path.c_str()));
    BOMStore saved;
    Buffer out;
    ASSERT_TRUE(CARStore_WriteToBuffer(&catalog, &out, "plain"));
    ASSERT_TRUE(BOMStore_ReadFromMemory(&saved, out.data, out.length, "plain"));
    BOMStore original;
    ASSERT_TRUE(BOMStore_ReadFromMemory(&original, file.data(), file.size(), "original"));
    const BOMBlock& was = original.blocks[l.renditions];
    const BOMBlock& is = saved.blocks[l.renditions];
    EXPECT_EQ(Bytes(is.data, is.data + is.length), Bytes(was.data, was.data + was.length));

    CARStore extended;
    ASSERT_TRUE(CARStore_Open(&extended, path.c_str()));
    CARStore reopened;
    ASSERT_NO_FATAL_FAILURE(SaveKeepingBlocks(&extended, &reopened, dir, "y"));
    const BOMBlock& header = reopened.store.blocks[l.renditions];
    ASSERT_EQ(header.length, kTreeHeaderSizeLarge);
    EXPECT_EQ(BOMTree_GetPathCount(&reopened.rendition_tree), 4u);
    EXPECT_EQ(BOMTree_GetLeafKeySize(&reopened.rendition_tree), 0u);
    EXPECT_EQ(reopened.facets.size(), 2u);
}

TEST(CARStoreWrite, HeaderFieldsRefreshedOnSave) {
    TempDir dir;
    CatalogFixture f(16);
    f.AddRendition(f.AddFacet("x"));
    CARStore catalog;
    ASSERT_TRUE(CARStore_Open(&catalog, f.WriteTo(dir.Join("v16.car")).c_str()));
    auto uuid_of = [](const Bytes& header) { return Bytes(header.begin() + 404, header.begin() + 420); };
    auto header_of = [&](CARStore* c) {
        Saved(c);
        const BOMBlock& h = c->store.blocks[c->header_block];
        return Bytes(h.data, h.data + h.length);
    };
    ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    Bytes a = Saved(&catalog), b = Saved(&catalog);
    Bytes header = header_of(&catalog);
    ::unsetenv("SOURCE_DATE_EPOCH");
    EXPECT_EQ(a, b);
    EXPECT_EQ(Bytes_LoadU32LE(header.data() + kCARHeaderTimestamp), 1700000000u);
    Bytes random = header_of(&catalog);
    EXPECT_EQ(random[404 + 6] >> 4, 4);
    EXPECT_EQ(random[404 + 8] >> 6, 2);
    EXPECT_NE(uuid_of(random), uuid_of(header));
    EXPECT_GT(Bytes_LoadU32LE(random.data() + kCARHeaderTimestamp), 1700000000u);
}

TEST(CARStoreWrite, RefusesAMovedOrResizedHeader) {
    CARStore catalog;
    ASSERT_TRUE(CARStore_CreateEmpty(&catalog, "ios", "11.0"));
    ASSERT_TRUE(BOMStore_ResizeBlock(&catalog.store, catalog.header_block, 400));
    Buffer out;
    errno = 0;
    EXPECT_FALSE(CARStore_WriteToBuffer(&catalog, &out, "x"));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(out.length, 0u);
}

}  // namespace

namespace {

// A rendition taken out again leaves neither a tree entry, nor a place in its facet, nor blocks
// in the saved file: the catalog is as if it had never been added.
TEST(CarWriterRemove, RenditionTakenOutLeavesNoTrace) {
    CARStore with, without;
    ASSERT_TRUE(CARStore_CreateEmpty(&with, "ios", "11.0"));
    ASSERT_TRUE(CARStore_CreateEmpty(&without, "ios", "11.0"));
    for (CARStore* c : {&with, &without}) {
        const int32_t id = CARStore_AddFacet(c, "a", kElementDefault, kPartImageSet, nullptr);
        ASSERT_GT(AddImage(c, id, 1, "one.png"), 0);
        if (c == &with) {
            const int64_t doomed = AddImage(c, id, 2, "two.png");
            ASSERT_GT(doomed, 0);
            EXPECT_EQ(c->facets[0].renditions.size(), 2u);
            EXPECT_TRUE(CARStore_RemoveRendition(c, doomed));
            EXPECT_EQ(c->facets[0].renditions.size(), 1u);
            errno = 0;
            EXPECT_FALSE(CARStore_RemoveRendition(c, doomed));
            EXPECT_EQ(errno, ENOENT);
        }
        ASSERT_GT(AddImage(c, id, 3, "three.png"), 0);
    }
    EXPECT_EQ(Saved(&with), Saved(&without));
    EXPECT_EQ(with.facets[0].renditions.size(), 2u);
}

// One added earlier, whose blocks are no longer the last, goes too; its blocks are not saved.
TEST(CarWriterRemove, EarlierRenditionAndUnknownBlock) {
    CARStore c;
    ASSERT_TRUE(CARStore_CreateEmpty(&c, "ios", "11.0"));
    const int32_t id = CARStore_AddFacet(&c, "a", kElementDefault, kPartImageSet, nullptr);
    const int64_t first = AddImage(&c, id, 1, "one.png");
    ASSERT_GT(AddImage(&c, id, 2, "two.png"), 0);
    EXPECT_FALSE(CARStore_RemoveRendition(&c, 0));
    EXPECT_TRUE(CARStore_RemoveRendition(&c, first));
    TempDir dir;
    CARStore reopened;
    Reopen(&c, &reopened, dir);
    ASSERT_EQ(reopened.facets.size(), 1u);
    ASSERT_EQ(reopened.facets[0].renditions.size(), 1u);
    CSIHeader header;
    const ByteCursor record = Rendition_GetRecord(&reopened, reopened.facets[0].renditions[0]);
    ASSERT_TRUE(CSIHeader_Read(record.data, record.size, &header));
    EXPECT_STREQ(header.name, "two.png");
    EXPECT_EQ(RenditionKey_GetAttribute(&reopened, reopened.facets[0].renditions[0].key_block,
                                        kAttrScale), 2u);
}

}  // namespace
