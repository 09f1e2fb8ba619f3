#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "decompile/decompile.h"
#include "decompile/writer_common.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/safe_name.h"

namespace {

// --- Resource groups -------------------------------------------------------------------------

struct ARResourceEntry {
    TextSlot<kFileNameSlotSize> name;
    TextSlot<kSlotSize> type;
};

bool HasName(const std::vector<ARResourceEntry>& entries, const ARResourceEntry& fresh) {
    for (const ARResourceEntry& e : entries)
        if (std::strcmp(e.name.text, fresh.name.text) == 0) return true;
    return false;
}

// Decompiles one member of a group and fills its type; prints the warnings of a member that
// cannot be written.
void DecompileMember(DecompileRun* run, const char* group, ARResourceEntry* e) {
    const char* member = e->name.text;
    const Facet* facet = CARStore_FindFacet(static_cast<const CARStore*>(run->catalog), member);
    if (facet == nullptr) {
        std::fprintf(stderr,
                     "Warning: name '%s' has no associated facet (bogus CAR file?) ignoring.\n",
                     member);
    } else if (facet->part == int32_t(kPartImageSet)) {
        Slot_Set(&e->type, std::string("arreferenceimage"));
        if (!ARReferenceImage_Decompile(run, member))
            std::fprintf(stderr,
                         "Warning: couldn't decompile AR reference image '%s' in AR resource "
                         "group '%s'! ignoring.\n",
                         member, group);
    } else if (facet->part == int32_t(kPartARObject)) {
        Slot_Set(&e->type, std::string("arobject"));
        if (!ARObject_Decompile(run, member))
            std::fprintf(stderr,
                         "Warning: couldn't decompile AR object '%s' in AR resource group '%s'! "
                         "ignoring.\n",
                         member, group);
    } else {
        std::fprintf(stderr,
                     "Warning: couldn't decompile asset '%s' in AR resource group '%s' "
                     "(unknown/unsupported AR asset type)! ignoring.\n",
                     member, group);
    }
}

// --- Reference images ------------------------------------------------------------------------

struct ARImageEntry {
    TextSlot<kFileNameSlotSize> filename;
    TextSlot<kSlotSize> idiom;
};

// --- Objects ---------------------------------------------------------------------------------

struct ARObjectEntry {
    TextSlot<kFileNameSlotSize> filename;
    double translation[3];
    double rotation[4];  // axis x, y, z, angle
    int32_t version;
    char unused[4];      // keeps the record free of padding, so records compare byte for byte
};
static_assert(sizeof(ARObjectEntry) == kFileNameSlotSize + 7 * sizeof(double) + 8);

std::string MapFileName(const char* rendition_name) {
    std::string name = SafeName_FromCatalog(rendition_name);
    const bool keeps = name.size() > 9 && strcasecmp(name.c_str() + name.size() - 8, ".cv3dmap") == 0;
    if (!keeps) name += ".cv3dmap";
    return name;
}

}  // namespace

// The rotation of a transformation matrix m0..m15 (row by row, the transpose of the rotation
// as the compiler writes it) as an axis and a negative angle: a source rotation with a negative
// angle comes back exactly, any other as the same rotation about the opposite axis. All three
// axis components are taken with the same sign, so rotations about x and y are not inverted.
// When the matrix has no skew part (no rotation, or a half turn) the axis cannot come from it:
// no rotation gives the axis 0, 1, 0 and the angle 0; a half turn takes its axis from the
// diagonal.
void ARObject_RotationFromMatrix(const float m[16], double rotation[4]) {
    const double x = double(m[9] - m[6]);
    const double y = double(m[2] - m[8]);
    const double z = double(m[4] - m[1]);
    const double n = std::sqrt((y * y + x * x) + z * z);
    double cosine = double((m[5] + m[0]) + m[10] - 1.0f) * 0.5;
    if (!(cosine >= -1.0)) cosine = -1.0;  // also catches NaN
    if (cosine > 1.0) cosine = 1.0;
    const double angle = -std::acos(cosine);
    if (n > 1e-12 && std::isfinite(n)) {
        rotation[0] = x / n;
        rotation[1] = y / n;
        rotation[2] = z / n;
        rotation[3] = angle;
        return;
    }
    if (cosine > 0 || !std::isfinite(double(m[0]) + m[5] + m[10])) {
        rotation[0] = 0;
        rotation[1] = 1;
        rotation[2] = 0;
        rotation[3] = 0;
        return;
    }
    // Half turn: the matrix is 2aa' - I, so a_i^2 = (m_ii + 1) / 2 and m_ij = 2 a_i a_j.
    const double diagonal[3] = {m[0], m[5], m[10]};
    const double off[3][3] = {{0, m[1], m[2]}, {m[4], 0, m[6]}, {m[8], m[9], 0}};
    int k = 0;
    for (int i = 1; i < 3; ++i)
        if (diagonal[i] > diagonal[k]) k = i;
    double axis[3];
    axis[k] = std::sqrt(std::fmax(0.0, (diagonal[k] + 1.0) / 2.0));
    for (int i = 0; i < 3; ++i)
        if (i != k) axis[i] = axis[k] > 0 ? (off[k][i] + off[i][k]) / (4.0 * axis[k]) : 0.0;
    const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    for (int i = 0; i < 3; ++i) rotation[i] = length > 0 ? axis[i] / length : (i == 1 ? 1 : 0);
    rotation[3] = angle;
}

bool ARResourceGroup_Decompile(DecompileRun* run, const char* facet_name) {
    const AssetKind& kind = kARResourceGroupKind;
    FolderScope folder;
    const Facet* facet = AssetFolder_Open(run, kind, facet_name, &folder);
    if (facet == nullptr) return false;
    std::vector<ARResourceEntry> entries;
    for (const Rendition& rendition : facet->renditions) {
        const int key = int(rendition.key_block), value = int(rendition.value_block);
        CSISubblock list;
        if (!Rendition_Subblock(run, rendition, kSubblockNameList, &list)) {
            std::fprintf(stderr,
                         "Warning: AR resource group '%s' has no names list in its rendition "
                         "[%d:%d]! ignoring.\n",
                         facet_name, key, value);
            continue;
        }
        ByteCursor body = CSISubblock_Body(list);
        const uint32_t count = Cursor_ReadU32LE(&body);
        Cursor_Skip(&body, 4);
        for (uint32_t i = 0; i < count && Cursor_Ok(&body); ++i) {
            const uint32_t length = Cursor_ReadU32LE(&body);
            const uint8_t* bytes = Cursor_Take(&body, length);
            if (bytes == nullptr) {
                std::fprintf(stderr,
                             "Warning: AR resource group '%s' has a damaged names list in its "
                             "rendition [%d:%d]! ignoring the rest of it.\n",
                             facet_name, key, value);
                break;
            }
            ARResourceEntry e;
            Entry_Clear(&e);
            const char* text = reinterpret_cast<const char*>(bytes);
            if (!Slot_Set(&e.name, text, strnlen(text, length))) {
                std::fprintf(stderr,
                             "Warning: AR resource group '%s' has a member name too long in its "
                             "rendition [%d:%d]! ignoring.\n",
                             facet_name, key, value);
                continue;
            }
            // Each member is written and listed once, however many lists name it.
            if (HasName(entries, e)) continue;
            DecompileMember(run, facet_name, &e);
            try {
                entries.push_back(e);
            } catch (const std::bad_alloc&) {
                return AssetFolder_OutOfMemory(kind, facet_name);
            }
        }
    }
    JsonText json;
    JsonText_Line(&json, "{\n");
    JsonText_Line(&json, "    \"resources\": [\n");
    for (const ARResourceEntry& e : entries) {
        // A member of no known kind has no folder to list.
        if (!Slot_IsSet(e.type)) continue;
        JsonText_Line(&json, "        {\n");
        JsonText_Line(&json, "            \"filename\": \"%s.%s\",\n",
                      Json_Escape(SafeName_FromCatalog(e.name.text).c_str()).c_str(),
                      e.type.text);
        JsonText_Close(&json, "        },\n");
    }
    JsonText_Close(&json, "    ],\n");
    JsonText_Info(&json);
    JsonText_Close(&json, "}");
    AssetFolder_WriteContents(run, kind, facet_name, &json);
    return true;
}

bool ARReferenceImage_Decompile(DecompileRun* run, const char* facet_name) {
    const AssetKind& kind = kARReferenceImageKind;
    FolderScope folder;
    const Facet* facet = AssetFolder_Open(run, kind, facet_name, &folder);
    if (facet == nullptr) return false;
    float width = -1.0f;
    std::string unit;
    std::vector<ARImageEntry> entries;
    TwinFiles twins;
    for (const Rendition& rendition : facet->renditions) {
        const CSIHeader header = Rendition_Header(run, rendition);
        ARImageEntry e;
        Entry_Clear(&e);
        Slot_SetWord(&e.idiom, kIdiomTable, Rendition_Attribute(run, rendition, kAttrIdiom));
        if (!Rendition_WriteImageFile(run, kind, facet_name, rendition, header,
                                      Slot_Words(e.idiom), &twins, &e.filename))
            continue;
        CSISubblock properties;
        if (Rendition_Subblock(run, rendition, kSubblockProperties, &properties)) {
            ByteCursor body = CSISubblock_Body(properties);
            const uint32_t unit_value = Cursor_ReadU32LE(&body);
            const uint32_t width_bits = Cursor_ReadU32LE(&body);
            if (Cursor_Ok(&body)) {
                char word[kSlotSize] = "";
                ValueNameTable_Fill(kUnitTable, TableValue(unit_value), word, sizeof word);
                if (!unit.empty() && unit != word)
                    std::fprintf(stderr,
                                 "Warning: AR reference image '%s' has mismatching units "
                                 "(%s|%s) among its renditions!\n",
                                 facet_name, unit.c_str(), word);
                unit = word;
                float current = 0;
                std::memcpy(&current, &width_bits, sizeof current);
                if (!std::isfinite(current)) current = -1.0f;  // not a JSON number
                if (width != -1.0f && width != current)
                    std::fprintf(stderr,
                                 "Warning: AR reference image '%s' has mismatching widths "
                                 "(%f|%f) among its renditions!\n",
                                 facet_name, double(width), double(current));
                width = current;
            }
        }
        if (!Entries_AddUnique(&entries, e)) return AssetFolder_OutOfMemory(kind, facet_name);
    }
    JsonText json;
    JsonText_Line(&json, "{\n");
    JsonText_Line(&json, "    \"images\": [\n");
    for (const ARImageEntry& e : entries) {
        JsonText_Line(&json, "        {\n");
        if (Slot_IsSet(e.filename))
            JsonText_Line(&json, "            \"filename\": \"%s\",\n",
                          Json_Escape(e.filename.text).c_str());
        if (Slot_IsSet(e.idiom))
            JsonText_Line(&json, "            \"idiom\": \"%s\",\n", e.idiom.text);
        JsonText_Close(&json, "        },\n");
    }
    JsonText_Close(&json, "    ],\n");
    JsonText_Info(&json);
    JsonText_Line(&json, "    \"properties\": {\n");
    JsonText_Line(&json, "        \"width\": %f,\n", double(width));
    if (!unit.empty()) JsonText_Line(&json, "        \"unit\": \"%s\",\n", unit.c_str());
    JsonText_Close(&json, "    },\n");
    JsonText_Close(&json, "}");
    AssetFolder_WriteContents(run, kind, facet_name, &json);
    return true;
}

bool ARObject_Decompile(DecompileRun* run, const char* facet_name) {
    const AssetKind& kind = kARObjectKind;
    FolderScope folder;
    const Facet* facet = AssetFolder_Open(run, kind, facet_name, &folder);
    if (facet == nullptr) return false;
    std::vector<ARObjectEntry> entries;
    for (const Rendition& rendition : facet->renditions) {
        const CSIHeader header = Rendition_Header(run, rendition);
        const int key = int(rendition.key_block), value = int(rendition.value_block);
        ARObjectEntry e;
        Entry_Clear(&e);
        Slot_Set(&e.filename, MapFileName(header.name));  // at most 128 + 8 bytes
        const uint8_t* payload = nullptr;
        uint64_t size = 0;
        uint32_t tag = 0;
        if (!Rendition_Payload(run, rendition, &payload, &size, &tag) || tag != kPayloadRawData) {
            std::fprintf(stderr,
                         "Warning: AR object '%s' has no known payload type in its rendition "
                         "[%d:%d]! ignoring.\n",
                         facet_name, key, value);
            continue;
        }
        Buffer data;
        // The data starts with the 4-byte version; shorter data is not a map.
        const bool extracted =
            CSI_ExtractRawData(run->catalog, rendition.value_block, &data);
        if (!extracted || data.length < 4) {
            std::fprintf(stderr,
                         "Warning: AR object '%s' can't extract 3D map file '%s' (errno %d). "
                         "Ignoring.\n",
                         facet_name, e.filename.text, extracted ? EINVAL : errno);
            continue;
        }
        e.version = int32_t(Bytes_LoadU32LE(data.data));
        Buffer_KeepRange(&data, 4, data.length);
        if (!Buffer_WriteToFile(&data, DecompileRun_Path(run, e.filename.text).c_str())) {
            std::fprintf(stderr, "Warning: AR object '%s' failed to write 3D map file '%s'\n",
                         facet_name, e.filename.text);
            ++run->unwritten;
        }
        double rotation[4] = {0, 0, 0, 0};
        double translation[3] = {0, 0, 0};
        CSISubblock transform;
        if (Rendition_Subblock(run, rendition, kSubblockTransformation, &transform)) {
            ByteCursor body = CSISubblock_Body(transform);
            Cursor_Skip(&body, 4);
            float m[16];
            for (float& v : m) {
                const uint32_t bits = Cursor_ReadU32LE(&body);
                std::memcpy(&v, &bits, sizeof v);
            }
            if (Cursor_Ok(&body)) {
                ARObject_RotationFromMatrix(m, rotation);
                for (int i = 0; i < 3; ++i)
                    translation[i] = std::isfinite(m[12 + i]) ? double(m[12 + i]) : 0.0;
            }
        }
        std::memcpy(e.rotation, rotation, sizeof rotation);
        std::memcpy(e.translation, translation, sizeof translation);
        if (!Entries_AddUnique(&entries, e)) return AssetFolder_OutOfMemory(kind, facet_name);
    }
    // The properties come from a record; without one there is nothing the folder could say.
    if (entries.empty()) return false;
    const ARObjectEntry& e = entries.front();
    JsonText json;
    JsonText_Line(&json, "{\n");
    JsonText_Info(&json);
    JsonText_Line(&json, "    \"properties\": {\n");
    JsonText_Line(&json, "        \"content\": \"%s\",\n", Json_Escape(e.filename.text).c_str());
    JsonText_Line(&json, "        \"version\": %f,\n", double(e.version));
    JsonText_Line(&json, "        \"rotation\": [ %f, %f, %f, %f ],\n", e.rotation[0],
                  e.rotation[1], e.rotation[2], e.rotation[3]);
    JsonText_Line(&json, "        \"translation\": [ %f, %f, %f ],\n", e.translation[0],
                  e.translation[1], e.translation[2]);
    JsonText_Close(&json, "    },\n");
    JsonText_Close(&json, "}");
    AssetFolder_WriteContents(run, kind, facet_name, &json);
    return true;
}
