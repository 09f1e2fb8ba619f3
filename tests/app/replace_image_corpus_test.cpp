// -replace_img on real catalogs: for one bitmap asset and one packed asset of each catalog, the
// run replaces exactly that asset's images (or its frames inside their atlases), every other
// block keeps its bytes, the header changes only in what a save refreshes, and the result opens
// in the reading modes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "catalog/car_header.h"
#include "catalog/car_store.h"
#include "catalog/csi.h"
#include "codec/payload.h"
#include "catalog/rendition_payload.h"
#include "catalog/replace_image_fixture.h"
#include "support/corpus.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

// What a run is expected to change: blocks replaced whole, and frames inside atlases.
struct Target {
    std::string facet;
    uint32_t width = 0, height = 0;
    std::set<int64_t> whole;
    struct Frame {
        int64_t atlas;
        uint32_t x, top;
    };
    std::vector<Frame> frames;
};

bool IsReplaceableBitmap(const CARStore& c, int64_t block, uint32_t* w, uint32_t* h) {
    Buffer pixels;
    uint32_t format = 0, bpl = 0;
    if (!CSI_DecodeBitmap(&c, block, &pixels, w, h, &format, &bpl)) return false;
    // Records with subblocks the rebuild does not know are refused and stay as they are.
    const BOMBlock& b = c.store.blocks[block];
    CSISubblock s;
    for (uint32_t id : {kSubblockUTI, kSubblockReference, kSubblockNameList,
                        kSubblockProperties, kSubblockTransformation})
        if (CSI_FindSubblock(b.data, b.length, id, &s)) return false;
    return format == kPixelFormatARGB;
}

bool FindFrame(const CARStore& c, const PackedIndex& index, const Rendition& r, Target::Frame* f,
               uint32_t* w, uint32_t* h) {
    const BOMBlock& b = c.store.blocks[r.value_block];
    CSIHeader header;
    CSISubblock link;
    PackedReference ref;
    if (!CSIHeader_Read(b.data, b.length, &header) || header.layout != kLayoutInternalReference ||
        !CSI_FindSubblock(b.data, b.length, kSubblockReference, &link))
        return false;
    const size_t size = kSubblockHeaderSize + link.body_length;
    RenditionEntry packed;
    if (!Packed_ParseReference(link.start, size, &ref) ||
        !PackedIndex_Find(&c, index, link.start, size, header.scale_factor, &packed))
        return false;
    uint32_t aw = 0, ah = 0;
    if (!IsReplaceableBitmap(c, packed.value_block, &aw, &ah)) return false;
    *w = uint32_t(ref.width);
    *h = uint32_t(ref.height);
    *f = {packed.value_block, uint32_t(ref.x), ah - uint32_t(ref.y) - uint32_t(ref.height)};
    return true;
}

int MethodOf(const CARStore& c, int64_t block) {
    const BOMBlock& b = c.store.blocks[block];
    const uint8_t* payload = nullptr;
    uint64_t size = 0;
    if (!CSI_GetPayload(b.data, b.length, &payload, &size) || size < 16) return -1;
    return int(payload[8]);
}

// One facet per kind of target: the first whose first rendition is a whole bitmap of each
// compression method, and the first whose first rendition is a packed frame; for each, what
// replacing a picture of its size through -asset changes.
std::vector<Target> ChooseTargets(const CARStore& c) {
    PackedIndex index;
    PackedIndex_Build(&c, &index);
    std::set<int> kinds;  // compression methods, -2 for frames
    std::vector<Target> targets;
    for (const Facet& facet : c.facets) {
        if (facet.renditions.empty() || facet.name.empty()) continue;
        const Rendition& first = facet.renditions[0];
        uint32_t w = 0, h = 0;
        Target::Frame f;
        int kind = -1;
        if (FindFrame(c, index, first, &f, &w, &h))
            kind = -2;
        else if (IsReplaceableBitmap(c, first.value_block, &w, &h))
            kind = MethodOf(c, first.value_block);
        if (kind == -1 || !kinds.insert(kind).second) continue;
        Target t;
        t.facet = facet.name;
        t.width = w;
        t.height = h;
        for (const Rendition& r : facet.renditions) {
            uint32_t rw = 0, rh = 0;
            if (IsReplaceableBitmap(c, r.value_block, &rw, &rh) && rw == w && rh == h)
                t.whole.insert(r.value_block);
            if (FindFrame(c, index, r, &f, &rw, &rh) && rw == w && rh == h) t.frames.push_back(f);
        }
        targets.push_back(t);
    }
    return targets;
}

void ExpectPicture(const DecodedImage& image, uint32_t x, uint32_t top, const Target& t) {
    const std::vector<uint8_t> expected = ReplaceFixture_Expected(int32_t(t.width),
                                                                  int32_t(t.height));
    for (uint32_t y = 0; y < t.height; ++y)
        ASSERT_EQ(0, std::memcmp(image.At(x, top + y), expected.data() + 4ull * t.width * y,
                                 4ull * t.width))
            << "row " << y;
}

// The header bytes outside the fields every save refreshes (timestamp, UUID, checksum).
std::vector<uint8_t> StableHeader(const CARStore& c) {
    const uint8_t* h = c.header;
    std::vector<uint8_t> out(h, h + kCARHeaderSize);
    std::memset(out.data() + kCARHeaderTimestamp, 0, 4);
    std::memset(out.data() + kCARHeaderUUID, 0, 20);
    return out;
}

void CheckRun(const std::string& path, const Target& t) {
    SCOPED_TRACE(t.facet);
    TempDir dir;
    const std::string picture = dir.Join("p.png"), out = dir.Join("out.car");
    ReplaceFixture_Picture(picture, int32_t(t.width), int32_t(t.height));
    const ToolRun run = RunTool({"-replace_img", picture, path, "-asset", t.facet, "-out", out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(MentionsSanitizer(run.err)) << run.err;

    CARStore before, after;
    ASSERT_TRUE(CARStore_Open(&before, path.c_str()));
    ASSERT_TRUE(CARStore_Open(&after, out.c_str())) << run.err;
    ASSERT_EQ(before.store.count, after.store.count);
    EXPECT_EQ(StableHeader(before), StableHeader(after));
    std::set<int64_t> changed = t.whole;
    for (const Target::Frame& f : t.frames) changed.insert(f.atlas);
    for (uint64_t b = 0; b < before.store.count; ++b) {
        const BOMBlock &x = before.store.blocks[b], &y = after.store.blocks[b];
        EXPECT_EQ(std::string(x.label == nullptr ? "" : x.label),
                  std::string(y.label == nullptr ? "" : y.label));
        if (int64_t(b) == before.header_block || changed.count(int64_t(b)) != 0) continue;
        ASSERT_TRUE(x.length == y.length &&
                    (x.length == 0 || std::memcmp(x.data, y.data, x.length) == 0))
            << "block " << b << " changed";
    }
    for (int64_t b : t.whole) {
        DecodedImage image;
        ASSERT_TRUE(ReplaceFixture_Decode(after, b, &image)) << b;
        ExpectPicture(image, 0, 0, t);
    }
    for (const Target::Frame& f : t.frames) {
        DecodedImage image;
        ASSERT_TRUE(ReplaceFixture_Decode(after, f.atlas, &image)) << f.atlas;
        ExpectPicture(image, f.x, f.top, t);
    }
    for (const char* mode : {"-info", "-list"}) {
        const ToolRun read = RunTool({mode, out});
        EXPECT_EQ(read.status, 0) << mode;
        EXPECT_FALSE(MentionsSanitizer(read.err)) << read.err;
    }
}

using ReplaceImageCorpus = CorpusTest;

TEST_F(ReplaceImageCorpus, ReplacesOnlyTheChosenAssetInEveryCatalog) {
    size_t whole = 0, framed = 0;
    for (const std::string& path : catalogs_) {
        SCOPED_TRACE(path);
        CARStore catalog;
        ASSERT_TRUE(CARStore_Open(&catalog, path.c_str()));
        for (const Target& t : ChooseTargets(catalog)) {
            whole += t.whole.size();
            framed += t.frames.size();
            CheckRun(path, t);
        }
    }
    std::printf("replaced %zu whole renditions and %zu packed frames\n", whole, framed);
    EXPECT_GT(whole, 0u);
    EXPECT_GT(framed, 0u);
}

}  // namespace
