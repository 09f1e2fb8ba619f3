// Data sets: one facet, one raw-data rendition per entry of Contents.json's "data" array, each
// holding the bytes of one file of the folder.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/car_writer.h"
#include "catalog/csi.h"
#include "catalog/rendition_payload.h"
#include "xcassets/vocabulary.h"
#include "compile/compile.h"
#include "compile/rendition_builder.h"
#include "xcassets/json.h"
#include "platform/buffer.h"
#include "platform/file.h"

namespace {

constexpr char kKind[] = "data set";
// A PDF document is looked up by its asset's name, not by a file name.
constexpr char kPDFType[] = "com.adobe.pdf";
constexpr char kNamelessRendition[] = "CoreStructuredImage";

struct DataEntry {
    uint32_t attributes[kAttributeCount] = {};
    uint32_t colorspace = 1;
    const char* file = nullptr;
    const char* type = nullptr;  // universal type identifier, or null
    bool skip = false;           // a variant not compiled (a localised one, another platform's)
};

// Reads the keys in the order the set's messages follow; false, with its warning, when the entry
// names no file or one outside the folder.
bool ReadEntry(const CompileRun* run, const JsonNode* entry, const char* facet, int item,
               DataEntry* e) {
    uint32_t* a = e->attributes;
    e->colorspace = uint32_t(
        Compile_ConditionValue(entry, "color-space", kColorSpaceTable, kKind, facet, item, "srgb"));
    a[kAttrDisplayGamut] = uint32_t(Compile_ConditionValue(entry, "display-gamut",
                                                           kDisplayGamutTable, kKind, facet, item,
                                                           "sRGB"));
    const JsonNode* filename = Json_GetObjectItem(entry, "filename");
    e->file = filename != nullptr ? filename->text : nullptr;
    e->skip = !Compile_DeviceConditions(run, entry, kKind, facet, item, &a[kAttrIdiom],
                                        &a[kAttrSubtype]);
    a[kAttrGraphicsClass] = uint32_t(Compile_ConditionValue(entry, "graphics-feature-set",
                                                            kGraphicsFeatureSetTable, kKind, facet,
                                                            item, "no requirement"));
    a[kAttrMemoryClass] = uint32_t(Compile_ConditionValue(entry, "memory", kMemoryTable, kKind,
                                                          facet, item, "no requirement"));
    const JsonNode* type = Json_GetObjectItem(entry, "universal-type-identifier");
    e->type = type != nullptr ? type->text : nullptr;
    if (e->file == nullptr) return Compile_Unexpected(kKind, facet, "no filename");
    if (Compile_LeavesFolder(e->file)) {
        std::fprintf(stderr,
                     "Warning: data set '%s' names the file '%s' outside its folder (item #%d)! "
                     "ignoring.\n",
                     facet, e->file, item);
        return false;
    }
    // Data carries the image-set part in its key, as in the catalogs Apple's tools write.
    a[kAttrPart] = kPartImageSet;
    a[kAttrScale] = 1;
    return true;
}

// Adds one data rendition with the file's bytes; false, with its warning, when it cannot.
bool StoreEntry(CompileRun* run, int32_t facet_id, const char* facet, DataEntry* e) {
    Buffer bytes;
    const std::string found = Compile_FindFile(run, kKind, facet, e->file);
    if (!Buffer_ReadFromFile(&bytes, Compile_Path(run, found.c_str()).c_str())) {
        std::fprintf(stderr,
                     "Warning: data set '%s' has unexpected syntax in Contents.json file (data file "
                     "'%s' not found)! ignoring.\n",
                     facet, e->file);
        return false;
    }
    const bool pdf = e->type != nullptr && std::strcmp(e->type, kPDFType) == 0;
    RenditionBuilder rendition(run->catalog, facet_id, e->attributes, 0, 0, 100,
                               kPixelFormatDATA, e->colorspace, kLayoutData,
                               pdf ? kNamelessRendition : e->file);
    if (rendition.duplicate()) return true;  // the entry alone is left out
    if (!rendition.added()) {
        std::fprintf(stderr, "Warning: unable to add data set rendition '%s'! ignoring.\n", facet);
        return false;
    }
    const int64_t block = rendition.block();
    if (!CSI_SetBlendModeAndOpacity(run->catalog, block, 0, 1.0f) ||
        !CSI_SetEXIFOrientation(run->catalog, block, 1) ||
        (e->type != nullptr && !CSI_SetUTI(run->catalog, block, e->type)) ||
        !CSI_SetRawDataPayload(run->catalog, block, bytes.data, bytes.length, false)) {
        // A data rendition without its data does not stay.
        std::fprintf(stderr, "Warning: error storing data set '%s'! [errno = %d] ignoring.\n",
                     facet, errno);
        return false;
    }
    rendition.Commit();
    return true;
}

bool CompileData(CompileRun* run, const char* facet) {
    JsonTree json;
    if (!Compile_ReadContents(run, kKind, facet, &json)) return false;
    const JsonNode* data = Json_GetObjectItem(json.root, "data");
    // The message says "colors array" for data sets too, as it has always read.
    if (data == nullptr) return Compile_Unexpected(kKind, facet, "no colors array");
    const int32_t facet_id =
        CARStore_AddFacet(run->catalog, facet, kElementDefault, kPartImageSet, nullptr);
    if (facet_id < 0) {
        std::fprintf(stderr, "Warning: unable to add data set facet '%s'! [errno = %d] ignoring.\n",
                     facet, errno);
        return false;
    }
    int i = 0;
    for (const JsonNode* entry = data->child; entry != nullptr; entry = entry->next, ++i) {
        DataEntry e;
        if (!ReadEntry(run, entry, facet, i, &e)) return false;
        if (!e.skip && !StoreEntry(run, facet_id, facet, &e)) return false;
    }
    return true;
}

}  // namespace

bool DataSet_Compile(CompileRun* run, char* folder_name) {
    std::string facet;
    if (!Compile_EnterAsset(run, folder_name, kKind, &facet)) return false;
    const bool result = Compile_DropEmptyFacet(run, kKind, facet.c_str(), CompileData(run, facet.c_str()));
    Compile_LeaveDirectory(run);
    return result;
}
