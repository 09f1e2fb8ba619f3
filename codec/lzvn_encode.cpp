#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "codec/lzvn.h"
#include "platform/bytes.h"

// The matcher follows the LZFSE library's own LZVN encoder step for step (table shape, hash,
// candidate order, gain rule, one-step lookahead, periodic literal flush), so for any input it
// produces the same stream as that library does when given enough room.

namespace {

constexpr size_t kBuckets = 16384;
constexpr size_t kFlushDistance = 400;  // literals held back before a forced flush
constexpr size_t kFlushLength = 271;
constexpr size_t kMaxDistance = 65535;

struct Bucket {
    uint32_t position[4];
    uint32_t value[4];
};

struct Candidate {
    bool set = false;
    size_t start = 0;
    size_t end = 0;
    size_t distance = 0;
    long gain = 0;
};

inline uint32_t Load32(const uint8_t* p) { return Bytes_LoadU32LE(p); }

// Equal bytes of two little-endian 4-byte values, counted from the first byte.
inline size_t CommonBytes(uint32_t a, uint32_t b) {
    const uint32_t x = a ^ b;
    return x == 0 ? 4 : size_t(__builtin_ctz(x)) >> 3;
}

inline size_t Hash(uint32_t value) {
    return (((value & 0xFFFFFF) * 4161u) >> 12) & (kBuckets - 1);
}

class Encoder {
public:
    Encoder(const uint8_t* src, size_t n, uint8_t* out, size_t capacity)
        : src_(src), n_(n), out_(out), capacity_(capacity) {}

    bool Run(Bucket* table);
    size_t written() const { return q_; }

private:
    bool Room(size_t count) const { return count <= capacity_ - q_; }
    void Put(uint8_t b) { out_[q_++] = b; }
    void PutBytes(const uint8_t* p, size_t count) {
        std::memcpy(out_ + q_, p, count);
        q_ += count;
    }
    bool Literals(const uint8_t* p, size_t count);
    bool Match(const Candidate& m);
    bool Tail(size_t remaining);
    Candidate Best(size_t p, const Bucket& noted) const;
    Candidate Extend(size_t p, size_t c, size_t k, size_t distance, bool previous) const;

    const uint8_t* src_;
    size_t n_;
    uint8_t* out_;
    size_t capacity_;
    size_t q_ = 0;
    size_t lit_ = 0;    // first input byte not yet written
    size_t dprev_ = 0;  // distance of the last match written; 0 while unset
};

// Literal-only run: long literals of up to 271 bytes, then one short literal for the rest.
bool Encoder::Literals(const uint8_t* p, size_t count) {
    while (count > 15) {
        const size_t k = std::min(count, kFlushLength);
        if (!Room(2 + k)) return false;
        Put(0xE0);
        Put(uint8_t(k - 16));
        PutBytes(p, k);
        p += k;
        count -= k;
    }
    if (count == 0) return true;
    if (!Room(1 + count)) return false;
    Put(uint8_t(0xE0 + count));
    PutBytes(p, count);
    return true;
}

bool Encoder::Match(const Candidate& m) {
    size_t l = m.start - lit_;
    const uint8_t* lits = src_ + lit_;
    // Up to three literals ride inside the match instruction; the rest go ahead of it.
    if (l > 3) {
        size_t ahead = l;
        while (ahead > 15) {
            const size_t k = std::min(ahead, kFlushLength);
            if (!Literals(lits, k)) return false;
            lits += k;
            ahead -= k;
        }
        if (ahead > 3) {
            if (!Literals(lits, ahead)) return false;
            lits += ahead;
            ahead = 0;
        }
        l = ahead;
    }
    const size_t length = m.end - m.start;
    const size_t d = m.distance;
    size_t first = std::min(length, 10 - 2 * l);
    if (!Room(3 + l)) return false;
    if (d == dprev_ && l == 0) {
        Put(uint8_t(0xF0 + first));
    } else if (d == dprev_) {
        Put(uint8_t(l << 6 | (first - 3) << 3 | 6));
    } else if (d < 1536) {
        Put(uint8_t(l << 6 | (first - 3) << 3 | d >> 8));
        Put(uint8_t(d));
    } else if (d >= 16384 || length == first || length > 34) {
        Put(uint8_t(l << 6 | (first - 3) << 3 | 7));
        Put(uint8_t(d));
        Put(uint8_t(d >> 8));
    } else {
        first = length;
        Put(uint8_t(0xA0 | l << 3 | (length - 3) >> 2));
        Put(uint8_t((d & 0x3F) << 2 | ((length - 3) & 3)));
        Put(uint8_t(d >> 6));
    }
    PutBytes(lits, l);
    size_t rest = length - first;
    while (rest > 15) {
        const size_t k = std::min(rest, kFlushLength);
        if (!Room(2)) return false;
        Put(0xF0);
        Put(uint8_t(k - 16));
        rest -= k;
    }
    if (rest != 0) {
        if (!Room(1)) return false;
        Put(uint8_t(0xF0 + rest));
    }
    dprev_ = d;
    lit_ = m.end;
    return true;
}

bool Encoder::Tail(size_t remaining) {
    if (!Literals(src_ + lit_, remaining)) return false;
    lit_ += remaining;
    return true;
}

// Grows a match of k bytes found at p (source c) forward in whole words and backward byte by
// byte, never into bytes already written nor over the input's last byte.
Candidate Encoder::Extend(size_t p, size_t c, size_t k, size_t distance, bool previous) const {
    size_t end = p + k;
    while (k == 4 && end + 4 < n_) {
        k = CommonBytes(Load32(src_ + end), Load32(src_ + end - distance));
        end += k;
    }
    size_t start = p;
    while (c > 0 && start > lit_ && src_[start - 1] == src_[c - 1]) {
        --start;
        --c;
    }
    Candidate m;
    m.set = true;
    m.start = start;
    m.end = end;
    m.distance = distance;
    const long length = long(end - start);
    m.gain = previous ? length - 1 : distance < 1536 ? length - 2 : length - 3;
    return m;
}

Candidate Encoder::Best(size_t p, const Bucket& noted) const {
    const uint32_t here = Load32(src_ + p);
    Candidate best;
    auto consider = [&best](const Candidate& m) {
        if (!best.set || m.gain > best.gain || (m.gain == best.gain && m.end > best.end + 1))
            best = m;
    };
    for (int i = 0; i < 4; ++i) {
        const size_t c = noted.position[i];
        const size_t k = CommonBytes(noted.value[i], here);
        if (k < 3 || c >= p || p - c > kMaxDistance) continue;
        consider(Extend(p, c, k, p - c, false));
    }
    if (dprev_ != 0 && dprev_ <= p) {
        const size_t c = p - dprev_;
        const size_t k = CommonBytes(Load32(src_ + c), here);
        if (k >= 3) consider(Extend(p, c, k, dprev_, true));
    }
    return best;
}

bool Encoder::Run(Bucket* table) {
    if (n_ > 8) {
        const uint32_t v0 = Load32(src_);
        std::fill(table, table + kBuckets, Bucket{{0, 0, 0, 0}, {v0, v0, v0, v0}});
        Candidate pending;
        for (size_t p = 0; p + 8 < n_; ++p) {
            const uint32_t v = Load32(src_ + p);
            Bucket& bucket = table[Hash(v)];
            const Bucket noted = bucket;
            bucket = Bucket{{uint32_t(p), noted.position[0], noted.position[1], noted.position[2]},
                            {v, noted.value[0], noted.value[1], noted.value[2]}};
            if (p < lit_) continue;
            const Candidate found = Best(p, noted);
            if (!found.set) {
                if (p - lit_ < kFlushDistance) continue;
                if (pending.set) {
                    if (!Match(pending)) return false;
                    pending.set = false;
                } else if (!Tail(kFlushLength)) {
                    return false;
                }
            } else if (!pending.set) {
                pending = found;
            } else if (found.start >= pending.end) {
                if (!Match(pending)) return false;
                pending = found;
            } else {
                if (found.gain > pending.gain) pending = found;
                if (!Match(pending)) return false;
                pending.set = false;
            }
        }
        // A match still pending at the last search position is dropped: its bytes go out as
        // literals below.
    }
    if (!Tail(n_ - lit_)) return false;
    if (!Room(8)) return false;
    Put(0x06);
    for (int i = 0; i < 7; ++i) Put(0);
    return true;
}

}  // namespace

size_t Lzvn_EncodeBound(size_t src_size) {
    // Worst case: a 4-byte short literal before every 3-byte match (8 bytes out for 7 in), two
    // bytes per 271 literals, the tail's short literal and the end-of-stream instruction.
    return src_size + src_size / 7 + 2 * (src_size / kFlushLength) + 16;
}

bool Lzvn_Encode(const uint8_t* src, size_t src_size, uint8_t* out, size_t capacity,
                 size_t* produced) {
    *produced = 0;
    if (src_size >= 0xFFFFFFFFu) {
        errno = E2BIG;
        return false;
    }
    std::unique_ptr<Bucket[]> table;
    if (src_size > 8) {
        table.reset(new (std::nothrow) Bucket[kBuckets]);
        if (!table) {
            errno = ENOMEM;
            return false;
        }
    }
    Encoder encoder(src, src_size, out, capacity);
    if (!encoder.Run(table.get())) {
        errno = ENOSPC;
        return false;
    }
    *produced = encoder.written();
    return true;
}
