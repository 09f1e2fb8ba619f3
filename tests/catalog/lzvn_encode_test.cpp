/*
 * Checks the LZVN encoder from three sides: fixed expected streams, round trips through two
 * decoders, and byte equality with blocks written by the lzfse library. Seeded generators build
 * the inputs, Encode turns them into a bare stream, and DecodeOurs and DecodeLibrary compare the
 * decoded bytes with the input. A bare stream carries no sizes, so DecodeLibrary has to frame it
 * before the library can read it. Fixed seeds make each run see the same bytes.
 */
#include <gtest/gtest.h>
#include <lzfse.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/lzvn.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(const Bytes& input) {
    // The buffer is exactly the advertised bound, so a stream that needed more room than that
    // would fail here.
    Bytes out(Lzvn_EncodeBound(input.size()));
    size_t produced = 0;
    EXPECT_TRUE(Lzvn_Encode(input.data(), input.size(), out.data(), out.size(), &produced));
    out.resize(produced);
    return out;
}

bool DecodeOurs(const Bytes& stream, const Bytes& expected) {
    // One spare byte lets a decoder that produces too much show up as a size mismatch. Requiring
    // consumed to reach the end of the stream also catches bytes left over after the end marker.
    Bytes out(expected.size() + 1);
    size_t produced = 0, consumed = 0;
    if (!Lzvn_Decode(stream.data(), stream.size(), out.data(), out.size(), &produced, &consumed))
        return false;
    out.resize(produced);
    return consumed == stream.size() && out == expected;
}

// Wraps the stream in an LZVN block and decodes it with the system library.
bool DecodeLibrary(const Bytes& stream, const Bytes& expected) {
    Bytes framed = {'b', 'v', 'x', 'n'};
    // Both sizes are 32-bit little-endian words, low byte first: 300 (0x12C) becomes 2C 01 00 00.
    for (uint32_t v : {uint32_t(expected.size()), uint32_t(stream.size())})
        for (int i = 0; i < 4; ++i) framed.push_back(uint8_t(v >> (8 * i)));
    framed.insert(framed.end(), stream.begin(), stream.end());
    framed.insert(framed.end(), {'b', 'v', 'x', '$'});
    // The library returns the full buffer size when the output does not fit, so without the spare
    // byte an overlong result would look like an exact one.
    Bytes out(expected.size() + 1);
    const size_t got =
        lzfse_decode_buffer(out.data(), out.size(), framed.data(), framed.size(), nullptr);
    out.resize(std::min(got, out.size()));
    return got == expected.size() && out == expected;
}

Bytes Text(size_t n, uint32_t seed) {
    static const char* words[] = {"asset ", "catalog ", "rendition ", "image ", "key ",
                                  "facet ", "\n", "0x1F ", "packed ", "ZZZZ "};
    std::mt19937 rng(seed);
    Bytes s;
    while (s.size() < n) {
        const char* w = words[rng() % 10];
        s.insert(s.end(), w, w + std::strlen(w));
    }
    s.resize(n);
    return s;
}

Bytes Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes s(n);
    for (auto& b : s) b = uint8_t(rng());
    return s;
}

// 4 random bytes then a 3-byte copy from far back, over and over: the costliest pattern.
Bytes Crafted(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes s;
    while (s.size() < n) {
        const size_t group = s.size();
        for (int i = 0; i < 4; ++i) s.push_back(uint8_t(rng()));
        // Groups are 4 bytes until 2100 bytes exist, then 7. The source starts 1540 to 1981 bytes
        // before the group, so from is never below 119. The copy lands 4 bytes into the group,
        // which makes the match distance 1544 to 1985.
        if (group >= 2100) {
            const size_t from = group - 1540 - 7 * (rng() % 64);  // the start of an older group
            for (int i = 0; i < 3; ++i) s.push_back(s[from + i]);
        }
    }
    s.resize(n);
    return s;
}

TEST(LzvnEncode, ReferenceVectors) {
    EXPECT_EQ(Encode(Bytes(16, 0)),
              (Bytes{0x68, 0x01, 0x00, 0xF5, 0xE2, 0x00, 0x00, 6, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Encode(Bytes(100, 0)),
              (Bytes{0x68, 0x01, 0x00, 0xF0, 0x49, 0xE2, 0x00, 0x00, 6, 0, 0, 0, 0, 0, 0, 0}));
    const std::string hello = "Hello, Hello, Hello, World! World! World!";
    const Bytes expected = {0xe7, 'H', 'e', 'l', 'l', 'o', ',', ' ', 0x38, 0x07, 0xf4, 0xe6, 'W',
                            'o', 'r', 'l', 'd', '!', 0xfa, 0xf3, 0xe1, '!', 6, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Encode(Bytes(hello.begin(), hello.end())), expected);
}

TEST(LzvnEncode, TinyInputsAreLiteralStreams) {
    EXPECT_EQ(Encode({}), (Bytes{6, 0, 0, 0, 0, 0, 0, 0}));
    // The empty stream is 8 closing bytes. The rest of the overhead is the literal header, one
    // byte up to 15 literals and two from 16: 15 bytes give 24, 16 give 26.
    for (size_t n = 1; n <= 20; ++n) {
        const Bytes input = Random(n, uint32_t(n));
        const Bytes stream = Encode(input);
        EXPECT_EQ(stream.size(), n + (n <= 15 ? 9 : 10)) << n;
        EXPECT_TRUE(DecodeOurs(stream, input)) << n;
        EXPECT_TRUE(DecodeLibrary(stream, input)) << n;
    }
}

struct RoundTrip {
    const char* what;
    // Generators that need no seed still take one, so that they fit this pointer type.
    Bytes (*make)(size_t, uint32_t);
    size_t size;
};

class LzvnEncodeRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Both decoders restore the input, and the stream never exceeds the advertised bound.
TEST_P(LzvnEncodeRoundTrip, BothDecodersRestoreTheInput) {
    const Bytes input = GetParam().make(GetParam().size, 7);
    const Bytes stream = Encode(input);
    EXPECT_LE(stream.size(), Lzvn_EncodeBound(input.size()));
    EXPECT_TRUE(DecodeOurs(stream, input));
    EXPECT_TRUE(DecodeLibrary(stream, input));
}

Bytes Zeros(size_t n, uint32_t) { return Bytes(n, 0); }
Bytes Period(size_t n, uint32_t) {
    Bytes s(n);
    // Modulo 6 keeps the index off the literal's closing zero.
    for (size_t i = 0; i < n; ++i) s[i] = uint8_t("abcab1"[i % 6]);
    return s;
}
// Runs far apart, so matches need every distance form (short, medium, long).
Bytes FarRepeats(size_t n, uint32_t seed) {
    Bytes s = Random(n, seed);
    std::mt19937 rng(seed);
    // The largest distance is 65535, so starting at 70000 keeps the source at 4465 or later. A
    // copy is 3 to 39 bytes: i + 40 < n keeps it inside the input, and the step of 97 keeps copies
    // from overlapping each other.
    for (size_t i = 70000; i + 40 < n; i += 97) {
        const size_t d = 1 + rng() % 65535;
        for (size_t k = 0; k < 3 + rng() % 37; ++k) s[i + k] = s[i + k - d];
    }
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, LzvnEncodeRoundTrip,
    ::testing::Values(RoundTrip{"text", Text, 100000}, RoundTrip{"random", Random, 100000},
                      RoundTrip{"zeros", Zeros, 100000}, RoundTrip{"period", Period, 5000},
                      RoundTrip{"crafted", Crafted, 100000},
                      RoundTrip{"far repeats", FarRepeats, 200000}),
    [](const auto& info) {
        std::string name = info.param.what;
        // GoogleTest allows only letters, digits and underscores in these names.
        for (auto& c : name)
            if (c == ' ') c = '_';
        return name;
    });

TEST(LzvnEncode, WorstCasesStayWithinTheBound) {
    // Incompressible data grows by about 1%; the crafted pattern by about 1/9.
    const Bytes random = Random(100000, 3);
    EXPECT_LE(Encode(random).size(), 101000u);
    const Bytes crafted = Crafted(100000, 3);
    const size_t crafted_size = Encode(crafted).size();
    // The lower limit proves that the input really is costly; without it, an easier pattern would
    // make the bound check below say little.
    EXPECT_GT(crafted_size, 108000u);
    EXPECT_LE(crafted_size, Lzvn_EncodeBound(crafted.size()));
}

TEST(LzvnEncode, RefusesTooSmallOutputWithoutOverrunning) {
    const Bytes input = Text(3000, 1);
    const size_t full = Encode(input).size();
    Bytes out(full + 16, 0xAB);
    // Starting at 1 makes the reset to 0 on failure visible.
    size_t produced = 1;
    errno = 0;
    EXPECT_FALSE(Lzvn_Encode(input.data(), input.size(), out.data(), full - 1, &produced));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(produced, 0u);
    // The encoder was given full - 1 bytes, so the byte at that index and the 16 after it must
    // keep their fill value.
    for (size_t i = full - 1; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB) << i;
    EXPECT_TRUE(Lzvn_Encode(input.data(), input.size(), out.data(), full, &produced));
    EXPECT_EQ(produced, full);
}

// The library writes an LZVN block for many inputs of 8 to 4095 bytes: our decoder reads its
// stream, and our encoder, which follows the same matcher, writes the very same bytes.
TEST(LzvnEncode, MatchesLibraryBlocksByteForByte) {
    std::vector<uint8_t> scratch(lzfse_encode_scratch_size());
    int blocks = 0;
    for (size_t n : {8, 9, 16, 19, 41, 100, 271, 272, 400, 401, 700, 1000, 2049, 4000, 4095}) {
        for (auto make : {Text, Zeros, Period, Crafted}) {
            const Bytes input = make(n, uint32_t(n));
            Bytes framed(2 * n + 64);
            const size_t size = lzfse_encode_buffer(framed.data(), framed.size(), input.data(),
                                                    input.size(), scratch.data());
            ASSERT_GT(size, 0u);
            // The library picks the block kind itself, so inputs it stores another way are
            // skipped.
            if (std::memcmp(framed.data(), "bvxn", 4) != 0) continue;
            ++blocks;
            const uint32_t raw = uint32_t(framed[4] | framed[5] << 8 | framed[6] << 16 | framed[7] << 24);
            const uint32_t payload =
                uint32_t(framed[8] | framed[9] << 8 | framed[10] << 16 | framed[11] << 24);
            ASSERT_EQ(raw, n);
            // The 12-byte header and the 4-byte end marker must account for everything around the
            // payload, which rules out a second block.
            ASSERT_EQ(size, 12u + payload + 4u);
            const Bytes stream(framed.begin() + 12, framed.begin() + 12 + payload);
            EXPECT_TRUE(DecodeOurs(stream, input)) << n;
            EXPECT_EQ(Encode(input), stream) << n;
        }
    }
    // 15 sizes times 4 generators make 60 inputs. More than half must be LZVN blocks, or the loop
    // could pass having compared almost nothing.
    EXPECT_GT(blocks, 30);
}

}  // namespace
