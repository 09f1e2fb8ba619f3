#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "catalog/car_store.h"
#include "catalog/csi.h"
#include "codec/payload.h"

namespace {

// Lays a body out word by word.
class BodyWriter {
public:
    explicit BodyWriter(uint8_t* at) : p_(at) {}
    void U16(uint16_t v) { Bytes_StoreU16LE(Take(2), v); }
    void U32(uint32_t v) { Bytes_StoreU32LE(Take(4), v); }
    void U64(uint64_t v) { Bytes_StoreU64LE(Take(8), v); }
    void F32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        U32(bits);
    }
    void Raw(const void* bytes, size_t n) { std::memcpy(Take(n), bytes, n); }

private:
    uint8_t* Take(size_t n) {
        uint8_t* at = p_;
        p_ += n;
        return at;
    }
    uint8_t* p_;
};

// The body of the record's subblock of id, total_size bytes long with its identifier and length
// words: the existing one when it has that size, or a new one. Null (errno) otherwise.
uint8_t* Body(CARStore* catalog, int64_t value_block, uint32_t id, uint64_t total_size) {
    if (total_size > 0xFFFFFFFFull) {
        errno = EINVAL;
        return nullptr;
    }
    uint8_t* s = CSI_AddSubblock(&catalog->store, value_block, id, uint32_t(total_size));
    if (s == nullptr) return nullptr;
    if (uint64_t(Bytes_LoadU32LE(s + 4)) + kSubblockHeaderSize != total_size) {
        errno = EINVAL;
        return nullptr;
    }
    return s + kSubblockHeaderSize;
}

}  // namespace

bool CSI_SetSlices(CARStore* catalog, int64_t value_block, const CSISlice* slices, uint32_t count) {
    uint8_t* body = Body(catalog, value_block, kSubblockSlices, 12 + 16ull * count);
    if (body == nullptr) return false;
    BodyWriter w(body);
    w.U32(count);
    for (uint32_t i = 0; i < count; ++i) {
        w.U32(slices[i].x);
        w.U32(slices[i].y);
        w.U32(slices[i].width);
        w.U32(slices[i].height);
    }
    return true;
}

bool CSI_SetMetrics(CARStore* catalog, int64_t value_block, const CSIMetric* metrics,
                    uint32_t count) {
    uint8_t* body = Body(catalog, value_block, kSubblockMetrics, 12 + 24ull * count);
    if (body == nullptr) return false;
    BodyWriter w(body);
    w.U32(count);
    for (uint32_t i = 0; i < count; ++i) {
        const CSIMetric& m = metrics[i];
        for (uint32_t v : {m.left, m.top, m.right, m.bottom, m.width, m.height})
            w.U32(v);
    }
    return true;
}

bool CSI_SetBlendModeAndOpacity(CARStore* catalog, int64_t value_block, uint32_t blend_mode,
                                float opacity) {
    uint8_t* body = Body(catalog, value_block, kSubblockBlendMode, 16);
    if (body == nullptr) return false;
    BodyWriter w(body);
    w.U32(blend_mode);
    w.F32(opacity);
    return true;
}

bool CSI_SetUTI(CARStore* catalog, int64_t value_block, const char* uti) {
    const size_t length = std::strlen(uti);
    uint8_t* body = Body(catalog, value_block, kSubblockUTI, 17 + uint64_t(length));
    if (body == nullptr) return false;
    BodyWriter w(body);
    w.U64(length + 1);
    w.Raw(uti, length + 1);
    return true;
}

bool CSI_SetEXIFOrientation(CARStore* catalog, int64_t value_block, uint32_t orientation) {
    uint8_t* body = Body(catalog, value_block, kSubblockEXIFOrientation, 12);
    if (body == nullptr) return false;
    BodyWriter(body).U32(orientation);
    return true;
}

bool CSI_AddFlags(CARStore* catalog, int64_t value_block, uint32_t flags) {
    BOMBlock* b = BOMStore_GetBlock(&catalog->store, value_block);
    if (b == nullptr || b->length < kCSIHeaderSize) return errno = EINVAL, false;
    Bytes_StoreU32LE(b->data + kCSIFlags, Bytes_LoadU32LE(b->data + kCSIFlags) | flags);
    return true;
}

bool CSI_SetBytesPerLine(CARStore* catalog, int64_t value_block, uint32_t bytes_per_line) {
    uint8_t* body = Body(catalog, value_block, kSubblockBytesPerLine, 12);
    if (body == nullptr) return false;
    BodyWriter(body).U32(bytes_per_line);
    return true;
}

bool CSI_SetReference(CARStore* catalog, int64_t value_block, int32_t x, int32_t y, int32_t width,
                      int32_t height, uint16_t layout, const KeyPair* pairs, uint32_t pair_count) {
    uint8_t* body = Body(catalog, value_block, kSubblockReference, 42 + 4ull * pair_count);
    if (body == nullptr) return false;
    BodyWriter w(body);
    w.U32(kReferenceTag);
    w.U32(0);
    for (int32_t v : {x, y, width, height}) w.U32(uint32_t(v));
    w.U16(layout);
    w.U32(4 * pair_count + 4);
    for (uint32_t i = 0; i < pair_count; ++i) {
        w.U16(pairs[i].attribute);
        w.U16(pairs[i].value);
    }
    w.U32(0);
    return true;
}

bool CSI_SetNameList(CARStore* catalog, int64_t value_block, const char* const* names,
                     uint32_t count) {
    uint64_t total = 16;
    uint32_t present = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (names[i] != nullptr) {
            total += 4 + std::strlen(names[i]);
            ++present;
        }
    uint8_t* body = Body(catalog, value_block, kSubblockNameList, total);
    if (body == nullptr) return false;
    BodyWriter w(body);
    w.U32(present);
    w.U32(0);
    for (uint32_t i = 0; i < count; ++i)
        if (names[i] != nullptr) {
            const size_t length = std::strlen(names[i]);
            w.U32(uint32_t(length));
            w.Raw(names[i], length);
        }
    return true;
}

bool CSI_SetProperties(CARStore* catalog, int64_t value_block, uint32_t unit, float width,
                       float height) {
    uint8_t* body = Body(catalog, value_block, kSubblockProperties, 20);
    if (body == nullptr) return false;
    BodyWriter w(body);
    w.U32(unit);
    w.F32(width);
    w.F32(height);
    return true;
}

bool CSI_SetTransformationMatrix(CARStore* catalog, int64_t value_block, double tx, double ty,
                                 double tz, double ax, double ay, double az, double angle) {
    uint8_t* body = Body(catalog, value_block, kSubblockTransformation, 76);
    if (body == nullptr) return false;
    const double c = std::cos(angle), s = std::sin(angle), g = 1 - c;
    const double m[16] = {ax * ax * g + c,      ax * ay * g + s * az, ax * az * g - s * ay, 0,
                          ax * ay * g - s * az, ay * ay * g + c,      ay * az * g + s * ax, 0,
                          ax * az * g + s * ay, ay * az * g - s * ax, az * az * g + c,      0,
                          tx,                   ty,                   tz,                   1.0};
    BodyWriter w(body);
    w.U32(0);
    for (double v : m) w.F32(float(v));
    return true;
}
