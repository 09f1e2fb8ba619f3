/*
 * Opens each catalog of the corpus and holds its index against the trees it was built from, and
 * against MANIFEST.tsv where the file has a row there. The rendition tree is then walked entry by
 * entry to see that its records parse. Last comes a round trip through BOMStore alone: read,
 * write, read, write, with the two written images compared.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "catalog/car_store.h"
#include "catalog/csi.h"
#include "platform/file.h"
#include "support/corpus.h"
#include "support/temp_dir.h"

namespace {

// MANIFEST.tsv rows by file name: column name -> value.
std::map<std::string, std::map<std::string, std::string>> Manifest(const std::string& dir) {
    std::map<std::string, std::map<std::string, std::string>> rows;
    std::ifstream in(dir + "/MANIFEST.tsv");
    std::string line;
    // Filled from the first line that has cells; each later line becomes a row keyed by its first
    // cell. A file that can't be opened yields an empty map.
    std::vector<std::string> columns;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t')) cells.push_back(cell);
        if (columns.empty()) {
            columns = cells;
            continue;
        }
        // A blank line has no cells, so the loop is not entered and cells[0] is not read. A short
        // row simply lacks its last columns.
        for (size_t i = 0; i < cells.size() && i < columns.size(); ++i) rows[cells[0]][columns[i]] = cells[i];
    }
    return rows;
}

using CatalogCorpus = CorpusTest;

TEST_F(CatalogCorpus, EveryCatalogOpensWithItsTreeCounts) {
    auto manifest = Manifest(std::filesystem::path(catalogs_[0]).parent_path().string());
    for (const std::string& path : catalogs_) {
        const std::string name = std::filesystem::path(path).filename().string();
        SCOPED_TRACE(name);
        CARStore catalog;
        ASSERT_TRUE(CARStore_Open(&catalog, path.c_str()));
        uint64_t renditions = BOMTree_EntryCount(&catalog.rendition_tree);
        EXPECT_EQ(catalog.facets.size(), BOMTree_EntryCount(&catalog.facet_tree));
        EXPECT_EQ(BOMTree_GetPathCount(&catalog.facet_tree), catalog.facets.size());
        EXPECT_EQ(BOMTree_GetPathCount(&catalog.rendition_tree), renditions);
        // The bitmap key tree is optional; when present it holds one entry per facet.
        if (catalog.bitmap_keys_block >= 0) {
            EXPECT_EQ(BOMTree_EntryCount(&catalog.bitmap_key_tree), catalog.facets.size());
        }
        // Files without a row get the structural checks only. A column missing from a row reads as
        // an empty string through operator[], so the comparison fails instead of throwing.
        auto row = manifest.find(name);
        if (row != manifest.end()) {
            EXPECT_EQ(std::to_string(catalog.facets.size()), row->second["facets"]);
            EXPECT_EQ(std::to_string(renditions), row->second["renditions"]);
            EXPECT_EQ(std::to_string(catalog.storage_version), row->second["storage_version"]);
            bool multi = catalog.rendition_tree.multi_node || catalog.facet_tree.multi_node ||
                         catalog.bitmap_key_tree.multi_node;
            EXPECT_EQ(multi ? "yes" : "no", row->second["multinode"]);
        }
        // Every rendition of the tree is a CSI record whose header reads.
        size_t records = 0;
        for (uint64_t i = 0; i < renditions; ++i) {
            uint32_t value = 0, key = 0;
            ASSERT_TRUE(BOMTree_GetEntry(&catalog.rendition_tree, i, &value, &key));
            const BOMBlock* b = BOMStore_GetBlock(&catalog.store, value);
            ASSERT_NE(b, nullptr);
            CSIHeader h;
            if (CSIHeader_Read(b->data, b->length, &h)) ++records;
            EXPECT_EQ(b->role, kRoleRenditionValue);
        }
        EXPECT_EQ(records, renditions);
        // What the writer lays out reads back and lays out to the same bytes.
        Buffer original, rewritten, again_bytes;
        ASSERT_TRUE(Buffer_ReadFromFile(&original, path.c_str()));
        BOMStore copy;
        ASSERT_TRUE(BOMStore_ReadFromMemory(&copy, original.data, original.length, name.c_str()));
        ASSERT_TRUE(BOMStore_WriteToBuffer(&copy, &rewritten, name.c_str()));
        BOMStore_Free(&copy);
        BOMStore again;
        ASSERT_TRUE(BOMStore_ReadFromMemory(&again, rewritten.data, rewritten.length, name.c_str()));
        ASSERT_EQ(again.count, catalog.store.count);
        ASSERT_TRUE(BOMStore_WriteToBuffer(&again, &again_bytes, name.c_str()));
        BOMStore_Free(&again);
        // The length must match first, since memcmp reads rewritten.length bytes from both
        // buffers. The original file's own bytes are not compared with either image.
        ASSERT_EQ(again_bytes.length, rewritten.length);
        EXPECT_EQ(std::memcmp(again_bytes.data, rewritten.data, rewritten.length), 0);
    }
}

}  // namespace
