/*
 * Checks that a 32-bit code becomes text byte by byte, highest byte first, with unprintable bytes
 * escaped, and that concurrent callers do not overwrite each other's text.
 */
#include "platform/fourcc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>

TEST(Fourcc, RendersPrintableAndEscapedBytes) {
    EXPECT_STREQ(Fourcc_ToText(0x43545349), "CTSI");
    EXPECT_STREQ(Fourcc_ToText(0x47413820), "GA8 ");
    EXPECT_STREQ(Fourcc_ToText(0x00000001), "\\x00\\x00\\x00\\x01");
    EXPECT_STREQ(Fourcc_ToText(0x7E7F1FFF), "~\\x7f\\x1f\\xff");
}

// Worker threads describe renditions at the same time: each thread's text is its own.
TEST(Fourcc, EachThreadKeepsItsOwnText) {
    const auto describe = [](uint32_t code, const char* expected) {
        for (int i = 0; i < 20000; ++i) {
            // The pointer is compared while the other thread is rendering a different code, so a
            // buffer shared between threads would show up as a mismatch.
            const char* text = Fourcc_ToText(code);
            if (std::strcmp(text, expected) != 0) return false;
        }
        return true;
    };
    auto other = std::async(std::launch::async, describe, 0x47413820u, "GA8 ");
    const bool mine = describe(0x41524742u, "ARGB");
    EXPECT_TRUE(mine);
    EXPECT_TRUE(other.get());
}
