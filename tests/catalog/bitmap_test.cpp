#include <gtest/gtest.h>
#include <lzfse.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/bitmap.h"
#include "platform/bytes.h"
#include "platform/task_pool.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One row takes stride bytes, of which the first width * bpp are pixels and the rest padding;
// pixels holds stride * height bytes.
struct Image {
    uint32_t width, height, stride, bpp;
    Bytes pixels;
};

// Pixels with some repetition (so the compressors have work) and non-zero row padding.
Image MakeImage(uint32_t width, uint32_t height, uint32_t bpp, uint32_t stride, uint32_t seed) {
    Image im{width, height, stride, bpp, Bytes(size_t(stride) * height)};
    std::mt19937 rng(seed);
    // About one byte in four is random and the others repeat i / 16, which stays the same for 16
    // bytes. The loop covers the padding too, so a method that keeps or drops it shows in the
    // comparison.
    for (size_t i = 0; i < im.pixels.size(); ++i)
        im.pixels[i] = uint8_t(rng() % 4 == 0 ? rng() : i / 16);
    return im;
}

Bytes ToBytes(const Buffer& b) { return Bytes(b.data, b.data + b.length); }

// With chunks at 0 the data follows the 16-byte header directly; otherwise it is split into that
// many KCBC pieces. A failed encode is reported by EXPECT, since gtest's ASSERT macros cannot
// return from a function with a result.
Bytes EncodePayload(const Image& im, uint32_t method, uint32_t chunks, uint32_t flags = 1) {
    Buffer payload;
    EXPECT_TRUE(Bitmap_EncodePayload(flags, method, chunks, im.pixels.data(), im.pixels.size(),
                                     im.width, im.height, im.stride, im.bpp, &payload))
        << "method " << method << " chunks " << chunks << " errno " << errno;
    Bytes out = ToBytes(payload);
    Buffer_Free(&payload);
    return out;
}

// Decodes and returns the pixels, or the error number as a one-byte marker when it fails.
struct Decoded {
    // On failure error holds errno and pixels is empty; on success error is 0, so a test may
    // compare error alone to tell which refusal it got.
    bool ok;
    int error;
    Bytes pixels;
};

Decoded Decode(const Bytes& payload, uint32_t format, uint32_t width, uint32_t height,
               uint32_t bpl) {
    Buffer px;
    // Cleared so that a failure which sets no errno shows up as 0 and not as the error of an
    // earlier call.
    errno = 0;
    const bool ok = Bitmap_DecodePayload(payload.data(), payload.size(), format, width, height,
                                         bpl, &px);
    // The initializers run left to right, so errno is read before ToBytes allocates, and the
    // pixels are copied before the buffer is freed.
    Decoded d{ok, ok ? 0 : errno, ToBytes(px)};
    if (!ok) {
        EXPECT_EQ(px.length, 0u);
    }
    Buffer_Free(&px);
    return d;
}

// Two bytes per pixel means grey with alpha; any other depth is treated as ARGB, so images here
// should use 2 or 4.
uint32_t FormatFor(uint32_t bpp) { return bpp == 2 ? kPixelFormatGA8 : kPixelFormatARGB; }

// What the decoder yields for an encoded image: method 0 keeps only the pixel bytes of each
// row, method 1 places them at the row pitch with zero padding, the compressors whole strides.
Bytes Expected(const Image& im, uint32_t method) {
    // For the image 13 pixels wide with 4 bytes each and a stride of 64, row is 52: method 0
    // yields 52 bytes a row, method 1 yields 52 and 12 zeros, and the compressors yield all 64
    // with the original padding.
    const size_t row = size_t(im.width) * im.bpp;
    Bytes e;
    for (uint32_t y = 0; y < im.height; ++y) {
        const uint8_t* src = im.pixels.data() + size_t(y) * im.stride;
        if (method == kBitmapUncompressed) {
            e.insert(e.end(), src, src + row);
        } else if (method == kBitmapRle) {
            e.insert(e.end(), src, src + row);
            e.resize(e.size() + im.stride - row, 0);
        } else {
            e.insert(e.end(), src, src + im.stride);
        }
    }
    return e;
}

// Must agree with Expected: method 0 has lost its padding, so its rows lie width * bpp apart, 52
// and not 64 for the 13-pixel image.
uint32_t PitchFor(const Image& im, uint32_t method) {
    return method == kBitmapUncompressed ? im.width * im.bpp : im.stride;
}

struct RoundTripCase {
    uint32_t method;
    uint32_t chunks;
};

class BitmapRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(BitmapRoundTrip, DecodesWhatWasEncoded) {
    const auto [method, chunks] = GetParam();
    for (const Image& im : {MakeImage(13, 10, 4, 64, 1), MakeImage(7, 5, 2, 32, 2),
                            MakeImage(1, 1, 4, 32, 3)}) {
        // More pieces than rows leaves some piece without rows, which the compressors refuse. The
        // image of 10 rows is never skipped, as 10 is the largest chunk count tried.
        if (chunks > im.height && method >= kBitmapGzip) continue;  // covered below
        const Bytes payload = EncodePayload(im, method, chunks);
        const Decoded d = Decode(payload, FormatFor(im.bpp), im.width, im.height,
                                 PitchFor(im, method));
        ASSERT_TRUE(d.ok) << "method " << method << " chunks " << chunks << " errno " << d.error;
        EXPECT_EQ(d.pixels, Expected(im, method)) << "method " << method << " chunks " << chunks;
    }
}

INSTANTIATE_TEST_SUITE_P(
    MethodsAndChunks, BitmapRoundTrip,
    ::testing::ValuesIn([] {
        std::vector<RoundTripCase> cases;
        // Five methods with seven chunk counts give 35 cases; 3 and 4 do not divide the 10 rows
        // evenly, so uneven pieces are covered.
        for (uint32_t m = 0; m <= 4; ++m)
            for (uint32_t k : {0u, 1u, 2u, 3u, 4u, 5u, 10u}) cases.push_back({m, k});
        return cases;
    }()),
    [](const auto& info) {
        // gtest wants unique names made of letters, digits and underscores, such as
        // method2_chunks10.
        return "method" + std::to_string(info.param.method) + "_chunks" +
               std::to_string(info.param.chunks);
    });

// Parses the KCBC chunk headers of encoded data: (rows, data length) of each.
std::vector<std::pair<uint32_t, uint32_t>> Chunks(const Bytes& payload) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    size_t at = kBitmapHeaderSize;
    // Each step skips a 20-byte header and its data: tag at 0, eight zero bytes at 4, rows at 12,
    // length at 16. Fewer than 20 bytes left end the loop.
    while (at + 20 <= payload.size()) {
        EXPECT_EQ(std::memcmp(payload.data() + at, "KCBC", 4), 0);
        EXPECT_EQ(Bytes_LoadU64LE(payload.data() + at + 4), 0u);
        const uint32_t rows = Bytes_LoadU32LE(payload.data() + at + 12);
        const uint32_t size = Bytes_LoadU32LE(payload.data() + at + 16);
        out.push_back({rows, size});
        at += 20 + size;
    }
    // Fails on leftover bytes as well as on a last length that runs past the payload.
    EXPECT_EQ(at, payload.size());
    return out;
}

TEST(BitmapEncode, SplitsRowsAtTheChunkBoundaries) {
    const Image im = MakeImage(5, 10, 4, 32, 4);
    // The flags are 3 here and not the default 1, to show that the caller's value reaches the
    // header word at offset 4.
    const Bytes payload = EncodePayload(im, kBitmapLzfse, 4, 3);
    EXPECT_EQ(Bytes_LoadU32LE(payload.data()), kPayloadBitmap);
    EXPECT_EQ(Bytes_LoadU32LE(payload.data() + 4), 3u);
    EXPECT_EQ(Bytes_LoadU32LE(payload.data() + 8), uint32_t(kBitmapLzfse));
    // In a chunked payload this word is the number of chunks; in an unchunked one it is the data
    // length.
    EXPECT_EQ(Bytes_LoadU32LE(payload.data() + 12), 4u);
    const auto chunks = Chunks(payload);
    ASSERT_EQ(chunks.size(), 4u);
    // The boundaries are i * 10 / 4 rounded down: 0, 2, 5, 7 and 10, whose differences are these
    // row counts.
    const uint32_t rows[] = {2, 3, 2, 3};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(chunks[i].first, rows[i]) << i;
}

TEST(BitmapEncode, UnchunkedHeaderCarriesTheDataLength) {
    const Image im = MakeImage(3, 8, 4, 32, 5);
    const Bytes raw = EncodePayload(im, kBitmapUncompressed, 0);
    EXPECT_EQ(raw.size(), 16u + 96u);  // 8 rows of 12 bytes, padding dropped
    EXPECT_EQ(Bytes_LoadU32LE(raw.data() + 12), 96u);
    const Bytes lzfse = EncodePayload(im, kBitmapLzfse, 0);
    EXPECT_EQ(Bytes_LoadU32LE(lzfse.data() + 12), lzfse.size() - 16);
    const Decoded d = Decode(lzfse, kPixelFormatARGB, 3, 8, 32);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.pixels.size(), 256u);  // 8 rows of 32, padding included
}

TEST(BitmapEncode, EmptyPiecesAreEmptyOnlyForStoredMethods) {
    // Three rows in four pieces put the boundaries at 0, 0, 1, 2 and 3, so the first piece has no
    // rows.
    const Image im = MakeImage(4, 3, 4, 32, 6);
    for (uint32_t method : {kBitmapGzip, kBitmapLzvn, kBitmapLzfse}) {
        Buffer out;
        errno = 0;
        EXPECT_FALSE(Bitmap_Encode(im.pixels.data(), im.pixels.size(), 4, 3, 32, 4, method, 4,
                                   &out));
        EXPECT_EQ(errno, EINVAL) << method;
        Buffer_Free(&out);
    }
    const auto raw = Chunks(EncodePayload(im, kBitmapUncompressed, 4));
    ASSERT_EQ(raw.size(), 4u);
    EXPECT_EQ(raw[0], (std::pair<uint32_t, uint32_t>{0, 0}));
    const auto rle = Chunks(EncodePayload(im, kBitmapRle, 4));
    ASSERT_EQ(rle.size(), 4u);
    EXPECT_EQ(rle[0], (std::pair<uint32_t, uint32_t>{0, 12}));  // the bare RLE header
}

TEST(BitmapEncode, RefusesBadArguments) {
    const Image im = MakeImage(4, 4, 4, 16, 7);
    Buffer out;
    errno = 0;
    // Method 5 has no encoder, which is told apart from a bad argument by ENOTSUP.
    EXPECT_FALSE(Bitmap_Encode(im.pixels.data(), im.pixels.size(), 4, 4, 16, 4, 5, 0, &out));
    EXPECT_EQ(errno, ENOTSUP);
    // Five pixels of 4 bytes need 20 bytes, but the stride is 16.
    EXPECT_FALSE(Bitmap_Encode(im.pixels.data(), im.pixels.size(), 5, 4, 16, 4, 0, 0, &out));
    EXPECT_EQ(errno, EINVAL);  // a row wider than the stride
    EXPECT_FALSE(Bitmap_Encode(im.pixels.data(), im.pixels.size() - 1, 4, 4, 16, 4, 0, 0, &out));
    EXPECT_EQ(errno, EINVAL);  // fewer pixel bytes than rows
    Buffer_Free(&out);
}

// Tiny pieces that the twice-the-input room cannot hold still encode.
TEST(BitmapEncode, TinyPiecesCompress) {
    // Each of the two pieces is a single row of 4 bytes, so twice the input is 8 bytes, less than
    // the 18 that a gzip header and trailer take alone. The stride equals the row, so the result
    // can be compared with the pixels directly.
    const Image im = MakeImage(1, 2, 4, 4, 8);
    for (uint32_t method : {kBitmapGzip, kBitmapLzvn, kBitmapLzfse}) {
        const Bytes payload = EncodePayload(im, method, 2);
        const Decoded d = Decode(payload, kPixelFormatARGB, 1, 2, 4);
        ASSERT_TRUE(d.ok) << method;
        EXPECT_EQ(d.pixels, im.pixels);
    }
}

// Chunks compressed by the caller and a pool's workers make the bytes of the caller alone, for
// every method and chunk count (more chunks than workers, an odd last chunk, one row each), and
// a failing chunk fails the whole with its error, as alone.
TEST(BitmapEncode, HelpersGiveTheSameBytes) {
    TaskPool helpers(3);
    const Image im = MakeImage(37, 29, 4, 160, 11);
    for (uint32_t method : {kBitmapUncompressed, kBitmapRle, kBitmapGzip, kBitmapLzvn, kBitmapLzfse})
        for (uint32_t chunks : {0u, 1u, 2u, 3u, 4u, 7u, 29u}) {
            Buffer alone, helped;
            ASSERT_TRUE(Bitmap_Encode(im.pixels.data(), im.pixels.size(), 37, 29, 160, 4, method,
                                      chunks, &alone));
            ASSERT_TRUE(Bitmap_Encode(im.pixels.data(), im.pixels.size(), 37, 29, 160, 4, method,
                                      chunks, &helped, &helpers));
            EXPECT_EQ(ToBytes(helped), ToBytes(alone)) << method << " " << chunks;
            Buffer_Free(&alone);
            Buffer_Free(&helped);
        }
    for (uint32_t method : {kBitmapGzip, kBitmapLzvn, kBitmapLzfse}) {
        Buffer out;
        errno = 0;
        EXPECT_FALSE(Bitmap_Encode(im.pixels.data(), im.pixels.size(), 37, 29, 160, 4, method, 40,
                                   &out, &helpers));  // pieces without rows
        EXPECT_EQ(errno, EINVAL) << method;
        EXPECT_EQ(out.length, 0u);
        Buffer_Free(&out);
    }
}

TEST(BitmapRle, RowOffsetLayout) {
    const Image im = MakeImage(6, 4, 4, 32, 9);
    const Bytes payload = EncodePayload(im, kBitmapRle, 2);
    const auto chunks = Chunks(payload);
    ASSERT_EQ(chunks.size(), 2u);
    size_t at = kBitmapHeaderSize;
    for (const auto& [rows, size] : chunks) {
        // Row offsets count from here, the start of the piece's RLE data, not from the payload or
        // the chunk header.
        const uint8_t* rle = payload.data() + at + 20;
        EXPECT_EQ(rows, 2u);
        // The 20 bytes are three header words and two row offsets; each row adds a 4-byte run
        // header and six pixels of 4 bytes, which makes 76 in all.
        EXPECT_EQ(size, 20u + 2 * (4 + 4 * 6));
        EXPECT_EQ(Bytes_LoadU32LE(rle), 4u);
        EXPECT_EQ(Bytes_LoadU32LE(rle + 4), 6u);
        EXPECT_EQ(Bytes_LoadU32LE(rle + 8), 2u);
        EXPECT_EQ(Bytes_LoadU32LE(rle + 12), 20u);
        // The second row starts right after the first: 20 + 4 + 24 = 48.
        EXPECT_EQ(Bytes_LoadU32LE(rle + 16), 20u + 4 + 4 * 6);
        EXPECT_EQ(Bytes_LoadU16LE(rle + 20), 6u);  // one literal run of the whole row
        EXPECT_EQ(Bytes_LoadU16LE(rle + 22), 0u);
        at += 20 + size;
    }
}

// A hand-built RLE payload of the given rows; each row a list of (count, kind, pixel bytes).
struct Run {
    // Kind 0 is followed by count literal pixels; the nonzero kinds used here, 1 and 7, are
    // followed by one pixel that is repeated count times. The builder does not check that pixels
    // fits the count.
    uint16_t count, kind;
    Bytes pixels;
};
Bytes RlePayload(uint32_t width, const std::vector<std::vector<Run>>& rows) {
    // Room for the three header words and one offset per row must exist before any run is
    // appended, since the runs follow the offset table.
    Bytes rle(12 + 4 * rows.size());
    Bytes_StoreU32LE(rle.data(), 4);
    Bytes_StoreU32LE(rle.data() + 4, width);
    Bytes_StoreU32LE(rle.data() + 8, uint32_t(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r) {
        // The current size is where this row's first run will go, so the offset has to be stored
        // before the runs are added.
        Bytes_StoreU32LE(rle.data() + 12 + 4 * r, uint32_t(rle.size()));
        for (const Run& run : rows[r]) {
            // Growing the vector can move its storage, so the two stores below take their
            // addresses from data() again, counting back from the new end.
            rle.resize(rle.size() + 4);
            Bytes_StoreU16LE(rle.data() + rle.size() - 4, run.count);
            Bytes_StoreU16LE(rle.data() + rle.size() - 2, run.kind);
            rle.insert(rle.end(), run.pixels.begin(), run.pixels.end());
        }
    }
    Bytes payload(16);
    Bytes_StoreU32LE(payload.data(), kPayloadBitmap);
    Bytes_StoreU32LE(payload.data() + 8, kBitmapRle);
    // The word at 12 is the data length, as no KCBC tag follows; the flags word at 4 stays zero.
    Bytes_StoreU32LE(payload.data() + 12, uint32_t(rle.size()));
    payload.insert(payload.end(), rle.begin(), rle.end());
    return payload;
}

TEST(BitmapRle, RepeatRunsAndRowsOutsideTheImage) {
    const Bytes px = {1, 2, 3, 4};
    const Bytes lit = {5, 6, 7, 8, 9, 10, 11, 12};
    // The first row mixes a repeated pixel with two literals; the second uses kind 7 to show that
    // repeating is not tied to kind 1.
    const Bytes payload = RlePayload(3, {{{1, 1, px}, {2, 0, lit}}, {{3, 7, px}}});
    Decoded d = Decode(payload, kPixelFormatARGB, 3, 2, 16);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.pixels, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0,
                               1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 0, 0, 0, 0}));
    // The same two rows in an image one row high: the second row is past the height.
    d = Decode(payload, kPixelFormatARGB, 3, 1, 16);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, EINVAL);
    // A run that overshoots the row width stays within the limit in the first of two rows.
    const Bytes over = RlePayload(3, {{{5, 1, px}}});
    // Five pixels take 20 bytes, more than the pitch of 16 but within the 32 bytes of two rows.
    // The payload describes one row, fewer than the image has, and that is accepted too.
    d = Decode(over, kPixelFormatARGB, 3, 2, 16);
    EXPECT_TRUE(d.ok);
    // ... but not in the last row, where it passes twice the row pitch.
    const Bytes far = RlePayload(3, {{{9, 1, px}}});
    // Nine pixels take 36 bytes, past twice the pitch, which is 32.
    d = Decode(far, kPixelFormatARGB, 3, 1, 16);
    EXPECT_FALSE(d.ok);
}

// RLE as Apple's compilers write it (compared byte for byte with their catalogs in the compiler's
// corpus tests): four equal pixels or more are one repeated pixel (kind 0x8000), shorter ones
// stay in literal runs, and a row equal to the one before it shares its offset.
TEST(BitmapRle, RepeatsAndSharedRowsAsApplesCompilersWriteThem) {
    const Bytes a = {1, 2, 3, 4}, b = {5, 6, 7, 8}, c = {9, 10, 11, 12}, d = {13, 14, 15, 16},
                e = {17, 18, 19, 20};
    const auto row = [](std::initializer_list<Bytes> pixels) {
        Bytes out;
        for (const Bytes& p : pixels) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    Image im{7, 4, 28, 4, {}};
    for (const Bytes& r : {row({a, a, a, a, b, c, c}), row({b, c, d, e, e, e, e}),
                           row({b, c, d, e, e, e, e}), row({a, a, a, a, a, a, a})})
        im.pixels.insert(im.pixels.end(), r.begin(), r.end());
    Bytes want = RlePayload(7, {{{4, 0x8000, a}, {3, 0, row({b, c, c})}},
                                {{3, 0, row({b, c, d})}, {4, 0x8000, e}},
                                {{7, 0x8000, a}}});
    // Four rows, the third sharing the second's bytes.
    Bytes rle(want.begin() + 16, want.end());
    rle.insert(rle.begin() + 24, 4, 0);
    Bytes_StoreU32LE(rle.data() + 8, 4);
    for (uint32_t r = 0; r < 4; ++r)
        Bytes_StoreU32LE(rle.data() + 12 + 4 * r, r == 0 ? 28u : r == 3 ? 76u : 52u);
    want.resize(16);
    Bytes_StoreU32LE(want.data() + 12, uint32_t(rle.size()));
    want.insert(want.end(), rle.begin(), rle.end());
    EXPECT_EQ(EncodePayload(im, kBitmapRle, 0, 0), want);
    const Decoded back = Decode(want, kPixelFormatARGB, 7, 4, 28);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.pixels, im.pixels);
}

// Decoding gives back what was encoded: runs longer than a run holds (65,535 pixels), literal
// runs as long, equal rows after each other and apart, two bytes a pixel as well as four.
TEST(BitmapRle, DecodesWhatWasEncoded) {
    const uint32_t wide = 70000;
    for (uint32_t bpp : {2u, 4u}) {
        SCOPED_TRACE(bpp);
        Image im{wide, 5, wide * bpp, bpp, Bytes(size_t(wide) * bpp * 5)};
        std::mt19937 rng(bpp);
        for (uint32_t x = 0; x < wide * bpp; ++x) {
            im.pixels[x] = 7;                                      // one colour
            im.pixels[size_t(wide) * bpp + x] = uint8_t(rng());    // no repeats
            im.pixels[2 * size_t(wide) * bpp + x] = uint8_t((x / bpp) % 9 < 5 ? 3 : rng());
        }
        const size_t row = size_t(wide) * bpp;
        std::memcpy(&im.pixels[3 * row], &im.pixels[2 * row], row);
        std::memcpy(&im.pixels[4 * row], &im.pixels[0], row);
        for (uint32_t chunks : {0u, 2u}) {
            const Bytes payload = EncodePayload(im, kBitmapRle, chunks);
            const Decoded back = Decode(payload, FormatFor(bpp), wide, 5, im.stride);
            ASSERT_TRUE(back.ok) << back.error;
            EXPECT_TRUE(back.pixels == im.pixels) << chunks;
            if (chunks == 0) {
                EXPECT_LT(payload.size(), im.pixels.size() * 3 / 4);  // the repeats took
            }
        }
    }
}

TEST(BitmapRle, RowOffsetOutsideThePieceIsRefused) {
    Bytes payload = RlePayload(1, {{{1, 0, {1, 2, 3, 4}}}});
    // Overwrites the first row offset, at byte 12 of the RLE data behind the 16-byte header. The
    // whole piece is only 24 bytes long: header, one offset, one run header and one pixel.
    Bytes_StoreU32LE(payload.data() + 16 + 12, 1000);
    const Decoded d = Decode(payload, kPixelFormatARGB, 1, 1, 4);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, EINVAL);
}

TEST(BitmapDecode, FormatsMethodsAndHeaders) {
    const Image im = MakeImage(3, 2, 4, 32, 10);
    const Bytes payload = EncodePayload(im, kBitmapLzfse, 0);
    EXPECT_EQ(Decode(payload, 0x52474235 /* RGB5 */, 3, 2, 32).error, ENOTSUP);
    Bytes jpeg = payload;
    // Changing the method word leaves LZFSE data in place, so this refusal must come from the
    // method alone.
    Bytes_StoreU32LE(jpeg.data() + 8, 5);
    EXPECT_EQ(Decode(jpeg, kPixelFormatARGB, 3, 2, 32).error, ENOTSUP);
    Bytes_StoreU32LE(jpeg.data() + 8, 9);
    EXPECT_EQ(Decode(jpeg, kPixelFormatARGB, 3, 2, 32).error, ENOTSUP);
    // A deep-map method reaches its decoder, which refuses what is not a deep map.
    Bytes_StoreU32LE(jpeg.data() + 8, 10);
    EXPECT_EQ(Decode(jpeg, kPixelFormatARGB, 3, 2, 32).error, EINVAL);
    // Half-float RGBW only comes out of deep maps.
    EXPECT_EQ(Decode(payload, kPixelFormatRGBW, 3, 2, 32).error, ENOTSUP);
    // Four channels of 16 bits each make 8 bytes.
    EXPECT_EQ(Bitmap_DecodedBytesPerPixel(kPixelFormatRGBW, 11), 8u);
    // By now jpeg carries method 10, whose pitch is the pixel width, 50 * 2 = 100, whatever
    // bytes-per-line value is passed in; the LZFSE payload keeps the given 64.
    EXPECT_EQ(Bitmap_DecodedPitch(jpeg.data(), jpeg.size(), kPixelFormatGA8, 50, 64), 100u);
    EXPECT_EQ(Bitmap_DecodedPitch(payload.data(), payload.size(), kPixelFormatGA8, 50, 64), 64u);
    Bytes untagged = payload;
    untagged[0] ^= 1;
    // A wrong tag and a payload shorter than the 16-byte header both count as no bitmap present,
    // hence ENOENT and not EINVAL.
    EXPECT_EQ(Decode(untagged, kPixelFormatARGB, 3, 2, 32).error, ENOENT);
    EXPECT_EQ(Decode(Bytes(payload.begin(), payload.begin() + 15), kPixelFormatARGB, 3, 2, 32)
                  .error,
              ENOENT);
    // Output areas beyond 4 GiB are not attempted.
    EXPECT_EQ(Decode(payload, kPixelFormatARGB, 3, 0x10000, 0x10000).error, ENOMEM);
}

TEST(BitmapDecode, ChunkCountZeroOrNegativeIsEmpty) {
    for (int32_t count : {0, -1}) {
        Bytes payload(40, 0);
        Bytes_StoreU32LE(payload.data(), kPayloadBitmap);
        Bytes_StoreU32LE(payload.data() + 8, 9);  // not decodable, never reached
        Bytes_StoreU32LE(payload.data() + 12, uint32_t(count));
        // This tag makes the decoder take the word at 12 as a chunk count. Read as unsigned, -1
        // would be about four billion chunks; an empty success shows it is taken as signed.
        std::memcpy(payload.data() + 16, "KCBC", 4);
        const Decoded d = Decode(payload, kPixelFormatARGB, 4, 4, 16);
        EXPECT_TRUE(d.ok);
        EXPECT_TRUE(d.pixels.empty());
    }
}

// --- palettes ---

struct PaletteImage {
    uint32_t width, rows;
    std::vector<uint8_t> entries;  // alpha, red, green, blue each
    // Row by row without padding; each value must be below the entry count for the palette to be
    // valid.
    std::vector<uint16_t> indices;  // one per pixel
};

// The narrowest of 1, 2, 4, 8 or 16 bits that can hold every index below count: 16 entries fit in
// 4 bits, 17 need 8. A single entry still uses 1 bit.
unsigned BitsFor(size_t count) {
    return count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : count <= 256 ? 8 : 16;
}

PaletteImage MakePalette(uint32_t width, uint32_t rows, uint32_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    PaletteImage p{width, rows, Bytes(4 * size_t(count)), {}};
    for (auto& b : p.entries) b = uint8_t(rng());
    // The remainder keeps indices inside the palette, so a test that wants a bad one has to set it
    // afterwards.
    for (size_t i = 0; i < size_t(width) * rows; ++i) p.indices.push_back(uint16_t(rng() % count));
    return p;
}

// The container as real files have it: magic, the word 1, the count, entries, then rows of
// 16-bit little-endian words with the first pixel in the high bits.
Bytes Container(const PaletteImage& p) {
    const uint32_t count = uint32_t(p.entries.size() / 4);
    Bytes c(10);
    Bytes_StoreU32LE(c.data(), 0xCAFEF00D);
    Bytes_StoreU32LE(c.data() + 4, 1);
    Bytes_StoreU16LE(c.data() + 8, uint16_t(count));
    c.insert(c.end(), p.entries.begin(), p.entries.end());
    const unsigned bits = BitsFor(count);
    // Each row starts on a new word, so the bit count is rounded up: 9 pixels of 2 bits are 18
    // bits and take 2 words.
    const size_t words = (size_t(p.width) * bits + 15) / 16;
    for (uint32_t y = 0; y < p.rows; ++y) {
        std::vector<uint16_t> row(words, 0);
        for (uint32_t x = 0; x < p.width; ++x) {
            const size_t bit = size_t(x) * bits;
            // With 4-bit indices pixel 0 is shifted by 12 and pixel 3 by 16 - 4 - 12 = 0. The
            // widths all divide 16, so no index straddles two words.
            row[bit / 16] |= uint16_t(p.indices[size_t(y) * p.width + x] << (16 - bits - bit % 16));
        }
        for (uint16_t w : row) c.insert(c.end(), {uint8_t(w), uint8_t(w >> 8)});
    }
    return c;
}

Bytes Lzfse(const Bytes& data) {
    // Very small input can grow when compressed, hence the fixed 64 bytes on top; the encoder
    // returns 0 when the room is too small, which would leave an empty vector.
    Bytes out(data.size() * 2 + 64);
    out.resize(lzfse_encode_buffer(out.data(), out.size(), data.data(), data.size(), nullptr));
    return out;
}

// Both vectors run in parallel, one row count for each container, and each container is compressed
// by itself. The row count is written as given and not compared with the container.
Bytes PalettePayload(const std::vector<Bytes>& chunk_containers, const std::vector<uint32_t>& rows) {
    Bytes payload(16);
    Bytes_StoreU32LE(payload.data(), kPayloadBitmap);
    Bytes_StoreU32LE(payload.data() + 8, kBitmapPalette);
    Bytes_StoreU32LE(payload.data() + 12, uint32_t(chunk_containers.size()));
    for (size_t i = 0; i < chunk_containers.size(); ++i) {
        const Bytes data = Lzfse(chunk_containers[i]);
        Bytes header(20, 0);
        std::memcpy(header.data(), "KCBC", 4);
        Bytes_StoreU32LE(header.data() + 12, rows[i]);
        Bytes_StoreU32LE(header.data() + 16, uint32_t(data.size()));
        payload.insert(payload.end(), header.begin(), header.end());
        payload.insert(payload.end(), data.begin(), data.end());
    }
    return payload;
}

Bytes ExpectedPixels(const PaletteImage& p, uint32_t bpl, bool grey) {
    Bytes out(size_t(bpl) * p.rows, 0);
    for (uint32_t y = 0; y < p.rows; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            // Entries lie as alpha, red, green, blue, while ARGB output bytes run blue, green,
            // red, alpha. Grey output takes the green byte as its grey value, followed by alpha.
            const uint8_t* e = &p.entries[4 * p.indices[size_t(y) * p.width + x]];
            uint8_t* o = &out[size_t(y) * bpl + x * (grey ? 2 : 4)];
            if (grey) {
                o[0] = e[2];
                o[1] = e[0];
            } else {
                o[0] = e[3];
                o[1] = e[2];
                o[2] = e[1];
                o[3] = e[0];
            }
        }
    return out;
}

class BitmapPalette : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BitmapPalette, ExpandsEveryIndexWidth) {
    const uint32_t count = GetParam();
    // At 2 bits a word holds 8 pixels, so 7, 8 and 9 fall just short of a word, fill it and spill
    // over. The entry counts likewise sit on both sides of 2, 4, 16 and 256, where the index width
    // changes.
    for (uint32_t width : {1u, 7u, 8u, 9u, 33u}) {
        const PaletteImage p = MakePalette(width, 3, count, count + width);
        // Rounds the row up to a multiple of 32 bytes: 9 pixels are 36 bytes and give a pitch of
        // 64.
        const uint32_t bpl = (width * 4 + 31) & ~31u;
        const Decoded d =
            Decode(PalettePayload({Container(p)}, {3}), kPixelFormatARGB, width, 3, bpl);
        ASSERT_TRUE(d.ok) << count << " " << width << " errno " << d.error;
        EXPECT_EQ(d.pixels, ExpectedPixels(p, bpl, false)) << count << " " << width;
    }
}

INSTANTIATE_TEST_SUITE_P(EntryCounts, BitmapPalette,
                         ::testing::Values(1u, 2u, 3u, 4u, 5u, 16u, 17u, 256u, 257u, 1000u));

TEST(BitmapPaletteChunks, TwoChunksFollowEachOtherAndGreyWorks) {
    // Twelve entries use 4-bit indices and forty use 8-bit ones, so the second chunk fails if
    // anything of the first chunk's palette is carried over.
    const PaletteImage a = MakePalette(5, 2, 12, 1), b = MakePalette(5, 3, 40, 2);
    const Decoded d = Decode(PalettePayload({Container(a), Container(b)}, {2, 3}),
                             kPixelFormatGA8, 5, 5, 16);
    ASSERT_TRUE(d.ok) << d.error;
    Bytes expected = ExpectedPixels(a, 16, true);
    const Bytes second = ExpectedPixels(b, 16, true);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(d.pixels, expected);
}

TEST(BitmapPaletteChunks, BadContainersAreRefused) {
    PaletteImage p = MakePalette(4, 2, 3, 3);
    // Three entries use 2-bit indices, so 3 can be stored but names no entry.
    p.indices[5] = 3;  // equal to the entry count
    EXPECT_EQ(Decode(PalettePayload({Container(p)}, {2}), kPixelFormatARGB, 4, 2, 16).error,
              EINVAL);
    // Put back in range, so that the cases below are refused for their own damage only.
    p.indices[5] = 0;
    Bytes c = Container(p);
    c[0] ^= 0xFF;  // magic
    EXPECT_EQ(Decode(PalettePayload({c}, {2}), kPixelFormatARGB, 4, 2, 16).error, EINVAL);
    c = Container(p);
    c.resize(c.size() - 1);  // last index word cut
    EXPECT_EQ(Decode(PalettePayload({c}, {2}), kPixelFormatARGB, 4, 2, 16).error, EINVAL);
    // More rows than the output area (twice the image) holds.
    const PaletteImage tall = MakePalette(4, 3, 3, 4);
    EXPECT_EQ(Decode(PalettePayload({Container(tall)}, {3}), kPixelFormatARGB, 4, 1, 16).error,
              EINVAL);
}

// --- hostile payloads ---

class BitmapHostile : public ::testing::TestWithParam<uint32_t> {};

Bytes ValidPayload(uint32_t method, uint32_t chunks) {
    // Palettes take two chunks whatever chunks says; 3 + 3 rows match the 6 rows of the other
    // methods, so the caller can decode all of them with the same size.
    if (method == kBitmapPalette) {
        const PaletteImage a = MakePalette(9, 3, 20, 5), b = MakePalette(9, 3, 3, 6);
        return PalettePayload({Container(a), Container(b)}, {3, 3});
    }
    return EncodePayload(MakeImage(9, 6, 4, 64, 11), method, chunks);
}

// Every truncation of a payload that cuts into its pieces is refused; corrupting bytes never
// makes the decoder read or write outside its buffers (checked by the sanitizer build).
TEST_P(BitmapHostile, TruncatedAndCorruptedPayloads) {
    const uint32_t method = GetParam();
    // Method 0 drops the padding, so its pitch is 9 * 4 = 36; the others are given the image's
    // stride of 64.
    const uint32_t bpl = method == kBitmapUncompressed ? 36 : 64;
    for (uint32_t chunks : {0u, 2u}) {
        const Bytes valid = ValidPayload(method, chunks);
        ASSERT_TRUE(Decode(valid, kPixelFormatARGB, 9, 6, bpl).ok);
        for (size_t n = 0; n < valid.size(); ++n) {
            // The copy holds exactly n bytes, so a read past the cut leaves the allocation and the
            // sanitizer can see it.
            const Decoded d = Decode(Bytes(valid.begin(), valid.begin() + n), kPixelFormatARGB,
                                     9, 6, bpl);
            // Shorter cuts leave at most the header and four bytes of data; they are still
            // decoded, but either outcome is accepted.
            if (n > 20) {
                EXPECT_FALSE(d.ok) << "method " << method << " cut at " << n;
            }
        }
        std::mt19937 rng(method * 7 + chunks);
        for (int round = 0; round < 400; ++round) {
            Bytes bad = valid;
            // One to three bytes are changed, all past the 16-byte header, so the method stays the
            // one under test. The XOR value is 1 to 255 and so changes the byte each time it is
            // applied.
            for (int k = 0; k < 1 + round % 3; ++k)
                bad[16 + rng() % (bad.size() - 16)] ^= uint8_t(1 + rng() % 255);
            const Decoded d = Decode(bad, kPixelFormatARGB, 9, 6, bpl);
            if (d.ok) {
                // Changed bytes may still decode, for example as other pixels; the result may then
                // hold at most twice the image, 768 bytes at a pitch of 64.
                EXPECT_LE(d.pixels.size(), 2u * bpl * 6);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, BitmapHostile,
                         ::testing::Values(kBitmapUncompressed, kBitmapRle, kBitmapGzip,
                                           kBitmapLzvn, kBitmapLzfse, kBitmapPalette));

}  // namespace
