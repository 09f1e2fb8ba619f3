/*
 * Checks Lzvn_Decode on hand-written opcode streams, malformed streams and generated ones. The
 * Decode helper turns a result into a string, or "<fail>" plus an errno, and DecodeWithLibrary
 * frames the same stream for the lzfse library to give an independent answer. Streams are built
 * without a terminator and pass through WithEnd, except where the ending itself is under test.
 * Further tests pin down the exact output capacity and the result of copies that overlap their own
 * output.
 */
#include <gtest/gtest.h>
#include <lzfse.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "codec/lzvn.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The end marker is opcode 0x06 followed by seven more bytes, eight in all; a stream that stops
// inside it is refused.
const Bytes kEnd = {0x06, 0, 0, 0, 0, 0, 0, 0};

Bytes WithEnd(Bytes stream) {
    stream.insert(stream.end(), kEnd.begin(), kEnd.end());
    return stream;
}

// The default capacity is far above what the fixed vectors need; pass a smaller one to test the
// limit. The error is 0 on success, and otherwise the errno set during this call, as it is cleared
// beforehand.
std::string Decode(const Bytes& stream, size_t capacity = 4096, int* error = nullptr) {
    std::vector<uint8_t> out(capacity);
    size_t produced = 0;
    errno = 0;
    const bool ok = Lzvn_Decode(stream.data(), stream.size(), out.data(), out.size(), &produced);
    if (error != nullptr) *error = ok ? 0 : errno;
    return ok ? std::string(out.begin(), out.begin() + produced) : std::string("<fail>");
}

// Decodes through the system library by wrapping the stream in an LZVN block.
std::string DecodeWithLibrary(const Bytes& stream, size_t n) {
    // An LZVN block is the magic "bvxn", the decoded size and the payload size as little-endian
    // 32-bit words, then the payload. The "bvx$" marker after it closes the whole stream.
    Bytes framed = {'b', 'v', 'x', 'n'};
    for (uint32_t v : {uint32_t(n), uint32_t(stream.size())})
        for (int i = 0; i < 4; ++i) framed.push_back(uint8_t(v >> (8 * i)));
    framed.insert(framed.end(), stream.begin(), stream.end());
    for (char c : std::string("bvx$")) framed.push_back(uint8_t(c));
    // One spare byte lets the check below tell an exact fit from a longer output: the library
    // fills the buffer when it runs out of room, so a stream giving more than n bytes returns n +
    // 1.
    std::vector<uint8_t> out(n + 1);
    const size_t got = lzfse_decode_buffer(out.data(), out.size(), framed.data(), framed.size(), nullptr);
    return got == n ? std::string(out.begin(), out.begin() + n) : std::string("<fail>");
}

TEST(LzvnDecode, KnownVectors) {
    EXPECT_EQ(Decode(WithEnd({0xec, 'H', 'e', 'l', 'l', 'o', ',', ' ', 'L', 'Z', 'V', 'N', '!'})),
              "Hello, LZVN!");
    // 0x00 0x04 copies 3 bytes from distance 4, 0x46 adds the literal '2' and copies 3 from the
    // same distance, and 0xf4 copies 4 more. At that point the last four bytes are "abc3", hence
    // the repeated ending.
    EXPECT_EQ(Decode(WithEnd({0xe4, 'a', 'b', 'c', '1', 0x00, 0x04, 0x46, '2', 0xe1, '3', 0xf4})),
              "abc1abc2abc3abc3");
    // Every instruction form, including an overlapping copy and two no-ops.
    const Bytes all = WithEnd({0xe0, 0x00, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a',
                               'b', 'c', 'd', 'e', 'f', 0x88, 0x12, 'X', 'Y', 0xac, 0x29, 0x00,
                               '-', 0x17, 0x1e, 0x00, 0x86, 0x21, '?', 0xf7, 0x0e, 0x16, 0xf0,
                               0x04, 0xe3, 'e', 'n', 'd'});
    const std::string expected =
        "0123456789abcdefXY0123-defXY0123-defXY0123-defXY!?23-defXY0123-defXY0123-defXY!?end";
    EXPECT_EQ(Decode(all), expected);
    EXPECT_EQ(Decode(all), DecodeWithLibrary(all, expected.size()));
}

TEST(LzvnDecode, EndMayCarryAnyBytesAndReportsConsumed) {
    Bytes s = {0xe1, 'z', 0x06, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x99};
    uint8_t out[4];
    size_t produced = 0, consumed = 0;
    ASSERT_TRUE(Lzvn_Decode(s.data(), s.size(), out, sizeof out, &produced, &consumed));
    EXPECT_EQ(produced, 1u);
    // Two bytes for the literal plus the eight of the end marker. The trailing 0x99 must not be
    // counted, so that a caller can find what follows the stream.
    EXPECT_EQ(consumed, 10u);
}

struct BadCase {
    const char* what;
    Bytes stream;
    int error;
};

class LzvnDecodeBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(LzvnDecodeBad, Refused) {
    int error = 0;
    EXPECT_EQ(Decode(GetParam().stream, 64, &error), "<fail>") << GetParam().what;
    EXPECT_EQ(error, GetParam().error) << GetParam().what;
}

// A match may reach back only to bytes already written: after four literals, distance 5 is
// refused, and so is 0. The last case asks for 1 + 271 bytes with a capacity of 64; that stream is
// valid, so it reports ENOSPC and not EINVAL.
INSTANTIATE_TEST_SUITE_P(
    Cases, LzvnDecodeBad,
    ::testing::Values(
        BadCase{"match-only before any distance", WithEnd({0xf3}), EINVAL},
        BadCase{"previous distance unset", WithEnd({0x46, 0x61}), EINVAL},
        BadCase{"distance beyond the output", WithEnd({0xe4, 'a', 'b', 'c', 'd', 0x00, 0x05}), EINVAL},
        BadCase{"distance zero", WithEnd({0xe4, 'a', 'b', 'c', 'd', 0x00, 0x00}), EINVAL},
        BadCase{"undefined opcode 0x71", WithEnd({0xe2, 'a', 'b', 0x71}), EINVAL},
        BadCase{"undefined opcode 0x1e", WithEnd({0xe2, 'a', 'b', 0x1e}), EINVAL},
        BadCase{"no end", {0xe2, 'a', 'b'}, EINVAL},
        BadCase{"short end", {0xe2, 'a', 'b', 0x06, 0, 0, 0, 0, 0}, EINVAL},
        BadCase{"literal past the end", {0xe5, 'a', 'b'}, EINVAL},
        BadCase{"cut long-distance opcode", {0xe2, 'a', 'b', 0x17, 0x01}, EINVAL},
        BadCase{"cut large literal", {0xe0}, EINVAL},
        BadCase{"output too small", WithEnd({0xe1, 'a', 0xf0, 0xff}), ENOSPC}));

TEST(LzvnDecode, ExactCapacityFitsAndOneLessDoesNot) {
    // Four literals and a 3-byte match give 7 bytes, so a capacity of 6 fails within the match and
    // not within the literal.
    const Bytes s = WithEnd({0xe4, 'a', 'b', 'c', '1', 0x00, 0x04});
    EXPECT_EQ(Decode(s, 7), "abc1abc");
    int error = 0;
    EXPECT_EQ(Decode(s, 6, &error), "<fail>");
    EXPECT_EQ(error, ENOSPC);
}

// Random valid streams built from every form agree with the system library.
TEST(LzvnDecode, AgreesWithLibraryOnRandomStreams) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        Bytes s;
        // Running length of the decoded output. It bounds the distances drawn below, so that no
        // match reaches before the start.
        size_t out = 0;
        bool have_distance = false;
        for (int step = 0; step < 40; ++step) {
            const int kind = int(rng() % 4);
            // While nothing has been written there is nothing to copy from, so the first step is
            // forced to be a literal.
            if (kind == 0 || out == 0) {
                const size_t l = 1 + rng() % 15;
                s.push_back(uint8_t(0xe0 + l));
                for (size_t i = 0; i < l; ++i) s.push_back(uint8_t(rng()));
                out += l;
            } else if (kind == 1) {
                // The upper distance bits share the opcode byte's low three bits, where 6 and 7
                // select other forms. Stopping at 1535 = 0x5ff keeps them at 5 or less.
                const size_t d = 1 + rng() % std::min<size_t>(out, 1535);
                const size_t m = 3 + rng() % 8;
                s.push_back(uint8_t(((m - 3) << 3) | (d >> 8)));
                s.push_back(uint8_t(d));
                out += m;
                have_distance = true;
            } else if (kind == 2 && have_distance) {
                const size_t m = 1 + rng() % 15;
                s.push_back(uint8_t(0xf0 + m));
                out += m;
            } else {
                // Also reached for kind 2 when no distance has been set yet, since a match that
                // reuses the previous distance would be invalid there.
                const size_t d = 1 + rng() % std::min<size_t>(out, 16383);
                const size_t m = 3 + rng() % 32;
                const size_t l = rng() % 4;
                // The match length less 3 takes five bits, three here and two in the next byte;
                // the distance takes 14, six in the second byte and eight in the third. With l =
                // 1, m = 20 and d = 10 this gives 0xac 0x29 0x00.
                s.push_back(uint8_t(0xa0 | l << 3 | (m - 3) >> 2));
                s.push_back(uint8_t((d & 0x3f) << 2 | ((m - 3) & 3)));
                s.push_back(uint8_t(d >> 6));
                for (size_t i = 0; i < l; ++i) s.push_back(uint8_t(rng()));
                out += l + m;
                have_distance = true;
            }
        }
        s = WithEnd(s);
        const std::string ours = Decode(s, out + 16);
        ASSERT_EQ(ours.size(), out);
        ASSERT_EQ(ours, DecodeWithLibrary(s, out)) << "round " << round;
    }
}

}  // namespace

namespace {

// Overlapping copies at every short distance, with and without spare room after the output:
// the result must be the byte-by-byte forward copy.
TEST(LzvnDecode, OverlappingMatchesAtShortDistances) {
    for (size_t d = 1; d <= 20; ++d) {
        for (size_t m : {3, 4, 7, 8, 9, 10, 16, 17, 40, 271, 281}) {
            // Opcode 0xe0 takes the literal length less 16 in its second byte, so 4 means 20. That
            // gives every distance up to 20 something to copy.
            Bytes s = {0xe0, uint8_t(20 - 16)};  // a long literal of 20 bytes
            std::string expected;
            for (int i = 0; i < 20; ++i) {
                s.push_back(uint8_t('A' + i));
                expected.push_back(char('A' + i));
            }
            // The short-distance form has three bits for the length and covers 3 to 10 bytes;
            // longer matches go on with opcodes that reuse the distance.
            const size_t first = std::min<size_t>(m, 10);
            s.push_back(uint8_t((first - 3) << 3 | d >> 8));  // short-distance match, no literal
            s.push_back(uint8_t(d));
            size_t rest = m - first;
            while (rest > 15) {
                // A 0xf0 opcode carries 16 to 271 bytes, its second byte being the length less 16.
                // For m = 281 the first match takes 10 and the remaining 271 fit in one opcode
                // with 0xff.
                const size_t k = std::min<size_t>(rest, 271);
                s.push_back(0xf0);
                s.push_back(uint8_t(k - 16));
                rest -= k;
            }
            if (rest != 0) s.push_back(uint8_t(0xf0 + rest));
            // Growing the string one byte at a time lets later bytes read earlier copies: for d =
            // 1 the last letter, 'T', is repeated m times.
            for (size_t i = 0; i < m; ++i) expected.push_back(expected[expected.size() - d]);
            s = WithEnd(s);
            // With the exact capacity a decoder that copies in wide blocks has no room to
            // overshoot; the 64 spare bytes in the next call allow it. Both must give the same
            // text.
            EXPECT_EQ(Decode(s, expected.size()), expected) << d << " " << m;
            EXPECT_EQ(Decode(s, expected.size() + 64), expected) << d << " " << m;
        }
    }
}

}  // namespace
