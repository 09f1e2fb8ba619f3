// Real catalogs through -list and -dump: every one lists and dumps with exit status 0, no
// sanitizer report, no reading cut short, and -dump extracts the same files as -extract.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The extracted files of a run: names beginning "(block ".
std::set<std::string> Extracted(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) {
            const std::string rel = fs::relative(e.path(), dir).generic_string();
            if (rel.rfind("(block ", 0) == 0) names.insert(rel);
        }
    return names;
}

using ListingCorpus = CorpusTest;

TEST_F(ListingCorpus, EveryCatalogListsAndDumps) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& path : catalogs_) {
        SCOPED_TRACE(path);
        const ToolRun list = RunTool({"-list-all", path});
        EXPECT_EQ(list.status, 0);
        EXPECT_EQ(list.err, "");
        // Real catalogs are whole: no reading runs out of its block.
        EXPECT_EQ(list.out.find("??? TRUNCATED"), std::string::npos);

        TempDir dump_dir, extract_dir;
        const ToolRun dump = RunTool({"-dump", path}, dump_dir.path());
        EXPECT_EQ(dump.status, 0);
        EXPECT_FALSE(MentionsSanitizer(dump.err)) << dump.err;
        EXPECT_EQ(dump.out.find("-- Warning: dump to"), std::string::npos);
        // -extract writes what decodes; -dump names every bitmap and raw rendition it meets, so
        // it has at least those files, under the same names.
        ASSERT_EQ(RunTool({"-extract", path}, extract_dir.path()).status, 0);
        const std::set<std::string> dumped = Extracted(dump_dir.path());
        for (const std::string& name : Extracted(extract_dir.path()))
            EXPECT_TRUE(dumped.count(name)) << name;
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    std::printf("corpus -list-all, -dump and -extract: %.1f s\n", seconds.count());
}

}  // namespace
