#include <gtest/gtest.h>

#include <string>

#include "platform/sha1.h"

namespace {

std::string Digest(const std::string& text) {
    return Sha1_HexDigest(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The published test vectors, which between them put the padding in one block, in a second
// block, and after whole blocks.
TEST(Sha1, PublishedVectors) {
    EXPECT_EQ(Digest(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Digest("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(Digest(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

}  // namespace
