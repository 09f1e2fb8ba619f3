/*
 * Converts between in-memory values and tagged little-endian payloads, and wraps the LZFSE library
 * for the compressed ones. Each build function sizes its buffer first and then stores the fields
 * at fixed offsets. Raw data may pass through the LZFSE encoder on the way in; extraction reverses
 * that after checking the tag and flag. Decoding is done in two passes: the block headers are
 * walked to learn the decoded size, then the library's output must match that size exactly.
 * Failures are reported as false with errno set.
 */
#include "codec/payload.h"

#include <lzfse.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/bytes.h"
#include "platform/error.h"

namespace {

// Magics are compared as little-endian loads, so the first character sits in the lowest byte: 'b'
// is the 0x62 that ends each constant.
constexpr uint32_t kBlockEnd = 0x24787662;         // "bvx$"
constexpr uint32_t kBlockRaw = 0x2D787662;         // "bvx-"
constexpr uint32_t kBlockLzvn = 0x6E787662;        // "bvxn"
constexpr uint32_t kBlockTables = 0x31787662;      // "bvx1"
constexpr uint32_t kBlockCompressed = 0x32787662;  // "bvx2"

// Replaces the buffer's content with count bytes (left for the caller to fill).
bool ResetBuffer(Buffer* buffer, size_t count) {
    Buffer_Free(buffer);
    if (!Buffer_AppendBytes(buffer, nullptr, count)) return Fail(ENOMEM);
    return true;
}

// The bytes one block occupies (from its magic) and the bytes it decodes to; false for an
// unknown magic or a header that is not all there.
bool MeasureBlock(const uint8_t* block, size_t available, uint64_t* size, uint64_t* raw) {
    // Every case checks that its own header length is available before loading fields from it.
    // Sizes are summed in 64 bits, so 32-bit fields near their maximum cannot wrap.
    auto has = [available](size_t n) { return n <= available; };
    if (!has(8)) return false;
    const uint32_t magic = Bytes_LoadU32LE(block);
    *raw = Bytes_LoadU32LE(block + 4);
    switch (magic) {
    case kBlockRaw:
        *size = 8 + *raw;
        return true;
    case kBlockLzvn:
        if (!has(12)) return false;
        *size = 12 + uint64_t(Bytes_LoadU32LE(block + 8));
        return true;
    case kBlockTables:
        if (!has(772)) return false;
        *size = 772 + uint64_t(Bytes_LoadU32LE(block + 20)) + Bytes_LoadU32LE(block + 24);
        return true;
    case kBlockCompressed: {
        if (!has(32)) return false;
        // The bvx2 header packs its fields into 64-bit words: the literal payload size is bits 20
        // to 39 of the first, the L, M, D payload size bits 40 to 59 of the second, and the
        // header's own size the low half of the third.
        const uint64_t w0 = Bytes_LoadU64LE(block + 8);
        const uint64_t w1 = Bytes_LoadU64LE(block + 16);
        const uint64_t header = Bytes_LoadU64LE(block + 24) & 0xFFFFFFFF;
        if (header < 32) return false;
        *size = header + ((w0 >> 20) & 0xFFFFF) + ((w1 >> 40) & 0xFFFFF);
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

// Only headers are read here, so corrupt block contents go unnoticed. The stream must reach an end
// marker, which makes empty input EINVAL; bytes after the marker are ignored.
bool Lzfse_MeasureStream(const uint8_t* src, size_t src_size, uint64_t* decoded_size) {
    size_t at = 0;
    uint64_t total = 0;
    while (true) {
        if (!Bytes_InRange(src_size, at, 4)) return Fail(EINVAL);
        if (Bytes_LoadU32LE(src + at) == kBlockEnd) break;
        uint64_t size = 0, raw = 0;
        // The size is compared while still 64 bits wide, which keeps the narrowing below lossless.
        // Every accepted block is at least 8 bytes long, so the walk always advances.
        if (!MeasureBlock(src + at, src_size - at, &size, &raw) || size > src_size - at)
            return Fail(EINVAL);
        at += size_t(size);
        total += raw;
    }
    *decoded_size = total;
    return true;
}

bool Lzfse_DecodeExact(const uint8_t* src, size_t src_size, uint8_t* out, size_t capacity,
                       size_t* produced) {
    *produced = 0;
    uint64_t expected = 0;
    if (!Lzfse_MeasureStream(src, src_size, &expected)) return false;
    if (expected > capacity) return Fail(ENOSPC);
    // The library returns 0 for failure as well as for no output, so an empty result is settled
    // before calling it.
    if (expected == 0) return true;
    // One spare byte tells a stream that overruns its declared size from one that fits; the
    // library reports a corrupt LZVN block as a full output, so without it that goes unseen.
    const size_t room = expected < capacity ? size_t(expected) + 1 : size_t(expected);
    const size_t got = lzfse_decode_buffer(out, room, src, src_size, nullptr);
    if (got != expected) return Fail(EINVAL);
    *produced = got;
    return true;
}

bool Lzfse_EncodeAppend(const uint8_t* src, size_t src_size, void* scratch,
                        std::vector<uint8_t>* out) {
    if (src_size == 0) return Fail(EINVAL);
    const size_t at = out->size();
    // The second size is what a stored block needs: 8 header bytes, the data and a 4-byte end
    // marker. It matters for tiny inputs: 5 bytes get 10 at first, then 17. Resizing may move the
    // vector, so src must not point into it.
    for (const size_t room : {2 * src_size, src_size + 12}) {
        out->resize(at + room);
        const size_t size = lzfse_encode_buffer(out->data() + at, room, src, src_size, scratch);
        if (size != 0) {
            out->resize(at + size);
            return true;
        }
    }
    out->resize(at);
    return Fail(EINVAL);
}

const char* Payload_DescribeColorspace(uint32_t colorspace) {
    switch (colorspace) {
    case 1: return "srgb";
    case 3: return "display-p3";
    default: return "???";
    }
}

bool Payload_BuildColor(uint32_t colorspace, uint32_t component_count, const float* components,
                        Buffer* payload) {
    // Widening float to double is exact, and passing doubles selects the other overload.
    std::vector<double> wide(components, components + component_count);
    return Payload_BuildColor(colorspace, component_count, wide.data(), payload);
}

bool Payload_BuildColor(uint32_t colorspace, uint32_t component_count, const double* components,
                        Buffer* payload) {
    if (!ResetBuffer(payload, 16 + 8 * size_t(component_count))) return false;
    uint8_t* p = payload->data;
    Bytes_StoreU32LE(p, kPayloadColor);
    Bytes_StoreU32LE(p + 4, 1);
    Bytes_StoreU32LE(p + 8, colorspace);
    Bytes_StoreU32LE(p + 12, component_count);
    for (uint32_t i = 0; i < component_count; ++i) {
        const double wide = components[i];
        uint64_t bits = 0;
        std::memcpy(&bits, &wide, 8);
        Bytes_StoreU64LE(p + 16 + 8 * size_t(i), bits);
    }
    return true;
}

bool Payload_BuildRawData(const uint8_t* data, size_t size, bool compress, Buffer* payload) {
    std::vector<uint8_t> packed;
    // Asking for compression of empty data fails with EINVAL, because the encoder refuses it;
    // uncompressed empty data gives a bare 12-byte header.
    if (compress && !Lzfse_EncodeAppend(data, size, nullptr, &packed)) return false;
    const uint8_t* stored = compress ? packed.data() : data;
    const size_t length = compress ? packed.size() : size;
    // Keeps the whole payload, header included, within a 32-bit length.
    if (length > UINT32_MAX - 12) return Fail(E2BIG);
    if (!ResetBuffer(payload, 12 + length)) return false;
    Bytes_StoreU32LE(payload->data, kPayloadRawData);
    Bytes_StoreU32LE(payload->data + 4, compress ? 1 : 0);
    Bytes_StoreU32LE(payload->data + 8, uint32_t(length));
    if (length != 0) std::memcpy(payload->data + 12, stored, length);
    return true;
}

bool Payload_BuildScaling(const ScalingEntry* entries, uint32_t entry_count, Buffer* payload) {
    if (!ResetBuffer(payload, 12 + 12 * size_t(entry_count))) return false;
    uint8_t* p = payload->data;
    Bytes_StoreU32LE(p, kPayloadScaling);
    Bytes_StoreU32LE(p + 4, 1);
    Bytes_StoreU32LE(p + 8, entry_count);
    for (uint32_t i = 0; i < entry_count; ++i) {
        // Entries follow the 12-byte header at 12 bytes each, so entry 2 starts at offset 36.
        uint8_t* e = p + 12 + 12 * size_t(i);
        Bytes_StoreU32LE(e, entries[i].width);
        Bytes_StoreU32LE(e + 4, entries[i].height);
        Bytes_StoreU32LE(e + 8, entries[i].index);
    }
    return true;
}

bool Payload_ExtractRawData(const uint8_t* payload, size_t payload_size, Buffer* data) {
    // The output is released first, so payload must not point into it.
    Buffer_Free(data);
    ByteCursor c = Cursor_Make(payload, payload_size);
    const uint32_t tag = Cursor_ReadU32LE(&c);
    const uint32_t flag = Cursor_ReadU32LE(&c);
    const uint32_t length = Cursor_ReadU32LE(&c);
    if (!Cursor_Ok(&c) || tag != kPayloadRawData) return Fail(ENOENT);
    if (flag > 1) return Fail(ENOTSUP);
    const uint8_t* stored = Cursor_Take(&c, length);
    if (stored == nullptr) return Fail(EINVAL);
    if (flag == 0) {
        if (!Buffer_AppendBytes(data, stored, length)) return Fail(ENOMEM);
        return true;
    }
    uint64_t size = 0;
    if (!Lzfse_MeasureStream(stored, length, &size)) return false;
    // The declared size comes from the input, so it is bounded before anything is allocated for
    // it.
    if (size > kRawDataLimit) return Fail(EINVAL);
    // One byte more than the stream declares, so that a stream overrunning it shows.
    if (!ResetBuffer(data, size_t(size) + 1)) return false;
    size_t produced = 0;
    if (!Lzfse_DecodeExact(stored, length, data->data, size_t(size) + 1, &produced)) {
        // errno is saved because freeing the buffer may change it.
        const int error = errno;
        Buffer_Free(data);
        return Fail(error == ENOSPC ? EINVAL : error);
    }
    Buffer_KeepRange(data, 0, size);
    return true;
}
