// Every real catalog decompiles, and every bitmap the reader can decode becomes an image file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "catalog/rendition_payload.h"
#include "decompile/decompile.h"
#include "image/image.h"
#include "support/corpus.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "support/rendition_record.h"

namespace {

bool IsImageFormat(uint32_t format) {
    switch (format) {
    case kPixelFormatJPEG: case kPixelFormatHEIF: case kPixelFormatRGBW: case kPixelFormatARGB:
    case kPixelFormatRGB5: case kPixelFormatGA8: case kPixelFormatGA16: return true;
    default: return false;
    }
}

// The value block whose bitmap holds the rendition's pixels: its own, or its packed rendition's.
int64_t BitmapBlock(const CARStore& catalog, const PackedIndex& packed, const Rendition& r,
                    const CSIHeader& header) {
    const uint8_t* payload = nullptr;
    uint64_t size = 0;
    if (CSI_GetPayload(RecordData(catalog, r), RecordSize(catalog, r), &payload, &size))
        return r.value_block;
    CSISubblock link;
    RenditionEntry found;
    if (header.payload_size == 0 &&
        CSI_FindSubblock(RecordData(catalog, r), RecordSize(catalog, r), kSubblockReference,
                         &link) &&
        PackedIndex_Find(&catalog, packed, link.start, kSubblockHeaderSize + link.body_length,
                         header.scale_factor, &found))
        return found.value_block;
    return -1;
}

bool Decodes(const CARStore& catalog, int64_t block) {
    Buffer pixels{};
    uint32_t w = 0, h = 0, format = 0, line = 0;
    const bool ok = CSI_DecodeBitmap(&catalog, block, &pixels, &w, &h, &format, &line);
    Buffer_Free(&pixels);
    char layout[5] = {char(format), char(format >> 8), char(format >> 16), char(format >> 24), 0};
    PixelLayout parsed;
    return ok && PixelLayout_Parse(layout, &parsed);  // GA16 decodes but cannot be written
}

// The "filename" values of a Contents.json, unescaped.
std::vector<std::string> ListedFiles(const std::string& json) {
    std::vector<std::string> files;
    const std::string key = "\"filename\": \"";
    for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at)) {
        std::string name;
        for (at += key.size(); at < json.size() && json[at] != '"'; ++at) {
            if (json[at] == '\\' && at + 1 < json.size()) ++at;
            name += json[at];
        }
        files.push_back(name);
    }
    return files;
}

// No two entries of an image set share a file: a rendition's file is never replaced by a
// sibling's.
void ExpectOwnFilesListed(const std::filesystem::path& xcassets) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(xcassets)) {
        if (entry.path().filename() != "Contents.json" ||
            entry.path().parent_path().extension() != ".imageset")
            continue;
        const std::filesystem::path folder = entry.path().parent_path();
        std::vector<std::string> files = ListedFiles(ReadFileText(entry.path().string()));
        std::sort(files.begin(), files.end());
        EXPECT_EQ(std::adjacent_find(files.begin(), files.end()), files.end()) << folder;
    }
}

using DecompileCorpus = CorpusTest;

TEST_F(DecompileCorpus, EveryCatalogDecompilesWithItsImages) {
    size_t expected_total = 0;
    for (const std::filesystem::path path : catalogs_) {
        SCOPED_TRACE(path.filename().string());
        TempDir dir;
        const ToolRun run = RunTool({"-decompile", path.string(), "-out", dir.Join("out")});
        EXPECT_EQ(run.status, 0) << run.err.substr(0, 2000);
        EXPECT_FALSE(MentionsSanitizer(run.err)) << run.err.substr(0, 4000);
        EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err.substr(0, 4000);
        const std::string out = dir.Join("out.xcassets/");
        EXPECT_TRUE(std::filesystem::exists(out + "Contents.json"));
        ExpectOwnFilesListed(out);

        CARStore catalog;
        ASSERT_TRUE(CARStore_Open(&catalog, path.string().c_str()));
        PackedIndex packed;
        PackedIndex_Build(&catalog, &packed);
        size_t expected = 0, missing = 0;
        for (const Facet& facet : catalog.facets) {
            if (facet.renditions.empty()) continue;
            CSIHeader first;
            const Rendition& r0 = facet.renditions[0];
            if (!CSIHeader_Read(RecordData(catalog, r0), RecordSize(catalog, r0), &first))
                continue;
            // Image sets of bitmaps and app icon sets: the kinds whose renditions are image files.
            const AssetKind* kind = AssetKind_OfFacet(&catalog, facet, first);
            if (kind == nullptr || !(kind->id == AssetKindId::kAppIconSet ||
                                     (kind->id == AssetKindId::kImageSet &&
                                      IsImageFormat(first.pixel_format))))
                continue;
            const std::string asset = out + AssetFolder_Name(*kind, facet.name.c_str()) + "/";
            for (const Rendition& r : facet.renditions) {
                CSIHeader header;
                if (!CSIHeader_Read(RecordData(catalog, r), RecordSize(catalog, r), &header))
                    continue;
                const int64_t block = BitmapBlock(catalog, packed, r, header);
                if (block < 0 || !Decodes(catalog, block)) continue;
                ++expected;
                const std::string file = asset + ImageFile_Name(header.name);
                if (!std::filesystem::exists(file)) {
                    if (++missing <= 5) ADD_FAILURE() << "no image file " << file;
                }
            }
        }
        EXPECT_EQ(missing, 0u);
        expected_total += expected;
    }
    RecordProperty("decodable_bitmap_renditions", int(expected_total));
    std::printf("%zu catalogs, %zu decodable bitmap renditions written as files\n",
                catalogs_.size(), expected_total);
}

}  // namespace
