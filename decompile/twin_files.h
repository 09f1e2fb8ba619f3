// Files of the renditions of one asset. Several renditions may carry the same name (the sRGB and
// Display P3 variants of an image, its light and dark variants, thinning variants); written
// under that name, each would replace the one before. Instead the first keeps the name and each
// other gets a short suffix before the extension: the words of its record that set it apart from
// the first ("~dark", "~P3", "~2x"), as many as it takes to be unique, then a number ("~2").
#pragma once

#include <string>
#include <vector>

struct TwinFiles {
    struct File {
        std::string base;                // the name the rendition asked for
        std::vector<std::string> words;  // its record's words, in the asset kind's order
        std::string name;                // the file it was given
    };
    std::vector<File> files;  // in the order the renditions came
};

// The file for a rendition that asks for base and whose record holds words (every slot but the
// file name, in a fixed order, "" for an unset slot). When a rendition with the same base and
// the same words has its file already, the two differ only in what the record does not carry:
// that file stands for both, written is set and nothing is to be written again.
std::string TwinFiles_Choose(const TwinFiles& twins, const std::string& base,
                             const std::vector<std::string>& words, bool* written);
// Records the file once the rendition has it.
void TwinFiles_Add(TwinFiles* twins, const std::string& base, std::vector<std::string> words,
                   const std::string& name);
