#include "platform/fourcc.h"

#include <gtest/gtest.h>

TEST(Fourcc, RendersPrintableAndEscapedBytes) {
    EXPECT_STREQ(Fourcc_ToText(0x43545349), "CTSI");
    EXPECT_STREQ(Fourcc_ToText(0x47413820), "GA8 ");
    EXPECT_STREQ(Fourcc_ToText(0x00000001), "\\x00\\x00\\x00\\x01");
    EXPECT_STREQ(Fourcc_ToText(0x7E7F1FFF), "~\\x7f\\x1f\\xff");
}
