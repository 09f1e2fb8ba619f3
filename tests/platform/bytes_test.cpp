/*
 * Tests bounds-checked reading of multi-byte integers and the matching load and store helpers. A
 * ByteCursor walks a fixed array and moves on with each read. One read that does not fit leaves it
 * failed, so the tests make a new cursor before going on.
 */
#include "platform/bytes.h"

#include <gtest/gtest.h>

TEST(ByteCursor, ReadsBothByteOrders) {
    const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    ByteCursor c = Cursor_Make(data, sizeof data);
    EXPECT_EQ(Cursor_ReadU16LE(&c), 0x0201);
    EXPECT_EQ(Cursor_ReadU16BE(&c), 0x0304);
    EXPECT_EQ(Cursor_ReadU32LE(&c), 0x08070605u);
    EXPECT_TRUE(Cursor_Ok(&c));
    EXPECT_EQ(Cursor_Remaining(&c), 0u);
    c = Cursor_Make(data, sizeof data);
    EXPECT_EQ(Cursor_ReadU64BE(&c), 0x0102030405060708u);
    c = Cursor_Make(data, sizeof data);
    EXPECT_EQ(Cursor_ReadU64LE(&c), 0x0807060504030201u);
}

TEST(ByteCursor, FailureIsStickyAndYieldsZero) {
    const uint8_t data[] = {0xFF, 0xFF, 0xFF};
    ByteCursor c = Cursor_Make(data, sizeof data);
    // Four bytes are wanted and three exist; with 0xFF data a partial read could not pass for 0.
    EXPECT_EQ(Cursor_ReadU32LE(&c), 0u);
    EXPECT_FALSE(Cursor_Ok(&c));
    EXPECT_EQ(Cursor_ReadU8(&c), 0u);  // would fit, but the cursor has failed
    EXPECT_EQ(Cursor_Remaining(&c), 0u);
}

TEST(ByteCursor, SubSeekAndTakeStayInside) {
    const uint8_t data[] = {1, 2, 3, 4, 5};
    ByteCursor c = Cursor_Make(data, sizeof data);
    // The sub-cursor takes its two bytes from the parent, which goes on at 3 and is unaffected
    // when the sub-cursor runs out.
    ByteCursor sub = Cursor_Sub(&c, 2);
    EXPECT_EQ(Cursor_ReadU16BE(&sub), 0x0102);
    EXPECT_EQ(Cursor_ReadU8(&sub), 0);
    EXPECT_FALSE(Cursor_Ok(&sub));
    EXPECT_TRUE(Cursor_Ok(&c));
    EXPECT_EQ(Cursor_ReadU8(&c), 3);
    // Offset 5, the end, is a valid position with nothing left to take; 6 is not.
    EXPECT_TRUE(Cursor_Seek(&c, 5));
    EXPECT_EQ(Cursor_Take(&c, 1), nullptr);
    c = Cursor_Make(data, sizeof data);
    EXPECT_FALSE(Cursor_Seek(&c, 6));
    c = Cursor_Make(data, sizeof data);
    EXPECT_EQ(Cursor_Take(&c, SIZE_MAX), nullptr);  // no wrap-around
    ByteCursor beyond = Cursor_Make(data, sizeof data, 6);
    EXPECT_FALSE(Cursor_Ok(&beyond));
}

TEST(Bytes, RangeCheckHasNoOverflow) {
    EXPECT_TRUE(Bytes_InRange(10, 6, 4));
    EXPECT_FALSE(Bytes_InRange(10, 7, 4));
    EXPECT_FALSE(Bytes_InRange(10, 11, 0));
    // 2 + SIZE_MAX would wrap to 1 and seem to fit.
    EXPECT_FALSE(Bytes_InRange(10, 2, SIZE_MAX));
}

TEST(Bytes, StoreMatchesLoad) {
    uint8_t p[8];
    Bytes_StoreU32BE(p, 0x11223344);
    // Checking one raw byte fixes the order; a round trip alone would pass with both sides
    // reversed.
    EXPECT_EQ(p[0], 0x11);
    EXPECT_EQ(Bytes_LoadU32BE(p), 0x11223344u);
    Bytes_StoreU16LE(p, 0xBEEF);
    EXPECT_EQ(p[0], 0xEF);
    Bytes_StoreU64LE(p, 0x0102030405060708u);
    EXPECT_EQ(Bytes_LoadU64LE(p), 0x0102030405060708u);
    Bytes_StoreU64BE(p, 0x0102030405060708u);
    EXPECT_EQ(Bytes_LoadU64BE(p), 0x0102030405060708u);
}
