/*
 * Builds CSI records byte by byte with the catalog fixture and checks how they are read, walked
 * and edited. A record is a 184-byte header, then subblocks (8 bytes of id and body length, then
 * the body), then the payload, so the expected offsets below are sums of those parts. The strict
 * lookups report failure through errno: EINVAL for a malformed record or request, ENOENT for a
 * part that is absent. The walk and the record reading accept any tag and report what was cut
 * short. The editing calls work on a block inside a store and return pointers into it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "catalog/csi.h"
#include "catalog/csi_reading.h"
#include "support/catalog_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the fixture's default rendition for facet 1 and swaps in the given parts. The result is a
// copy, so it outlives the local fixture, and callers can still falsify header fields or sizes
// before Record() serializes it.
FixtureRendition Record(std::vector<FixtureSubblock> subblocks, Bytes payload) {
    CatalogFixture f;
    FixtureRendition r = f.AddRendition(1);
    r.subblocks = std::move(subblocks);
    r.payload = std::move(payload);
    return r;
}

// A one-block store holding a record, for the operations that grow it.
struct RecordStore {
    BOMStore store;
    explicit RecordStore(const Bytes& record) {
        // Block 1 is the number the tests pass to the editing calls.
        BOMStore_WriteBlock(&store, 1, nullptr, record.data(), record.size());
    }
    ~RecordStore() { BOMStore_Free(&store); }
    // Returns a copy, so a snapshot taken before an edit stays valid when the block is resized.
    Bytes Get() const { return Bytes(store.blocks[1].data, store.blocks[1].data + store.blocks[1].length); }
};

TEST(CSIHeader, ReadWriteAndRejects) {
    FixtureRendition r = Record({}, {});
    // 0x808 sets bits 3 and 11, which the two flag checks below expect to find.
    r.header.flags = 0x808;
    r.header.width = 64;
    r.header.scale_factor = 300;
    r.header.pixel_format = kPixelFormatGA8;
    std::memset(r.header.name, 'n', 128);  // no terminator in the record
    Bytes bytes = r.Record();
    ASSERT_EQ(bytes.size(), kCSIHeaderSize);
    EXPECT_EQ(std::memcmp(bytes.data(), "ISTC", 4), 0);
    // Four-character codes are stored as little-endian numbers, so they appear reversed in the
    // bytes.
    EXPECT_EQ(std::memcmp(bytes.data() + 24, " 8AG", 4), 0);
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(bytes.data() + 40)), 127u);  // writer cuts to 127
    // Overwrites the terminator, leaving all 128 bytes of the name field (40 to 167) in use. The
    // reader has to supply the terminator itself for strlen to give 128.
    bytes[40 + 127] = 'n';
    CSIHeader h;
    ASSERT_TRUE(CSIHeader_Read(bytes.data(), bytes.size(), &h));
    EXPECT_EQ(h.width, 64u);
    EXPECT_EQ(h.scale_factor / 100, 3u);
    EXPECT_EQ(std::strlen(h.name), 128u);
    EXPECT_EQ(h.payload_count, 1u);
    EXPECT_TRUE(h.flags & kCSIFlagOpaque);
    EXPECT_TRUE(h.flags & kCSIFlagPreservedVectorRepresentation);
    EXPECT_FALSE(h.flags & kCSIFlagVector);
    EXPECT_EQ(CSI_BitmapEncoding(h.flags), 0u);
    // The encoding number starts at bit 4: 0x50 >> 4 is 5. Bits 3 and 11 of 0x808 lie outside the
    // field, so that value gives 0.
    EXPECT_EQ(CSI_BitmapEncoding(0x50), 5u);
    errno = 0;
    // One byte short of the header.
    EXPECT_FALSE(CSIHeader_Read(bytes.data(), 183, &h));
    EXPECT_EQ(errno, EINVAL);
    bytes[0] = 'X';
    EXPECT_FALSE(CSIHeader_Read(bytes.data(), bytes.size(), &h));
}

TEST(CSIVocabulary, TextsAsListed) {
    EXPECT_STREQ(CSI_DescribePixelFormat(Bytes_LoadU32LE(reinterpret_cast<const uint8_t*>("BGRA"))),
                 "32-bit ARGB");
    EXPECT_STREQ(CSI_DescribePixelFormat(kPixelFormatRGB5), "16-bit RGB");
    EXPECT_STREQ(CSI_DescribePixelFormat(kPixelFormatGA8), "8-bit grayscale + 8-bit alpha");
    EXPECT_STREQ(CSI_DescribePixelFormat(kPixelFormatGA16), "16-bit grayscale + 16-bit alpha");
    EXPECT_STREQ(CSI_DescribePixelFormat(Bytes_LoadU32LE(reinterpret_cast<const uint8_t*>(" FDP"))),
                 "PDF data");
    EXPECT_STREQ(CSI_DescribePixelFormat(kPixelFormatWebP), "WebP data");
    EXPECT_STREQ(CSI_DescribePixelFormat(kPixelFormatHEIF), "HEIF data");
    EXPECT_STREQ(CSI_DescribePixelFormat(kPixelFormatJPEG), "JPEG data");
    EXPECT_STREQ(CSI_DescribePixelFormat(kPixelFormatDATA), "raw data");
    EXPECT_STREQ(CSI_DescribePixelFormat(kPixelFormatRGBW), "RGBW");
    EXPECT_STREQ(CSI_DescribePixelFormat(0), "none");
    EXPECT_STREQ(CSI_DescribePixelFormat(0x41424344), "??? UNKNOWN");
    EXPECT_STREQ(CSI_DescribeLayout(7), "TextEffect");
    EXPECT_STREQ(CSI_DescribeLayout(32), "NinePartHorizontalUniformVerticalScale");
    EXPECT_STREQ(CSI_DescribeLayout(50), "AnimationFilmstrip");
    EXPECT_STREQ(CSI_DescribeLayout(1003), "InternalReference");
    EXPECT_STREQ(CSI_DescribeLayout(1014), "RecognitionObject");
    // Falls between listed layouts, so a plain range check would not be enough to reject it.
    EXPECT_STREQ(CSI_DescribeLayout(1011), "??? UNKNOWN");
    EXPECT_STREQ(CSI_FlagName(0), "headerFlaggedFpo");
    EXPECT_STREQ(CSI_FlagName(1), "excludedFromContrastfilter");
    EXPECT_STREQ(CSI_FlagName(11), "preservedVectorRepresentation");
    // Bit 4 belongs to the bitmap encoding number and has no flag name; 12 is just past the last
    // name checked above.
    EXPECT_EQ(CSI_FlagName(4), nullptr);
    EXPECT_EQ(CSI_FlagName(12), nullptr);
    EXPECT_STREQ(CSI_DescribeBlendMode(6), "color-dodge");
    EXPECT_STREQ(CSI_DescribeBlendMode(27), "plus-lighter");
    EXPECT_STREQ(CSI_DescribeBlendMode(28), "???");
    EXPECT_STREQ(CSI_DescribeEXIFOrientation(5), "horizontal flip + rotate left");
    EXPECT_STREQ(CSI_DescribeEXIFOrientation(0), "???");
    EXPECT_STREQ(CSI_DescribePropertiesUnit(4), "yards");
    EXPECT_STREQ(CSI_DescribeSubblock(kSubblockReference), "reference (internal link)");
    EXPECT_EQ(CSI_DescribeSubblock(1002), nullptr);
}

TEST(CSIFindSubblock, WalksByBodyLength) {
    Bytes record = Record({{kSubblockSlices, Bytes(20, 1)}, {kSubblockBytesPerLine, U32Bytes({40})}},
                          {'M', 'L', 'E', 'C'})
                       .Record();
    CSISubblock s;
    ASSERT_TRUE(CSI_FindSubblock(record.data(), record.size(), kSubblockBytesPerLine, &s));
    // 184 for the header plus 28 for the first subblock (8 + 20) gives 212.
    EXPECT_EQ(s.offset, 212u);
    EXPECT_EQ(s.body_length, 4u);
    ByteCursor body = CSISubblock_Body(s);
    EXPECT_EQ(Cursor_ReadU32LE(&body), 40u);
    ASSERT_TRUE(CSI_FindSubblock(record.data(), record.size(), kSubblockSlices, &s));
    EXPECT_EQ(s.offset, 184u);
    errno = 0;
    EXPECT_FALSE(CSI_FindSubblock(record.data(), record.size(), kSubblockUTI, &s));
    EXPECT_EQ(errno, ENOENT);
    // errno still holds ENOENT from the lookup above, so EINVAL shows that this call set it.
    EXPECT_FALSE(CSI_FindSubblock(record.data(), 183, kSubblockSlices, &s));
    EXPECT_EQ(errno, EINVAL);
    record[0] = 0;
    EXPECT_FALSE(CSI_FindSubblock(record.data(), record.size(), kSubblockSlices, &s));
    EXPECT_EQ(errno, EINVAL);
}

struct Walk {
    const char* name;
    // Replaces the area size stated in the header; without a value the fixture's own sum is used.
    std::optional<uint32_t> subblocks_size;
    uint32_t second_body_length;  // what the second subblock claims
    bool found;
};

class CSIWalkBounds : public testing::TestWithParam<Walk> {};

TEST_P(CSIWalkBounds, StopsAtTheAreaAndTheRecord) {
    // The subblocks take 28, 16 and 12 bytes and start at 184, 212 and 228. The area is 56 bytes
    // and the record ends at 240.
    FixtureRendition r = Record({{kSubblockSlices, Bytes(20, 1)}, {kSubblockUTI, Bytes(8, 2)},
                                 {kSubblockBytesPerLine, U32Bytes({40})}},
                                {});
    r.subblocks_size = GetParam().subblocks_size;
    Bytes record = r.Record();
    // Patches the length field of the second subblock after serializing, so the 8 body bytes and
    // everything behind them stay where they were.
    Bytes_StoreU32LE(record.data() + 212 + 4, GetParam().second_body_length);
    CSISubblock s;
    EXPECT_EQ(CSI_FindSubblock(record.data(), record.size(), kSubblockBytesPerLine, &s),
              GetParam().found);
    if (GetParam().found) {
        EXPECT_LE(s.offset + 8 + s.body_length, record.size());
    }
}

// An area of 52 covers the last header but not its body, so the lookup refuses it. An area larger
// than the record is clipped to the 56 bytes there are. A body length of 9 puts the next header at
// 229, one byte into the real one, and the id no longer matches. With 0xFFFFFFF0, 32-bit
// arithmetic would wrap 220 back to 204, inside the first body; the lookup must fail instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, CSIWalkBounds,
    testing::Values(Walk{"Honest", std::nullopt, 8, true},
                    Walk{"AreaEndsBeforeLast", 28 + 16, 8, false},
                    Walk{"AreaEndsInsideLast", 28 + 16 + 8, 8, false},
                    Walk{"AreaPastRecord", 0xFFFFFF00, 8, true},
                    Walk{"BodyPastArea", std::nullopt, 9, false},
                    Walk{"BodyPastRecord", 0xFFFFFF00, 0xFFFFFFF0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The walk itself: what it hands out, and why it ended.
struct WalkEnd {
    const char* name;
    std::optional<uint32_t> subblocks_size;
    uint32_t second_body_length;
    std::vector<uint32_t> ids;      // handed out, in order
    uint64_t last_body_present;     // of the last one handed out
    // The default value means that the walk ended without a shortfall of its own.
    ReadShortfall stop;
};

class CSISubblockWalkEnd : public testing::TestWithParam<WalkEnd> {};

TEST_P(CSISubblockWalkEnd, HandsOutWhatIsThereAndSaysWhereItStopped) {
    const WalkEnd& c = GetParam();
    FixtureRendition r = Record({{kSubblockSlices, Bytes(20, 1)}, {kSubblockUTI, Bytes(8, 2)},
                                 {kSubblockBytesPerLine, U32Bytes({40})}},
                                {});
    r.subblocks_size = c.subblocks_size;
    Bytes record = r.Record();
    Bytes_StoreU32LE(record.data() + 212 + 4, c.second_body_length);
    // Any tag: the listing walks whatever a rendition block holds.
    record[0] = 'X';
    CSISubblockWalk walk = CSISubblockWalk_Start(record.data(), record.size());
    std::vector<uint32_t> ids;
    CSISubblock s;
    // The call that returns false must leave s alone, because the last subblock handed out is
    // examined after the loop.
    while (CSISubblockWalk_Next(&walk, &s)) {
        ids.push_back(s.id);
        // Uses body_present, the bytes really there, since body_length is only what the record
        // claims.
        EXPECT_LE(s.offset + 8 + s.body_present, record.size());
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(s.body_present, c.last_body_present);
    EXPECT_EQ(walk.stop.kind, c.stop.kind);
    EXPECT_STREQ(walk.stop.what, c.stop.what);
    EXPECT_EQ(walk.stop.wanted, c.stop.wanted);
    EXPECT_EQ(walk.stop.present, c.stop.present);
    EXPECT_FALSE(CSISubblockWalk_Next(&walk, &s));  // an ended walk stays ended
}

// Unlike the lookup, the walk hands out a subblock whose header is whole even when its body is
// cut: an area of 52 gives the third one with 0 bytes present. An area of 49 leaves 5 of its 8
// header bytes, which is a stop. In the last case the second body claims nearly 4 GB and gets the
// 20 bytes from 220 to 240; that shortfall shows in body_present, so stop remains empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, CSISubblockWalkEnd,
    testing::Values(
        WalkEnd{"Whole", std::nullopt, 8, {1001, 1005, 1007}, 4, {}},
        WalkEnd{"AreaEndsBetweenSubblocks", 28 + 16, 8, {1001, 1005}, 8, {}},
        WalkEnd{"BodyCutByTheArea", 28 + 16 + 8, 8, {1001, 1005, 1007}, 0, {}},
        WalkEnd{"HeaderCutByTheArea", 28 + 16 + 5, 8, {1001, 1005}, 8,
                ReadShortfall_Cut("subblock header", 8, 5)},
        WalkEnd{"AreaPastTheRecord", 0xFFFFFF00, 8, {1001, 1005, 1007}, 4,
                ReadShortfall_Cut("subblock area", 0xFFFFFF00, 56)},
        WalkEnd{"BodyPastTheRecord", 0xFFFFFF00, 0xFFFFFFF0, {1001, 1005}, 20, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CSIReadRecord, ReadsAnyTagAndCutsAtTheBlock) {
    // The payload says 64 bytes of raw data follow, but only the 4 bytes of the last word do.
    FixtureRendition r = Record({{kSubblockBytesPerLine, U32Bytes({40})}},
                                U32Bytes({kPayloadRawData, 0, 64, 0x46445025}));
    Bytes record = r.Record();
    record[0] = 'X';  // not CTSI: the fields are still shown
    CSIRecordReading reading;
    CSI_ReadRecord(record.data(), record.size(), &reading);
    ASSERT_TRUE(reading.has_header);
    EXPECT_EQ(reading.header.subblocks_size, 12u);
    ASSERT_EQ(reading.subblocks.size(), 1u);
    EXPECT_EQ(reading.subblocks[0].words, (std::vector<uint32_t>{40}));
    EXPECT_FALSE(ReadShortfall_Any(reading.subblocks_missing));
    EXPECT_TRUE(reading.payload.has_magic);
    // The magic is reported by has_magic and is not repeated among the words.
    EXPECT_EQ(reading.payload.words, (std::vector<uint32_t>{0, 64}));
    EXPECT_EQ(reading.payload.missing.kind, ReadShortfall::kCut);
    EXPECT_STREQ(reading.payload.missing.what, "raw data");
    EXPECT_EQ(reading.payload.missing.present, 4u);
    EXPECT_EQ(reading.end, record.size());

    // The same reading object is used again, so the call has to clear what the previous record
    // left in it.
    CSI_ReadRecord(record.data(), 183, &reading);
    EXPECT_FALSE(reading.has_header);
    EXPECT_EQ(reading.header_missing.kind, ReadShortfall::kTooShort);
    EXPECT_EQ(reading.end, 0u);
    EXPECT_TRUE(reading.subblocks.empty());
}

TEST(CSIGetPayload, PlacesAndBounds) {
    Bytes plain = Record({}, {'D', 'W', 'A', 'R', 9}).Record();
    const uint8_t* p = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(CSI_GetPayload(plain.data(), plain.size(), &p, &size));
    EXPECT_EQ(p, plain.data() + 184);
    EXPECT_EQ(size, 5u);

    FixtureRendition with = Record({{kSubblockBytesPerLine, U32Bytes({4})}}, {1, 2, 3});
    Bytes record = with.Record();
    ASSERT_TRUE(CSI_GetPayload(record.data(), record.size(), &p, &size));
    // 184 + 8 + 4: the payload starts right after the subblock area.
    EXPECT_EQ(p, record.data() + 196);

    with.payload_size = 512;  // counts more than the record holds
    record = with.Record();
    ASSERT_TRUE(CSI_GetPayload(record.data(), record.size(), &p, &size));
    // The stated 512 is clipped to the 3 bytes left in the record.
    EXPECT_EQ(size, 3u);
    // 184 + 100 is 284, while the record ends at 199. A start outside the record is an error,
    // whereas an excessive size is only clipped.
    with.subblocks_size = 100;  // the payload would start past the end
    record = with.Record();
    errno = 0;
    EXPECT_FALSE(CSI_GetPayload(record.data(), record.size(), &p, &size));
    EXPECT_EQ(errno, EINVAL);

    Bytes none = Record({}, {}).Record();
    EXPECT_FALSE(CSI_GetPayload(none.data(), none.size(), &p, &size));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(CSI_GetPayload(none.data(), 183, &p, &size));
    EXPECT_EQ(errno, EINVAL);
}

TEST(CSIAddSubblock, AppendsAndMovesThePayload) {
    RecordStore rs(Record({{kSubblockBytesPerLine, U32Bytes({40})}}, {'M', 'L', 'E', 'C', 7}).Record());
    // The size asked for includes the 8-byte subblock header, so 30 leaves a body of 22. The new
    // subblock goes behind the existing ones at 196 and the payload moves up by 30.
    uint8_t* s = CSI_AddSubblock(&rs.store, 1, kSubblockUTI, 30);
    ASSERT_NE(s, nullptr);
    Bytes after = rs.Get();
    ASSERT_EQ(after.size(), 184u + 12 + 30 + 5);
    EXPECT_EQ(s, rs.store.blocks[1].data + 196);
    EXPECT_EQ(Bytes_LoadU32LE(after.data() + 196), kSubblockUTI);
    EXPECT_EQ(Bytes_LoadU32LE(after.data() + 200), 22u);
    // The area grows from 12 to 42 bytes.
    EXPECT_EQ(Bytes_LoadU32LE(after.data() + kCSISubblocksSize), 42u);
    EXPECT_EQ(Bytes(after.end() - 5, after.end()), (Bytes{'M', 'L', 'E', 'C', 7}));
    // An existing subblock comes back unchanged, whatever the size asked.
    uint8_t* again = CSI_AddSubblock(&rs.store, 1, kSubblockBytesPerLine, 100);
    EXPECT_EQ(again, rs.store.blocks[1].data + 184);
    EXPECT_EQ(rs.Get(), after);
    errno = 0;
    // Size 0 only looks the subblock up and adds nothing. Size 4 could not even hold the subblock
    // header, and block 2 does not exist in this store.
    EXPECT_EQ(CSI_AddSubblock(&rs.store, 1, kSubblockSlices, 0), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(CSI_AddSubblock(&rs.store, 1, kSubblockSlices, 4), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(CSI_AddSubblock(&rs.store, 2, kSubblockSlices, 12), nullptr);
    EXPECT_EQ(errno, EINVAL);
    CSISubblock found;
    // Checks that the refused calls left the record as it was.
    const Bytes now = rs.Get();
    ASSERT_TRUE(CSI_FindSubblock(now.data(), now.size(), kSubblockUTI, &found));
    EXPECT_EQ(found.offset, 196u);
}

TEST(CSISetPayload, ResizesOrReturnsTheCurrentOne) {
    RecordStore rs(Record({{kSubblockBytesPerLine, U32Bytes({40})}}, {}).Record());
    errno = 0;
    // Size 0 asks for the current payload without changing the block; here there is none yet.
    EXPECT_EQ(CSI_SetPayload(&rs.store, 1, 0), nullptr);
    EXPECT_EQ(errno, ENOENT);
    uint8_t* p = CSI_SetPayload(&rs.store, 1, 6);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "RLOC..", 6);
    EXPECT_EQ(rs.store.blocks[1].length, 184u + 12 + 6);
    EXPECT_EQ(Bytes_LoadU32LE(rs.store.blocks[1].data + kCSIPayloadSize), 6u);
    EXPECT_EQ(CSI_SetPayload(&rs.store, 1, 0), rs.store.blocks[1].data + 196);
    EXPECT_EQ(CSI_SetPayload(&rs.store, 1, 6), rs.store.blocks[1].data + 196);
    // Shrinking keeps the leading bytes and shortens the block: 184 + 12 + 2 is 198.
    ASSERT_NE(CSI_SetPayload(&rs.store, 1, 2), nullptr);
    EXPECT_EQ(rs.store.blocks[1].length, 198u);
    EXPECT_EQ(std::memcmp(rs.store.blocks[1].data + 196, "RL", 2), 0);
    // 100 zero bytes are too few for a header, so there is no place to put a payload.
    RecordStore bad(Bytes(100, 0));
    EXPECT_EQ(CSI_SetPayload(&bad.store, 1, 4), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
