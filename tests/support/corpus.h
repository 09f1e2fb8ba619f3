// Tests over the real catalogs in the folder NIMBREL_CORPUS names (<corpus>/car/*.car).
//
// Our fixtures come from our own writer, so only the real catalogs catch a mistake that our
// reader and writer share; a corpus test must therefore never pass without checking anything.
// With NIMBREL_CORPUS unset it is skipped, saying so, except in CI (CI=true), where it fails; a
// corpus folder without catalogs fails everywhere.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// What a corpus test is to do, decided from the values of NIMBREL_CORPUS and CI (null when unset).
struct CorpusSearch {
    enum Outcome { kCheck, kSkip, kFail } outcome = kFail;
    std::vector<std::string> catalogs;  // kCheck: the catalogs' paths, sorted
    std::string reason;                 // kSkip, kFail: why there is nothing to check
};
CorpusSearch Corpus_Search(const char* corpus_dir, const char* ci);

// The fixture of every corpus test: SetUp skips or fails the test as Corpus_Search decides, so a
// test body runs only with catalogs to check.
class CorpusTest : public testing::Test {
protected:
    void SetUp() override;
    std::vector<std::string> catalogs_;
};
