#include <cstdio>
#include <cstring>

#include "decompile/decompile.h"
#include "decompile/writer_common.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/safe_name.h"

namespace {

inline constexpr size_t kTypeSlotSize = 256;

struct DataEntry {
    TextSlot<kSlotSize> color_space;
    TextSlot<kSlotSize> display_gamut;
    TextSlot<kFileNameSlotSize> filename;
    TextSlot<kSlotSize> graphics_feature_set;
    TextSlot<kSlotSize> idiom;
    TextSlot<kSlotSize> memory;
    TextSlot<kTypeSlotSize> type_identifier;
};

// The text of a UTI subblock: a 64-bit length (terminator included) and the text, read no
// further than the subblock, the length or the first NUL.
bool ReadTypeIdentifier(const DecompileRun* run, const Rendition& rendition, std::string* text) {
    CSISubblock uti;
    if (!Rendition_Subblock(run, rendition, kSubblockUTI, &uti)) return false;
    ByteCursor body = CSISubblock_Body(uti);
    const uint64_t length = Cursor_ReadU64LE(&body);
    if (!Cursor_Ok(&body)) return false;
    const size_t available = Cursor_Remaining(&body);
    const size_t limit = length < available ? size_t(length) : available;
    const char* start = reinterpret_cast<const char*>(Cursor_Take(&body, limit));
    if (start == nullptr) return false;
    text->assign(start, strnlen(start, limit));
    return true;
}

// The last "/" component of a name already made safe.
std::string LastComponent(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

void Word(JsonText* json, const char* key, const char* value) {
    JsonText_Line(json, "            \"%s\": \"%s\",\n", key, value);
}

void AppendDataEntry(JsonText* json, const DataEntry& e) {
    JsonText_Line(json, "        {\n");
    if (Slot_IsSet(e.color_space)) Word(json, "color-space", e.color_space.text);
    if (Slot_IsSet(e.display_gamut)) Word(json, "display-gamut", e.display_gamut.text);
    if (Slot_IsSet(e.filename)) Word(json, "filename", Json_Escape(e.filename.text).c_str());
    if (Slot_IsSet(e.graphics_feature_set))
        Word(json, "graphics-feature-set", e.graphics_feature_set.text);
    if (Slot_IsSet(e.idiom)) Word(json, "idiom", e.idiom.text);
    if (Slot_IsSet(e.memory)) Word(json, "memory", e.memory.text);
    if (Slot_IsSet(e.type_identifier))
        Word(json, "universal-type-identifier", Json_Escape(e.type_identifier.text).c_str());
    JsonText_Close(json, "        },\n");
}

}  // namespace

bool DataSet_Decompile(DecompileRun* run, const char* facet_name) {
    const AssetKind& kind = kDataSetKind;
    FolderScope folder;
    const Facet* facet = AssetFolder_Open(run, kind, facet_name, &folder);
    if (facet == nullptr) return false;
    std::vector<DataEntry> entries;
    TwinFiles twins;
    for (const Rendition& rendition : facet->renditions) {
        const CSIHeader header = Rendition_Header(run, rendition);
        const int key = int(rendition.key_block), value = int(rendition.value_block);
        DataEntry e;
        Entry_Clear(&e);
        // A nameless rendition takes the asset's own name (its last component, since the
        // folder already stands for the components before it).
        std::string file = std::strcmp(header.name, "CoreStructuredImage") == 0
                               ? LastComponent(SafeName_FromCatalog(facet_name))
                               : SafeName_FromCatalog(header.name);
        const uint8_t* payload = nullptr;
        uint64_t size = 0;
        uint32_t tag = 0;
        if (!Rendition_Payload(run, rendition, &payload, &size, &tag) || tag != kPayloadRawData) {
            std::fprintf(stderr,
                         "Warning: data set '%s' has no RAWD payload in its rendition [%d:%d]! "
                         "ignoring.\n",
                         facet_name, key, value);
            continue;
        }
        std::string type;
        if (ReadTypeIdentifier(run, rendition, &type) && !Slot_Set(&e.type_identifier, type))
            std::fprintf(stderr,
                         "Warning: data set '%s' has a type identifier too long in its rendition "
                         "[%d:%d]! leaving it out.\n",
                         facet_name, key, value);
        if (file.find('.') == std::string::npos)
            file += Slot_IsSet(e.type_identifier) &&
                            std::strcmp(e.type_identifier.text, "com.adobe.pdf") == 0
                        ? ".pdf"
                        : ".bin";
        Slot_SetWord(&e.color_space, kColorSpaceTable, TableValue(header.colorspace));
        Slot_SetWord(&e.display_gamut, kDisplayGamutTable,
                     Rendition_Attribute(run, rendition, kAttrDisplayGamut));
        Slot_SetWord(&e.graphics_feature_set, kGraphicsFeatureSetTable,
                     Rendition_Attribute(run, rendition, kAttrGraphicsClass));
        Slot_SetWord(&e.idiom, kIdiomTable, Rendition_Attribute(run, rendition, kAttrIdiom));
        Slot_SetWord(&e.memory, kMemoryTable,
                     Rendition_Attribute(run, rendition, kAttrMemoryClass));
        const std::vector<std::string> words =
            Slot_Words(e.display_gamut, e.color_space, e.idiom, e.memory, e.graphics_feature_set,
                       e.type_identifier);
        bool written = false;
        const std::string chosen = TwinFiles_Choose(twins, file, words, &written);
        if (!Slot_Set(&e.filename, chosen)) {
            std::fprintf(stderr,
                         "Warning: data set '%s' has a file name too long in its rendition "
                         "[%d:%d]! ignoring.\n",
                         facet_name, key, value);
            continue;
        }
        // The same variant as one before: its file stands for both.
        if (!written) {
            TwinFiles_Add(&twins, file, words, chosen);
            Buffer data;
            const bool extracted = CSI_ExtractRawData(run->catalog, rendition.value_block, &data);
            if (!extracted ||
                !Buffer_WriteToFile(&data, DecompileRun_Path(run, e.filename.text).c_str())) {
                std::fprintf(stderr, "Warning: failed to extract data file for rendition '%s'\n",
                             header.name);
                if (extracted) ++run->unwritten;
            }
        }
        if (!Entries_AddUnique(&entries, e)) return AssetFolder_OutOfMemory(kind, facet_name);
    }
    JsonText json;
    JsonText_Line(&json, "{\n");
    JsonText_Line(&json, "    \"data\": [\n");
    for (const DataEntry& e : entries) AppendDataEntry(&json, e);
    JsonText_Close(&json, "    ],\n");
    JsonText_Info(&json);
    JsonText_Close(&json, "}");
    AssetFolder_WriteContents(run, kind, facet_name, &json);
    return true;
}
