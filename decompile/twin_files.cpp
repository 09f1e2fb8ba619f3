#include "decompile/twin_files.h"

#include <strings.h>

#include <cctype>

namespace {

// Whether a file of that name is taken; compared without regard to case, as the file systems of
// the machines the folder is for do.
bool Taken(const TwinFiles& twins, const std::string& name) {
    for (const TwinFiles::File& f : twins.files)
        if (strcasecmp(f.name.c_str(), name.c_str()) == 0) return true;
    return false;
}

// A word as part of a file name: "display-P3" shortens to "P3", and only letters, digits, "-"
// and "." are kept.
std::string SuffixWord(const std::string& word) {
    std::string text = word.rfind("display-", 0) == 0 ? word.substr(8) : word;
    std::string kept;
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') kept += c;
    return kept;
}

// base with the suffix put before its extension (the last "." of its last component).
std::string WithSuffix(const std::string& base, const std::string& suffix) {
    const size_t slash = base.rfind('/');
    const size_t dot = base.rfind('.');
    const bool has_extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    if (!has_extension) return base + suffix;
    return base.substr(0, dot) + suffix + base.substr(dot);
}

}  // namespace

std::string TwinFiles_Choose(const TwinFiles& twins, const std::string& base,
                             const std::vector<std::string>& words, bool* written) {
    *written = false;
    const TwinFiles::File* first = nullptr;
    for (const TwinFiles::File& f : twins.files) {
        if (f.base != base) continue;
        if (f.words == words) {
            *written = true;
            return f.name;
        }
        if (first == nullptr) first = &f;
    }
    if (first == nullptr && !Taken(twins, base)) return base;
    std::string suffix;
    if (first != nullptr) {
        for (size_t i = 0; i < words.size() && i < first->words.size(); ++i) {
            if (words[i] == first->words[i]) continue;
            const std::string word = SuffixWord(words[i]);
            if (word.empty()) continue;
            suffix += "~" + word;
            if (!Taken(twins, WithSuffix(base, suffix))) return WithSuffix(base, suffix);
        }
    }
    for (int n = 2;; ++n) {
        const std::string name = WithSuffix(base, suffix + "~" + std::to_string(n));
        if (!Taken(twins, name)) return name;
    }
}

void TwinFiles_Add(TwinFiles* twins, const std::string& base, std::vector<std::string> words,
                   const std::string& name) {
    twins->files.push_back(TwinFiles::File{base, std::move(words), name});
}
