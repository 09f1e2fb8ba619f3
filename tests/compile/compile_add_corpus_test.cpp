// -compile-add on the real catalogs (NIMBREL_CORPUS): a catalog of storage version 12 or later
// takes a small image set, keeps every block it had (but CARHEADER and its trees' nodes) with
// its number and bytes, opens in every reading mode and gives the picture back, and takes a
// second one the same way; an older catalog is refused and left as it was.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "compile/compile_helpers.h"
#include "platform/file.h"
#include "support/corpus.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Every block as the file holds it (trees big-endian), empty entries included.
std::vector<std::pair<std::string, Bytes>> FileBlocks(const std::string& path) {
    Buffer file;
    BOMStore store;
    EXPECT_TRUE(Buffer_ReadFromFile(&file, path.c_str()));
    EXPECT_TRUE(BOMStore_ReadFromMemory(&store, file.data, file.length, path.c_str()));
    std::vector<std::pair<std::string, Bytes>> out;
    for (uint64_t i = 0; i < store.count; ++i) {
        const BOMBlock& b = store.blocks[i];
        out.push_back({b.label ? b.label : "", b.data ? Bytes(b.data, b.data + b.length) : Bytes()});
    }
    return out;
}

// The blocks a save in place may change: CARHEADER, and the nodes of the four trees.
std::vector<bool> MayChange(const std::string& path) {
    CARStore c;
    EXPECT_TRUE(CARStore_Open(&c, path.c_str()));
    std::vector<bool> out(c.store.count, false);
    out[size_t(c.header_block)] = true;
    for (const BOMTree* t : {&c.rendition_tree, &c.facet_tree, &c.bitmap_key_tree, &c.appearance_tree})
        for (int64_t n : t->nodes) out[size_t(n)] = true;
    return out;
}

// Adds the image set named set and checks what must hold; the catalog is copied to dir first.
// The decompiled catalog must give back the pictures of every set in pictures_of.
void AddAndCheck(const TempDir& dir, const std::string& stem, const std::string& set,
                 const std::vector<std::string>& pictures_of) {
    const std::string path = dir.Join(stem + ".car");
    const auto before = FileBlocks(path);
    const std::vector<bool> may_change = MayChange(path);
    CARStore old;
    ASSERT_TRUE(CARStore_Open(&old, path.c_str()));
    int32_t largest = 0;
    for (const Facet& f : old.facets) largest = std::max(largest, f.identifier);

    WritePng(dir.Join(set + ".xcassets/" + set + ".imageset/" + set + ".png"), 9, 7);
    WritePng(dir.Join(set + ".xcassets/" + set + ".imageset/" + set + "@2x.png"), 18, 14, 255, 40);
    WriteText(dir.Join(set + ".xcassets/" + set + ".imageset/Contents.json"),
              ImagesJson({"\"filename\" : \"" + set + ".png\", \"idiom\" : \"universal\", \"scale\" : \"1x\"",
                          "\"filename\" : \"" + set + "@2x.png\", \"idiom\" : \"universal\", \"scale\" : \"2x\""}));
    ToolRun run = RunTool({"-compile-add", set + ".xcassets", "-out", stem}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;

    const auto after = FileBlocks(path);
    ASSERT_GE(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        if (may_change[i] || (before[i].first.empty() && before[i].second.empty())) continue;
        ASSERT_EQ(after[i].first, before[i].first) << "block " << i;
        if (before[i].first == "RENDITIONS" || before[i].first == "FACETKEYS" ||
            before[i].first == "BITMAPKEYS" || before[i].first == "APPEARANCEKEYS")
            ASSERT_EQ(after[i].second.size(), before[i].second.size()) << before[i].first;
        else
            ASSERT_EQ(after[i].second, before[i].second) << "block " << i;
    }
    // Every old rendition is still in the tree, with its blocks.
    CARStore now;
    ASSERT_TRUE(CARStore_Open(&now, path.c_str()));
    std::set<std::pair<uint32_t, uint32_t>> entries;
    for (uint64_t i = 0; i < BOMTree_EntryCount(&now.rendition_tree); ++i) {
        uint32_t v = 0, k = 0;
        BOMTree_GetEntry(&now.rendition_tree, i, &v, &k);
        entries.insert({v, k});
    }
    for (uint64_t i = 0; i < BOMTree_EntryCount(&old.rendition_tree); ++i) {
        uint32_t v = 0, k = 0;
        BOMTree_GetEntry(&old.rendition_tree, i, &v, &k);
        ASSERT_TRUE(entries.count({v, k})) << "rendition " << v;
    }
    EXPECT_EQ(BOMTree_EntryCount(&now.rendition_tree), BOMTree_EntryCount(&old.rendition_tree) + 2);
    const Facet* added = CARStore_FindFacet(&now, set.c_str());
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->renditions.size(), 2u);
    if (largest < 0xFFFF) {
        EXPECT_EQ(added->identifier, largest + 1);
    }

    for (const char* mode : {"-info", "-list"}) {
        run = RunTool({mode, stem + ".car"}, dir.path());
        EXPECT_EQ(run.status, 0) << mode << ": " << run.err;
    }
    if (pictures_of.empty()) return;
    run = RunTool({"-decompile", stem + ".car", "-out", "Out"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    for (const std::string& s : pictures_of)
        for (const std::string& name : {s + ".png", s + "@2x.png"}) {
        Buffer source, back;
        int32_t sw = 0, sh = 0, ss = 0, bw = 0, bh = 0, bs = 0;
        ASSERT_TRUE(Image_ReadFromFile(dir.Join(s + ".xcassets/" + s + ".imageset/" + name).c_str(),
                                       "BGRA", &source, &sw, &sh, &ss));
        ASSERT_TRUE(Image_ReadFromFile(dir.Join("Out.xcassets/" + s + ".imageset/" + name).c_str(),
                                       "BGRA", &back, &bw, &bh, &bs))
            << name;
        ASSERT_EQ(Bytes(back.data, back.data + back.length), Bytes(source.data, source.data + source.length));
    }
}

class CompileAddCorpus : public CorpusTest {};

TEST_F(CompileAddCorpus, AddsToEveryCatalogOfStorageVersion12OrLater) {
    for (const std::string& catalog : catalogs_) {
        SCOPED_TRACE(catalog);
        TempDir dir;
        const std::string stem = fs::path(catalog).stem().string();
        fs::copy_file(catalog, dir.Join(stem + ".car"));
        CARStore c;
        ASSERT_TRUE(CARStore_Open(&c, catalog.c_str()));
        if (c.storage_version <= 11) {
            const std::string before = ReadFileText(dir.Join(stem + ".car"));
            WritePng(dir.Join("Src.xcassets/x.imageset/x.png"), 4, 4);
            WriteText(dir.Join("Src.xcassets/x.imageset/Contents.json"),
                      ImagesJson({"\"filename\" : \"x.png\", \"idiom\" : \"universal\""}));
            ToolRun run = RunTool({"-compile-add", "Src.xcassets", "-out", stem}, dir.path());
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("storage version 11 or earlier"), std::string::npos) << run.err;
            EXPECT_EQ(ReadFileText(dir.Join(stem + ".car")), before);
            continue;
        }
        AddAndCheck(dir, stem, "NimbrelAdded", {});
        AddAndCheck(dir, stem, "NimbrelSecond", {"NimbrelAdded", "NimbrelSecond"});
    }
}

}  // namespace
