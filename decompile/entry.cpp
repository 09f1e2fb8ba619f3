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

bool FolderScope::Enter(const std::string& relative_path) {
    Leave();
    size_t start = 0;
    while (start <= relative_path.size()) {
        size_t end = relative_path.find('/', start);
        if (end == std::string::npos) end = relative_path.size();
        const std::string component = relative_path.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;
        // A level that is a link file would lead elsewhere, perhaps to another depth, where ".."
        // would not bring the writer back: it is not entered.
        if (std::strcmp(follow_symlinks(component.c_str()), component.c_str()) != 0) {
            Leave();
            return false;
        }
        Dir_Create(component.c_str());
        if (end < relative_path.size() && File_IsDirectory(component.c_str()))
            NamespaceFolder_WriteContents(component);
        if (!Dir_Change(component.c_str())) {
            Leave();
            return false;
        }
        ++depth_;
    }
    return depth_ > 0;
}

void NamespaceFolder_WriteContents(const std::string& folder) {
    static constexpr char kContents[] =
        "{\n    \"info\": {\n        \"version\": 1,\n        \"author\": \"xcode\"\n    },\n"
        "    \"properties\": {\n        \"provides-namespace\": true\n    }\n}\n";
    const std::string path = folder + "/Contents.json";
    if (File_Exists(path.c_str())) return;  // one write per folder, however many assets it holds
    Buffer text;
    if (!Buffer_AppendBytes(&text, kContents, sizeof kContents - 1) ||
        !Buffer_WriteToFile(&text, path.c_str()))
        std::fprintf(stderr, "Warning: unable to write %s (errno = %d)\n", path.c_str(), errno);
}

void FolderScope::Leave() {
    for (; depth_ > 0; --depth_) Dir_Change("..");
}

void Folder_MakeParents(const std::string& relative_file) {
    for (size_t slash = relative_file.find('/'); slash != std::string::npos;
         slash = relative_file.find('/', slash + 1))
        Dir_Create(relative_file.substr(0, slash).c_str());
}

std::string AssetFolder_Name(const AssetKind& kind, const char* facet_name) {
    return SafeName_FromCatalog(facet_name) + kind.extension;
}

void AssetFolder_WriteContents(DecompileRun* run, const AssetKind& kind, const char* facet_name,
                               JsonText* json) {
    if (json->ok && Buffer_WriteToFile(&json->text, "Contents.json")) return;
    std::fprintf(stderr, "Warning: failed to create Contents.json for %s '%s'\n", kind.word,
                 facet_name);
    ++run->unwritten;
}

bool AssetFolder_OutOfMemory(const AssetKind& kind, const char* facet_name) {
    std::fprintf(stderr, "nimbrel: out of memory decompiling %s %s\n", kind.word, facet_name);
    return false;
}
