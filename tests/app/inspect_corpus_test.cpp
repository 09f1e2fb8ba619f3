// Real catalogs: every one goes through -info and -extract cleanly, every bitmap the decoder
// accepts decodes to the size its header gives, and every internal reference finds its atlas.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "codec/bitmap.h"
#include "catalog/car_store.h"
#include "catalog/csi.h"
#include "codec/payload.h"
#include "catalog/rendition_payload.h"
#include "platform/bytes.h"
#include "support/corpus.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "support/rendition_record.h"

namespace {

using InspectCorpus = CorpusTest;

TEST_F(InspectCorpus, EveryCatalogGoesThroughInfoAndExtract) {
    for (const std::string& path : catalogs_) {
        SCOPED_TRACE(path);
        const ToolRun info = RunTool({"-info", path});
        EXPECT_EQ(info.status, 0);
        EXPECT_FALSE(MentionsSanitizer(info.err)) << info.err;
        EXPECT_EQ(info.out.find("(not found)"), std::string::npos);
        EXPECT_EQ(info.out.find("(no reference subblock)"), std::string::npos);

        TempDir dir;
        const ToolRun extract = RunTool({"-extract", path}, dir.path());
        EXPECT_EQ(extract.status, 0);
        EXPECT_FALSE(MentionsSanitizer(extract.err)) << extract.err;
        // The only problems real catalogs give are renditions without a facet (packed atlases,
        // catalogs without facets), which fall back to their own names.
        size_t start = 0;
        for (size_t end; (end = extract.err.find('\n', start)) != std::string::npos; start = end + 1)
            EXPECT_EQ(extract.err.compare(start, 46, "nimbrel: warning: unable to extract facet name"), 0)
                << extract.err.substr(start, end - start);
    }
}

struct MethodCount {
    int decoded = 0;
    int total = 0;
};

// Method of a CELM payload, or -1.
int MethodOf(const uint8_t* record, uint64_t length) {
    const uint8_t* payload = nullptr;
    uint64_t size = 0;
    if (!CSI_GetPayload(record, length, &payload, &size)) return -1;
    ByteCursor c = Cursor_Make(payload, size);
    if (Cursor_ReadU32LE(&c) != kPayloadBitmap) return -1;
    Cursor_Skip(&c, 4);
    const uint32_t method = Cursor_ReadU32LE(&c);
    return Cursor_Ok(&c) ? int(method) : -1;
}

TEST_F(InspectCorpus, BitmapsDecodeToTheirHeaderSize) {
    std::map<int, MethodCount> methods;
    int without_line = 0;
    for (const std::string& path : catalogs_) {
        CARStore catalog;
        ASSERT_TRUE(CARStore_Open(&catalog, path.c_str())) << path;
        const uint64_t count = BOMTree_EntryCount(&catalog.rendition_tree);
        for (uint64_t i = 0; i < count; ++i) {
            uint32_t value = 0, key = 0;
            ASSERT_TRUE(BOMTree_GetEntry(&catalog.rendition_tree, i, &value, &key));
            const BOMBlock* block = BOMStore_GetBlock(&catalog.store, value);
            CSIHeader header;
            if (!CSIHeader_Read(block->data, block->length, &header)) continue;
            const int method = MethodOf(block->data, block->length);
            if (method < 0 || Bitmap_DecodedBytesPerPixel(header.pixel_format, uint32_t(method)) == 0)
                continue;
            if (Bitmap_PieceDecoder(uint32_t(method)) == nullptr) continue;
            CSISubblock line;
            // Old catalogs give no row size: their rows are unpadded.
            if (!CSI_FindSubblock(block->data, block->length, kSubblockBytesPerLine, &line))
                ++without_line;
            SCOPED_TRACE(path + " block " + std::to_string(value) + " method " +
                         std::to_string(method));
            MethodCount& m = methods[method];
            ++m.total;
            Buffer pixels{};
            uint32_t width, height, format, bytes_per_line;
            const bool ok = CSI_DecodeBitmap(&catalog, value, &pixels, &width, &height, &format,
                                             &bytes_per_line);
            EXPECT_TRUE(ok) << "errno " << errno;
            if (ok) {
                EXPECT_GE(bytes_per_line, width * Bitmap_DecodedBytesPerPixel(format, uint32_t(method)));
                EXPECT_EQ(pixels.length, uint64_t(bytes_per_line) * height);
                if (pixels.length == uint64_t(bytes_per_line) * height) ++m.decoded;
            }
            Buffer_Free(&pixels);
        }
    }
    for (const auto& [method, m] : methods)
        std::printf("method %2d: %d of %d bitmaps decoded\n", method, m.decoded, m.total);
    std::printf("%d of them without a bytes-per-line subblock\n", without_line);
    EXPECT_GT(without_line, 0);
    for (int method : {0, 1, 3, 4, 10, 11}) EXPECT_GT(methods[method].total, 0) << method;
}

TEST_F(InspectCorpus, EveryInternalReferenceFindsOneAtlas) {
    int references = 0, unique = 0, found = 0;
    for (const std::string& path : catalogs_) {
        CARStore catalog;
        ASSERT_TRUE(CARStore_Open(&catalog, path.c_str())) << path;
        PackedIndex index;
        PackedIndex_Build(&catalog, &index);
        for (const Facet& facet : catalog.facets) {
            for (const Rendition& r : facet.renditions) {
                CSIHeader header;
                CSISubblock sub;
                if (!CSIHeader_Read(RecordData(catalog, r), RecordSize(catalog, r), &header) ||
                    header.layout != kLayoutInternalReference ||
                    !CSI_FindSubblock(RecordData(catalog, r), RecordSize(catalog, r),
                                      kSubblockReference, &sub))
                    continue;
                SCOPED_TRACE(path + " block " + std::to_string(r.value_block));
                ++references;
                const size_t size = kSubblockHeaderSize + sub.body_length;
                PackedReference ref;
                ASSERT_TRUE(Packed_ParseReference(sub.start, size, &ref));
                // Matches at the lowest deployment target: twins for older systems differ only
                // in that attribute.
                int matches = 0;
                uint32_t lowest = UINT32_MAX;
                for (const PackedIndex::Candidate& c : index.candidates) {
                    if (!Packed_Matches(catalog.key_attributes.data(),
                                        catalog.key_attributes.size(), ref, header.scale_factor,
                                        c.fields))
                        continue;
                    if (c.deployment_target < lowest) matches = 0;
                    lowest = std::min(lowest, c.deployment_target);
                    matches += c.deployment_target == lowest;
                }
                unique += matches == 1;
                RenditionEntry entry;
                const bool hit = PackedIndex_Find(&catalog, index, sub.start, size,
                                                  header.scale_factor, &entry);
                found += hit;
                EXPECT_EQ(matches, 1);
                // The one-call search gives the same atlas as the index.
                RenditionEntry direct;
                EXPECT_EQ(CARStore_FindPackedRendition(&catalog, sub.start, size,
                                                       header.scale_factor, &direct), hit);
                if (hit) {
                    EXPECT_EQ(direct.value_block, entry.value_block);
                }
            }
        }
    }
    std::printf("%d internal references: %d found an atlas, %d with exactly one at the lowest target\n", references,
                found, unique);
    EXPECT_GT(references, 0);
    EXPECT_EQ(found, references);
}

}  // namespace
