/*
 * Checks payload bytes field by field, the measuring and decoding of LZFSE streams, and the rules
 * that tie a packed reference to its atlas. Builder tests read the output back at fixed offsets,
 * while the refusal tests feed hand-made payloads through Extract and compare errno. The packed
 * tests describe an atlas by a key whose words stand in the order of kFormat, and Matches joins
 * such a key to a candidate just before the call. ReferenceSubblock writes the binary form of a
 * reference, with a length field that the test can falsify.
 */
#include <gtest/gtest.h>
#include <lzfse.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/payload.h"
#include "catalog/packed.h"
#include "platform/bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes are copied, so the caller can free the Buffer straight away and still inspect them.
Bytes ToBytes(const Buffer& b) { return Bytes(b.data, b.data + b.length); }

Bytes Lzfse(const Bytes& data) {
    // Twice the input plus 64 leaves room for small or incompressible inputs that grow. The null
    // scratch pointer below makes the library allocate its own working memory.
    Bytes out(data.size() * 2 + 64);
    out.resize(lzfse_encode_buffer(out.data(), out.size(), data.data(), data.size(), nullptr));
    return out;
}

Bytes Sample(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes s(n);
    // About a third of the bytes are random and the rest follow a ramp that repeats every 29
    // positions, so the data compresses without collapsing to almost nothing.
    for (size_t i = 0; i < n; ++i) s[i] = uint8_t(rng() % 3 == 0 ? rng() : i % 29);
    return s;
}

TEST(ColorPayload, FourComponents) {
    // These values are exact in binary, so widening them to double changes nothing and the bit
    // patterns below can be compared exactly.
    const float rgba[] = {1.0f, 0.5f, 0.0f, 0.25f};
    Buffer p;
    ASSERT_TRUE(Payload_BuildColor(3, 4, rgba, &p));
    const Bytes b = ToBytes(p);
    Buffer_Free(&p);
    // 16 header bytes and four 8-byte doubles. The first two arguments of the builder come back as
    // the words at offsets 8 and 12.
    ASSERT_EQ(b.size(), 48u);
    EXPECT_EQ(std::memcmp(b.data(), "RLOC", 4), 0);
    EXPECT_EQ(Bytes_LoadU32LE(b.data() + 4), 1u);
    EXPECT_EQ(Bytes_LoadU32LE(b.data() + 8), 3u);
    EXPECT_EQ(Bytes_LoadU32LE(b.data() + 12), 4u);
    EXPECT_EQ(Bytes_LoadU64LE(b.data() + 16), 0x3FF0000000000000u);
    EXPECT_EQ(Bytes_LoadU64LE(b.data() + 24), 0x3FE0000000000000u);
    EXPECT_EQ(Bytes_LoadU64LE(b.data() + 32), 0u);
    EXPECT_EQ(Bytes_LoadU64LE(b.data() + 40), 0x3FD0000000000000u);
}

TEST(ScalingPayload, Entries) {
    const ScalingEntry entries[] = {{20, 20, 1}, {83, 83, 7}};
    Buffer p;
    ASSERT_TRUE(Payload_BuildScaling(entries, 2, &p));
    const Bytes b = ToBytes(p);
    Buffer_Free(&p);
    // 12 header bytes and two entries of three 32-bit words: 12 + 2 x 12.
    ASSERT_EQ(b.size(), 36u);
    EXPECT_EQ(std::memcmp(b.data(), "SISM", 4), 0);
    EXPECT_EQ(Bytes_LoadU32LE(b.data() + 4), 1u);
    EXPECT_EQ(Bytes_LoadU32LE(b.data() + 8), 2u);
    const uint32_t words[] = {20, 20, 1, 83, 83, 7};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Bytes_LoadU32LE(b.data() + 12 + 4 * i), words[i]) << i;
}

// The length is passed apart from the stored bytes so that a test can make the two disagree.
Bytes RawPayload(uint32_t flag, const Bytes& stored, uint32_t length) {
    Bytes p(12);
    Bytes_StoreU32LE(p.data(), kPayloadRawData);
    Bytes_StoreU32LE(p.data() + 4, flag);
    Bytes_StoreU32LE(p.data() + 8, length);
    p.resize(12 + stored.size());
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!stored.empty()) std::memcpy(p.data() + 12, stored.data(), stored.size());
    return p;
}

struct Extracted {
    bool ok;
    // 0 on success, since errno means nothing after a call that worked.
    int error;
    Bytes data;
};

Extracted Extract(const Bytes& payload) {
    Buffer out;
    errno = 0;
    const bool ok = Payload_ExtractRawData(payload.data(), payload.size(), &out);
    // Braced initialisers run left to right, so errno is read before ToBytes allocates and before
    // Buffer_Free runs, either of which could change it.
    Extracted e{ok, ok ? 0 : errno, ToBytes(out)};
    Buffer_Free(&out);
    return e;
}

TEST(RawDataPayload, StoredAndCompressedRoundTrip) {
    for (bool compress : {false, true}) {
        for (size_t n : {1u, 5u, 11u, 12u, 100u, 5000u, 70000u}) {
            const Bytes data = Sample(n, uint32_t(n));
            Buffer p;
            ASSERT_TRUE(Payload_BuildRawData(data.data(), data.size(), compress, &p)) << n;
            const Bytes payload = ToBytes(p);
            Buffer_Free(&p);
            EXPECT_EQ(Bytes_LoadU32LE(payload.data()), kPayloadRawData);
            EXPECT_EQ(Bytes_LoadU32LE(payload.data() + 4), compress ? 1u : 0u);
            // The length field counts the bytes as stored, after compression, and leaves out the
            // 12-byte header.
            EXPECT_EQ(Bytes_LoadU32LE(payload.data() + 8), payload.size() - 12);
            const Extracted e = Extract(payload);
            ASSERT_TRUE(e.ok) << n << " errno " << e.error;
            EXPECT_EQ(e.data, data) << n;
        }
    }
}

// Reading and building differ here: a payload with no stored bytes is read as empty data, but the
// builder refuses to make one from nothing.
TEST(RawDataPayload, EmptyData) {
    const Extracted e = Extract(RawPayload(0, {}, 0));
    EXPECT_TRUE(e.ok);
    EXPECT_TRUE(e.data.empty());
    Buffer p;
    errno = 0;
    EXPECT_FALSE(Payload_BuildRawData(nullptr, 0, true, &p));
    EXPECT_EQ(errno, EINVAL);
}

TEST(RawDataPayload, RefusedPayloads) {
    const Bytes packed = Lzfse(Sample(3000, 1));
    struct Case {
        const char* what;
        Bytes payload;
        int error;
    };
    // An LZVN block with an undefined opcode inside.
    const Bytes corrupt = {'b', 'v', 'x', 'n', 5, 0, 0, 0, 12, 0, 0, 0, 0xe2, 'a', 'b', 0x71,
                           6, 0, 0, 0, 0, 0, 0, 0, 'b', 'v', 'x', '$'};
    // A block that claims 200 MiB: refused from its header, before anything is allocated.
    Bytes huge = {'b', 'v', 'x', 'n', 0, 0, 0, 0, 8, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0,
                  'b', 'v', 'x', '$'};
    // Only the decoded size at offset 4 is changed: 200 << 20 is 209715200 bytes, claimed by a
    // stream of 24 bytes.
    Bytes_StoreU32LE(huge.data() + 4, 200u << 20);
    const Case cases[] = {
        {"short", Bytes{'D', 'W', 'A', 'R', 0, 0, 0, 0}, ENOENT},
        {"not raw data", RawPayload(0, {1, 2}, 2), ENOENT},
        {"flag 2", RawPayload(2, {1, 2}, 2), ENOTSUP},
        {"stored length past the payload", RawPayload(0, {1, 2}, 3), EINVAL},
        {"truncated stream", RawPayload(1, Bytes(packed.begin(), packed.end() - 5),
                                        uint32_t(packed.size() - 5)),
         EINVAL},
        {"corrupt stream", RawPayload(1, corrupt, uint32_t(corrupt.size())), EINVAL},
        {"beyond the limit", RawPayload(1, huge, uint32_t(huge.size())), EINVAL},
    };
    // The "truncated stream" case also shortens its length field to match, so the refusal has to
    // come from the stream itself and not from the check on the stored length.
    for (const Case& c : cases) {
        Bytes payload = c.payload;
        // RawPayload writes the right tag each time, so this case has to spoil it afterwards.
        if (std::string(c.what) == "not raw data") payload[0] = 'X';
        const Extracted e = Extract(payload);
        EXPECT_FALSE(e.ok) << c.what;
        EXPECT_EQ(e.error, c.error) << c.what;
        // A refused payload must not hand back partial output.
        EXPECT_TRUE(e.data.empty()) << c.what;
    }
}

TEST(LzfseStream, MeasuresEveryBlockKind) {
    // Raw (under 8 bytes), LZVN (small) and LZFSE blocks (large), and several blocks in a row.
    for (size_t n : {3u, 200u, 300000u}) {
        const Bytes data = Sample(n, 9);
        const Bytes packed = Lzfse(data);
        uint64_t size = 0;
        ASSERT_TRUE(Lzfse_MeasureStream(packed.data(), packed.size(), &size)) << n;
        EXPECT_EQ(size, n);
        errno = 0;
        // Dropping one byte damages the end marker, so a stream without a whole marker counts as
        // invalid even when the blocks before it are complete.
        EXPECT_FALSE(Lzfse_MeasureStream(packed.data(), packed.size() - 1, &size)) << n;
        EXPECT_EQ(errno, EINVAL);
        Bytes out(n);
        size_t produced = 0;
        ASSERT_TRUE(Lzfse_DecodeExact(packed.data(), packed.size(), out.data(), n, &produced));
        EXPECT_EQ(out, data);
        EXPECT_FALSE(Lzfse_DecodeExact(packed.data(), packed.size(), out.data(), n - 1, &produced));
        // errno was last checked as EINVAL, so ENOSPC has to come from this call with room for one
        // byte too few.
        EXPECT_EQ(errno, ENOSPC);
    }
}

// --- packed renditions ---

// A key format like a version-17 catalog's, with the attributes that matter here.
const uint32_t kFormat[] = {12 /*scale*/, 15 /*idiom*/, 16 /*subtype*/, 8 /*dimension 1*/,
                            7 /*appearance*/, 17 /*facet id*/, 25 /*deployment*/, 9, 1, 2};
// Word i of a key holds the value of attribute kFormat[i], so each key below needs ten words in
// this order, and adding an attribute means extending kAtlas too.
constexpr size_t kFormatSize = std::size(kFormat);

// Owns the key words that the candidate will point to. The pointer stays unset until Matches fills
// it in, because a copy of this struct has its own vector at another address.
struct KeyedCandidate {
    std::vector<uint16_t> key;
    PackedCandidate c;
};

KeyedCandidate Candidate(std::vector<uint16_t> key, int32_t width = 1024, int32_t height = 1024,
                         uint32_t scale = 200, const char* name = "ZZZZPackedAsset-1.0.0") {
    KeyedCandidate k{std::move(key), {}};
    // Any size above 0 would do; a candidate without a payload is refused, as a test below shows.
    k.c.payload_size = 100;
    k.c.scale_factor = scale;
    k.c.width = width;
    k.c.height = height;
    // The name is pointed to and not copied, so it must outlive the candidate. String literals do.
    k.c.name = reinterpret_cast<const uint8_t*>(name);
    k.c.name_size = std::strlen(name);
    return k;
}

// Taking the candidate by value gives the call its own key vector, and the pointers set here stay
// valid until Packed_Matches returns.
bool Matches(const PackedReference& ref, KeyedCandidate k, uint32_t scale = 200) {
    k.c.key = k.key.data();
    k.c.key_count = k.key.size();
    return Packed_Matches(kFormat, kFormatSize, ref, scale, k.c);
}

PackedReference Ref(std::vector<KeyPair> pairs, int32_t x = 0, int32_t w = 10) {
    PackedReference r;
    r.x = x;
    // With y and height fixed, only the horizontal edge decides whether a frame fits.
    r.y = 0;
    r.width = w;
    r.height = 10;
    r.pairs = std::move(pairs);
    return r;
}

//                                  scale idiom sub dim1 app  id  dep  9   1   2
const std::vector<uint16_t> kAtlas = {2, 0, 0, 1, 0, 0, 4, 0, 9, 181};

TEST(PackedRendition, MatchRule) {
    // Apple's tools leave out the zero pairs (idiom 0 here): absent counts as 0.
    EXPECT_TRUE(Matches(Ref({{1, 9}, {2, 181}, {8, 1}, {12, 2}}), Candidate(kAtlas)));
    // Our own references: the same pairs written explicitly, in any order, with facet id and
    // deployment target ignored.
    EXPECT_TRUE(Matches(Ref({{15, 0}, {12, 2}, {8, 1}, {2, 181}, {1, 9}, {17, 33}, {25, 9}}),
                        Candidate(kAtlas)));
    // Atlases differing in an attribute beyond idiom and pack index do not match.
    std::vector<uint16_t> dark = kAtlas;
    // Position 4 is the appearance, attribute 7, so the reference needs the pair {7, 1} to match
    // this atlas.
    dark[4] = 1;
    EXPECT_FALSE(Matches(Ref({{1, 9}, {2, 181}, {8, 1}, {12, 2}}), Candidate(dark)));
    EXPECT_TRUE(Matches(Ref({{1, 9}, {2, 181}, {8, 1}, {12, 2}, {7, 1}}), Candidate(dark)));
    // Pack index and idiom still decide.
    EXPECT_FALSE(Matches(Ref({{1, 9}, {2, 181}, {12, 2}}), Candidate(kAtlas)));
    // The atlas has idiom 0, so an explicit 1 fails although the other pairs agree.
    EXPECT_FALSE(Matches(Ref({{1, 9}, {2, 181}, {8, 1}, {12, 2}, {15, 1}}), Candidate(kAtlas)));
    // Pairs for attributes the key format lacks are not compared.
    EXPECT_TRUE(Matches(Ref({{1, 9}, {2, 181}, {8, 1}, {12, 2}, {24, 5}}), Candidate(kAtlas)));
}

TEST(PackedRendition, FrameScaleNameAndPayload) {
    const std::vector<KeyPair> pairs = {{1, 9}, {2, 181}, {8, 1}, {12, 2}};
    // 1000 + 24 reaches exactly the atlas width of 1024 and fits; 25 goes one pixel past it.
    EXPECT_TRUE(Matches(Ref(pairs, 1000, 24), Candidate(kAtlas)));
    EXPECT_FALSE(Matches(Ref(pairs, 1000, 25), Candidate(kAtlas)));
    EXPECT_FALSE(Matches(Ref(pairs), Candidate(kAtlas), 300));
    EXPECT_FALSE(Matches(Ref(pairs), Candidate(kAtlas, 1024, 1024, 200, "PackedAsset")));
    // This name is shorter than the "ZZZZ" prefix, so it must be refused without reading past its
    // end.
    EXPECT_FALSE(Matches(Ref(pairs), Candidate(kAtlas, 1024, 1024, 200, "ZZZ")));
    KeyedCandidate empty = Candidate(kAtlas);
    empty.c.payload_size = 0;
    EXPECT_FALSE(Matches(Ref(pairs), empty));
    // A frame whose end overflows 32 bits is compared without wrapping.
    PackedReference wide = Ref(pairs, 0x7FFFFFF0, 0x20);
    // 0x7FFFFFF0 + 0x20 is 0x80000010. Wrapped to a signed 32-bit value it would be negative and
    // seem to lie inside the atlas.
    EXPECT_FALSE(Matches(wide, Candidate(kAtlas)));
}

TEST(PackedRendition, LowestDeploymentTargetThenTreeOrder) {
    std::vector<uint16_t> five = kAtlas, three = kAtlas, three_again = kAtlas;
    // Position 6 is the deployment target. The offers are 5, 3 and 3: the second beats the first,
    // and the third only ties, so index 1 stays.
    five[6] = 5;
    three[6] = 3;
    three_again[6] = 3;
    const std::vector<std::vector<uint16_t>> tree = {five, three, three_again};
    PackedChoice choice;
    for (size_t i = 0; i < tree.size(); ++i)
        PackedChoice_Offer(&choice, i,
                           Packed_DeploymentTarget(kFormat, kFormatSize, tree[i].data(),
                                                   tree[i].size()));
    ASSERT_TRUE(choice.found);
    EXPECT_EQ(choice.index, 1u);
    EXPECT_EQ(choice.deployment_target, 3u);
    // Without a deployment target attribute every candidate counts as 0: tree order decides.
    EXPECT_EQ(Packed_DeploymentTarget(kFormat, 5, five.data(), 5), 0u);
    EXPECT_FALSE(PackedChoice{}.found);
}

// Builds 38 fixed bytes, 4 bytes for each pair and a closing zero word. Two pairs give 38 + 8 + 4
// = 50 bytes, for which an honest length_field is 12, the pairs plus the closing word.
Bytes ReferenceSubblock(const std::vector<KeyPair>& pairs, uint32_t length_field) {
    Bytes s(38);
    Bytes_StoreU32LE(s.data(), 1010);
    Bytes_StoreU32LE(s.data() + 8, 0x494E4C4B);
    Bytes_StoreU32LE(s.data() + 16, 5);
    Bytes_StoreU32LE(s.data() + 20, 6);
    Bytes_StoreU32LE(s.data() + 24, 7);
    Bytes_StoreU32LE(s.data() + 28, 8);
    Bytes_StoreU16LE(s.data() + 32, 12);
    Bytes_StoreU32LE(s.data() + 34, length_field);
    for (const KeyPair& p : pairs) {
        s.resize(s.size() + 4);
        Bytes_StoreU16LE(s.data() + s.size() - 4, p.attribute);
        Bytes_StoreU16LE(s.data() + s.size() - 2, p.value);
    }
    s.resize(s.size() + 4, 0);
    // This size leaves out the first 8 bytes and can be written only now that the pairs are in
    // place.
    Bytes_StoreU32LE(s.data() + 4, uint32_t(s.size() - 8));
    return s;
}

TEST(PackedRendition, ParsesReferenceSubblocks) {
    PackedReference ref;
    Bytes s = ReferenceSubblock({{15, 1}, {8, 2}}, 12);
    ASSERT_TRUE(Packed_ParseReference(s.data(), s.size(), &ref));
    EXPECT_EQ(ref.x, 5);
    EXPECT_EQ(ref.y, 6);
    EXPECT_EQ(ref.width, 7);
    EXPECT_EQ(ref.height, 8);
    ASSERT_EQ(ref.pairs.size(), 2u);
    EXPECT_EQ(ref.pairs[1].attribute, 8u);
    EXPECT_EQ(ref.pairs[1].value, 2u);
    s = ReferenceSubblock({}, 4);  // no pairs, only the closing zero word
    EXPECT_EQ(s.size(), 42u);
    ASSERT_TRUE(Packed_ParseReference(s.data(), s.size(), &ref));
    // ref still held two pairs from the parse before, so an empty list shows that parsing replaces
    // them and does not append.
    EXPECT_TRUE(ref.pairs.empty());
    // The subblock really holds 8 bytes here, one pair and the closing word, against the 400
    // claimed.
    s = ReferenceSubblock({{15, 1}}, 400);  // pairs beyond the subblock
    errno = 0;
    EXPECT_FALSE(Packed_ParseReference(s.data(), s.size(), &ref));
    EXPECT_EQ(errno, EINVAL);
    s = ReferenceSubblock({}, 4);
    // Offset 8 is the first byte of the tag word 0x494E4C4B.
    s[8] = 'X';
    EXPECT_FALSE(Packed_ParseReference(s.data(), s.size(), &ref));
    EXPECT_FALSE(Packed_ParseReference(s.data(), 30, &ref));
}

}  // namespace
