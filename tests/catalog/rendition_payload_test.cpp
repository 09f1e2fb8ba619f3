// Record-level payload functions: decoding bitmaps and raw data out of a value block, storing
// payloads into one, and the packed-rendition search.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "../app/inspect_fixture.h"
#include "catalog/car_store.h"
#include "catalog/rendition_key.h"
#include "catalog/rendition_payload.h"
#include "deepmap_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A catalog opened from a fixture, with the value block of each rendition.
struct Opened {
    CARStore catalog;
    // Maps a rendition's index in the fixture to its blocks in the file: Value(i) is the record
    // and Key(i) its key.
    BuiltCatalog built;
};

// The result goes through a pointer because ASSERT_TRUE can be used only in a function that
// returns void.
void Open(const CatalogFixture& f, Opened* out) {
    out->built = WriteCatalog(f, ::testing::TempDir() + "rendition_payload.car");
    ASSERT_TRUE(CARStore_Open(&out->catalog, out->built.path.c_str()));
}

struct Decoded {
    bool ok = false;
    int error = 0;
    Bytes pixels;
    uint32_t width = 0, height = 0, format = 0, bytes_per_line = 0;
};

Decoded Decode(const CARStore* catalog, int64_t block) {
    Decoded d;
    Buffer pixels;
    // Cleared first so that an error seen afterwards belongs to this decode. It is stored on
    // success too, where the tests use it only as a message.
    errno = 0;
    d.ok = CSI_DecodeBitmap(catalog, block, &pixels, &d.width, &d.height, &d.format,
                            &d.bytes_per_line);
    d.error = errno;
    d.pixels = ToBytes(pixels);
    return d;
}

// The numbers in the trailing comments are the fixture indices later passed to c.Value. Each
// rendition has its own scale, which keeps the keys distinct under one facet.
TEST(RenditionPayload, DecodesImagesThroughTheRecord) {
    CatalogFixture f;
    const int id = f.AddFacet("Icon");
    const Bytes pixels = GradientPixels(6, 5, 3);
    MakeImage(&f.AddRendition(id, {{kAttrScale, 1}}), "lzfse", 6, 5, pixels, 4, 2);  // 0
    FixtureRendition& no_line = f.AddRendition(id, {{kAttrScale, 2}});                // 1
    MakeImage(&no_line, "no line", 6, 5, pixels);
    // Dropping the subblocks removes the row size, so the decoder has to work it out from the
    // width and the pixel format.
    no_line.subblocks.clear();
    FixtureRendition& rgb5 = f.AddRendition(id, {{kAttrScale, 3}});                   // 2
    MakeImage(&rgb5, "rgb5", 6, 5, pixels);
    // Only the header changes; the payload stays as MakeImage built it, so the refusal has to come
    // from the format field.
    rgb5.header.pixel_format = kPixelFormatRGB5;
    FixtureRendition& jpeg = f.AddRendition(id, {{kAttrScale, 4}});                   // 3
    MakeImage(&jpeg, "method 5", 6, 5, pixels);
    // Offset 8 is the low byte of the method word, and 5 is a method the decoder does not support.
    jpeg.payload[8] = 5;
    FixtureRendition& none = f.AddRendition(id, {{kAttrScale, 5}});                   // 4
    MakeImage(&none, "no chunks", 6, 5, pixels, 4, 2);
    none.payload[12] = 0;  // chunk count 0
    FixtureRendition& ga8 = f.AddRendition(id, {{kAttrScale, 6}});                    // 5
    const Bytes grey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 3 x 2, two bytes a pixel
    MakeImage(&ga8, "ga8", 3, 2, {});
    ga8.header.pixel_format = kPixelFormatGA8;
    // Three pixels of two bytes make a row of 6 bytes, and two rows make the 12 bytes of grey.
    ga8.subblocks = {{kSubblockBytesPerLine, U32Bytes({6})}};
    Buffer payload;
    ASSERT_TRUE(Bitmap_EncodePayload(0, 0, 0, grey.data(), grey.size(), 3, 2, 6, 2, &payload));
    ga8.payload = ToBytes(payload);
    FixtureRendition& raw = f.AddRendition(id, {{kAttrScale, 7}});                    // 6
    MakeRawData(&raw, "raw", "data");
    FixtureRendition& ga8_no_line = f.AddRendition(id, {{kAttrScale, 8}});            // 7
    MakeImage(&ga8_no_line, "ga8 no line", 3, 2, {});
    ga8_no_line.header.pixel_format = kPixelFormatGA8;
    ga8_no_line.subblocks.clear();
    // The same payload as rendition 5, this time without a row size, so the two must decode to
    // equal pixels.
    ga8_no_line.payload = ToBytes(payload);

    Opened o;
    Open(f, &o);
    const BuiltCatalog& c = o.built;
    Decoded d = Decode(&o.catalog, c.Value(0));
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.pixels, pixels);
    EXPECT_EQ(d.width, 6u);
    EXPECT_EQ(d.height, 5u);
    EXPECT_EQ(d.format, kPixelFormatARGB);
    // 6 pixels of 4 bytes.
    EXPECT_EQ(d.bytes_per_line, 24u);

    // Without a row size (old catalogs), rows are width x bytes per pixel, unpadded.
    d = Decode(&o.catalog, c.Value(1));
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes_per_line, 24u);
    EXPECT_EQ(d.pixels, pixels);
    d = Decode(&o.catalog, c.Value(2));
    EXPECT_FALSE(d.ok);
    // The record is well formed but its format is not handled, so the error is ENOTSUP and not
    // EINVAL.
    EXPECT_EQ(d.error, ENOTSUP);
    EXPECT_EQ(d.format, kPixelFormatRGB5);
    EXPECT_EQ(d.width, 6u);  // the header's fields are reported all the same
    d = Decode(&o.catalog, c.Value(3));
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, ENOTSUP);
    d = Decode(&o.catalog, c.Value(4));
    EXPECT_TRUE(d.ok);
    // No chunks is not an error: the decode succeeds and gives no pixels.
    EXPECT_TRUE(d.pixels.empty());
    d = Decode(&o.catalog, c.Value(5));
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.pixels, grey);
    d = Decode(&o.catalog, c.Value(6));
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, ENOTSUP);  // the pixel format is checked first: DATA is none
    d = Decode(&o.catalog, c.Value(7));
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes_per_line, 6u);  // two bytes a pixel
    EXPECT_EQ(d.pixels, grey);
    d = Decode(&o.catalog, c.Key(6));
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, ENOENT);  // a key block is no record
}

// Real GA8 deepmap renditions give a row size of one byte a pixel; their rows come out whole.
TEST(RenditionPayload, DeepmapGreyRowsAreNotCutToTheRowSizeSubblock) {
    namespace db = deepmap_builder;
    // 20 pixels wide and 6 high, at two bytes a pixel.
    const db::Picture p = db::MakePicture(2, 20, 6, 7, false);
    const Bytes piece = db::Dmp2Piece(p, 0, 6, kDeepmapLossless, 0, 4, db::Codec::kLzfse);
    CatalogFixture f;
    const int id = f.AddFacet("Grey");
    FixtureRendition& r = f.AddRendition(id);
    SetName(&r, "grey");
    r.header.width = 20;
    r.header.height = 6;
    r.header.pixel_format = kPixelFormatGA8;
    r.AddSubblock(kSubblockBytesPerLine, U32Bytes({32}));  // as Apple's tools write it
    // Four header words come before the piece, and the last one gives its size in bytes.
    r.payload = U32Bytes({kPayloadBitmap, 2, 11, uint32_t(piece.size())});
    r.payload.insert(r.payload.end(), piece.begin(), piece.end());

    Opened o;
    Open(f, &o);
    const Decoded d = Decode(&o.catalog, o.built.Value(0));
    ASSERT_TRUE(d.ok) << d.error;
    // 20 pixels of two bytes need 40 bytes. Trusting the 32 in the subblock would lose the last 8
    // bytes of each row.
    EXPECT_EQ(d.bytes_per_line, 40u);
    EXPECT_EQ(d.pixels, db::Expected(p, 0, 6, 40));
}

// Each of the four renditions receives one kind of payload: 0 a bitmap, 1 raw data, 2 a colour and
// 3 scaling entries.
TEST(RenditionPayload, SettersStoreWhatTheReadersGiveBack) {
    CatalogFixture f;
    const int id = f.AddFacet("Asset");
    for (uint32_t scale = 1; scale <= 4; ++scale) {
        FixtureRendition& r = f.AddRendition(id, {{kAttrScale, scale}});
        SetName(&r, "r" + std::to_string(scale));
        r.header.width = 5;
        r.header.height = 4;
        r.AddSubblock(kSubblockBytesPerLine, U32Bytes({20}));
        // Serves as a marker: it is looked up again at the end to show that replacing a payload
        // leaves the other subblocks alone.
        r.AddSubblock(kSubblockEXIFOrientation, U32Bytes({1}));
    }
    Opened o;
    Open(f, &o);
    CARStore* catalog = &o.catalog;
    const BuiltCatalog& c = o.built;

    const Bytes pixels = GradientPixels(5, 4, 11);
    // The methods are stored one after another in the same record, so each pass also tests
    // replacing a payload of another size. The row size of 20 is 5 pixels of 4 bytes.
    for (uint32_t method : {0u, 1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(method);
        ASSERT_TRUE(CSI_SetBitmapPayload(catalog, c.Value(0), 1, method, 2, pixels.data(),
                                         pixels.size(), 5, 4, 20, 4));
        const Decoded d = Decode(catalog, c.Value(0));
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.pixels, pixels);
    }

    // A long run of one letter shrinks a lot when compressed, so the second pass replaces the
    // payload with a much smaller one.
    const std::string text(500, 'q');
    for (bool compress : {false, true}) {
        ASSERT_TRUE(CSI_SetRawDataPayload(catalog, c.Value(1),
                                          reinterpret_cast<const uint8_t*>(text.data()),
                                          text.size(), compress));
        Buffer data;
        ASSERT_TRUE(CSI_ExtractRawData(catalog, c.Value(1), &data));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data.data), data.length), text);
    }

    const float components[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    ASSERT_TRUE(CSI_SetColorPayload(catalog, c.Value(2), 1, 4, components));
    // The block is fetched after the setter has run, because storing a payload can move the record
    // and leave older pointers stale.
    const BOMBlock* block = BOMStore_GetBlock(&catalog->store, c.Value(2));
    const uint8_t* payload = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(CSI_GetPayload(block->data, block->length, &payload, &size));
    // Four header words of 4 bytes and four doubles of 8: 16 + 32.
    ASSERT_EQ(size, 48u);
    EXPECT_EQ(Bytes(payload, payload + 16), U32Bytes({kPayloadColor, 1, 1, 4}));
    EXPECT_EQ(Bytes_LoadU64LE(payload + 16), 0x3FF0000000000000u);
    EXPECT_EQ(Bytes_LoadU64LE(payload + 24), 0x3FE0000000000000u);

    const ScalingEntry entries[2] = {{16, 16, 0}, {32, 32, 1}};
    ASSERT_TRUE(CSI_SetScalingPayload(catalog, c.Value(3), entries, 2));
    // Fetched again for the same reason; block and payload still refer to the colour record until
    // these two calls replace them.
    block = BOMStore_GetBlock(&catalog->store, c.Value(3));
    ASSERT_TRUE(CSI_GetPayload(block->data, block->length, &payload, &size));
    EXPECT_EQ(Bytes(payload, payload + size),
              U32Bytes({kPayloadScaling, 1, 2, 16, 16, 0, 32, 32, 1}));

    // The subblocks stay in place and the facet index follows the moved records.
    for (size_t i = 0; i < 4; ++i) {
        block = BOMStore_GetBlock(&catalog->store, c.Value(i));
        CSISubblock s;
        EXPECT_TRUE(CSI_FindSubblock(block->data, block->length, kSubblockEXIFOrientation, &s));
        // The block number must be the same as before the setters, even though the bytes behind it
        // have moved.
        EXPECT_EQ(catalog->facets[0].renditions[i].value_block, c.Value(i));
    }
}

TEST(RenditionPayload, RawDataByFlag) {
    CatalogFixture f;
    const int id = f.AddFacet("Data");
    MakeRawData(&f.AddRendition(id, {{kAttrScale, 1}}), "empty", "");                  // 0
    MakeRawData(&f.AddRendition(id, {{kAttrScale, 2}}), "lzfse", std::string(900, 'z'), true);
    FixtureRendition& flag2 = f.AddRendition(id, {{kAttrScale, 3}});                   // 2
    MakeRawData(&flag2, "flag 2", "abc");
    // Offset 4 is the low byte of the flag word. Values 0 and 1 are stored and compressed data; 2
    // is neither.
    flag2.payload[4] = 2;
    FixtureRendition& long_claim = f.AddRendition(id, {{kAttrScale, 4}});              // 3
    MakeRawData(&long_claim, "too long", "abc");
    // The low byte of the length word goes from 3 to 200, while only three bytes follow the
    // header.
    long_claim.payload[8] = 200;  // stored length beyond the payload
    FixtureRendition& colour = f.AddRendition(id, {{kAttrScale, 5}});                  // 4
    SetName(&colour, "colour");
    // A payload of another kind: the tag does not match, so the call reports that there is no raw
    // data here.
    colour.payload = U32Bytes({kPayloadColor, 1, 1, 0});

    Opened o;
    Open(f, &o);
    const BuiltCatalog& c = o.built;
    Buffer data;
    EXPECT_TRUE(CSI_ExtractRawData(&o.catalog, c.Value(0), &data));
    EXPECT_EQ(data.length, 0u);
    EXPECT_TRUE(CSI_ExtractRawData(&o.catalog, c.Value(1), &data));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data.data), data.length), std::string(900, 'z'));
    // Pairs of fixture index and expected errno: an unknown flag, a length past the end, and a
    // payload that is not raw data.
    const std::pair<size_t, int> failures[] = {{2, ENOTSUP}, {3, EINVAL}, {4, ENOENT}};
    for (const auto& [i, error] : failures) {
        SCOPED_TRACE(i);
        errno = 0;
        EXPECT_FALSE(CSI_ExtractRawData(&o.catalog, c.Value(i), &data));
        EXPECT_EQ(errno, error);
        // data still describes the 900 bytes of the last success when the first failing call is
        // made, so a length of 0 shows that failure resets it.
        EXPECT_EQ(data.length, 0u);
    }
}

// Packed renditions: facet id 0, a "ZZZZ" name, a payload. A reference matches on every key
// attribute but facet id and deployment target, a pair it leaves out counting as 0.
class PackedSearch : public ::testing::Test {
protected:
    // Adds a candidate to the fixture and returns it so that a test can still alter it. This has
    // to happen before Open, which writes the catalog from f.
    FixtureRendition& Atlas(std::map<uint32_t, uint32_t> attributes, const std::string& name,
                            uint32_t width, uint32_t height, uint32_t scale = 100) {
        FixtureRendition& r = f.AddRendition(0, std::move(attributes));
        SetName(&r, name);
        r.header.width = width;
        r.header.height = height;
        r.header.scale_factor = scale;
        // A bare header with no pixels is enough, since the search needs a payload to be present
        // but the tests here do not decode it.
        r.payload = U32Bytes({kPayloadBitmap, 1, 4, 0});
        return r;
    }
    // The atlas (its index in the fixture) that the reference finds, or -1; the one-call search
    // must agree with the index.
    int Find(const Bytes& body, uint32_t scale = 100) {
        // The body comes without the two leading words, so the subblock type and the body's length
        // are put in front. The length is taken from the body as given, which keeps it right for a
        // shortened one.
        Bytes subblock = U32Bytes({kSubblockReference, uint32_t(body.size())});
        subblock.insert(subblock.end(), body.begin(), body.end());
        PackedIndex index;
        PackedIndex_Build(&o.catalog, &index);
        RenditionEntry found, direct;
        const bool hit = PackedIndex_Find(&o.catalog, index, subblock.data(), subblock.size(),
                                          scale, &found);
        // Both searches must agree on a miss as well as on a hit, so this is compared before the
        // early return.
        EXPECT_EQ(CARStore_FindPackedRendition(&o.catalog, subblock.data(), subblock.size(), scale,
                                               &direct),
                  hit);
        if (!hit) return -1;
        EXPECT_EQ(direct.value_block, found.value_block);
        for (size_t i = 0; i < o.built.blocks.size(); ++i)
            if (o.built.Value(i) == int64_t(found.value_block)) return int(i);
        // The search returned a block that belongs to no rendition of the fixture, which is kept
        // apart from -1 so that it cannot pass as an expected miss.
        return -2;
    }
    // GoogleTest makes a new fixture object for each test, so atlases added in one test are not
    // seen by the next.
    CatalogFixture f;
    Opened o;
};

TEST_F(PackedSearch, OmittedPairsCountAsZero) {
    Atlas({{kAttrIdiom, 1}}, "ZZZZPackedAsset-1", 64, 64);  // 0
    Atlas({}, "ZZZZPackedAsset-0", 64, 64);                 // 1: idiom 0, left out by Apple's tools
    Open(f, &o);
    // With no pairs the idiom counts as 0, so the atlas with idiom 1 is passed over although it
    // was added first.
    EXPECT_EQ(Find(ReferenceBody(0, 0, 8, 8, {})), 1);
    EXPECT_EQ(Find(ReferenceBody(0, 0, 8, 8, {{kAttrIdiom, 0}})), 1);
    EXPECT_EQ(Find(ReferenceBody(0, 0, 8, 8, {{kAttrIdiom, 1}})), 0);
    EXPECT_EQ(Find(ReferenceBody(0, 0, 8, 8, {{kAttrIdiom, 2}})), -1);
    // Attributes beyond idiom and pack index count too (appearance, display gamut, ...).
    EXPECT_EQ(Find(ReferenceBody(0, 0, 8, 8, {{kAttrDisplayGamut, 1}})), -1);
}

TEST_F(PackedSearch, LowestDeploymentTargetWinsThenTreeOrder) {
    Atlas({{kAttrDeploymentTarget, 5}, {kAttrDimension1, 1}}, "ZZZZPackedAsset-a", 64, 64);  // 0
    Atlas({{kAttrDeploymentTarget, 3}, {kAttrDimension1, 1}}, "ZZZZPackedAsset-b", 64, 64);  // 1
    Atlas({{kAttrDeploymentTarget, 3}, {kAttrDimension1, 1}, {kAttrDimension2, 1}},
          "ZZZZPackedAsset-c", 64, 64);                                                  // 2
    Atlas({{kAttrDeploymentTarget, 3}, {kAttrDimension1, 2}}, "ZZZZPackedAsset-d", 64, 64);  // 3
    Atlas({{kAttrDeploymentTarget, 3}, {kAttrDimension1, 2}, {kAttrDisplayGamut, 1}},
          "ZZZZPackedAsset-e", 64, 64);                                                  // 4
    Open(f, &o);
    // Atlases 0 and 1 both match and the target of 3 beats 5. Atlas 2 has the same target but is
    // out, because its second dimension is 1 and the omitted pair counts as 0.
    EXPECT_EQ(Find(ReferenceBody(0, 0, 8, 8, {{kAttrDimension1, 1}})), 1);
    EXPECT_EQ(Find(ReferenceBody(0, 0, 8, 8, {{kAttrDimension1, 1}, {kAttrDimension2, 1}})), 2);
    // Atlas 3 differs only in the display gamut, so the explicit pair is what selects atlas 4.
    EXPECT_EQ(Find(ReferenceBody(0, 0, 8, 8, {{kAttrDimension1, 2}, {kAttrDisplayGamut, 1}})), 4);
}

TEST_F(PackedSearch, FrameMustFitScaleNameAndPayloadMustAgree) {
    Atlas({}, "ZZZZPackedAsset-wide", 1024, 1024, 200);  // 0
    Atlas({{kAttrIdiom, 3}}, "Unpacked", 64, 64);        // 1: not a packed name
    FixtureRendition& empty = Atlas({{kAttrIdiom, 4}}, "ZZZZPackedAsset-empty", 64, 64);  // 2
    // Cleared before Open so that the record is written without a payload.
    empty.payload.clear();
    Open(f, &o);
    // 1000 + 24 ends exactly at the width of 1024 and fits, while 25 in the next check ends at
    // 1025. The two checks after that do the same for the height.
    EXPECT_EQ(Find(ReferenceBody(1000, 0, 24, 8, {}), 200), 0);
    EXPECT_EQ(Find(ReferenceBody(1000, 0, 25, 8, {}), 200), -1);
    EXPECT_EQ(Find(ReferenceBody(0, 1000, 8, 24, {}), 200), 0);
    EXPECT_EQ(Find(ReferenceBody(0, 1000, 8, 25, {}), 200), -1);
    EXPECT_EQ(Find(ReferenceBody(0, 0, 8, 8, {}), 100), -1);  // other scale
    // Key, scale and frame all agree with atlas 1, so only its name can rule it out. In the next
    // check it is the missing payload of atlas 2.
    EXPECT_EQ(Find(ReferenceBody(0, 0, 8, 8, {{kAttrIdiom, 3}})), -1);
    EXPECT_EQ(Find(ReferenceBody(0, 0, 8, 8, {{kAttrIdiom, 4}})), -1);
}

TEST_F(PackedSearch, MalformedReferencesFindNothing) {
    Atlas({}, "ZZZZPackedAsset", 64, 64);
    Open(f, &o);
    Bytes body = ReferenceBody(0, 0, 8, 8, {{kAttrIdiom, 0}});
    // The intact body is found first, so the misses below come from the changes made to it and not
    // from the atlas.
    EXPECT_EQ(Find(body), 0);
    Bytes lying = body;
    // Offset 26 of the body is the low byte of the length. Only one pair is present, so 40 points
    // past the end of the subblock.
    lying[26] = 40;  // key/values length: more pairs than the subblock holds
    EXPECT_EQ(Find(lying), -1);
    Bytes untagged = body;
    // Flipping one bit is enough to spoil the tag that opens the body.
    untagged[0] ^= 1;
    EXPECT_EQ(Find(untagged), -1);
    // 20 bytes stop inside the fixed part, before the frame is complete.
    EXPECT_EQ(Find(Bytes(body.begin(), body.begin() + 20)), -1);
}

}  // namespace
