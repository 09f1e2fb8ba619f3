// The rule every corpus test follows when there is no corpus to check.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(CorpusSearch, UnsetSkipsOutsideCIAndFailsInCI) {
    struct Case {
        const char* corpus;
        const char* ci;
        CorpusSearch::Outcome outcome;
    };
    for (const Case& c : {Case{nullptr, nullptr, CorpusSearch::kSkip},
                          Case{"", nullptr, CorpusSearch::kSkip},
                          Case{nullptr, "false", CorpusSearch::kSkip},
                          Case{nullptr, "true", CorpusSearch::kFail},
                          Case{"", "true", CorpusSearch::kFail}}) {
        const CorpusSearch search = Corpus_Search(c.corpus, c.ci);
        EXPECT_EQ(search.outcome, c.outcome) << (c.corpus ? c.corpus : "unset") << " CI="
                                             << (c.ci ? c.ci : "unset");
        EXPECT_TRUE(search.catalogs.empty());
        EXPECT_NE(search.reason.find("NIMBREL_CORPUS not set"), std::string::npos);
    }
}

TEST(CorpusSearch, AFolderWithoutCatalogsFailsEverywhere) {
    TempDir dir;
    for (const char* ci : {static_cast<const char*>(nullptr), "true"}) {
        // No car folder, then an empty one, then one holding other files only.
        EXPECT_EQ(Corpus_Search(dir.path().c_str(), ci).outcome, CorpusSearch::kFail);
        fs::create_directories(dir.Join("car"));
        EXPECT_EQ(Corpus_Search(dir.path().c_str(), ci).outcome, CorpusSearch::kFail);
        WriteFileText(dir.Join("car/MANIFEST.tsv"), "file\n");
        fs::create_directories(dir.Join("car/sub.car.d"));
        const CorpusSearch search = Corpus_Search(dir.path().c_str(), ci);
        EXPECT_EQ(search.outcome, CorpusSearch::kFail);
        EXPECT_NE(search.reason.find(dir.Join("car")), std::string::npos) << search.reason;
        fs::remove_all(dir.Join("car"));
    }
}

TEST(CorpusSearch, CatalogsAreFoundSorted) {
    TempDir dir;
    fs::create_directories(dir.Join("car"));
    for (const char* name : {"b.car", "a.car", "notes.txt"})
        WriteFileText(dir.Join("car/") + name, "x");
    for (const char* ci : {static_cast<const char*>(nullptr), "true"}) {
        const CorpusSearch search = Corpus_Search(dir.path().c_str(), ci);
        EXPECT_EQ(search.outcome, CorpusSearch::kCheck);
        EXPECT_EQ(search.catalogs,
                  (std::vector<std::string>{dir.Join("car/a.car"), dir.Join("car/b.car")}));
    }
}

}  // namespace
