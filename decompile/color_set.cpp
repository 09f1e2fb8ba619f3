#include <cmath>
#include <cstdio>
#include <cstring>

#include "xcassets/color_components.h"
#include "decompile/color_set.h"
#include "decompile/decompile.h"
#include "decompile/writer_common.h"
#include "platform/bytes.h"

namespace {

double ReadDouble(ByteCursor* c) {
    const uint64_t bits = Cursor_ReadU64LE(c);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Fills the components and the colour space from a COLR payload; false when the payload is too
// short for its count. Two components are a grey and its alpha, written as Xcode writes a grey
// colour ("white", "alpha"), so that the colour compiles back to two components.
bool ReadColor(const DecompileRun*, const char* facet_name, const Rendition& rendition,
               const uint8_t* payload, uint64_t size, ColorEntry* e) {
    ByteCursor c = Cursor_Make(payload, size, 8);
    const uint32_t colorspace = Cursor_ReadU32LE(&c);
    const uint32_t count = Cursor_ReadU32LE(&c);
    if (!Cursor_Ok(&c)) return false;
    // Catalogs keep the colour's space in the payload; the header's field is 0 in Apple's.
    Slot_SetWord(&e->color_space, kColorSpaceTable, TableValue(colorspace));
    if (count < 2 || count > 4) {
        std::fprintf(stderr,
                     "Warning: named color set '%s' has unknown components count (%d) in its "
                     "rendition [%d:%d]! ignoring.\n",
                     facet_name, int32_t(count), int(rendition.key_block),
                     int(rendition.value_block));
        return true;
    }
    double v[4] = {};
    for (uint32_t i = 0; i < count; ++i) v[i] = ReadDouble(&c);
    if (!Cursor_Ok(&c)) return false;
    bool ok = true;
    if (count == 2) {
        ok &= ColorEntry_SetStoredComponent(&e->white, v[0]);
        ok &= ColorEntry_SetStoredComponent(&e->alpha, v[1]);
    } else {
        ok &= ColorEntry_SetStoredComponent(&e->red, v[0]);
        ok &= ColorEntry_SetStoredComponent(&e->green, v[1]);
        ok &= ColorEntry_SetStoredComponent(&e->blue, v[2]);
        if (count == 4) ok &= ColorEntry_SetStoredComponent(&e->alpha, v[3]);
    }
    if (!ok)
        std::fprintf(stderr,
                     "Warning: named color set '%s' has a component that is not a usable number "
                     "in its rendition [%d:%d]! leaving it out.\n",
                     facet_name, int(rendition.key_block), int(rendition.value_block));
    return true;
}

void AppendColorEntry(JsonText* json, const ColorEntry& e) {
    JsonText_Line(json, "        {\n");
    JsonText_Appearances(json, e.appearance);
    if (Slot_IsSet(e.display_gamut))
        JsonText_Line(json, "            \"display-gamut\": \"%s\",\n", e.display_gamut.text);
    if (Slot_IsSet(e.idiom)) JsonText_Line(json, "            \"idiom\": \"%s\",\n", e.idiom.text);
    JsonText_Line(json, "            \"color\": {\n");
    if (Slot_IsSet(e.color_space))
        JsonText_Line(json, "                \"color-space\": \"%s\",\n", e.color_space.text);
    JsonText_Line(json, "                \"components\": {\n");
    if (Slot_IsSet(e.white))
        JsonText_Line(json, "                    \"white\": %s,\n", e.white.text);
    if (Slot_IsSet(e.red)) JsonText_Line(json, "                    \"red\": %s,\n", e.red.text);
    if (Slot_IsSet(e.green))
        JsonText_Line(json, "                    \"green\": %s,\n", e.green.text);
    if (Slot_IsSet(e.blue)) JsonText_Line(json, "                    \"blue\": %s,\n", e.blue.text);
    if (Slot_IsSet(e.alpha))
        JsonText_Line(json, "                    \"alpha\": %s,\n", e.alpha.text);
    JsonText_Close(json, "                },\n");
    JsonText_Close(json, "            },\n");
    JsonText_Close(json, "        },\n");
}

}  // namespace

bool ColorEntry_SetComponent(TextSlot<kSlotSize>* slot, double value) {
    if (!std::isfinite(value)) return false;
    char text[400];
    std::snprintf(text, sizeof text, "%.3f", value);
    return Slot_Set(slot, text, std::strlen(text));
}

bool ColorEntry_SetStoredComponent(TextSlot<kSlotSize>* slot, double value) {
    char text[kSlotSize];
    return ColorComponent_Format(value, text, sizeof text) && Slot_Set(slot, text, std::strlen(text));
}

void ColorSet_WriteContents(DecompileRun* run, const char* name,
                            const std::vector<ColorEntry>& entries) {
    JsonText json;
    JsonText_Line(&json, "{\n");
    JsonText_Line(&json, "    \"colors\": [\n");
    for (const ColorEntry& e : entries) AppendColorEntry(&json, e);
    JsonText_Close(&json, "    ],\n");
    JsonText_Info(&json);
    JsonText_Close(&json, "}");
    AssetFolder_WriteContents(run, kColorSetKind, name, &json);
}

bool ColorSet_Decompile(DecompileRun* run, const char* facet_name) {
    const AssetKind& kind = kColorSetKind;
    FolderScope folder;
    const Facet* facet = AssetFolder_Open(run, kind, facet_name, &folder);
    if (facet == nullptr) return false;
    std::vector<ColorEntry> entries;
    for (const Rendition& rendition : facet->renditions) {
        ColorEntry e;
        Entry_Clear(&e);
        const uint8_t* payload = nullptr;
        uint64_t size = 0;
        uint32_t tag = 0;
        if (!Rendition_Payload(run, rendition, &payload, &size, &tag) || tag != kPayloadColor ||
            !ReadColor(run, facet_name, rendition, payload, size, &e)) {
            std::fprintf(stderr,
                         "Warning: named color set '%s' has no COLR payload in its rendition "
                         "[%d:%d]! ignoring.\n",
                         facet_name, int(rendition.key_block), int(rendition.value_block));
            continue;
        }
        Slot_SetWord(&e.appearance, kAppearanceTable,
                     Rendition_Attribute(run, rendition, kAttrAppearance));
        Slot_SetWord(&e.display_gamut, kDisplayGamutTable,
                     Rendition_Attribute(run, rendition, kAttrDisplayGamut));
        Slot_SetWord(&e.idiom, kIdiomTable, Rendition_Attribute(run, rendition, kAttrIdiom));
        if (!Entries_AddUnique(&entries, e)) return AssetFolder_OutOfMemory(kind, facet_name);
    }
    ColorSet_WriteContents(run, facet_name, entries);
    return true;
}
