/*
 * Exercises the two bitmap piece decoders, Deepmap_DecodePiece for "dmap" blobs and
 * Deepmap2_DecodePiece for "dmp2" blobs, against fixed byte examples, pictures encoded by the
 * builder helpers, and damaged input. The tests go through the local Decode helper, except the
 * stacking test, which calls the decoders itself to place several pieces in one buffer. Valid
 * input must give the exact pixels with row padding zeroed, while bad input must fail with a
 * particular errno. The refusal cases first decode the untouched piece, then apply one change and
 * decode again, so a failure can be traced to that change. A last table checks the conversion from
 * double to half-precision bits.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/bitmap_piece.h"
#include "codec/deepmap_common.h"
#include "platform/bytes.h"
#include "catalog/deepmap_builder.h"

namespace {

using namespace deepmap_builder;

// Outcome of one decode: out is cut to the produced size on success but keeps the full capacity
// after a failure, and error is 0 whenever ok is true.
struct Decoded {
    bool ok = false;
    int error = 0;
    Bytes out;
};

// The pitch is the packed row size plus padding, so Target(2, 1, 1, 1, 2) gives 1 * 2 + 2 = 4
// bytes per line. Rows is the height of the piece and height that of the whole image, so they
// differ when pieces are stacked.
BitmapPieceTarget Target(uint8_t code, uint32_t width, uint32_t height, uint32_t rows,
                         uint32_t padding = 0) {
    return BitmapPieceTarget{PixelFormat(code), width, height, rows,
                             width * OutBytes(code) + padding};
}

// Decodes into a buffer of stale bytes, so that untouched row tails would show.
Decoded Decode(BitmapPieceDecoder decoder, const Bytes& piece, const BitmapPieceTarget& target,
               size_t capacity = SIZE_MAX) {
    // SIZE_MAX stands for "exactly as large as the target needs". It is worked out here and not by
    // the caller, so a target that a test has altered gets a buffer matching its altered rows and
    // pitch.
    if (capacity == SIZE_MAX) capacity = size_t(target.rows) * target.bytes_per_line;
    Decoded d;
    d.out.assign(capacity, 0xAA);
    size_t produced = 0;
    // Cleared first so that a decoder which fails without setting errno shows up as error 0 and
    // not as a leftover value from an earlier call.
    errno = 0;
    d.ok = decoder(piece.data(), piece.size(), target, d.out.data(), d.out.size(), &produced);
    d.error = d.ok ? 0 : errno;
    if (d.ok) {
        // A decoder must report whole rows including their padding, not just the pixel bytes it
        // wrote.
        EXPECT_EQ(produced, size_t(target.rows) * target.bytes_per_line);
        d.out.resize(produced);
    }
    return d;
}

// Spaces may stand only between byte pairs, since each step takes two characters at once. Groups
// can therefore be joined across adjacent string literals without a separator. A lone last digit
// is dropped.
Bytes Hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Real pieces (the bytes after the 16-byte payload header) and what they must decode to.
TEST(DeepmapExamples, RawBlobs) {
    // The wrapper holds four little-endian words: here the second is the format code 2 and the
    // third the blob length, 0x0a = 10, which covers "dmap", four header bytes and the two pixel
    // bytes.
    const Bytes grey = Hex("05000000 02000000 0a000000 00000000 646d6170 01010a02 ffff");
    Decoded d = Decode(Deepmap_DecodePiece, grey, Target(2, 1, 1, 1, 2));
    ASSERT_TRUE(d.ok) << d.error;
    // The last two bytes are the row padding asked for by Target; they must come back as zero and
    // not as the 0xAA fill.
    EXPECT_EQ(d.out, Hex("ffff 0000"));

    const Bytes argb = Hex("01000000 04000000 10000000 00000000 646d7032 01010a04 01000100 00000000");
    d = Decode(Deepmap2_DecodePiece, argb, Target(4, 1, 1, 1));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.out, Hex("00000000"));
}

TEST(DeepmapExamples, PaletteWithRawLzvnSegment) {
    // After the magic and four header bytes come width 0x033c = 828, 2 rows, 1 palette entry,
    // layout 4, the entry itself and a segment of 0x1c = 28 bytes. The segment expands to one
    // index byte per pixel: 1 literal + 8 matched + 6 * 271 + 19 + 2 literals = 1656 = 828 * 2.
    const Bytes piece = Hex(
        "01000000 04000000 34000000 00000000 646d7032 04010a04 3c030200 01000400"
        "282726ff 1c000000 680100f0 fff0fff0 fff0fff0 fff0fff0 03e20000 06000000 00000000");
    const Decoded d = Decode(Deepmap2_DecodePiece, piece, Target(4, 828, 2, 2));
    ASSERT_TRUE(d.ok) << d.error;
    for (size_t i = 0; i < d.out.size(); i += 4)
        ASSERT_EQ(Bytes(d.out.begin() + i, d.out.begin() + i + 4), Hex("282726ff")) << i;
}

TEST(DeepmapExamples, LosslessWithRawLzvnSegment) {
    // The strip header gives width 2, 60 rows and a segment of 0x1f = 31 bytes. It expands to 480
    // bytes, four for each of the 120 pixels.
    const Bytes piece = Hex(
        "01000000 04000000 2f000000 00000000 646d7032 03010a04 02003c00 1f000000"
        "e4686565 ff3804f0 fff09bce 656161f1 ce211c1c f8e1ff06 00000000 000000");
    const Decoded d = Decode(Deepmap2_DecodePiece, piece, Target(4, 2, 60, 60));
    ASSERT_TRUE(d.ok) << d.error;
    int light = 0;
    for (size_t i = 0; i < d.out.size(); i += 4) {
        const Bytes px(d.out.begin() + i, d.out.begin() + i + 4);
        if (px == Hex("686565ff")) ++light;
        else EXPECT_TRUE(px == Hex("211c1cff") || px == Hex("656161ff")) << i;
    }
    // The first literal and its matches cover 4 + 10 + 271 + 171 = 456 bytes, which is 114 light
    // pixels. The other 6 are two of 656161ff and four of 211c1cff.
    EXPECT_EQ(light, 114);
}

// A 6 x 4 default unit holding the residuals of the first pixels of a real 20 x 34 picture,
// continued by zero residuals; the colours follow by hand from the reconstruction rules.
TEST(DeepmapExamples, DefaultUnitColours) {
    // The unit starts with the alpha plane, one byte per pixel. Only the first pixel is
    // transparent, which is why the picture starts with 00000000 while the later rows start with
    // 000000ff.
    Bytes unit = {0, 255, 255, 255, 255, 255};
    unit.resize(24, 255);
    Append(unit, {2, 3, 3, 1});  // predictors: left, up, up, choose
    // Each residual code is 16 bits wide, split into a plane of high bytes and a plane of low
    // bytes. Both hold 6 * 4 * 3 = 72 bytes, with the three components of a pixel side by side.
    Bytes high(72, 0), low(72, 0);
    // Together with low byte 0x0a this makes code 0x010a = 266 for the Y of pixel 1, a residual of
    // +133.
    high[3] = 0x01;
    // Pixel 1 gets Y 133 and chroma 7 and 0, hence 133 + 7 = 140, 133 and 133 - 7 = 126, or
    // 8c857e. Pixel 4 adds 20, 65 and -19, giving Y 153 and chroma 72 and -19: red 153 + 19 + 72 =
    // 244, green 153 - 19 = 134 and blue 153 + 19 - 72 = 100, or f48664.
    const Bytes row0 = {0, 0, 0, 0x0a, 0x0e, 0, 0, 0, 0, 0, 0, 0, 0x28, 0x82, 0x27, 0, 0, 0};
    std::copy(row0.begin(), row0.end(), low.begin());
    low[3 * 18 + 3] = 0x03;  // row 3, pixel 1: Y residual -1
    Append(unit, high);
    Append(unit, low);
    // Alpha, predictors and the two residual planes take 24 + 4 + 72 + 72 = 172 bytes; the unit is
    // filled up with zeros to 176.
    unit.resize(176, 0);
    Bytes blob = BlobHeader("dmp2", kDeepmapDefault, 1, 4);
    PutU16(blob, 6);
    PutU16(blob, 4);
    PutSegment(blob, unit, Codec::kLzvn);
    const Decoded d = Decode(Deepmap2_DecodePiece, Wrap(blob, 1, 4), Target(4, 6, 4, 4));
    ASSERT_TRUE(d.ok) << d.error;
    const Bytes top = Hex("8c857eff 8c857eff 8c857eff f48664ff f48664ff");
    Bytes expected = Hex("00000000");
    Append(expected, top);
    for (int row = 1; row < 3; ++row) {
        Append(expected, Hex("000000ff"));
        Append(expected, top);
    }
    // With Y one lower at pixel 1, the choose predictor copies the left neighbour for pixels 2 and
    // 3, because the row above does not change there. At pixel 4 the row above jumps by 20 while
    // the left column differs by 1, so it takes the value above and f48664 returns.
    Append(expected, Hex("000000ff 8b847dff 8b847dff 8b847dff f48664ff f48664ff"));
    EXPECT_EQ(d.out, expected);
}

// Two grey rows: the first with predictor 0, the second with the predictor under test.
struct PredictorCase {
    const char* name;
    uint8_t first[2];  // residual codes of row 0
    uint8_t predictor;
    uint8_t second[2];  // residual codes of row 1
    uint8_t expected[4];
};

class DeepmapPredictor : public ::testing::TestWithParam<PredictorCase> {};

TEST_P(DeepmapPredictor, ReconstructsGrey) {
    const PredictorCase& c = GetParam();
    // The parts are four opaque alpha bytes, one predictor per row, four zero high bytes and four
    // low bytes. Leaving the high bytes at zero limits the codes to one byte, which is enough for
    // these small residuals.
    Bytes unit = {255, 255, 255, 255, 0, c.predictor, 0, 0, 0, 0,
                  c.first[0], c.first[1], c.second[0], c.second[1]};
    // The 14 bytes in use are padded with zeros to 16.
    unit.resize(16, 0);
    Bytes blob = BlobHeader("dmp2", kDeepmapDefault, 1, 2);
    PutU16(blob, 2);
    PutU16(blob, 2);
    PutSegment(blob, unit, Codec::kLzvn);
    const Decoded d = Decode(Deepmap2_DecodePiece, Wrap(blob, 1, 2), Target(2, 2, 2, 2));
    ASSERT_TRUE(d.ok) << d.error;
    const Bytes expected = {c.expected[0], 255, c.expected[1], 255, c.expected[2], 255,
                            c.expected[3], 255};
    EXPECT_EQ(d.out, expected);
}

// Averages are (left + above + 1) / 2: 10 and 2 give 13 / 2 = 6, while 0 and -4 give -3 / 2 = -1,
// so an arithmetic shift in place of the division would fail. For choose, left 20, above 0 and
// above-left 10 differ by 10 both ways and left wins, 20 + 1 = 21; with left 14 the row above
// changes more, so the result is 0 + 1 = 1. In the first column, up, average and choose take the
// value above.
INSTANTIATE_TEST_SUITE_P(
    Rules, DeepmapPredictor,
    ::testing::Values(
        // Codes are sign-magnitude: 1 is -0, 3 is -1, 9 is -4.
        PredictorCase{"SignMagnitude", {1, 3}, 0, {9, 8}, {0, 0xff, 0xfc, 4}},
        PredictorCase{"LeftStartsFromZero", {20, 0}, 2, {6, 2}, {10, 0, 3, 4}},
        PredictorCase{"Up", {20, 0}, 3, {6, 3}, {10, 0, 13, 0xff}},
        PredictorCase{"AverageTruncatesTowardZero", {0, 9}, 4, {0, 0}, {0, 0xfc, 0, 0xff}},
        PredictorCase{"AverageRoundsUpHalves", {20, 4}, 4, {0, 0}, {10, 2, 10, 6}},
        PredictorCase{"ChooseGoesLeftOnTie", {20, 0}, 1, {20, 2}, {10, 0, 20, 21}},
        PredictorCase{"ChooseGoesUpWhenAboveChangesMore", {20, 0}, 1, {8, 2}, {10, 0, 14, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// Pictures encoded by the test's own encoder decode back to their pixels.
struct RoundTrip {
    const char* name;
    int method;  // 10 or 11
    uint8_t code;
    uint8_t blob_method;
    uint8_t q;
    Codec codec;
    uint32_t width, height;
    uint16_t strip;          // dmp2 rows per unit
    uint16_t palette_layout; // dmp2 palette: 4 or 3
};

class DeepmapRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(DeepmapRoundTrip, DecodesToThePicture) {
    const RoundTrip& c = GetParam();
    const BitmapPieceDecoder decoder = c.method == 10 ? Deepmap_DecodePiece : Deepmap2_DecodePiece;
    // Twelve bytes of padding per row make each case also check that the decoder steps by the
    // pitch and zeroes the row tails.
    const BitmapPieceTarget target = Target(c.code, c.width, c.height, c.height, 12);
    Bytes piece, expected;
    // Palette pieces have their own picture type and builders, so the q and strip fields play no
    // part on this path.
    if (c.blob_method == kDeepmapPalette) {
        const PalettePicture p = MakePalettePicture(c.width, c.height, 37, 7);
        piece = c.method == 10 ? DmapPalettePiece(p, 0, c.height, c.codec)
                               : Dmp2PalettePiece(p, 0, c.height, c.palette_layout, c.codec);
        // The last argument is true for dmap and for dmp2 layout 3, and false for layout 4. It
        // must follow the layout passed to the builder above, or the expected pixels are formed by
        // the wrong rule.
        expected = ExpectedPalette(p, 0, c.height, target.bytes_per_line,
                                   c.method == 10 || c.palette_layout == 3);
    } else {
        // The last argument depends on q, so the picture has to be made with the same q that is
        // given to the encoder below; otherwise the comparison need not be exact.
        const Picture p = MakePicture(c.code, c.width, c.height, 11, c.q != 0);
        piece = c.method == 10 ? DmapPiece(p, 0, c.height, c.blob_method, c.q, c.codec)
                               : Dmp2Piece(p, 0, c.height, c.blob_method, c.q, c.strip, c.codec);
        expected = Expected(p, 0, c.height, target.bytes_per_line);
    }
    const Decoded d = Decode(decoder, piece, target);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.out, expected);
}

constexpr Codec kV = Codec::kLzvn, kF = Codec::kLzfse;
constexpr uint8_t kRaw = kDeepmapRaw, kDef = kDeepmapDefault, kLoss = kDeepmapLossless,
                  kPal = kDeepmapPalette;

// Most sizes are chosen so that the last strip is short: 23 rows in strips of 10 split into 10, 10
// and 3, 70 rows in strips of 64 into 64 and 6, and 60 rows in strips of 25 into 25, 25 and 10.
// The odd width 37 guards against code that relies on even rows.
INSTANTIATE_TEST_SUITE_P(
    Dmp2, DeepmapRoundTrip,
    ::testing::Values(
        RoundTrip{"RawARGB", 11, 4, kRaw, 1, kV, 3, 2, 2, 0},
        RoundTrip{"RawGA8", 11, 2, kRaw, 1, kV, 1, 1, 1, 0},
        RoundTrip{"RawRGBW", 11, 20, kRaw, 1, kV, 2, 2, 2, 0},
        RoundTrip{"LosslessGA8Lzvn", 11, 2, kLoss, 1, kV, 37, 23, 10, 0},
        RoundTrip{"LosslessGA8Lzfse", 11, 2, kLoss, 1, kF, 37, 23, 10, 0},
        RoundTrip{"LosslessARGBLzvn", 11, 4, kLoss, 1, kV, 37, 23, 10, 0},
        RoundTrip{"LosslessARGBLzfse", 11, 4, kLoss, 1, kF, 64, 70, 64, 0},
        RoundTrip{"LosslessRGBW", 11, 20, kLoss, 1, kF, 37, 23, 10, 0},
        RoundTrip{"LosslessGreyNoAlpha", 11, 1, kLoss, 1, kV, 37, 23, 10, 0},
        RoundTrip{"LosslessColourNoAlpha", 11, 3, kLoss, 1, kF, 37, 23, 10, 0},
        RoundTrip{"DefaultGA8Lzvn", 11, 2, kDef, 1, kV, 37, 23, 10, 0},
        RoundTrip{"DefaultGA8Lzfse", 11, 2, kDef, 1, kF, 90, 60, 25, 0},
        RoundTrip{"DefaultARGBLzvn", 11, 4, kDef, 1, kV, 37, 23, 10, 0},
        RoundTrip{"DefaultARGBLzfse", 11, 4, kDef, 1, kF, 90, 60, 25, 0},
        RoundTrip{"DefaultARGBFullChroma", 11, 4, kDef, 0, kF, 37, 23, 10, 0},
        RoundTrip{"DefaultRGBWLzfse", 11, 20, kDef, 1, kF, 90, 60, 25, 0},
        RoundTrip{"DefaultRGBWLzvn", 11, 20, kDef, 1, kV, 37, 23, 10, 0},
        RoundTrip{"DefaultGreyNoAlpha", 11, 1, kDef, 1, kF, 37, 23, 10, 0},
        RoundTrip{"DefaultColourNoAlpha", 11, 3, kDef, 1, kV, 37, 23, 10, 0},
        RoundTrip{"PaletteEntryAlphaLzvn", 11, 4, kPal, 1, kV, 37, 23, 23, 4},
        RoundTrip{"PaletteEntryAlphaLzfse", 11, 4, kPal, 1, kF, 90, 60, 60, 4},
        RoundTrip{"PaletteAlphaPlane", 11, 4, kPal, 1, kF, 37, 23, 23, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Strip and layout are 0 throughout because the dmap builders take neither. The cases named Tiles
// use pictures of at least 300 pixels across, which need more than one tile.
INSTANTIATE_TEST_SUITE_P(
    Dmap, DeepmapRoundTrip,
    ::testing::Values(
        RoundTrip{"RawGA8", 10, 2, kRaw, 1, kV, 1, 1, 0, 0},
        RoundTrip{"RawARGB", 10, 4, kRaw, 1, kV, 5, 3, 0, 0},
        RoundTrip{"LosslessGA8Tiles", 10, 2, kLoss, 1, kF, 300, 260, 0, 0},
        RoundTrip{"LosslessARGBLzvn", 10, 4, kLoss, 1, kV, 30, 20, 0, 0},
        RoundTrip{"LosslessARGBTiles", 10, 4, kLoss, 1, kF, 520, 40, 0, 0},
        RoundTrip{"DefaultGA8Tiles", 10, 2, kDef, 1, kV, 300, 260, 0, 0},
        RoundTrip{"DefaultARGBTiles", 10, 4, kDef, 1, kF, 300, 260, 0, 0},
        RoundTrip{"DefaultARGBLzvn", 10, 4, kDef, 1, kV, 20, 12, 0, 0},
        RoundTrip{"DefaultARGBFullChroma", 10, 4, kDef, 0, kF, 40, 30, 0, 0},
        RoundTrip{"DefaultGreyNoAlpha", 10, 1, kDef, 1, kF, 40, 30, 0, 0},
        RoundTrip{"DefaultColourNoAlpha", 10, 3, kDef, 1, kF, 40, 30, 0, 0},
        RoundTrip{"PaletteLzvn", 10, 4, kPal, 1, kV, 28, 38, 0, 0},
        RoundTrip{"PaletteTiles", 10, 4, kPal, 1, kF, 300, 260, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Pieces of one picture with different blob methods decode into consecutive rows.
TEST(DeepmapPieces, StackWithDifferentBlobMethods) {
    // Thirty rows are cut into three pieces of 10, one for each method, and kind selects dmap or
    // dmp2.
    const Picture p = MakePicture(4, 280, 30, 3, true);
    const BitmapPieceTarget whole = Target(4, 280, 30, 30, 8);
    const uint8_t methods[] = {kLoss, kDef, kRaw};
    for (int kind = 0; kind < 2; ++kind) {
        Bytes out(size_t(whole.bytes_per_line) * whole.height);
        for (uint32_t i = 0; i < 3; ++i) {
            const Bytes piece = kind == 0 ? DmapPiece(p, 10 * i, 10, methods[i], 1, kF)
                                          : Dmp2Piece(p, 10 * i, 10, methods[i], 1, 4, kV);
            BitmapPieceTarget t = whole;
            // Only the piece's row count changes; height stays at 30, as a piece may cover part of
            // the image.
            t.rows = 10;
            // With a pitch of 280 * 4 + 8 = 1128 bytes the pieces land at 0, 11280 and 22560.
            const size_t at = size_t(10) * i * whole.bytes_per_line;
            size_t produced = 0;
            // The first two calls are offered all the space left in the picture, more than they
            // need, so the check on produced below shows that a decoder stops after its own 10
            // rows.
            ASSERT_TRUE((kind == 0 ? Deepmap_DecodePiece : Deepmap2_DecodePiece)(
                piece.data(), piece.size(), t, out.data() + at, out.size() - at, &produced))
                << kind << " " << i << " " << errno;
            EXPECT_EQ(produced, size_t(10) * whole.bytes_per_line);
        }
        EXPECT_EQ(out, Expected(p, 0, 30, whole.bytes_per_line)) << kind;
    }
}

// A blob right at the start of the piece (no wrapper) is accepted.
TEST(DeepmapPieces, BlobWithoutWrapper) {
    const Picture p = MakePicture(2, 9, 7, 5, true);
    const Bytes piece = Dmp2Piece(p, 0, 7, kLoss, 1, 3, kV);
    // Skipping the first 16 bytes leaves the "dmp2" magic at offset 0, so the decoder must tell
    // the two forms apart by what the piece starts with.
    const Decoded d = Decode(Deepmap2_DecodePiece, Bytes(piece.begin() + 16, piece.end()),
                             Target(2, 9, 7, 7));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.out, Expected(p, 0, 7, 18));
}

// Hostile variants of valid pieces.
struct Hostile {
    const char* name;
    int method;
    std::function<Bytes()> piece;
    std::function<void(Bytes&, BitmapPieceTarget&, size_t&)> damage;
    int error;
};

// Built on first use and then shared. It stays const, since damage is done to encoded pieces and
// never to the picture.
const Picture& SmallArgb() {
    static const Picture p = MakePicture(4, 8, 6, 9, true);
    return p;
}
// Six rows in strips of 4 make two units, of 4 and 2 rows, which the missing-strip and strip-size
// cases rely on.
Bytes Lossless2() { return Dmp2Piece(SmallArgb(), 0, 6, kLoss, 1, 4, kV); }
Bytes Default2() { return Dmp2Piece(SmallArgb(), 0, 6, kDef, 1, 4, kF); }
// At 260 pixels wide the piece needs a second tile, which the tile-missing case cuts off.
Bytes Tiles() { return DmapPiece(MakePicture(4, 260, 3, 2, true), 0, 3, kLoss, 1, kV); }
const PalettePicture& SmallPalette() {
    static const PalettePicture p = MakePalettePicture(8, 6, 3, 4);
    return p;
}
Bytes Palette2() { return Dmp2PalettePiece(SmallPalette(), 0, 6, 4, kV); }
Bytes PaletteTiles() { return DmapPalettePiece(SmallPalette(), 0, 6, kV); }

void SetU16(Bytes& b, size_t at, uint16_t v) { b[at] = uint8_t(v); b[at + 1] = uint8_t(v >> 8); }
void SetU32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// Writes the blob length back into the wrapper after a resize, so that the decoder gets past the
// length check and meets the damage itself. The piece must have at least its 16 wrapper bytes, or
// the subtraction wraps.
void FixWrapper(Bytes& b) { SetU32(b, 8, uint32_t(b.size() - 16)); }

using T = BitmapPieceTarget;

class DeepmapHostile : public ::testing::TestWithParam<Hostile> {};

TEST_P(DeepmapHostile, Refused) {
    const Hostile& c = GetParam();
    Bytes piece = c.piece();
    const bool tiles = c.method == 10;
    // Byte 20 is the blob method, right after the wrapper and the 4-byte magic. It has to be read
    // before the damage, as some cases overwrite it.
    const bool palette = piece[20] == kDeepmapPalette;
    BitmapPieceTarget target = palette ? Target(4, 8, 6, 6)
                             : tiles   ? Target(4, 260, 3, 3)
                                       : Target(4, 8, 6, 6);
    size_t capacity = SIZE_MAX;  // rows x pitch of the damaged target, unless the damage sets it
    // The undamaged piece decodes, so the failure below is the damage's doing.
    ASSERT_TRUE(Decode(tiles ? Deepmap_DecodePiece : Deepmap2_DecodePiece, piece, target).ok);
    // Runs after the successful decode, on this test's own copies. A case that changes only the
    // target leaves capacity at SIZE_MAX, so the buffer follows the new target.
    c.damage(piece, target, capacity);
    const Decoded d = Decode(tiles ? Deepmap_DecodePiece : Deepmap2_DecodePiece, piece, target,
                             capacity);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, c.error);
}

// Offsets count from the wrapper: 4 and 23 hold the format code, 8 the length, 16 the magic and 20
// the method. In a dmp2 strip blob 24 is the width, 26 the strip rows and 28 the segment length. A
// segment length of 0xfffffff0 added to offset 32 in 32 bits would wrap to 16 and look valid.
// EINVAL marks input that contradicts itself or the target, ENOTSUP well-formed choices that the
// decoders do not handle.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeepmapHostile,
    ::testing::Values(
        Hostile{"WrapperLengthTooLong", 11, Lossless2, [](Bytes& b, T&, size_t&) { b[8] += 1; }, EINVAL},
        Hostile{"WrapperCodeDisagrees", 11, Lossless2, [](Bytes& b, T&, size_t&) { b[4] = 3; }, EINVAL},
        Hostile{"UnknownFormatCode", 11, Lossless2,
                [](Bytes& b, T&, size_t&) { b[4] = b[23] = 9; }, ENOTSUP},
        Hostile{"FormatOfAnotherPixelFormat", 11, Lossless2,
                [](Bytes& b, T&, size_t&) { b[4] = b[23] = 2; }, EINVAL},
        Hostile{"UnsupportedPixelFormat", 11, Lossless2,
                [](Bytes&, T& t, size_t&) { t.pixel_format = 0x47413136; }, ENOTSUP},
        Hostile{"UnknownBlobMethod", 11, Lossless2, [](Bytes& b, T&, size_t&) { b[20] = 5; }, ENOTSUP},
        Hostile{"OtherBlobKind", 11, Lossless2, [](Bytes& b, T&, size_t&) { b[19] = 'p'; }, EINVAL},
        Hostile{"NestedTileGrid", 11, Lossless2,
                [](Bytes& b, T&, size_t&) { std::memcpy(&b[16], "KCBC", 4); }, ENOTSUP},
        Hostile{"WidthDisagrees", 11, Lossless2, [](Bytes& b, T&, size_t&) { b[24] = 9; }, EINVAL},
        Hostile{"StripOfNoRows", 11, Lossless2, [](Bytes& b, T&, size_t&) { SetU16(b, 26, 0); }, EINVAL},
        Hostile{"EmptySegment", 11, Lossless2, [](Bytes& b, T&, size_t&) { SetU32(b, 28, 0); }, EINVAL},
        Hostile{"SegmentPastTheBlob", 11, Lossless2,
                [](Bytes& b, T&, size_t&) { SetU32(b, 28, 0xfffffff0); }, EINVAL},
        Hostile{"TrailingByte", 11, Lossless2,
                [](Bytes& b, T&, size_t&) { b.push_back(0); FixWrapper(b); }, EINVAL},
        Hostile{"MissingStrip", 11, Lossless2,
                [](Bytes&, T& t, size_t&) { t.rows = t.height = 10; }, EINVAL},
        Hostile{"StripSizeDisagrees", 11, Default2,
                [](Bytes&, T& t, size_t&) { t.rows = t.height = 5; }, EINVAL},
        Hostile{"RowsBeyondTheImage", 11, Lossless2, [](Bytes&, T& t, size_t&) { t.height = 5; }, EINVAL},
        Hostile{"NoRows", 11, Lossless2, [](Bytes&, T& t, size_t&) { t.rows = 0; }, EINVAL},
        Hostile{"PitchNarrowerThanARow", 11, Lossless2,
                [](Bytes&, T& t, size_t&) { t.bytes_per_line -= 1; }, EINVAL},
        Hostile{"OutputTooSmall", 11, Lossless2,
                [](Bytes&, T& t, size_t& c) { c = size_t(t.rows) * t.bytes_per_line - 1; }, EINVAL},
        Hostile{"RawSizeDisagrees", 11,
                [] { return Dmp2Piece(SmallArgb(), 0, 6, kRaw, 1, 6, kV); },
                [](Bytes& b, T&, size_t&) { b.pop_back(); FixWrapper(b); }, EINVAL},
        Hostile{"PredictorAbove4", 11,
                [] { return Dmp2Piece(SmallArgb(), 0, 6, kDef, 1, 6, kV); },
                // One literal run: its 2-byte opcode at 32, the alpha plane from 34, then the
                // predictors; the third row's becomes 5.
                [](Bytes& b, T&, size_t&) { b[34 + 48 + 2] = 5; }, EINVAL},
        // The index plane is one literal run whose data starts at 50 (dmp2) or, after the
        // 48-byte alpha plane, at 94 (dmap); the palettes have 3 entries.
        Hostile{"PaletteIndexOutOfRange", 11, Palette2, [](Bytes& b, T&, size_t&) { b[50] = 3; }, EINVAL},
        Hostile{"PaletteOfNoEntries", 11, Palette2, [](Bytes& b, T&, size_t&) { SetU16(b, 28, 0); }, EINVAL},
        Hostile{"PaletteOfTooManyEntries", 11, Palette2,
                [](Bytes& b, T&, size_t&) { SetU16(b, 28, 257); }, EINVAL},
        Hostile{"PaletteLayoutUnknown", 11, Palette2, [](Bytes& b, T&, size_t&) { SetU16(b, 30, 2); }, ENOTSUP},
        Hostile{"PaletteInGreyFormat", 11, Palette2,
                [](Bytes& b, T& t, size_t&) {
                    // Both copies of the code and the target's pixel format change together, so
                    // that no disagreement between them is reported first and the palette itself
                    // is what gets refused.
                    b[4] = b[23] = 2;
                    t.pixel_format = kPixelFormatGA8;
                },
                ENOTSUP},
        Hostile{"PaletteWithSecondSegment", 11, Palette2,
                [](Bytes& b, T&, size_t&) { PutSegment(b, Bytes(48), kV); FixWrapper(b); }, ENOTSUP},
        Hostile{"TileMissing", 10, Tiles,
                [](Bytes& b, T&, size_t&) {
                    // Drop the second tile's segment.
                    const uint32_t first = Bytes_LoadU32LE(&b[24]);
                    // Keeps the 24 header bytes, the 4-byte length and the first tile's data, so
                    // the blob ends cleanly between two segments.
                    b.resize(24 + 4 + first);
                    FixWrapper(b);
                },
                EINVAL},
        Hostile{"TileSizeDisagrees", 10, Tiles, [](Bytes&, T& t, size_t&) { t.rows = 2; }, EINVAL},
        Hostile{"TilePaletteLayoutUnknown", 10, PaletteTiles,
                [](Bytes& b, T&, size_t&) { SetU16(b, 26, 4); }, ENOTSUP},
        Hostile{"TilePaletteIndexOutOfRange", 10, PaletteTiles,
                [](Bytes& b, T&, size_t&) { b[94] = 3; }, EINVAL}),
    [](const auto& info) { return std::string(info.param.name); });

// Every cut of a valid blob, with the wrapper made to agree, is refused; random damage never
// makes a decoder read or write outside its buffers (the sanitizer build checks that).
TEST(DeepmapHostile, CutsAndDamage) {
    // The subjects mix both decoders, grey, colour and palette pictures, and both codecs.
    const PalettePicture pal = MakePalettePicture(300, 20, 9, 1);
    const Picture grey = MakePicture(2, 300, 20, 8, true);
    const Picture colour = MakePicture(4, 40, 20, 8, true);
    struct Subject {
        BitmapPieceDecoder decoder;
        Bytes piece;
        BitmapPieceTarget target;
    };
    const Subject subjects[] = {
        {Deepmap_DecodePiece, DmapPiece(grey, 0, 20, kDef, 1, kV), Target(2, 300, 20, 20)},
        {Deepmap_DecodePiece, DmapPiece(colour, 0, 20, kLoss, 1, kF), Target(4, 40, 20, 20)},
        {Deepmap_DecodePiece, DmapPalettePiece(pal, 0, 20, kV), Target(4, 300, 20, 20)},
        {Deepmap2_DecodePiece, Dmp2Piece(colour, 0, 20, kDef, 1, 7, kF), Target(4, 40, 20, 20)},
        {Deepmap2_DecodePiece, Dmp2Piece(grey, 0, 20, kLoss, 1, 7, kV), Target(2, 300, 20, 20)},
        {Deepmap2_DecodePiece, Dmp2PalettePiece(pal, 0, 20, 3, kV), Target(4, 300, 20, 20)},
    };
    std::mt19937 rng(99);
    for (const Subject& s : subjects) {
        // Starts at 16 so that FixWrapper has a whole wrapper to write to. The step is one byte
        // for cuts below 64 and grows with the offset, for example 11 bytes at 640, which keeps
        // long pieces affordable.
        for (size_t cut = 16; cut < s.piece.size(); cut += 1 + cut / 64) {
            Bytes piece(s.piece.begin(), s.piece.begin() + cut);
            FixWrapper(piece);
            const Decoded d = Decode(s.decoder, piece, s.target);
            ASSERT_FALSE(d.ok) << cut;
            ASSERT_EQ(d.error, EINVAL) << cut;
        }
        // Damaged pieces may still decode, so a success is accepted and only the error code of a
        // failure is checked. The generator has a fixed seed, which makes a failing round
        // repeatable.
        for (int round = 0; round < 300; ++round) {
            Bytes piece = s.piece;
            // One to four bytes past the wrapper are changed. The mask is 1 to 255 and never 0, so
            // each step really alters its byte, though a second hit on the same place can undo the
            // first.
            for (int flips = 1 + int(rng() % 4); flips > 0; --flips)
                piece[16 + rng() % (piece.size() - 16)] ^= uint8_t(1 + rng() % 255);
            const Decoded d = Decode(s.decoder, piece, s.target);
            if (!d.ok) {
                EXPECT_TRUE(d.error == EINVAL || d.error == ENOTSUP) << d.error;
            }
        }
    }
}

TEST(DeepmapHalf, RoundsToNearestEven) {
    // The value 1 + 1/2048 lies halfway between 0x3c00 and 0x3c01 and goes to the even 0x3c00,
    // while 1 + 3/2048 lies between 0x3c01 and 0x3c02 and goes up to 0x3c02. The limits are here
    // too: 2^-24 is the smallest subnormal, 2^-14 the smallest normal number, 65504 the largest
    // finite one, and 70000 overflows to infinity. Minus zero keeps its sign bit.
    const struct {
        double value;
        uint16_t bits;
    } cases[] = {
        {0.0, 0x0000},         {-0.0, 0x8000},       {1.0, 0x3c00},
        {-2.0, 0xc000},        {0.5, 0x3800},        {65504.0, 0x7bff},
        {1.0 / 3, 0x3555},     {1.0 / 255, 0x1c04},  {1.0 + 1.0 / 2048, 0x3c00},
        {1.0 + 3.0 / 2048, 0x3c02}, {0x1p-24, 0x0001}, {0x1p-14, 0x0400},
        {2047.0 / 512, 0x43ff}, {-300.0 / 512, 0xb8b0}, {70000.0, 0x7c00},
    };
    for (const auto& c : cases) EXPECT_EQ(Deepmap_HalfFromDouble(c.value), c.bits) << c.value;
}

}  // namespace
