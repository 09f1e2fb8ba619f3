#include "platform/sha1.h"

#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define NIMBREL_SHA1_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

uint32_t Rotate(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void CompressPortable(uint32_t state[5], const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
               uint32_t(block[4 * i + 2]) << 8 | uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 80; ++i) w[i] = Rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // Four rounds of twenty steps, each with its own function and constant (no branch per step).
    const auto step = [&](uint32_t f, uint32_t k, uint32_t word) {
        const uint32_t t = Rotate(a, 5) + f + e + k + word;
        e = d;
        d = c;
        c = Rotate(b, 30);
        b = a;
        a = t;
    };
    for (int i = 0; i < 20; ++i) step((b & c) | (~b & d), 0x5A827999, w[i]);
    for (int i = 20; i < 40; ++i) step(b ^ c ^ d, 0x6ED9EBA1, w[i]);
    for (int i = 40; i < 60; ++i) step((b & c) | (b & d) | (c & d), 0x8F1BBCDC, w[i]);
    for (int i = 60; i < 80; ++i) step(b ^ c ^ d, 0xCA62C1D6, w[i]);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

#if NIMBREL_SHA1_X86
// The processor's SHA instructions, four steps at a time: the same digest several times faster,
// which is most of -info -json's time on a large catalog. The message words go in big-endian
// and last word first; word g of the schedule comes from words g-4 to g-1.
template <int kFunction>
__attribute__((target("sha,sse4.1"))) __m128i Rounds(__m128i abcd, __m128i e) {
    return _mm_sha1rnds4_epu32(abcd, e, kFunction);
}

__attribute__((target("sha,sse4.1"))) void CompressHardware(uint32_t state[5],
                                                            const uint8_t* blocks,
                                                            size_t count) {
    const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)),
                                     0x1B);
    __m128i e = _mm_set_epi32(int(state[4]), 0, 0, 0);
    for (size_t n = 0; n < count; ++n, blocks += 64) {
        const __m128i abcd_before = abcd, e_before = e;
        __m128i w[4];
        __m128i previous = abcd;
        for (int g = 0; g < 20; ++g) {
            __m128i& word = w[g % 4];
            if (g < 4)
                word = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * g)), order);
            else
                word = _mm_sha1msg2_epu32(
                    _mm_xor_si128(_mm_sha1msg1_epu32(word, w[(g + 1) % 4]), w[(g + 2) % 4]),
                    w[(g + 3) % 4]);
            const __m128i step_e =
                g == 0 ? _mm_add_epi32(e, word) : _mm_sha1nexte_epu32(previous, word);
            previous = abcd;
            switch (g / 5) {
            case 0: abcd = Rounds<0>(abcd, step_e); break;
            case 1: abcd = Rounds<1>(abcd, step_e); break;
            case 2: abcd = Rounds<2>(abcd, step_e); break;
            default: abcd = Rounds<3>(abcd, step_e); break;
            }
        }
        e = _mm_sha1nexte_epu32(previous, e_before);
        abcd = _mm_add_epi32(abcd, abcd_before);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = uint32_t(_mm_extract_epi32(e, 3));
}

// Asked of the processor itself: not every compiler's __builtin_cpu_supports knows "sha".
bool HasShaInstructions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_SSE4_1) == 0) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & bit_SHA) != 0;
}
#endif

void Compress(uint32_t state[5], const uint8_t* blocks, size_t count, bool hardware) {
#if NIMBREL_SHA1_X86
    if (hardware) {
        CompressHardware(state, blocks, count);
        return;
    }
#else
    (void)hardware;
#endif
    for (size_t n = 0; n < count; ++n) CompressPortable(state, blocks + 64 * n);
}

std::string Digest(const uint8_t* data, size_t size, bool hardware) {
    uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const size_t done = size / 64 * 64;
    Compress(state, data, size / 64, hardware);
    // The tail, the 0x80 marker and the bit length fill one or two last blocks.
    uint8_t last[128] = {};
    const size_t tail = size - done;
    if (tail > 0) std::memcpy(last, data + done, tail);
    last[tail] = 0x80;
    const size_t blocks = tail < 56 ? 1 : 2;
    const uint64_t bits = uint64_t(size) * 8;
    for (int i = 0; i < 8; ++i) last[blocks * 64 - 1 - i] = uint8_t(bits >> (8 * i));
    Compress(state, last, blocks, hardware);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint32_t word : state)
        for (int shift = 28; shift >= 0; shift -= 4) hex += kHex[(word >> shift) & 0xF];
    return hex;
}

}  // namespace

bool Sha1_HasHardware() {
#if NIMBREL_SHA1_X86
    return HasShaInstructions();
#else
    return false;
#endif
}

std::string Sha1_HexDigest(const uint8_t* data, size_t size) {
    return Digest(data, size, Sha1_HasHardware());
}

std::string Sha1_HexDigestPortable(const uint8_t* data, size_t size) {
    return Digest(data, size, false);
}
