#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

// Both ways of computing it give one digest for every length around the block and padding
// boundaries and for long runs of blocks.
TEST(Sha1, HardwareAndPortableAgree) {
    if (!Sha1_HasHardware()) GTEST_SKIP() << "this processor has no SHA instructions";
    std::mt19937 random(7);
    std::vector<uint8_t> data(70000);
    for (uint8_t& byte : data) byte = uint8_t(random());
    for (size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 1000u,
                        4096u, 65537u, 70000u})
        EXPECT_EQ(Sha1_HexDigest(data.data(), size), Sha1_HexDigestPortable(data.data(), size))
            << size;
    const std::string million(1000000, 'a');
    EXPECT_EQ(Sha1_HexDigestPortable(reinterpret_cast<const uint8_t*>(million.data()),
                                     million.size()),
              "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

}  // namespace
