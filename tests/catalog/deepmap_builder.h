// Builds deepmap pieces (16-byte wrapper, "dmap" or "dmp2" blob, segments) for the tests and the
// benchmark: the inverse of the decoders, written the plain way an encoder would do it.
#pragma once

#include <lzfse.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codec/deepmap_common.h"

namespace deepmap_builder {

using Bytes = std::vector<uint8_t>;

// How a segment is packed: LZVN streams are put together by hand without any matching, LZFSE ones
// come from the library's encoder.
enum class Codec { kLzvn, kLzfse };

// Low byte first. Bits above the field's width are dropped silently, so a width or row count
// passed here must fit in 16 bits.
inline void PutU16(Bytes& b, uint32_t v) {
    for (int i = 0; i < 2; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void PutU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void PutU64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// A raw LZVN stream of literal instructions only, closed by the end-of-stream instruction.
inline Bytes LiteralLzvn(const Bytes& data) {
    Bytes s;
    for (size_t i = 0; i < data.size();) {
        // 271 is the most one literal instruction can carry, as its length byte stores n - 16 and
        // ends at 255. Shorter runs of 1 to 15 put the length in the opcode itself. For example,
        // 300 bytes become e0 ff with 271 literals, then e0 0d with 29.
        const size_t n = std::min<size_t>(271, data.size() - i);
        if (n >= 16) {
            s.push_back(0xe0);
            s.push_back(uint8_t(n - 16));
        } else {
            s.push_back(uint8_t(0xe0 + n));
        }
        s.insert(s.end(), data.begin() + i, data.begin() + i + n);
        i += n;
    }
    // The end marker is eight bytes long: the opcode 06 and seven zeros.
    Append(s, {0x06, 0, 0, 0, 0, 0, 0, 0});
    return s;
}

inline Bytes Lzfse(const Bytes& data) {
    // The spare 4096 bytes leave room for tiny or incompressible input, which can grow. The
    // encoder returns 0 when the output doesn't fit, which would leave an empty vector here.
    Bytes out(data.size() + 4096);
    out.resize(lzfse_encode_buffer(out.data(), out.size(), data.data(), data.size(), nullptr));
    return out;
}

inline void PutSegment(Bytes& b, const Bytes& unit, Codec codec) {
    const Bytes s = codec == Codec::kLzvn ? LiteralLzvn(unit) : Lzfse(unit);
    // The length prefix counts the packed bytes, not the unpacked unit, so a reader can step to
    // the next segment without decoding this one.
    PutU32(b, uint32_t(s.size()));
    Append(b, s);
}

// Codes 1 and 2 are grey with one component, the others have three colours. Among these, 1 and 3
// carry no alpha.
inline uint32_t Components(uint8_t code) { return code == 1 || code == 2 ? 1 : 3; }
inline bool HasAlpha(uint8_t code) { return code != 1 && code != 3; }
inline uint32_t NativeBytes(uint8_t code) {
    switch (code) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 3;
        case 4: return 4;
        default: return 8;
    }
}
// Output pixels have an alpha channel even when the stored ones don't, so code 1 grows from 1 byte
// to 2 and code 3 from 3 bytes to 4.
inline uint32_t OutBytes(uint8_t code) { return code <= 2 ? 2 : code <= 4 ? 4 : 8; }
inline uint32_t PixelFormat(uint8_t code) {
    return code <= 2 ? kPixelFormatGA8 : code <= 4 ? kPixelFormatARGB : kPixelFormatRGBW;
}

// A picture by its colour values in memory order (m0, m1, m2; grey uses m0 only) and alpha. For
// the 16-bit format the values are in 1/512 units.
struct Picture {
    uint8_t code = 4;
    uint32_t width = 0, height = 0;
    // Three slots are kept even for grey, so pixel i starts at 3 * i whatever the code is.
    std::vector<int32_t> m;  // 3 per pixel
    std::vector<uint8_t> alpha;
};

// Division rounds toward zero, so -3 gives -1 where a right shift would give -2. The colour
// transform and the predictor average both depend on this rounding.
inline int32_t Half(int32_t v) { return v / 2; }

// Smooth gradients plus noise of up to +-noise. With even_chroma the colours keep Co and Cg even,
// so that half-resolution chroma is still exact.
inline Picture MakePicture(uint8_t code, uint32_t width, uint32_t height, uint32_t seed,
                           bool even_chroma, int32_t noise = 4) {
    Picture p{code, width, height, std::vector<int32_t>(size_t(width) * height * 3),
              std::vector<uint8_t>(size_t(width) * height)};
    // The generator's sequence is fixed by the standard, so a seed gives the same picture on each
    // platform.
    std::mt19937 rng(seed);
    const bool wide = code == 20;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const size_t i = size_t(y) * width + x;
            int32_t* m = &p.m[3 * i];
            for (int j = 0; j < 3; ++j) {
                // The weights of x and y differ by channel, so the three gradients run in
                // different directions and the chroma doesn't vanish.
                const int32_t base = int32_t((x * (j + 1) * 7 + y * (3 - j) * 5) / 4 % 256);
                const int32_t v = base + int32_t(rng() % uint32_t(2 * noise + 1)) - noise;
                // With the default noise, v lies between -4 and 259, so the wide format gets -320
                // to 995, or about -0.63 to 1.94 after the division by 512. This covers values
                // below 0 and above 1.
                m[j] = wide ? v * 5 - 300 : std::clamp(v, 0, 255);
            }
            if (Components(code) == 3 && even_chroma) {
                // The order matters: m[0] is settled first because t depends on it, and changing
                // m[1] afterwards leaves Co and t alone. For (10, 7, 5), Co is 5, so m[0] becomes
                // 11 and Co 6. Then t is 8 and Cg is -1, so m[1] becomes 6 and Cg -2. Flipping the
                // lowest bit can't leave the byte range.
                if ((m[0] - m[2]) % 2 != 0) m[0] ^= 1;
                const int32_t t = m[2] + Half(m[0] - m[2]);
                if ((m[1] - t) % 2 != 0) m[1] ^= 1;
            }
            // About a third of the pixels are fully opaque and the rest follow a ramp. Formats
            // without alpha get 255, which is what their expected output must show.
            p.alpha[i] = HasAlpha(code) ? uint8_t(rng() % 3 == 0 ? 255 : (x * 13 + y) % 256) : 255;
        }
    return p;
}

inline void PutHalf(uint8_t* p, double v) {
    const uint16_t h = Deepmap_HalfFromDouble(v);
    p[0] = uint8_t(h);
    p[1] = uint8_t(h >> 8);
}

// One pixel in the rendition's format, which is what the decoders must produce.
inline void OutPixel(const Picture& p, size_t i, uint8_t* dst) {
    const int32_t* m = &p.m[3 * i];
    const uint8_t a = p.alpha[i];
    // Grey output takes m[0] and ignores the other two slots. The wide case turns the integers
    // into half floats, so 256 becomes 0.5, and scales alpha to 0 to 1.
    switch (OutBytes(p.code)) {
        case 2: dst[0] = uint8_t(m[0]); dst[1] = a; break;
        case 4: for (int j = 0; j < 3; ++j) dst[j] = uint8_t(m[j]); dst[3] = a; break;
        default:
            for (int j = 0; j < 3; ++j) PutHalf(dst + 2 * j, m[j] / 512.0);
            PutHalf(dst + 6, a / 255.0);
    }
}

// Rows y0 .. y0 + rows - 1 of the expected output, each `pitch` bytes with zeroed tails.
inline Bytes Expected(const Picture& p, uint32_t y0, uint32_t rows, size_t pitch) {
    // The pitch must be at least width times the output pixel size, or rows would overlap and the
    // last one would run past the buffer. Three 4-byte pixels at a pitch of 16 leave four zero
    // bytes in each row.
    Bytes out(pitch * rows, 0);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < p.width; ++x)
            OutPixel(p, size_t(y0 + y) * p.width + x, &out[y * pitch + x * OutBytes(p.code)]);
    return out;
}

// Native pixels of a rectangle, tight rows (raw and lossless units).
inline Bytes Native(const Picture& p, uint32_t x0, uint32_t y0, uint32_t w, uint32_t rows) {
    Bytes out;
    for (uint32_t y = y0; y < y0 + rows; ++y)
        for (uint32_t x = x0; x < x0 + w; ++x) {
            const size_t i = size_t(y) * p.width + x;
            const int32_t* m = &p.m[3 * i];
            uint8_t px[8];
            switch (p.code) {
                case 1: out.push_back(uint8_t(m[0])); break;
                case 2: out.push_back(uint8_t(m[0])); out.push_back(p.alpha[i]); break;
                case 3: for (int j = 0; j < 3; ++j) out.push_back(uint8_t(m[j])); break;
                // For the 4-byte and 8-byte formats the stored pixel equals the output pixel, so
                // the same writer serves both.
                default: OutPixel(p, i, px); out.insert(out.end(), px, px + NativeBytes(p.code));
            }
        }
    return out;
}

// Forward YCoCg-R over the bytes in memory order (truncating halves), chroma halved if asked.
inline void ToComponents(const int32_t* m, uint32_t k, bool halve, int32_t* c) {
    if (k == 1) {
        c[0] = m[0];
        return;
    }
    const int32_t co = m[0] - m[2];
    const int32_t t = m[2] + Half(co);
    const int32_t cg = m[1] - t;
    // Luma is taken from the full cg, before any halving, so doubling an even halved chroma
    // restores the exact colour. For (11, 6, 5) co is 6, t is 8 and cg is -2, giving (7, 6, -2),
    // or (7, 3, -1) when halved.
    c[0] = t + Half(cg);
    c[1] = halve ? co / 2 : co;
    c[2] = halve ? cg / 2 : cg;
}

// A default-method unit: alpha plane, one predictor per row, high and low residual planes,
// zero padding. The first row uses `first_predictor`; later rows cycle through 1, 2, 3, 4, 0.
inline Bytes DefaultUnit(const Picture& p, uint32_t x0, uint32_t y0, uint32_t w, uint32_t rows,
                         bool halve, uint32_t alignment, uint8_t first_predictor = 2) {
    const uint32_t k = Components(p.code);
    const size_t n = size_t(w) * rows;
    // Components of this rectangle alone, k per pixel. Prediction reads only from here, so a unit
    // never depends on its neighbours in the picture.
    std::vector<int32_t> v(n * k);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < w; ++x)
            ToComponents(&p.m[3 * (size_t(y0 + y) * p.width + x0 + x)], k, halve,
                         &v[(size_t(y) * w + x) * k]);
    Bytes out, high(n * k), low(n * k);
    if (HasAlpha(p.code))
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < w; ++x) out.push_back(p.alpha[size_t(y0 + y) * p.width + x0 + x]);
    // Stands in for the row above the first one, so predictors that look up start from zero.
    const std::vector<int32_t> zeros(size_t(w) * k, 0);
    for (uint32_t y = 0; y < rows; ++y) {
        static const uint8_t kCycle[] = {1, 2, 3, 4, 0};
        const uint8_t predictor = y == 0 ? first_predictor : kCycle[(y - 1) % 5];
        // Predictor bytes go straight to the output while the residuals gather in two separate
        // planes. The planes can therefore be appended after the last predictor, which gives the
        // order alpha, predictors, high, low.
        out.push_back(predictor);
        const int32_t* cur = &v[size_t(y) * w * k];
        const int32_t* prev = y == 0 ? zeros.data() : cur - size_t(w) * k;
        for (uint32_t x = 0; x < w; ++x) {
            // Stays null when nothing is predicted: for predictor 0, and for predictor 2 in the
            // first column. The residual is then the value itself.
            const int32_t* from = nullptr;
            int32_t average[3] = {};
            if (predictor == 2 && x > 0) from = cur + (x - 1) * k;
            // Predictor 3 copies from above. Predictors 1 and 4 do the same in the first column,
            // where there is no pixel to the left.
            if (predictor == 3 || ((predictor == 1 || predictor == 4) && x == 0)) from = prev + x * k;
            if (predictor == 1 && x > 0) {
                // Predictor 1 picks a neighbour by the first component alone and uses it for all
                // components. With 10 above left, 50 above and 12 to the left, the changes are 40
                // and 2, so the pixel above is taken. A tie goes to the left.
                const int32_t up = std::abs(prev[x * k] - prev[(x - 1) * k]);
                const int32_t left = std::abs(cur[(x - 1) * k] - prev[(x - 1) * k]);
                from = up > left ? prev + x * k : cur + (x - 1) * k;
            }
            if (predictor == 4 && x > 0) {
                // The added 1 rounds positive halves up, so 3 and 4 average to 4, while -3 and -4
                // give -3 because the halving truncates.
                for (uint32_t j = 0; j < k; ++j)
                    average[j] = Half(cur[(x - 1) * k + j] + prev[x * k + j] + 1);
                from = average;
            }
            for (uint32_t j = 0; j < k; ++j) {
                const int32_t r = cur[x * k + j] - (from != nullptr ? from[j] : 0);
                // The sign goes into the lowest bit and the magnitude above it, which keeps small
                // residuals of either sign small. For example, -200 becomes 401, or 0x191, stored
                // as 0x01 in the high plane and 0x91 in the low one.
                const uint32_t code = uint32_t(std::abs(r)) << 1 | (r < 0 ? 1 : 0);
                high[(size_t(y) * w + x) * k + j] = uint8_t(code >> 8);
                low[(size_t(y) * w + x) * k + j] = uint8_t(code);
            }
        }
    }
    Append(out, high);
    Append(out, low);
    // Padding is added before compression and is part of the unit. A 4 x 2 ARGB unit has 8 alpha
    // bytes, 2 predictors and two planes of 24, so 58 bytes grow to 64.
    out.resize((out.size() + alignment - 1) / alignment * alignment, 0);
    return out;
}

// A palette picture: ARGB entries (B, G, R, A), indices and an alpha plane.
struct PalettePicture {
    uint32_t width = 0, height = 0;
    Bytes entries;  // 4 per entry
    Bytes indices;
    Bytes alpha;
};

inline PalettePicture MakePalettePicture(uint32_t width, uint32_t height, uint32_t count,
                                         uint32_t seed) {
    PalettePicture p{width, height, {}, {}, {}};
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < count * 4; ++i) p.entries.push_back(uint8_t(rng()));
    for (uint32_t i = 0; i < width * height; ++i) {
        // The index climbs by one every five pixels with a random step of 0 or 1, giving short
        // runs mixed with changes. The count must be 1 to 256, since it is a divisor and the index
        // is one byte.
        p.indices.push_back(uint8_t((i / 5 + rng() % 2) % count));
        p.alpha.push_back(uint8_t(rng()));
    }
    return p;
}

// Rows y0 .. y0 + rows - 1: alpha from the entry (with_plane false) or from the plane.
inline Bytes ExpectedPalette(const PalettePicture& p, uint32_t y0, uint32_t rows, size_t pitch,
                             bool with_plane) {
    Bytes out(pitch * rows, 0);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const size_t i = size_t(y0 + y) * p.width + x;
            std::memcpy(&out[y * pitch + 4 * x], &p.entries[4 * p.indices[i]], 4);
            // The copy above already brought the entry's alpha, so the plane's value has to be
            // written after it.
            if (with_plane) out[y * pitch + 4 * x + 3] = p.alpha[i];
        }
    return out;
}

// Cuts a rectangle from a plane with one byte per sample and packs its rows without gaps. The
// stride is the full picture width.
inline Bytes PlaneRect(const Bytes& plane, uint32_t stride, uint32_t x0, uint32_t y0, uint32_t w,
                       uint32_t rows) {
    Bytes out;
    for (uint32_t y = y0; y < y0 + rows; ++y)
        out.insert(out.end(), plane.begin() + size_t(y) * stride + x0,
                   plane.begin() + size_t(y) * stride + x0 + w);
    return out;
}

inline Bytes Wrap(const Bytes& blob, uint32_t version, uint32_t code) {
    Bytes out;
    PutU32(out, version);
    PutU32(out, code);
    // The size covers the blob alone, without these 16 bytes.
    PutU64(out, blob.size());
    Append(out, blob);
    return out;
}

// Only the first four characters of the magic are stored, without a terminator.
inline Bytes BlobHeader(const char* magic, uint8_t method, uint8_t q, uint8_t code) {
    return {uint8_t(magic[0]), uint8_t(magic[1]), uint8_t(magic[2]), uint8_t(magic[3]), method, q,
            10, code};
}

// A wrapped "dmp2" piece over rows y0 .. y0 + rows - 1 (methods 1 to 3).
inline Bytes Dmp2Piece(const Picture& p, uint32_t y0, uint32_t rows, uint8_t method, uint8_t q,
                       uint16_t strip, Codec codec) {
    Bytes b = BlobHeader("dmp2", method, q, p.code);
    PutU16(b, p.width);
    PutU16(b, strip);
    if (method == kDeepmapRaw) {
        // Raw pixels follow the header directly, with no segment length and no compression.
        Append(b, Native(p, 0, y0, p.width, rows));
    } else {
        for (uint32_t y = 0; y < rows; y += strip) {
            // The last strip takes what is left: 20 rows in strips of 8 give 8, 8 and 4. The strip
            // height must not be zero, as the loop advances by it.
            const uint32_t r = std::min<uint32_t>(strip, rows - y);
            // Any non-zero q halves the chroma, so a picture meant to match exactly needs even
            // chroma. Units are padded to 16 bytes here but to 8 in the tiled form.
            PutSegment(b, method == kDeepmapLossless ? Native(p, 0, y0 + y, p.width, r)
                                                     : DefaultUnit(p, 0, y0 + y, p.width, r, q != 0, 16),
                       codec);
        }
    }
    return Wrap(b, 1, p.code);
}

// A wrapped "dmp2" palette piece; layout 4 takes alpha from the entries, 3 from a plane.
inline Bytes Dmp2PalettePiece(const PalettePicture& p, uint32_t y0, uint32_t rows, uint16_t layout,
                              Codec codec) {
    Bytes b = BlobHeader("dmp2", kDeepmapPalette, 1, 4);
    PutU16(b, p.width);
    // The whole piece is one strip, so its row count takes the place of the strip height and a
    // single segment follows the entries.
    PutU16(b, rows);
    PutU16(b, uint32_t(p.entries.size() / 4));
    PutU16(b, layout);
    Append(b, p.entries);
    Bytes unit;
    // Alpha comes before the indices inside the same segment. With layout 4 the unit holds indices
    // only, which matches ExpectedPalette without the plane.
    if (layout == 3) unit = PlaneRect(p.alpha, p.width, 0, y0, p.width, rows);
    Append(unit, PlaneRect(p.indices, p.width, 0, y0, p.width, rows));
    PutSegment(b, unit, codec);
    return Wrap(b, 1, 4);
}

constexpr uint32_t kTile = 256;

// A wrapped "dmap" piece over rows y0 .. y0 + rows - 1 (methods 1 to 3), 256 x 256 tiles.
inline Bytes DmapPiece(const Picture& p, uint32_t y0, uint32_t rows, uint8_t method, uint8_t q,
                       Codec codec) {
    // Unlike the strip form, no width or strip height follows the 8-byte header.
    Bytes b = BlobHeader("dmap", method, q, p.code);
    if (method == kDeepmapRaw) {
        Append(b, Native(p, 0, y0, p.width, rows));
    } else {
        for (uint32_t y = 0; y < rows; y += kTile)
            for (uint32_t x = 0; x < p.width; x += kTile) {
                // Tiles run left to right, then down, and those at the right and bottom edges are
                // smaller: a width of 300 gives tiles of 256 and 44. Each is predicted and packed
                // on its own.
                const uint32_t w = std::min(kTile, p.width - x), r = std::min(kTile, rows - y);
                PutSegment(b, method == kDeepmapLossless ? Native(p, x, y0 + y, w, r)
                                                         : DefaultUnit(p, x, y0 + y, w, r, q != 0, 8),
                           codec);
            }
    }
    return Wrap(b, 5, p.code);
}

inline Bytes DmapPalettePiece(const PalettePicture& p, uint32_t y0, uint32_t rows, Codec codec) {
    Bytes b = BlobHeader("dmap", kDeepmapPalette, 1, 4);
    PutU16(b, uint32_t(p.entries.size() / 4));
    PutU16(b, 0);
    // The entries are written once, uncompressed, and shared by all tiles.
    Append(b, p.entries);
    for (uint32_t y = 0; y < rows; y += kTile)
        for (uint32_t x = 0; x < p.width; x += kTile) {
            const uint32_t w = std::min(kTile, p.width - x), r = std::min(kTile, rows - y);
            // The alpha plane is always written here, so the result is to be compared with
            // ExpectedPalette with the plane.
            Bytes unit = PlaneRect(p.alpha, p.width, x, y0 + y, w, r);
            Append(unit, PlaneRect(p.indices, p.width, x, y0 + y, w, r));
            PutSegment(b, unit, codec);
        }
    return Wrap(b, 5, 4);
}

}  // namespace deepmap_builder
