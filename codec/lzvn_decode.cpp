#include <cerrno>
#include <cstring>

#include "codec/lzvn.h"
#include "platform/error.h"

namespace {

enum class Op : uint8_t { kShort, kMedium, kLong, kPrevious, kSmallLiteral, kLargeLiteral,
                          kSmallMatch, kLargeMatch, kNop, kEnd, kUndefined };

// The instruction form of every first byte.
struct OpTable {
    Op op[256];
    constexpr OpTable() : op() {
        for (int b = 0; b < 256; ++b) {
            const int low = b & 7;
            const int top = b >> 3;
            Op o;
            if (b >= 0xA0 && b <= 0xBF) o = Op::kMedium;
            else if (b >= 0xE0 && b <= 0xEF) o = b == 0xE0 ? Op::kLargeLiteral : Op::kSmallLiteral;
            else if (b >= 0xF0) o = b == 0xF0 ? Op::kLargeMatch : Op::kSmallMatch;
            else if ((b >= 0x70 && b <= 0x7F) || (b >= 0xD0 && b <= 0xDF)) o = Op::kUndefined;
            else if (low == 7) o = Op::kLong;
            else if (low != 6) o = Op::kShort;
            else if (b == 0x06) o = Op::kEnd;
            else if (b == 0x0E || b == 0x16) o = Op::kNop;
            else if (top < 8) o = Op::kUndefined;  // 0x1E..0x3E: L = 0 has no previous-distance form
            else o = Op::kPrevious;
            op[b] = o;
        }
    }
};
constexpr OpTable kOps;

// Copies match bytes from dist bytes back to d, forward, as if byte by byte. With room for a
// word beyond the match it moves whole words, which may write past the match (inside the
// output) and read only final bytes: a word's source lies at least a word behind it.
inline void CopyMatch(uint8_t* d, size_t dist, size_t match, size_t room) {
    const uint8_t* s = d - dist;
    if (room < match + 16) {
        if (dist >= match) {
            std::memcpy(d, s, match);
        } else {
            for (size_t i = 0; i < match; ++i) d[i] = s[i];
        }
        return;
    }
    if (dist >= 16) {
        for (size_t i = 0; i < match; i += 16) std::memcpy(d + i, s + i, 16);
        return;
    }
    size_t i = 0;
    if (dist < 8 && match <= dist) {
        // One word: its first match bytes are final, the rest lie past the match.
        uint64_t word;
        std::memcpy(&word, s, 8);
        std::memcpy(d, &word, 8);
        return;
    }
    if (dist == 1 || dist == 2 || dist == 4) {
        // The period divides a word: store the repeated word. It is built from single-byte
        // loads because the period's bytes were often just written by two different stores,
        // and one wider load across both would stall until they retire.
        uint64_t pattern;
        if (dist == 1) {
            pattern = s[0] * 0x0101010101010101ull;
        } else if (dist == 2) {
            pattern = (uint64_t(s[0]) | uint64_t(s[1]) << 8) * 0x0001000100010001ull;
        } else {
            // Kept as four loads (the compiler would merge plain ones into one).
            const volatile uint8_t* b = s;
            pattern = (uint64_t(b[0]) | uint64_t(b[1]) << 8 | uint64_t(b[2]) << 16 |
                       uint64_t(b[3]) << 24) * 0x0000000100000001ull;
        }
        for (; i < match; i += 8) std::memcpy(d + i, &pattern, 8);
        return;
    }
    if (dist < 8) {
        // Repeat the period until it spans a word, then copy words at that wider distance.
        const size_t period = dist * ((8 + dist - 1) / dist);
        for (; i < period; ++i) d[i] = s[i];
        s = d;
        for (; i < match; i += 8) std::memcpy(d + i, s + i - period, 8);
        return;
    }
    for (; i < match; i += 8) std::memcpy(d + i, s + i, 8);
}

}  // namespace

bool Lzvn_Decode(const uint8_t* src, size_t src_size, uint8_t* out, size_t capacity,
                 size_t* produced, size_t* consumed) {
    size_t in = 0;     // next source byte
    size_t pos = 0;    // bytes written
    size_t dist = 0;   // previous distance; 0 while unset
    *produced = 0;
    while (true) {
        if (in >= src_size) return Fail(EINVAL);  // no end-of-stream instruction
        const uint8_t b = src[in];
        size_t opcode_bytes = 1, literal = 0, match = 0;
        size_t new_dist = dist;
        const size_t avail = src_size - in;
        switch (kOps.op[b]) {
        case Op::kShort:
            if (avail < 2) return Fail(EINVAL);
            opcode_bytes = 2;
            literal = b >> 6;
            match = ((b >> 3) & 7) + 3;
            new_dist = size_t(b & 7) << 8 | src[in + 1];
            break;
        case Op::kMedium: {
            if (avail < 3) return Fail(EINVAL);
            opcode_bytes = 3;
            literal = (b >> 3) & 3;
            const unsigned word = unsigned(src[in + 1]) | unsigned(src[in + 2]) << 8;
            match = ((size_t(b & 7) << 2) | (word & 3)) + 3;
            new_dist = word >> 2;
            break;
        }
        case Op::kLong:
            if (avail < 3) return Fail(EINVAL);
            opcode_bytes = 3;
            literal = b >> 6;
            match = ((b >> 3) & 7) + 3;
            new_dist = size_t(src[in + 1]) | size_t(src[in + 2]) << 8;
            break;
        case Op::kPrevious:
            literal = b >> 6;
            match = ((b >> 3) & 7) + 3;
            break;
        case Op::kSmallLiteral:
            literal = b & 0x0F;
            break;
        case Op::kLargeLiteral:
            if (avail < 2) return Fail(EINVAL);
            opcode_bytes = 2;
            literal = size_t(src[in + 1]) + 16;
            break;
        case Op::kSmallMatch:
            match = b & 0x0F;
            break;
        case Op::kLargeMatch:
            if (avail < 2) return Fail(EINVAL);
            opcode_bytes = 2;
            match = size_t(src[in + 1]) + 16;
            break;
        case Op::kNop:
            ++in;
            continue;
        case Op::kEnd:
            if (avail < 8) return Fail(EINVAL);
            if (consumed != nullptr) *consumed = in + 8;
            *produced = pos;
            return true;
        case Op::kUndefined:
            return Fail(EINVAL);
        }
        in += opcode_bytes;
        if (literal > src_size - in) return Fail(EINVAL);
        if (literal + match > capacity - pos) return Fail(ENOSPC);
        if (literal != 0) {
            // Short literals move as one 16-byte block when both buffers have room for it.
            if (literal <= 16 && src_size - in >= 16 && capacity - pos >= 16)
                std::memcpy(out + pos, src + in, 16);
            else
                std::memcpy(out + pos, src + in, literal);
            in += literal;
            pos += literal;
        }
        if (match == 0) continue;
        // The distance counts back from the end of the output, literal included.
        if (new_dist == 0 || new_dist > pos) return Fail(EINVAL);
        dist = new_dist;
        CopyMatch(out + pos, dist, match, capacity - pos);
        pos += match;
    }
}
