#include "decompile/entry.h"
#include "decompile/decompile.h"

#include <cerrno>
#include <cstdio>

#include "platform/buffer.h"
#include "platform/file.h"
#include "platform/safe_name.h"
#include "platform/symlinks.h"

void JsonText_Appearances(JsonText* json, const TextSlot<kSlotSize>& appearance) {
    if (!Slot_IsSet(appearance)) return;
    // The vocabulary's word is the luminosity ("any": none named), then "+high" for high contrast.
    std::string luminosity = appearance.text, contrast;
    const size_t plus = luminosity.find('+');
    if (plus != std::string::npos) {
        contrast = luminosity.substr(plus + 1);
        luminosity.resize(plus);
    }
    JsonText_Line(json, "            \"appearances\": [\n");
    auto item = [json](const char* what, const std::string& value) {
        JsonText_Line(json, "                {\n");
        JsonText_Line(json, "                    \"appearance\": \"%s\",\n", what);
        JsonText_Line(json, "                    \"value\": \"%s\",\n", value.c_str());
        JsonText_Close(json, "                },\n");
    };
    if (luminosity != "any") item("luminosity", luminosity);
    if (!contrast.empty()) item("contrast", contrast);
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
        if (end < relative_path.size()) NamespaceFolder_WriteContents(run, folder);
    }
    if (folder == run->folder) return false;
    run_ = run;
    outer_ = std::move(run->folder);
    run->folder = std::move(folder);
    return true;
}

void NamespaceFolder_WriteContents(DecompileRun* run, const std::string& folder) {
    static constexpr char kContents[] =
        "{\n    \"info\": {\n        \"version\": 1,\n        \"author\": \"xcode\"\n    },\n"
        "    \"properties\": {\n        \"provides-namespace\": true\n    }\n}\n";
    const std::string path = folder + "/Contents.json";
    if (File_Exists(path.c_str())) return;  // one write per folder, however many assets it holds
    Buffer text;
    if (!Buffer_AppendBytes(&text, kContents, sizeof kContents - 1) ||
        !Buffer_WriteToFile(&text, path.c_str())) {
        std::fprintf(stderr, "Warning: unable to write %s (errno = %d)\n", path.c_str(), errno);
        ++run->unwritten;
    }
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
