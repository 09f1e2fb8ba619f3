#include "support/corpus.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

CorpusSearch Corpus_Search(const char* corpus_dir, const char* ci) {
    namespace fs = std::filesystem;
    CorpusSearch search;
    if (corpus_dir == nullptr || corpus_dir[0] == '\0') {
        const bool in_ci = ci != nullptr && std::string(ci) == "true";
        search.outcome = in_ci ? CorpusSearch::kFail : CorpusSearch::kSkip;
        search.reason = in_ci ? "NIMBREL_CORPUS not set, and CI=true: CI runs every corpus test"
                              : "NIMBREL_CORPUS not set";
        return search;
    }
    const fs::path folder = fs::path(corpus_dir) / "car";
    std::error_code error;
    // Names with "/" on every host, as the tests join theirs.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".car")
            search.catalogs.push_back(it->path().generic_string());
    }
    std::sort(search.catalogs.begin(), search.catalogs.end());
    if (search.catalogs.empty()) {
        search.reason = "no catalog (*.car) to check in " + folder.generic_string();
        if (error) search.reason += ": " + error.message();
        return search;
    }
    search.outcome = CorpusSearch::kCheck;
    return search;
}

void CorpusTest::SetUp() {
    CorpusSearch search = Corpus_Search(std::getenv("NIMBREL_CORPUS"), std::getenv("CI"));
    switch (search.outcome) {
    case CorpusSearch::kSkip: GTEST_SKIP() << search.reason;
    case CorpusSearch::kFail: FAIL() << search.reason;
    case CorpusSearch::kCheck: catalogs_ = std::move(search.catalogs); break;
    }
}
