/*
 * Checks the lookup and block-parsing helpers of a catalog by feeding them byte arrays and
 * comparing the fields they return. Keys, headers and metadata are built by the writers and then
 * inspected at fixed offsets, which catches a writer and a reader that agree on the same wrong
 * layout. Other blocks are cut short or given a count larger than their data, to pin down how much
 * is still read and how the shortfall is reported. Two tests run over tables of cases, and the
 * rest are single scenarios whose later steps often modify or reuse what earlier ones left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "catalog/car_header.h"
#include "catalog/car_store.h"
#include "catalog/rendition_key.h"
#include "support/catalog_fixture.h"
#include "xcassets/vocabulary.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One expected lookup: the attribute and value go in, and the two strings must come out exactly.
struct Described {
    uint32_t attribute, value;
    const char* name;
    const char* text;
};

const Described kDescribed[] = {
    {12, 0, "scale", ""},
    {12, 3, "scale", "3x"},
    {22, 3, "memory class", "4gb"},
    {22, 4, "memory class", "3gb"},
    {25, 4, "deployment target", "???"},
    {25, 5, "deployment target", "2019"},
    {5, 0, "???", "???"},
    {28, 0, "???", "???"},
    {0xFFFF, 1, "???", "???"},
    {8, 37, "dimension 1", "pack index"},
    {9, 0, "dimension 2", "icon index"},
    {17, 12345, "facet id", "arbitrary unique ID"},
    {2, 181, "part", "arreferenceimage OR packed asset"},
    {2, 220, "part", "appiconset"},
    {2, 1, "part", "???"},
    {1, 85, "element", "???"},
    {15, 6, "idiom", "ios-marketing"},
    {15, 7, "idiom", "???"},
    {18, 2, "previous value", "mixed"},
    {19, 5, "previous state", "deeply pressed"},
    {11, 7, "layer", "interior"},
    {4, 5, "direction", "pointing right"},
    {14, 2, "presentation state", "active main"},
    {20, 1, "width class", "compact"},
    {21, 0, "height class", "regular"},
    {24, 1, "display gamut", "display-p3"},
    {3, 3, "size", "large"},
    {10, 3, "state", "obsolete inactive"},
    {27, 0, "glyph size", "???"},
    {26, 0, "glyph weight", "???"},
    {23, 1, "graphics class", "???"},
    {13, 0, "theme localization", "???"},
    {16, 0, "subtype", "???"},
    {7, 0, "appearance", "???"},
    {0, 0, "theme look", "???"},
    {6, 1, "value", "on"},
};

class DescribeAttribute : public testing::TestWithParam<Described> {};

TEST_P(DescribeAttribute, NameAndValueText) {
    const char* name = nullptr;
    const char* text = nullptr;
    CARStore_DescribeAttribute(GetParam().attribute, GetParam().value, &name, &text);
    EXPECT_STREQ(name, GetParam().name);
    EXPECT_STREQ(text, GetParam().text);
    // Both outputs are optional, so this call only has to return without writing through the null
    // pointers.
    CARStore_DescribeAttribute(GetParam().attribute, GetParam().value, nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, DescribeAttribute, testing::ValuesIn(kDescribed));

TEST(RenditionKey, BuiltFromTheLargeFormat) {
    uint32_t values[kAttributeCount] = {};
    values[kAttrFacetID] = 3;
    values[kAttrElement] = 85;
    values[kAttrScale] = 0x10002;  // only the low 16 bits are kept
    // A key is one 16-bit value for each entry of the format, in the format's order: 21 entries
    // give 42 bytes. The checks below therefore read at twice the position, with scale in position
    // 2, facet ID in 16 and element in 17.
    Bytes key = RenditionKey_Build(values, kKeyFormatLarge, 21);
    ASSERT_EQ(key.size(), 42u);
    EXPECT_EQ(Bytes_LoadU16LE(key.data() + 2 * 16), 3);
    EXPECT_EQ(Bytes_LoadU16LE(key.data() + 2 * 17), 85);
    EXPECT_EQ(Bytes_LoadU16LE(key.data() + 2 * 2), 2);
    EXPECT_EQ(RenditionKey_Build(values, kKeyFormatSmall, 17).size(), 34u);
}

TEST(RenditionKey, AbsentAttributesAndShortKeys) {
    CARStore catalog;
    // The catalog's own attribute list decides where a value lies in a key. Here scale is bytes 0
    // to 1, facet ID bytes 2 to 3 and element bytes 4 to 5, of which only byte 4 exists.
    catalog.key_attributes = {12, 17, 1};
    const uint8_t key[] = {2, 0, 7, 0, 85};  // the element value is cut in half
    EXPECT_EQ(RenditionKey_GetAttributeFromData(&catalog, key, 5, kAttrScale), 2u);
    EXPECT_EQ(RenditionKey_GetAttributeFromData(&catalog, key, 5, kAttrFacetID), 7u);
    EXPECT_EQ(RenditionKey_GetAttributeFromData(&catalog, key, 5, kAttrElement), 0xFFFFFFFFu);
    // An attribute missing from the list gives the same 0xFFFFFFFF as a truncated one, so callers
    // can't tell the two apart. No 16-bit value can collide with it.
    EXPECT_EQ(RenditionKey_GetAttributeFromData(&catalog, key, 5, kAttrThemeLook), 0xFFFFFFFFu);
    EXPECT_EQ(RenditionKey_GetAttribute(&catalog, 3, kAttrScale), 0xFFFFFFFFu);  // no such block
    catalog.key_attributes.clear();
    EXPECT_EQ(RenditionKey_GetAttributeFromData(&catalog, key, 5, kAttrScale), 0xFFFFFFFFu);
}

TEST(FacetValue, PairsAndLyingCounts) {
    // A 6-byte head with the pair count at offset 4, then 4 bytes a pair: 6 + 3 * 4 = 18. The
    // pairs keep the order element, part, facet ID, on which the truncation checks below depend.
    Bytes value = FacetValue_Build(85, 217, 9);
    ASSERT_EQ(value.size(), 18u);
    EXPECT_EQ(FacetValue_GetAttribute(value.data(), value.size(), kAttrElement), 85);
    EXPECT_EQ(FacetValue_GetAttribute(value.data(), value.size(), kAttrPart), 217);
    EXPECT_EQ(FacetValue_GetAttribute(value.data(), value.size(), kAttrFacetID), 9);
    EXPECT_EQ(FacetValue_GetAttribute(value.data(), value.size(), kAttrScale), -1);
    Bytes_StoreU16LE(value.data() + 4, 500);  // more pairs than the block holds
    EXPECT_EQ(FacetValue_GetAttribute(value.data(), value.size(), kAttrScale), -1);
    FacetValue read;
    // With 17 bytes, 11 remain after the head, which is two whole pairs and a cut third. The
    // reader keeps the stated count of 500 but stores two pairs and ends at 6 + 2 * 4 = 14.
    FacetValue_Read(value.data(), value.size() - 1, &read);
    EXPECT_EQ(read.count, 500u);
    ASSERT_EQ(read.pairs.size(), 2u);
    EXPECT_EQ(read.pairs[1].value, 217);
    EXPECT_EQ(read.end, 14u);
    EXPECT_EQ(read.stop.kind, ReadShortfall::kItems);
    EXPECT_EQ(read.stop.wanted, 500u);
    EXPECT_EQ(read.stop.present, 2u);
    // Five bytes can't hold the head. The same output object is reused, so the empty list also
    // shows that pairs from the previous read are dropped.
    FacetValue_Read(value.data(), 5, &read);
    EXPECT_EQ(read.stop.kind, ReadShortfall::kTooShort);
    EXPECT_TRUE(read.pairs.empty());
    // These 14 bytes stop just before the facet ID pair, so the lookup must miss although the
    // stated count would reach it.
    EXPECT_EQ(FacetValue_GetAttribute(value.data(), 6 + 4 * 2, kAttrFacetID), -1);
    Bytes empty = {0, 0, 0, 0, 0, 0};
    EXPECT_EQ(FacetValue_GetAttribute(empty.data(), empty.size(), kAttrFacetID), -1);
    EXPECT_EQ(FacetValue_GetAttribute(nullptr, 0, kAttrFacetID), -1);
    // The first matching pair wins.
    Bytes twice = U32Bytes({0});
    AppendU16(&twice, 2);
    for (uint16_t v : {4, 5}) {
        AppendU16(&twice, kAttrPart);
        AppendU16(&twice, v);
    }
    EXPECT_EQ(FacetValue_GetAttribute(twice.data(), twice.size(), kAttrPart), 4);
}

TEST(CARHeaderBlock, ReadWriteRoundTripAndSize) {
    CARHeader h;
    h.tag = kCARHeaderTag;
    h.coreui_version = 608;
    h.storage_version = 17;
    h.rendition_count = 5;
    std::strcpy(h.coreui_id, kCARHeaderNewCoreUIID);
    std::strcpy(h.ib_id, kCARHeaderNewIBID);
    // Only 10 of the 16 bytes are set and no terminator is copied. The check at offset 404 expects
    // zeros in the other six.
    std::memcpy(h.uuid, "11C5041330", 10);
    h.schema_version = 2;
    h.colorspace_id = 1;
    h.key_semantics = 2;
    uint8_t bytes[kCARHeaderSize];
    CARHeader_Write(h, bytes);
    // The tag is a number stored low byte first, and this fixes how it must look in memory.
    EXPECT_EQ(std::memcmp(bytes, "RATC", 4), 0);
    EXPECT_EQ(Bytes_LoadU32LE(bytes + 8), 17u);
    EXPECT_EQ(std::memcmp(bytes + 404, "11C5041330\0\0\0\0\0\0", 16), 0);
    EXPECT_EQ(Bytes_LoadU32LE(bytes + 432), 2u);
    CARHeader back;
    ASSERT_TRUE(CARHeader_Read(bytes, sizeof bytes, &back));
    EXPECT_STREQ(back.coreui_id, kCARHeaderNewCoreUIID);
    EXPECT_STREQ(back.ib_id, kCARHeaderNewIBID);
    EXPECT_EQ(back.rendition_count, 5u);
    EXPECT_EQ(back.key_semantics, 2u);
    // A text field without terminator is cut at its size.
    std::memset(bytes + kCARHeaderCoreUIID, 'A', 128);
    ASSERT_TRUE(CARHeader_Read(bytes, sizeof bytes, &back));
    // A length of 128 from a field filled to its last byte means the struct's copy has room for a
    // terminator of its own.
    EXPECT_EQ(std::strlen(back.coreui_id), 128u);
    // Cleared first, so that an EINVAL left by an earlier call can't make the last check pass.
    errno = 0;
    EXPECT_FALSE(CARHeader_Read(bytes, kCARHeaderSize - 1, &back));
    EXPECT_EQ(errno, EINVAL);
}

struct KeyFormatCase {
    size_t length;
    uint32_t count;
    bool accepted;
};

class KeyFormatBlock : public testing::TestWithParam<KeyFormatCase> {};

TEST_P(KeyFormatBlock, SizeMustMatchCount) {
    Bytes block(GetParam().length, 0);
    // The count sits at offset 8, and an 11-byte block has no room for it.
    if (block.size() >= 12) Bytes_StoreU32LE(block.data() + 8, GetParam().count);
    // Each word stores its own byte offset, so the first attribute must read back as 12.
    for (size_t i = 12; i + 4 <= block.size(); i += 4) Bytes_StoreU32LE(block.data() + i, uint32_t(i));
    std::vector<uint32_t> attributes;
    EXPECT_EQ(KeyFormat_Read(block.data(), block.size(), &attributes), GetParam().accepted);
    // A rejected block must leave the list empty, not partly filled.
    EXPECT_EQ(attributes.size(), GetParam().accepted ? GetParam().count : 0u);
    // The record as far as it goes: every whole word up to the count.
    KeyFormat format;
    KeyFormat_ReadRecord(block.data(), block.size(), &format);
    if (block.size() < 12) {
        EXPECT_EQ(format.stop.kind, ReadShortfall::kTooShort);
        // Stopping here also keeps the subtraction of 12 below from wrapping around for a short
        // block.
        return;
    }
    const uint64_t present = std::min<uint64_t>(GetParam().count, (block.size() - 12) / 4);
    EXPECT_EQ(format.attributes.size(), present);
    EXPECT_EQ(format.end, 12 + 4 * present);
    // The tolerant reader reports a shortfall only when words are missing. For 96 bytes with a
    // count of 20 it reads 20 words without complaint, while the strict reader above refuses the
    // block for its spare word.
    EXPECT_EQ(ReadShortfall_Any(format.stop), present < GetParam().count);
    if (present > 0) {
        EXPECT_EQ(format.attributes[0], 12u);
    }
}

// A valid size is 12 + 4 * count, so 96 bytes go with 21. The last case guards the arithmetic: 4 *
// 0x40000001 wraps to 4 in 32 bits, and 12 + 4 would then wrongly match the 16 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, KeyFormatBlock,
                         testing::Values(KeyFormatCase{12, 0, true}, KeyFormatCase{96, 21, true},
                                         KeyFormatCase{96, 20, false}, KeyFormatCase{11, 0, false},
                                         KeyFormatCase{12, 1, false},
                                         KeyFormatCase{16, 0x40000001, false}));

TEST(KeyFormatWorkaround, NonZeroWordsReplaceTheirPosition) {
    std::vector<uint32_t> attributes = {7, 5, 5, 17};
    Bytes words = U32Bytes({0, 26, 27, 0, 99});  // one word more than positions
    KeyFormat_ApplyWorkaround(&attributes, words.data(), words.size());
    // Zero words leave positions 0 and 3 alone, 26 and 27 replace the two fives, and 99 has no
    // position to go to, so the list doesn't grow.
    EXPECT_EQ(attributes, (std::vector<uint32_t>{7, 26, 27, 17}));
    std::vector<uint32_t> more = {5, 5, 5};
    Bytes two = U32Bytes({25});
    two.push_back(24);  // a partial word is ignored
    KeyFormat_ApplyWorkaround(&more, two.data(), two.size());
    EXPECT_EQ(more, (std::vector<uint32_t>{25, 5, 5}));
    // The search returns the first position holding the attribute, here 1 and not 2, or -1 when
    // there is none.
    EXPECT_EQ(KeyFormat_FindAttribute(more, 5), 1);
    EXPECT_EQ(KeyFormat_FindAttribute(more, 6), -1);
}

TEST(MetadataBlock, ReadWriteAndAbsent) {
    ExtendedMetadata m;
    std::strcpy(m.platform, "macosx");
    std::strcpy(m.platform_version, "13.0");
    std::strcpy(m.authoring_tool, kMetadataNewAuthoringTool);
    uint8_t bytes[kMetadataSize];
    Metadata_Write(m, bytes);
    EXPECT_EQ(std::memcmp(bytes, "META", 4), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(bytes + 260), "13.0");
    EXPECT_STREQ(reinterpret_cast<char*>(bytes + 516), "macosx");
    ExtendedMetadata back;
    ASSERT_TRUE(Metadata_Read(bytes, sizeof bytes, &back));
    EXPECT_STREQ(back.tag, "META");
    EXPECT_STREQ(back.platform, "macosx");
    EXPECT_STREQ(back.authoring_tool, kMetadataNewAuthoringTool);
    EXPECT_FALSE(Metadata_Read(bytes, 1024, &back));
    // An absent block counts as success and yields empty fields. Since `back` still held "macosx",
    // this also proves that the output is reset.
    EXPECT_TRUE(Metadata_Read(nullptr, 0, &back));
    EXPECT_STREQ(back.platform, "");
}

TEST(BitmapKeyBlock, ReadsOnlyTheWordsPresent) {
    // Four words of head, the last being the count, then the key words. The count promises 21 but
    // only three follow, so 18 are missing and reading ends at byte 28.
    Bytes record = U32Bytes({1, 0, 88, 21, 0xFFFFFFFF, 1, 2});
    BitmapKeyRecord r;
    ASSERT_TRUE(BitmapKey_Read(record.data(), record.size(), &r));
    EXPECT_EQ(r.count, 21u);
    EXPECT_EQ(r.words, (std::vector<uint32_t>{0xFFFFFFFF, 1, 2}));
    EXPECT_EQ(r.end, 28u);
    EXPECT_EQ(r.stop.kind, ReadShortfall::kItems);
    EXPECT_EQ(r.stop.wanted - r.stop.present, 18u);
    // One byte less than the 16-byte head is a failure, whereas missing key words above are not.
    EXPECT_FALSE(BitmapKey_Read(record.data(), 15, &r));
    EXPECT_EQ(r.stop.kind, ReadShortfall::kTooShort);
}

}  // namespace
