/*
 * Opens deep-map blobs, decompresses their segments and turns the resulting units into pixels for
 * both deep-map methods. A decoder first opens the blob, which fixes its format and checks the
 * target, then computes each unit's exact size, reads the segment and hands the unit to the writer
 * for its method. The writers rely on those earlier checks and do not test the output bounds
 * again. The default method does the most work: it splits a unit into planes, undoes the row
 * prediction and converts the colours. Row padding is cleared in a separate last step.
 */
#include "codec/deepmap_common.h"

#include <lzfse.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codec/lzvn.h"
#include "platform/bytes.h"
#include "platform/error.h"
#include "platform/memory.h"

namespace {

// Counterpart of Fail for functions that return a pointer.
const uint8_t* FailNull(int error) {
    errno = error;
    return nullptr;
}

// Format codes and the rendition format each one decodes into. Codes 1 and 3 carry no alpha;
// they land in GA8 and ARGB with an opaque alpha.
bool ResolveFormat(uint8_t code, uint32_t pixel_format, DeepmapFormat* format) {
    uint32_t wanted = 0;
    switch (code) {
        case 1: *format = {code, 1, false, false, 1, 2}; wanted = kPixelFormatGA8; break;
        case 2: *format = {code, 1, true, false, 2, 2}; wanted = kPixelFormatGA8; break;
        case 3: *format = {code, 3, false, false, 3, 4}; wanted = kPixelFormatARGB; break;
        case 4: *format = {code, 3, true, false, 4, 4}; wanted = kPixelFormatARGB; break;
        case 20: *format = {code, 3, true, true, 8, 8}; wanted = kPixelFormatRGBW; break;
        default: return Fail(ENOTSUP);
    }
    // A pixel format that no blob code decodes into is unsupported; one that is supported but
    // differs from the blob's own is corrupt data.
    if (pixel_format != kPixelFormatARGB && pixel_format != kPixelFormatGA8 &&
        pixel_format != kPixelFormatRGBW)
        return Fail(ENOTSUP);
    // The blob's layout must match what the rendition header declares.
    return pixel_format == wanted || Fail(EINVAL);
}

// The writers depend on these limits: at least one pixel, rows that fit the pitch, and all rows
// within the capacity. The products are taken in 64 bits so that large sizes cannot wrap around
// and pass.
bool CheckTarget(const BitmapPieceTarget& target, uint32_t out_bytes, size_t capacity) {
    if (target.width == 0 || target.rows == 0 || target.rows > target.height) return Fail(EINVAL);
    if (uint64_t(target.width) * out_bytes > target.bytes_per_line) return Fail(EINVAL);
    if (uint64_t(target.rows) * target.bytes_per_line > capacity) return Fail(EINVAL);
    return true;
}

bool HasMagic(const uint8_t* p, size_t size, const char magic[4]) {
    return size >= 4 && std::memcmp(p, magic, 4) == 0;
}

// The lowest bit is the sign and the other 15 are the magnitude. High 0x01 and low 0x05 form 261,
// which is odd, so the result is -130.
int32_t Residual(uint8_t high, uint8_t low) {
    const int32_t code = high << 8 | low;
    const int32_t magnitude = code >> 1;
    return (code & 1) != 0 ? -magnitude : magnitude;
}

// Predicted sums wrap modulo 65536: 32767 + 1 becomes -32768.
int16_t Wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

int32_t Halve(int32_t v) { return v / 2; }  // truncates toward zero, as the encoder does

// Rebuilds one row of K interleaved components from its residuals and predictor.
template <int K>
void PredictRow(uint8_t predictor, const uint8_t* high, const uint8_t* low, const int16_t* prev,
                int16_t* cur, uint32_t width) {
    const size_t count = size_t(width) * K;
    // There is no default case: a number above 4 would leave the previous contents in cur, so the
    // caller rejects it first.
    switch (predictor) {
        case 0:
            for (size_t i = 0; i < count; ++i) cur[i] = Wrap16(Residual(high[i], low[i]));
            break;
        // Predicts from the pixel to the left, K values back. The first pixel has no left
        // neighbour and is stored plain.
        case 2:
            for (int j = 0; j < K; ++j) cur[j] = Wrap16(Residual(high[j], low[j]));
            for (size_t i = K; i < count; ++i) cur[i] = Wrap16(Residual(high[i], low[i]) + cur[i - K]);
            break;
        case 3:
            for (size_t i = 0; i < count; ++i) cur[i] = Wrap16(Residual(high[i], low[i]) + prev[i]);
            break;
        // Predicts from the rounded average of left and above: 5 and 8 give 14 / 2 = 7. The first
        // pixel uses the one above alone.
        case 4:
            for (int j = 0; j < K; ++j) cur[j] = Wrap16(Residual(high[j], low[j]) + prev[j]);
            for (size_t i = K; i < count; ++i)
                cur[i] = Wrap16(Residual(high[i], low[i]) + Halve(cur[i - K] + prev[i] + 1));
            break;
        // Picks left or above for each pixel by comparing how much the values change across and
        // down. With 10 above left, 50 above and 12 to the left, the change across is 40 and the
        // change down 2, so the pixel above is taken.
        case 1:
            for (int j = 0; j < K; ++j) cur[j] = Wrap16(Residual(high[j], low[j]) + prev[j]);
            for (size_t i = K; i < count; i += K) {
                // The choice looks at component 0 only (Y or grey) and goes left on a tie.
                const int32_t up = std::abs(prev[i] - prev[i - K]);
                const int32_t left = std::abs(cur[i - K] - prev[i - K]);
                // The left candidate was rebuilt in the previous step, so the row has to be
                // processed from left to right.
                const int16_t* from = up > left ? prev + i : cur + i - K;
                for (int j = 0; j < K; ++j)
                    cur[i + j] = Wrap16(Residual(high[i + j], low[i + j]) + from[j]);
            }
            break;
    }
}

uint8_t ClampByte(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

// Inverse YCoCg-R over the bytes in memory order: m0 takes the role of "R".
struct Colour {
    int32_t m0, m1, m2;
};
// Undoes the lifting steps in reverse order. Y 100, Co 20, Cg 10 gives t = 95, m1 = 105, m2 = 85
// and m0 = 105. With double_chroma, Co and Cg are first scaled to 40 and 20, giving 110, 110 and
// 70.
Colour FromYCoCg(const int16_t* ycocg, bool double_chroma) {
    const int32_t y = ycocg[0];
    int32_t co = ycocg[1], cg = ycocg[2];
    if (double_chroma) {
        co *= 2;
        cg *= 2;
    }
    const int32_t t = y - Halve(cg);
    const int32_t m1 = t + cg;
    const int32_t m2 = t - Halve(co);
    return {m2 + co, m1, m2};
}

// A component of 512 stands for 1.0, so 256 becomes 0.5. Nothing is clamped here: negative values
// and values above 1.0 survive.
uint16_t HalfFromScaled(int32_t m) { return Deepmap_HalfFromDouble(m / 512.0); }

// Converts one rebuilt row to output pixels. A null alpha means opaque; alpha_half is read only
// for half-float formats.
void WriteDefaultRow(const int16_t* cur, const uint8_t* alpha, const DeepmapFormat& format,
                     bool double_chroma, const uint16_t* alpha_half, uint32_t width, uint8_t* out) {
    if (format.colour_components == 1) {
        for (uint32_t x = 0; x < width; ++x) {
            out[2 * x] = uint8_t(cur[x]);
            out[2 * x + 1] = alpha != nullptr ? alpha[x] : 255;
        }
    } else if (format.half_float) {
        for (uint32_t x = 0; x < width; ++x) {
            const Colour c = FromYCoCg(cur + 3 * x, double_chroma);
            uint8_t* p = out + 8 * size_t(x);
            Bytes_StoreU16LE(p, HalfFromScaled(c.m0));
            Bytes_StoreU16LE(p + 2, HalfFromScaled(c.m1));
            Bytes_StoreU16LE(p + 4, HalfFromScaled(c.m2));
            Bytes_StoreU16LE(p + 6, alpha_half[alpha != nullptr ? alpha[x] : 255]);
        }
    } else {
        for (uint32_t x = 0; x < width; ++x) {
            const Colour c = FromYCoCg(cur + 3 * x, double_chroma);
            uint8_t* p = out + 4 * size_t(x);
            p[0] = ClampByte(c.m0);
            p[1] = ClampByte(c.m1);
            p[2] = ClampByte(c.m2);
            p[3] = alpha != nullptr ? alpha[x] : 255;
        }
    }
}

}  // namespace

bool Deepmap_OpenBlob(const uint8_t* piece, size_t piece_size, const char magic[4],
                      size_t header_size, const BitmapPieceTarget& target, size_t capacity,
                      DeepmapBlob* blob) {
    ByteCursor c = Cursor_Make(piece, piece_size);
    uint32_t wrapper_code = 0;
    bool wrapped = false;
    // The blob normally sits behind a 16-byte wrapper (version, format code, u64 blob length);
    // a blob right at the start of the piece is accepted as well.
    if (!HasMagic(piece, piece_size, magic)) {
        if (HasMagic(piece, piece_size, "KCBC")) return Fail(ENOTSUP);  // a nested tile grid
        Cursor_ReadU32LE(&c);  // wrapper version: differs between encoders, not needed
        wrapper_code = Cursor_ReadU32LE(&c);
        const uint64_t length = Cursor_ReadU64LE(&c);
        // The stated length must equal what follows the wrapper, so both truncated pieces and
        // trailing bytes are rejected.
        if (!Cursor_Ok(&c) || length != Cursor_Remaining(&c)) return Fail(EINVAL);
        wrapped = true;
    }
    // The offset is 16 behind a wrapper and 0 without one, because testing for the magic does not
    // move the cursor.
    const uint8_t* data = piece + c.offset;
    const size_t size = Cursor_Remaining(&c);
    if (!HasMagic(data, size, magic))
        return Fail(HasMagic(data, size, "KCBC") ? ENOTSUP : EINVAL);
    // The magic test only proves that four bytes exist; this one covers the header fields read
    // next.
    if (size < header_size) return Fail(EINVAL);
    blob->data = data;
    blob->size = size;
    blob->method = data[4];
    blob->quality = data[5];
    // A wrapped blob carries its format code twice, and the two must agree.
    if (wrapped && wrapper_code != data[7]) return Fail(EINVAL);
    if (!ResolveFormat(data[7], target.pixel_format, &blob->format)) return false;
    if (blob->method < kDeepmapRaw || blob->method > kDeepmapPalette) return Fail(ENOTSUP);
    // This comes last because the output pixel size is known only once the format has been
    // resolved.
    return CheckTarget(target, blob->format.out_bytes, capacity);
}

uint64_t Deepmap_NativeUnitSize(const DeepmapFormat& format, uint32_t width, uint32_t rows) {
    return uint64_t(width) * rows * format.native_bytes;
}

// A unit holds the alpha plane if there is one, a predictor byte per row, then the high and the
// low bytes of all components. For 3 x 2 pixels of code 4 that is 6 + 2 + 36 = 44 bytes, rounded
// up to 48 with an alignment of 8.
uint64_t Deepmap_DefaultUnitSize(const DeepmapFormat& format, uint32_t width, uint32_t rows,
                                 uint32_t alignment) {
    const uint64_t pixels = uint64_t(width) * rows;
    const uint64_t size =
        (format.has_alpha ? pixels : 0) + rows + 2 * uint64_t(format.colour_components) * pixels;
    return (size + alignment - 1) / alignment * alignment;
}

// Returns the decompressed segment, or null with errno set. The bytes belong to the reader and are
// overwritten by the next call. The offset may already have moved when a read fails.
const uint8_t* DeepmapSegmentReader::Read(const uint8_t* data, size_t data_size, size_t* offset,
                                          uint64_t size) {
    if (!Bytes_InRange(data_size, *offset, 4)) return FailNull(EINVAL);
    const uint32_t length = Bytes_LoadU32LE(data + *offset);
    *offset += 4;
    if (length == 0 || !Bytes_InRange(data_size, *offset, length)) return FailNull(EINVAL);
    const uint8_t* segment = data + *offset;
    *offset += length;
    // The upper bound keeps the size + 1 below from wrapping to zero.
    if (size == 0 || size >= SIZE_MAX) return FailNull(EINVAL);
    // One spare byte lets LZFSE report output that runs past the expected size.
    if (unit_size_ < size + 1) {
        // Frees the old buffer before allocating, so the two never exist together; its contents
        // are not needed. A buffer that is already large enough is reused.
        unit_.reset();
        unit_.reset(new uint8_t[size_t(size) + 1]);
        unit_size_ = size_t(size) + 1;
        Memory_AdviseLarge(unit_.get(), unit_size_);
    }
    // LZFSE blocks start with "bvx"; any other segment is taken as a bare LZVN stream.
    if (length >= 3 && std::memcmp(segment, "bvx", 3) == 0) {
        if (scratch_ == nullptr) scratch_.reset(new uint8_t[lzfse_decode_scratch_size() + 1]);
        const size_t got =
            lzfse_decode_buffer(unit_.get(), size + 1, segment, length, scratch_.get());
        // LZFSE returns 0 on failure and the full buffer size when the output is cut off, so a
        // stream that is too long yields size + 1 and fails here.
        if (got != size) return FailNull(EINVAL);
    } else {
        // LZVN reports both counts, so the segment must fill the unit exactly and be used up
        // entirely.
        size_t produced = 0, consumed = 0;
        if (!Lzvn_Decode(segment, length, unit_.get(), size, &produced, &consumed) ||
            produced != size || consumed != length)
            return FailNull(EINVAL);
    }
    return unit_.get();
}

void Deepmap_WriteNative(const uint8_t* native, const DeepmapFormat& format,
                         const DeepmapRegion& region) {
    // Native rows are packed without padding; only the output rows follow the pitch.
    const size_t row_bytes = size_t(region.width) * format.native_bytes;
    for (uint32_t y = 0; y < region.rows; ++y) {
        const uint8_t* src = native + y * row_bytes;
        uint8_t* dst = region.out + y * region.pitch;
        if (format.native_bytes == format.out_bytes) {
            std::memcpy(dst, src, row_bytes);
        } else if (format.code == 1) {
            for (uint32_t x = 0; x < region.width; ++x) {
                dst[2 * x] = src[x];
                dst[2 * x + 1] = 255;
            }
        } else {  // code 3: B, G, R
            for (uint32_t x = 0; x < region.width; ++x) {
                std::memcpy(dst + 4 * size_t(x), src + 3 * size_t(x), 3);
                dst[4 * size_t(x) + 3] = 255;
            }
        }
    }
}

// Rows must be decoded from the top, since each may depend on the one before. The only failure is
// a bad predictor number, and by then earlier rows have been written.
bool Deepmap_WriteDefault(const uint8_t* planes, const DeepmapFormat& format, bool double_chroma,
                          const DeepmapRegion& region) {
    const uint32_t k = format.colour_components;
    const size_t pixels = size_t(region.width) * region.rows;
    const uint8_t* alpha = format.has_alpha ? planes : nullptr;
    const uint8_t* predictors = planes + (format.has_alpha ? pixels : 0);
    const uint8_t* high = predictors + region.rows;
    // Both byte planes have k values per pixel and the same order, so one offset serves both.
    // Alignment padding after the low plane is ignored.
    const uint8_t* low = high + k * pixels;
    const size_t row_values = size_t(region.width) * k;
    // Prediction starts afresh in every unit: the row above the first is all zeros.
    std::vector<int16_t> prev(row_values, 0), cur(row_values, 0);
    uint16_t alpha_half[256] = {};
    // Alpha has only 256 possible values, so each is converted once per unit instead of once per
    // pixel.
    if (format.half_float)
        for (int a = 0; a < 256; ++a) alpha_half[a] = Deepmap_HalfFromDouble(a / 255.0);
    for (uint32_t y = 0; y < region.rows; ++y) {
        const uint8_t predictor = predictors[y];
        if (predictor > 4) return Fail(EINVAL);
        const size_t at = y * row_values;
        if (k == 1)
            PredictRow<1>(predictor, high + at, low + at, prev.data(), cur.data(), region.width);
        else
            PredictRow<3>(predictor, high + at, low + at, prev.data(), cur.data(), region.width);
        WriteDefaultRow(cur.data(), alpha != nullptr ? alpha + y * size_t(region.width) : nullptr,
                        format, double_chroma, alpha_half, region.width,
                        region.out + y * region.pitch);
        // The finished row becomes the row above. The old one is reused as cur, and its stale
        // values are overwritten before they are read.
        prev.swap(cur);
    }
    return true;
}

// Expands one index byte per pixel into a four-byte entry. An index outside the palette stops the
// work, leaving the pixels before it written.
bool Deepmap_WritePalette(const uint8_t* palette, uint32_t entries, const uint8_t* alpha,
                          const uint8_t* indices, const DeepmapRegion& region) {
    for (uint32_t y = 0; y < region.rows; ++y) {
        const size_t at = y * size_t(region.width);
        uint8_t* dst = region.out + y * region.pitch;
        for (uint32_t x = 0; x < region.width; ++x, dst += 4) {
            const uint8_t index = indices[at + x];
            if (index >= entries) return Fail(EINVAL);
            std::memcpy(dst, palette + 4 * size_t(index), 4);
            // A separate alpha plane overrides the alpha byte just copied from the entry.
            if (alpha != nullptr) dst[3] = alpha[at + x];
        }
    }
    return true;
}

void Deepmap_ClearRowTails(const BitmapPieceTarget& target, uint32_t out_bytes, uint8_t* out) {
    const size_t used = size_t(target.width) * out_bytes;
    // Also keeps the subtraction below from wrapping. With 3 pixels of 4 bytes and a pitch of 16,
    // the last 4 bytes of each row are zeroed.
    if (target.bytes_per_line <= used) return;
    for (uint32_t y = 0; y < target.rows; ++y)
        std::memset(out + y * size_t(target.bytes_per_line) + used, 0, target.bytes_per_line - used);
}

// Builds an IEEE half from sign, exponent and a 10-bit fraction: 0.75 has exponent -1 and mantissa
// 1536, which gives 0x3A00.
uint16_t Deepmap_HalfFromDouble(double value) {
    const uint16_t sign = std::signbit(value) ? 0x8000 : 0;
    const double a = std::fabs(value);
    if (std::isnan(a)) return 0x7e00;
    if (a == 0) return sign;
    int e = 0;
    std::frexp(a, &e);  // a = f x 2^e with f in [0.5, 1)
    // A half's mantissa lies in [1, 2), twice the range frexp uses, so the exponent is one less.
    int exponent = e - 1;
    if (exponent < -14) {  // subnormal: a multiple of 2^-24; 1024 rounds up into the normals
        return uint16_t(sign | uint16_t(std::nearbyint(std::ldexp(a, 24))));
    }
    double mantissa = std::nearbyint(std::ldexp(a, 10 - exponent));  // in [1024, 2048]
    // Rounding can reach the next power of two; 2048 is then the same value as 1024 with the
    // exponent one higher.
    if (mantissa >= 2048) {
        mantissa = 1024;
        ++exponent;
    }
    // Tested after rounding because rounding can raise the exponent: under the default rounding
    // mode 65520 becomes 2048 at exponent 15, then 1024 at 16, and ends as infinity.
    if (exponent > 15) return uint16_t(sign | 0x7c00);
    return uint16_t(sign | (exponent + 15) << 10 | (uint32_t(mantissa) - 1024));
}
