// Bounds-checked reading of little- and big-endian fields.
//
// Every byte taken from a file is read through a ByteCursor: a view over bytes with an offset
// and a sticky failure flag. A read past the end fails the cursor and yields zero; every later
// read on a failed cursor also yields zero, so a record is parsed field after field and checked
// once at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct ByteCursor {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t offset = 0;
    bool failed = false;
};

inline ByteCursor Cursor_Make(const void* data, size_t size, size_t offset = 0) {
    ByteCursor c{static_cast<const uint8_t*>(data), size, offset, offset > size};
    return c;
}

inline size_t Cursor_Remaining(const ByteCursor* c) {
    return c->failed || c->offset > c->size ? 0 : c->size - c->offset;
}

inline bool Cursor_Ok(const ByteCursor* c) { return !c->failed; }

// Returns a pointer to the next count bytes and advances over them, or null (failing the cursor)
// when fewer remain.
inline const uint8_t* Cursor_Take(ByteCursor* c, size_t count) {
    if (c->failed || count > Cursor_Remaining(c)) {
        c->failed = true;
        return nullptr;
    }
    const uint8_t* p = c->data + c->offset;
    c->offset += count;
    return p;
}

inline bool Cursor_Skip(ByteCursor* c, size_t count) { return Cursor_Take(c, count) != nullptr; }

// Moves to an absolute offset; an offset beyond the end fails the cursor.
inline bool Cursor_Seek(ByteCursor* c, size_t offset) {
    if (c->failed || offset > c->size) {
        c->failed = true;
        return false;
    }
    c->offset = offset;
    return true;
}

inline bool Cursor_ReadBytes(ByteCursor* c, void* out, size_t count) {
    const uint8_t* p = Cursor_Take(c, count);
    if (p == nullptr) {
        std::memset(out, 0, count);
        return false;
    }
    std::memcpy(out, p, count);
    return true;
}

// A sub-cursor over the next count bytes (failed and empty when they are not all there).
inline ByteCursor Cursor_Sub(ByteCursor* c, size_t count) {
    const uint8_t* p = Cursor_Take(c, count);
    if (p == nullptr) return ByteCursor{nullptr, 0, 0, true};
    return ByteCursor{p, count, 0, false};
}

// Fixed-width loads from memory the caller has already bounded.
inline uint16_t Bytes_LoadU16LE(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint16_t Bytes_LoadU16BE(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t Bytes_LoadU32LE(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t Bytes_LoadU32BE(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint64_t Bytes_LoadU64LE(const uint8_t* p) {
    return uint64_t(Bytes_LoadU32LE(p)) | uint64_t(Bytes_LoadU32LE(p + 4)) << 32;
}
inline uint64_t Bytes_LoadU64BE(const uint8_t* p) {
    return uint64_t(Bytes_LoadU32BE(p)) << 32 | uint64_t(Bytes_LoadU32BE(p + 4));
}

inline void Bytes_StoreU16LE(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void Bytes_StoreU16BE(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void Bytes_StoreU32LE(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void Bytes_StoreU32BE(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
inline void Bytes_StoreU64LE(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void Bytes_StoreU64BE(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (56 - 8 * i));
}

#define NIMBREL_CURSOR_READ(name, type, width, load)                 \
    inline type Cursor_Read##name(ByteCursor* c) {                   \
        const uint8_t* p = Cursor_Take(c, width);                    \
        return p == nullptr ? type(0) : type(load(p));               \
    }
NIMBREL_CURSOR_READ(U8, uint8_t, 1, *)
NIMBREL_CURSOR_READ(U16LE, uint16_t, 2, Bytes_LoadU16LE)
NIMBREL_CURSOR_READ(U16BE, uint16_t, 2, Bytes_LoadU16BE)
NIMBREL_CURSOR_READ(U32LE, uint32_t, 4, Bytes_LoadU32LE)
NIMBREL_CURSOR_READ(U32BE, uint32_t, 4, Bytes_LoadU32BE)
NIMBREL_CURSOR_READ(U64LE, uint64_t, 8, Bytes_LoadU64LE)
NIMBREL_CURSOR_READ(U64BE, uint64_t, 8, Bytes_LoadU64BE)
NIMBREL_CURSOR_READ(I16LE, int16_t, 2, Bytes_LoadU16LE)
NIMBREL_CURSOR_READ(I32LE, int32_t, 4, Bytes_LoadU32LE)
#undef NIMBREL_CURSOR_READ

// Bounded reads at an absolute offset, without moving anything: 0 and ok == false when the
// field does not lie wholly inside [data, data + size).
inline bool Bytes_InRange(size_t size, size_t offset, size_t count) {
    return offset <= size && count <= size - offset;
}
