#include "decompile/entry.h"
#include "decompile/decompile.h"

#include <cstdio>

#include "platform/file.h"
#include "platform/safe_name.h"
#include "platform/symlinks.h"

void JsonText_Appearances(JsonText* json, const TextSlot<kSlotSize>& luminosity) {
    if (!Slot_IsSet(luminosity)) return;
    JsonText_Line(json, "            \"appearances\": [\n");
    JsonText_Line(json, "                {\n");
    JsonText_Line(json, "                    \"appearance\": \"luminosity\",\n");
    JsonText_Line(json, "                    \"value\": \"%s\",\n", luminosity.text);
    JsonText_Close(json, "                },\n");
    JsonText_Close(json, "            ],\n");
}

namespace {

// Whether a level below folder would lead elsewhere through a link file: the writer would then
// not be where the names it writes say.
bool IsLinkFile(const std::string& folder, const std::string& component) {
    std::string expected = follow_symlinks(folder.c_str());
    if (!expected.empty() && expected.back() != '/') expected += '/';
    expected += component;
    return follow_symlinks((folder + "/" + component).c_str()) != expected;
}

}  // namespace

bool FolderScope::Enter(DecompileRun* run, const std::string& relative_path) {
    Leave();
    std::string folder = run->folder;
    size_t start = 0;
    while (start <= relative_path.size()) {
        size_t end = relative_path.find('/', start);
        if (end == std::string::npos) end = relative_path.size();
        const std::string component = relative_path.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;
        if (IsLinkFile(folder, component)) return false;
        folder += "/" + component;
        if (!Dir_Create(folder.c_str())) return false;
    }
    if (folder == run->folder) return false;
    run_ = run;
    outer_ = std::move(run->folder);
    run->folder = std::move(folder);
    return true;
}

void FolderScope::Leave() {
    if (run_ == nullptr) return;
    run_->folder = std::move(outer_);
    run_ = nullptr;
}

std::string DecompileRun_Path(const DecompileRun* run, const std::string& relative_file) {
    return run->folder + "/" + relative_file;
}

void Folder_MakeParents(const DecompileRun* run, const std::string& relative_file) {
    for (size_t slash = relative_file.find('/'); slash != std::string::npos;
         slash = relative_file.find('/', slash + 1))
        Dir_Create(DecompileRun_Path(run, relative_file.substr(0, slash)).c_str());
}

std::string AssetFolder_Name(const AssetKind& kind, const char* facet_name) {
    return SafeName_FromCatalog(facet_name) + kind.extension;
}

void AssetFolder_WriteContents(DecompileRun* run, const AssetKind& kind, const char* facet_name,
                               JsonText* json) {
    if (json->ok && Buffer_WriteToFile(&json->text, DecompileRun_Path(run, "Contents.json").c_str()))
        return;
    std::fprintf(stderr, "Warning: failed to create Contents.json for %s '%s'\n", kind.word,
                 facet_name);
    ++run->unwritten;
}

bool AssetFolder_OutOfMemory(const AssetKind& kind, const char* facet_name) {
    std::fprintf(stderr, "nimbrel: out of memory decompiling %s %s\n", kind.word, facet_name);
    return false;
}
