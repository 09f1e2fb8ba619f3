/*
 * Tests the growable byte Buffer: appending, prepending, replacing, cutting, writing at an offset
 * and freeing. Fixture gives each test a fresh Buffer and frees it afterwards; Set loads the
 * starting text. Checks often pair Text, which takes exactly length bytes, with ExpectSlackZero,
 * because the bytes just past the content must remain zero after an operation.
 */
#include "platform/buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Text(const Buffer& b) { return std::string(reinterpret_cast<char*>(b.data), b.length); }

void ExpectSlackZero(const Buffer& b) {
    ASSERT_NE(b.data, nullptr);
    for (size_t i = 0; i < kBufferSlack; ++i) EXPECT_EQ(b.data[b.length + i], 0) << i;
}

struct Fixture : ::testing::Test {
    Buffer b;
    ~Fixture() override { Buffer_Free(&b); }
    void Set(const std::string& s) {
        // Appending adds to what is there, so old content has to go first.
        Buffer_Free(&b);
        ASSERT_EQ(Buffer_AppendBytes(&b, s.data(), s.size()), 1);
    }
};

using BufferTest = Fixture;

TEST_F(BufferTest, AppendZeroBytesEstablishesAllocation) {
    EXPECT_EQ(Buffer_AppendBytes(&b, nullptr, 0), 1);
    EXPECT_EQ(b.length, 0u);
    ExpectSlackZero(b);
}

TEST_F(BufferTest, AppendNullBytesAddsZeros) {
    Set("ab");
    EXPECT_EQ(Buffer_AppendBytes(&b, nullptr, 5), 1);
    EXPECT_EQ(Text(b), std::string("ab\0\0\0\0\0", 7));
    ExpectSlackZero(b);
}

// The appended bytes are for the caller to fill; only their count and the slack are settled by the
// call. Adding UINT64_MAX to length 5 would wrap to 4, so it has to be refused.
TEST_F(BufferTest, AppendRoomKeepsTheBytesBeforeAndZeroesTheSlack) {
    Set("ab");
    ASSERT_EQ(Buffer_AppendRoom(&b, 3), 1);
    EXPECT_EQ(b.length, 5u);
    std::memcpy(b.data + 2, "cde", 3);
    EXPECT_EQ(Text(b), "abcde");
    ExpectSlackZero(b);
    EXPECT_EQ(Buffer_AppendRoom(&b, UINT64_MAX), 0);  // a failed append leaves the buffer as it was
    EXPECT_EQ(Text(b), "abcde");
}

TEST_F(BufferTest, AppendFormatAndPrepend) {
    EXPECT_EQ(Buffer_AppendFormat(&b, "%d-%s", 42, "x"), 1);
    EXPECT_EQ(Buffer_AppendFormat(&b, "%s", ""), 1);
    EXPECT_EQ(Buffer_PrependBytes(&b, ">>", 2), 1);
    EXPECT_EQ(Text(b), ">>42-x");
    EXPECT_STREQ(reinterpret_cast<char*>(b.data), ">>42-x");
    ExpectSlackZero(b);
}

// A count of 0 replaces every match, a positive one that many from the front, and a negative one
// that many from the back.
struct ReplaceCase {
    const char* text;
    const char* needle;
    const char* replacement;
    int64_t count;
    const char* expected;
    int replaced;
};

class BufferReplace : public Fixture, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(BufferReplace, Replaces) {
    const ReplaceCase& c = GetParam();
    Set(c.text);
    EXPECT_EQ(Buffer_ReplaceBytes(&b, c.needle, std::strlen(c.needle), c.replacement,
                                  std::strlen(c.replacement), c.count),
              c.replaced);
    EXPECT_EQ(Text(b), c.expected);
    ExpectSlackZero(b);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BufferReplace,
    ::testing::Values(
        // The JSON use: only the comma after the last member goes.
        ReplaceCase{"a,\nb,\n", ",\n", "\n", -1, "a,\nb\n", 1},
        // The scan resumes after each inserted text, so it never loops or rescans.
        ReplaceCase{"aaaa", "aa", "a", 0, "aa", 2},
        ReplaceCase{"aaa", "a", "aa", 0, "aaaaaa", 3},
        ReplaceCase{"xaxax", "a", "bb", 1, "xbbxax", 1},
        ReplaceCase{"xaxax", "a", "", -2, "xxx", 2},
        ReplaceCase{"abc", "abcd", "z", 0, "abc", 0},
        ReplaceCase{"abc", "", "z", 0, "abc", 0},
        ReplaceCase{"abc", "q", "z", -1, "abc", 0}));

TEST_F(BufferTest, ReplaceWithNeedleInsideBuffer) {
    Set("abab");
    // The result grows from 4 to 6 bytes while the needle points into the same storage, so the
    // needle must survive the rewrite.
    EXPECT_EQ(Buffer_ReplaceBytes(&b, b.data, 2, "xyz", 3, 0), 2);
    EXPECT_EQ(Text(b), "xyzxyz");
}

TEST_F(BufferTest, KeepRange) {
    Set("abcdefg");
    // The end is exclusive and may not pass the length 7; a start after the end is refused too. 2
    // to 5 keeps three bytes.
    EXPECT_EQ(Buffer_KeepRange(&b, 2, 8), 0);
    EXPECT_EQ(Text(b), "abcdefg");
    EXPECT_EQ(Buffer_KeepRange(&b, 5, 2), 0);
    EXPECT_EQ(Buffer_KeepRange(&b, 2, 5), 1);
    EXPECT_EQ(Text(b), "cde");
    ExpectSlackZero(b);
}

TEST_F(BufferTest, WriteBytesAtGrowsAndZeroesGap) {
    Set("ab");
    EXPECT_EQ(Buffer_WriteBytesAt(&b, 1, "XY", 2), 1);
    EXPECT_EQ(Text(b), "aXY");
    // Offset 5 is past the length 3, so bytes 3 and 4 become zeros and the length 6.
    EXPECT_EQ(Buffer_WriteBytesAt(&b, 5, "Z", 1), 1);
    EXPECT_EQ(Text(b), std::string("aXY\0\0Z", 6));
    ExpectSlackZero(b);
}

TEST_F(BufferTest, FreeIsHarmlessOnEmpty) {
    // 0 is the normal return; data is cleared, so the fixture can free again.
    EXPECT_EQ(Buffer_Free(&b), 0);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.length, 0u);
    Set("x");
    EXPECT_EQ(Buffer_Free(&b), 0);
    EXPECT_EQ(b.data, nullptr);
}

}  // namespace
