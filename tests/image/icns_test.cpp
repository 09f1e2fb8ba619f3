// Apple icon files: the writer's layout read back with the file's own table of contents, and the
// reader refusing files whose lengths do not add up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/icns.h"
#include "platform/bytes.h"

namespace {

IcnsEntry Entry(const char* type, std::vector<uint8_t> data) {
    IcnsEntry e;
    std::memcpy(e.type, type, 4);
    e.data = std::move(data);
    return e;
}

TEST(Icns, WrittenFileReadsBackWithItsTableOfContents) {
    const std::vector<IcnsEntry> entries = {Entry("ic07", {1, 2, 3}), Entry("ic10", {9}),
                                            Entry("icp4", std::vector<uint8_t>(300, 7))};
    Buffer bytes;
    ASSERT_TRUE(Icns_Write(entries, &bytes));
    // Header, table of contents (8 + 3 x 8), entries (8 + data each).
    ASSERT_EQ(bytes.length, 8u + 32u + 11u + 9u + 308u);
    EXPECT_EQ(std::memcmp(bytes.data, "icns", 4), 0);
    EXPECT_EQ(Bytes_LoadU32BE(bytes.data + 4), bytes.length);
    std::vector<IcnsEntry> read;
    ASSERT_TRUE(Icns_Read(bytes.data, bytes.length, &read));
    ASSERT_EQ(read.size(), 4u);
    EXPECT_STREQ(read[0].type, "TOC ");
    ASSERT_EQ(read[0].data.size(), 24u);
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(std::memcmp(read[0].data.data() + 8 * i, entries[i].type, 4), 0) << i;
        EXPECT_EQ(Bytes_LoadU32BE(read[0].data.data() + 8 * i + 4), 8 + entries[i].data.size()) << i;
        EXPECT_STREQ(read[i + 1].type, entries[i].type);
        EXPECT_EQ(read[i + 1].data, entries[i].data);
    }
}

TEST(Icns, TypesOfEverySlot) {
    struct Case {
        int32_t points, scale;
        const char* type;
    };
    const Case cases[] = {{16, 1, "icp4"},  {32, 1, "icp5"},  {64, 1, "icp6"},  {128, 1, "ic07"},
                          {256, 1, "ic08"}, {512, 1, "ic09"}, {16, 2, "ic11"},  {32, 2, "ic12"},
                          {128, 2, "ic13"}, {256, 2, "ic14"}, {512, 2, "ic10"}, {48, 1, nullptr},
                          {64, 2, nullptr}, {16, 3, nullptr}};
    for (const Case& k : cases) {
        const char* type = Icns_TypeOf(k.points, k.scale);
        if (k.type == nullptr) EXPECT_EQ(type, nullptr) << k.points << "@" << k.scale;
        else EXPECT_STREQ(type, k.type) << k.points << "@" << k.scale;
    }
}

TEST(Icns, ReaderRefusesLengthsThatDoNotAddUp) {
    Buffer good;
    ASSERT_TRUE(Icns_Write({Entry("ic07", {1, 2, 3, 4})}, &good));
    const std::vector<uint8_t> whole(good.data, good.data + good.length);
    auto with = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> v = whole;
        Bytes_StoreU32BE(v.data() + at, value);
        return v;
    };
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        {'i', 'c', 'n', 's'},
        std::vector<uint8_t>(whole.begin(), whole.end() - 1),  // cut short
        with(0, 0x69636E74),                                    // not "icns"
        with(4, uint32_t(whole.size() + 1)),                    // file length
        with(12, 4),                                            // entry shorter than its header
        with(12, 0xFFFFFFFF),                                   // entry past the end
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        std::vector<IcnsEntry> read;
        EXPECT_FALSE(Icns_Read(bad[i].data(), bad[i].size(), &read)) << i;
    }
}

}  // namespace
