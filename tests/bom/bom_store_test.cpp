/*
 * Checks how a BOMStore is turned into bytes, parsed back, and refused when its tables point
 * outside the file. Stores are filled with BOMStore_WriteBlock or a CatalogFixture, serialised by
 * Image, and parsed by Read, which also returns the text printed to stderr. The damage and layout
 * tests find the tables through the big-endian header words: blocks table offset at byte 16 and
 * length at 20, labels table offset at 24 and length at 28. A store variable can be filled again
 * after BOMStore_Free, and several tests rely on that.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bom/bom_store.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "support/catalog_fixture.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the bytes out of the Buffer so the result stands alone. The check is an EXPECT because
// gtest's ASSERT macros work only in functions returning void.
Bytes Image(const BOMStore& store) {
    Buffer out;
    EXPECT_TRUE(BOMStore_WriteToBuffer(&store, &out, "test"));
    return Bytes(out.data, out.data + out.length);
}

// Does no bounds check: at least four bytes must follow the offset, so tests confirm sizes or use
// images known to be large enough.
uint32_t BE32(const Bytes& b, size_t at) { return Bytes_LoadU32BE(b.data() + at); }
void SetBE32(Bytes* b, size_t at, uint32_t v) { Bytes_StoreU32BE(b->data() + at, v); }

// Reads bytes as a store, returning what was printed.
std::string Read(const Bytes& bytes, BOMStore* store, bool* ok) {
    // Capturing has to start before the call and is ended by GetCapturedStderr; gtest allows one
    // stderr capture at a time, so callers must not have one open.
    testing::internal::CaptureStderr();
    *ok = BOMStore_ReadFromMemory(store, bytes.data(), bytes.size(), "x.car");
    return testing::internal::GetCapturedStderr();
}

// A store of three blocks: 1 "A" labelled, 2 plain, 3 labelled "B".
Bytes SmallFile() {
    BOMStore store;
    BOMStore_WriteBlock(&store, 1, "A", "alpha", 5);
    BOMStore_WriteBlock(&store, 2, nullptr, "beta!", 5);
    BOMStore_WriteBlock(&store, 3, "B", "gamma-gamma-gamma", 17);
    Bytes out = Image(store);
    BOMStore_Free(&store);
    return out;
}

// The sizes add up as a 512-byte header, the 4-byte labels table at 512, padding to the next
// multiple of 16 at 528, then 1384 bytes of blocks table: 528 + 1384 = 1912.
TEST(BOMStoreWrite, EmptyStoreIs1912Bytes) {
    BOMStore store;
    Bytes b = Image(store);
    ASSERT_EQ(b.size(), 1912u);
    EXPECT_EQ(std::memcmp(b.data(), "BOMStore", 8), 0);
    EXPECT_EQ(BE32(b, 8), 1u);
    EXPECT_EQ(BE32(b, 12), 0u);
    EXPECT_EQ(BE32(b, 16), 528u);   // blocks table
    EXPECT_EQ(BE32(b, 20), 1384u);  // padded length
    EXPECT_EQ(BE32(b, 24), 512u);   // labels table
    EXPECT_EQ(BE32(b, 28), 4u);     // exact length
    for (size_t i = 32; i < 512; ++i) ASSERT_EQ(b[i], 0) << i;
}

// The padded length is the smallest value not below the real table size that leaves 1384 modulo
// 4096. Here 4100 bytes no longer fit in 1384, so the next step, 1384 + 4096 = 5480, is used.
TEST(BOMStoreWrite, BlocksTablePaddingFollows1384Modulo4096) {
    BOMStore store;
    ASSERT_TRUE(BOMStore_WriteBlock(&store, 1, nullptr, nullptr, 0));
    ASSERT_EQ(store.count, 512u);
    Bytes b = Image(store);
    EXPECT_EQ(BE32(b, 20), 5480u);  // 4 + 8 * 512 = 4100 bytes of table
    EXPECT_EQ(b.size(), 528u + 5480u);
    BOMStore_Free(&store);
}

TEST(BOMStoreWrite, EmptyEntriesBetweenAndAfterUsedBlocks) {
    BOMStore store;
    for (int64_t i : {1, 2, 5}) ASSERT_TRUE(BOMStore_WriteBlock(&store, i, nullptr, "0123456789abcdefX", 17));
    Bytes b = Image(store);
    // This header word follows the highest used index, not the number of filled blocks, which is
    // three here.
    EXPECT_EQ(BE32(b, 12), 5u);
    size_t table = BE32(b, 16);
    EXPECT_EQ(BE32(b, table), 512u);
    // The table begins with a 4-byte entry count, then 8 bytes per block: offset first, length
    // second. Entry 5 therefore starts at table + 44.
    auto entry = [&](size_t j) { return std::pair{BE32(b, table + 4 + 8 * j), BE32(b, table + 8 + 8 * j)}; };
    EXPECT_EQ(entry(0), std::pair(0u, 0u));
    EXPECT_EQ(entry(1), std::pair(512u, 17u));
    EXPECT_EQ(entry(2), std::pair(544u, 17u));  // next multiple of 16
    // Unused entries below the last used block are filled with ones, while entry 0 and those after
    // the last used block stay zero.
    EXPECT_EQ(entry(3), std::pair(0xFFFFFFFFu, 0xFFFFFFFFu));
    EXPECT_EQ(entry(4), std::pair(0xFFFFFFFFu, 0xFFFFFFFFu));
    EXPECT_EQ(entry(5), std::pair(576u, 17u));
    for (size_t j = 6; j < 512; ++j) ASSERT_EQ(entry(j), std::pair(0u, 0u)) << j;
    BOMStore_Free(&store);
}

TEST(BOMStoreWrite, ZeroLengthBlockWithDataIsWrittenEmptyAndLongLabelsWrap) {
    BOMStore store;
    ASSERT_TRUE(BOMStore_WriteBlock(&store, 1, nullptr, "abc", 3));
    // Shrinking to zero keeps the data pointer, so the writer has to judge emptiness by length and
    // not by a null pointer.
    ASSERT_TRUE(BOMStore_ResizeBlock(&store, 1, 0));
    ASSERT_NE(store.blocks[1].data, nullptr);
    std::string label(300, 'L');
    ASSERT_TRUE(BOMStore_WriteBlock(&store, 2, label.c_str(), "x", 1));
    Bytes b = Image(store);
    size_t table = BE32(b, 16), labels = BE32(b, 24);
    EXPECT_EQ(BE32(b, table + 8 + 8), 0xFFFFFFFFu);  // block 1 lies before the last used one
    EXPECT_EQ(BE32(b, table + 4 + 16), 512u);  // block 2 starts the data
    EXPECT_EQ(BE32(b, labels), 1u);
    // A label record is a 4-byte block number, one length byte and the characters. Its length byte
    // sits at 4 + 4 = 8, and 300 wraps to 44, so just 44 characters are counted in the table
    // length below.
    EXPECT_EQ(b[labels + 8], 300 % 256);
    EXPECT_EQ(BE32(b, 28), 4u + 5 + 44);
    BOMStore_Free(&store);
}

TEST(BOMStoreRead, RoundTripGivesTheSameBytes) {
    CatalogFixture fixture;
    int id = fixture.AddFacet("Icon");
    fixture.AddRendition(id, {{12, 2}}).payload = {1, 2, 3};
    fixture.with_appearance = true;
    Bytes first = fixture.Bytes();
    BOMStore store;
    bool ok = false;
    EXPECT_EQ(Read(first, &store, &ok), "");
    ASSERT_TRUE(ok);
    // Equality holds only if the writer reproduces block order, alignment, padding and labels
    // exactly as the fixture laid them out.
    EXPECT_EQ(Image(store), first);
    EXPECT_GE(BOMStore_FindLabel(&store, "CARHEADER"), 1);
    BOMStore_Free(&store);
}

TEST(BOMStoreRead, FromFileAndMissingFile) {
    TempDir dir;
    Bytes b = SmallFile();
    std::string path = dir.Join("s.car");
    WriteFileText(path, std::string(b.begin(), b.end()));
    BOMStore store;
    ASSERT_TRUE(BOMStore_ReadFromFile(&store, path.c_str()));
    EXPECT_EQ(store.count, 512u);
    EXPECT_STREQ(store.blocks[3].label, "B");
    // The block is 17 bytes long, so index 17 is one past its content. The version test below
    // depends on this terminator when it reads block 1 as a C string.
    EXPECT_EQ(store.blocks[3].data[17], 0);  // the extra zero byte
    BOMStore_Free(&store);
    testing::internal::CaptureStderr();
    std::string missing = dir.Join("none.car");
    EXPECT_FALSE(BOMStore_ReadFromFile(&store, missing.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "BOMStore_ReadFromFile(): Buffer_ReadFromFile() failed reading " + missing + "\n");
    EXPECT_EQ(store.count, 0u);
}

TEST(BOMStoreRead, VersionWarningAndIgnoredFields) {
    Bytes b = SmallFile();
    SetBE32(&b, 8, 2);
    // Neither this count nor the labels length is used to bound the parsing; the counts inside the
    // tables are, so garbage here must not matter.
    SetBE32(&b, 12, 0xDEADBEEF);  // number of blocks
    SetBE32(&b, 28, 0xDEADBEEF);  // labels table length
    BOMStore store;
    bool ok = false;
    EXPECT_EQ(Read(b, &store, &ok),
              "BOMStore_ReadFromMemory(): warning: unsupported BOMStore format version (2) for x.car\n");
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(store.blocks[1].data)), "alpha");
    BOMStore_Free(&store);
}

TEST(BOMStoreRead, LabelsOfEmptyBlocksAndSecondLabelsAreDropped) {
    Bytes b = SmallFile();
    size_t labels = BE32(b, 24), table = BE32(b, 16);
    // The labels table starts with a 4-byte count, and the record for "A" takes 4 + 1 + 1 = 6
    // bytes, so the block number of "B" is at offset 10.
    SetBE32(&b, labels + 4 + 6, 1);       // "B" now also names block 1
    // Entry 2 begins at table + 4 + 16, and its length word lies 4 bytes further on.
    SetBE32(&b, table + 4 + 8 * 2 + 4, 0xFFFFFFFF);  // block 2 empty
    SetBE32(&b, labels + 4, 2);           // "A" names the empty block 2
    BOMStore store;
    bool ok = false;
    Read(b, &store, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(store.blocks[2].data, nullptr);
    EXPECT_EQ(store.blocks[2].label, nullptr);
    EXPECT_STREQ(store.blocks[1].label, "B");
    EXPECT_EQ(store.blocks[3].label, nullptr);
    BOMStore_Free(&store);
}

TEST(BOMStoreRead, LongLabelLengthIsUnsigned) {
    BOMStore store;
    // 200 is stored as 0xC8, which would read as -56 through a signed char.
    std::string label(200, 'q');
    BOMStore_WriteBlock(&store, 1, label.c_str(), "x", 1);
    Bytes b = Image(store);
    BOMStore_Free(&store);
    bool ok = false;
    Read(b, &store, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::string(store.blocks[1].label), label);
    BOMStore_Free(&store);
}

struct Corruption {
    const char* name;
    // Lambdas that capture nothing convert to this plain pointer, so each edit can work only from
    // the bytes it is given.
    void (*apply)(Bytes*);
    const char* message;  // after the operation's name: "BOMStore_ReadFromMemory(): "
};

const Corruption kCorruptions[] = {
    {"Short", [](Bytes* b) { b->resize(31); }, "x.car is not a BOMStore file\n"},
    {"Magic", [](Bytes* b) { (*b)[7] = 'X'; }, "x.car is not a BOMStore file\n"},
    {"LabelCountOverBlocksTableLength",
     [](Bytes* b) { SetBE32(b, BE32(*b, 24), BE32(*b, 20) / 4 + 1); },
     "bad value for labels table count in x.car\n"},
    {"LabelCountHuge", [](Bytes* b) { SetBE32(b, BE32(*b, 24), 0x20000000); },
     "bad value for labels table count in x.car\n"},
    {"BlockCountOverLength", [](Bytes* b) { SetBE32(b, BE32(*b, 16), BE32(*b, 20) / 8 + 1); },
     "bad value for blocks table count in x.car\n"},
    {"LabelsTableOutside", [](Bytes* b) { SetBE32(b, 24, uint32_t(b->size()) - 2); },
     "labels table extends beyond the end of x.car\n"},
    {"LabelCountPastFile",
     [](Bytes* b) {
         // Raises the blocks table length first, because the label count is checked against a
         // quarter of it. With 0x7FFFFFFF there, 0x1000000 labels pass that check and the failure
         // comes from the end of the file.
         SetBE32(b, 20, 0x7FFFFFFF);
         SetBE32(b, BE32(*b, 24), 0x1000000);
     },
     "labels table extends beyond the end of x.car\n"},
    {"LabelPastFile",
     [](Bytes* b) {
         // The table is moved to the last 10 bytes: 4 for the count, 4 for the block number, 1 for
         // the length and 1 left for text. A length of 200 then runs past the end.
         SetBE32(b, 24, uint32_t(b->size()) - 10);
         SetBE32(b, b->size() - 10, 1);
         SetBE32(b, b->size() - 6, 1);
         (*b)[b->size() - 2] = 200;
     },
     "label extends beyond the end of x.car\n"},
    {"BlocksTableOutside", [](Bytes* b) { SetBE32(b, 16, uint32_t(b->size())); },
     "blocks table extends beyond the end of x.car\n"},
    {"BlocksTableEntriesPastFile",
     [](Bytes* b) {
         // The same approach as for labels: the enlarged length lets 0x1000000 entries pass the
         // count check, but at 8 bytes each they need 128 MiB.
         SetBE32(b, 20, 0x7FFFFFFF);
         SetBE32(b, BE32(*b, 16), 0x1000000);
     },
     "blocks table extends beyond the end of x.car\n"},
    {"BlockPastFile", [](Bytes* b) { SetBE32(b, BE32(*b, 16) + 4 + 8 * 3 + 4, uint32_t(b->size())); },
     "block #3 extends beyond the end of x.car\n"},
    {"BlockOffsetPastFile", [](Bytes* b) { SetBE32(b, BE32(*b, 16) + 4 + 8 * 1, 0xFFFFFFF0); },
     "block #1 extends beyond the end of x.car\n"},
};

class BOMStoreCorrupt : public testing::TestWithParam<Corruption> {};

TEST_P(BOMStoreCorrupt, IsRefusedWithItsMessageAndLeavesTheStoreEmpty) {
    Bytes b = SmallFile();
    GetParam().apply(&b);
    BOMStore store;
    // Starts as true so that the later check proves the read returned false.
    bool ok = true;
    EXPECT_EQ(Read(b, &store, &ok), std::string("BOMStore_ReadFromMemory(): ") + GetParam().message);
    EXPECT_FALSE(ok);
    EXPECT_EQ(store.count, 0u);
    EXPECT_EQ(store.blocks, nullptr);

    // Read from a file, the same message names the file reader and the path.
    TempDir dir;
    const std::string path = dir.Join("x.car");
    WriteFileText(path, std::string(b.begin(), b.end()));
    std::string message = GetParam().message;
    // Each message in the table contains "x.car"; a new one without it would make find return npos
    // and replace throw.
    message.replace(message.find("x.car"), 5, path);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(BOMStore_ReadFromFile(&store, path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "BOMStore_ReadFromFile(): " + message);
}

INSTANTIATE_TEST_SUITE_P(Cases, BOMStoreCorrupt, testing::ValuesIn(kCorruptions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BOMStoreWriteBlock, GrowthBlockZeroAndDuplicateLabels) {
    BOMStore store;
    // Index 511 gives 1024 slots although it would be the last of 512, so growth keeps room beyond
    // the index written.
    ASSERT_TRUE(BOMStore_WriteBlock(&store, 511, nullptr, "a", 1));
    EXPECT_EQ(store.count, 1024u);
    // A role set on a still empty slot has to survive both the write and the label change.
    store.blocks[5].role = kRoleFacetKey;
    ASSERT_TRUE(BOMStore_WriteBlock(&store, 5, "FIVE", "five", 4));
    EXPECT_EQ(store.blocks[5].role, kRoleFacetKey);
    EXPECT_EQ(store.blocks[1000].role, kRoleNone);

    testing::internal::CaptureStderr();
    EXPECT_TRUE(BOMStore_WriteBlock(&store, 0, nullptr, "zero", 4));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "BOMStore_WriteBlock(): you are writing the block at position #0 which is usually "
              "skipped by Xcode and iOS!\n");
    EXPECT_EQ(store.blocks[0].length, 4u);

    testing::internal::CaptureStderr();
    // The duplicate label is refused before anything is stored, which is why block 6 still has no
    // data afterwards.
    EXPECT_FALSE(BOMStore_WriteBlock(&store, 6, "FIVE", "six", 3));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "BOMStore_WriteBlock(): a label called 'FIVE' already exists at position #5\n");
    EXPECT_EQ(store.blocks[6].data, nullptr);
    EXPECT_TRUE(BOMStore_WriteBlock(&store, 5, "FIVE", "cinq", 4));  // same block: fine
    EXPECT_EQ(BOMStore_FindLabel(&store, "FIVE"), 5);
    EXPECT_EQ(BOMStore_FindLabel(&store, "five"), -1);
    // The search goes by the data pointer, so it is read afresh from the block after the rewrite
    // above.
    EXPECT_EQ(BOMStore_FindData(&store, store.blocks[5].data), 5);
    BOMStore_Free(&store);

    // Null data with a nonzero length gives an empty block. The freed store also starts again from
    // 512 slots, not from its earlier 1024.
    ASSERT_TRUE(BOMStore_WriteBlock(&store, 1, nullptr, nullptr, 7));
    EXPECT_EQ(store.count, 512u);
    EXPECT_EQ(store.blocks[1].length, 0u);
    BOMStore_Free(&store);
}

TEST(BOMStoreWrite, ToFileAndBackThroughTheFileLayer) {
    TempDir dir;
    BOMStore store;
    BOMStore_WriteBlock(&store, 1, "L", "data", 4);
    // The folder "sub" does not exist yet, so the write has to create it.
    std::string path = dir.Join("sub/out.car");
    ASSERT_TRUE(BOMStore_WriteToFile(&store, path.c_str()));
    BOMStore_Free(&store);
    ASSERT_TRUE(BOMStore_ReadFromFile(&store, path.c_str()));
    EXPECT_EQ(BOMStore_FindLabel(&store, "L"), 1);
    BOMStore_Free(&store);
}

}  // namespace
