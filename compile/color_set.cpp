// Named colour sets: one facet, one colour rendition per entry of Contents.json's "colors" array.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "catalog/car_writer.h"
#include "xcassets/color_components.h"
#include "catalog/csi.h"
#include "catalog/rendition_payload.h"
#include "xcassets/vocabulary.h"
#include "compile/compile.h"
#include "compile/rendition_builder.h"
#include "xcassets/json.h"

namespace {

constexpr char kKind[] = "named color set";
constexpr uint32_t kColorRecordColorspace = 15;

// One colour, collected before anything goes into the catalog.
struct ColorRecord {
    uint32_t display_gamut = 0;
    uint32_t idiom = 0;
    uint32_t appearance = 0;
    uint32_t colorspace = 1;
    uint32_t count = 4;          // 4: red, green, blue, alpha; 2: grey ("white"), alpha
    double components[4] = {};
};

// Colour spaces of Xcode's menu that no real catalog has shown a number for: each is stored as
// the nearest space catalogs do hold. Linear components are brought to the sRGB curve so that
// the colour stays what it was.
struct NearSpace {
    const char* name;
    const char* stored_as;
    bool linear;
};
constexpr NearSpace kNearSpaces[] = {
    {"extended-linear-srgb", "extended-srgb", true},
    {"extended-display-p3", "display-p3", false},
};

// The sRGB transfer curve, mirrored for the negative values of extended range.
double SRGBFromLinear(double linear) {
    const double a = std::fabs(linear);
    const double encoded = a <= 0.0031308 ? 12.92 * a : 1.055 * std::pow(a, 1 / 2.4) - 0.055;
    return static_cast<float>(std::copysign(encoded, linear));
}

enum class Read { kOk, kSkip, kAbandon };

// The warning for a missing part of an entry that drops the whole set.
Read Abandon(const char* facet, int item, const char* what) {
    std::fprintf(stderr,
                 "Warning: named color set '%s' has unexpected syntax in Contents.json file (item "
                 "#%d has %s)! ignoring.\n",
                 facet, item, what);
    return Read::kAbandon;
}

// "color-space" of an entry's "color" object; *linear tells that the components are linear.
uint32_t ColorSpace(const JsonNode* color, const char* facet, int item, bool* linear) {
    *linear = false;
    const JsonNode* node = Json_GetObjectItem(color, "color-space");
    if (node != nullptr && node->text != nullptr && !ValueNameTable_FindText(kColorSpaceTable, node->text))
        for (const NearSpace& near : kNearSpaces)
            if (std::strcmp(node->text, near.name) == 0) {
                std::fprintf(stderr,
                             "Notice: item #%d in named color set '%s' uses the color space '%s', "
                             "which nimbrel stores as '%s'.\n",
                             item, facet, near.name, near.stored_as);
                *linear = near.linear;
                return uint32_t(ValueNameTable_FindText(kColorSpaceTable, near.stored_as)->value);
            }
    return uint32_t(Compile_ConditionValue(color, "color-space", kColorSpaceTable, kKind, facet,
                                           item, "srgb"));
}

// One component; false, with its warning, when it is missing or not a number.
bool Component(const JsonNode* components, const char* key, const char* facet, int item,
               double* value) {
    const JsonNode* node = Json_GetObjectItem(components, key);
    if (node == nullptr) {
        std::fprintf(stderr,
                     "Warning: named color set '%s' has unexpected syntax in Contents.json file "
                     "(item #%d has no '%s' key)! ignoring.\n",
                     facet, item, key);
        return false;
    }
    if (!ColorComponent_Parse(node->text, value)) {
        std::fprintf(stderr,
                     "Warning: named color set '%s' has unexpected syntax in Contents.json file "
                     "(item #%d's '%s' key is '%s', not a number)! ignoring.\n",
                     facet, item, key, node->text != nullptr ? node->text : "(null)");
        return false;
    }
    return true;
}

// The components: red, green, blue and alpha, or a grey ("white") and alpha as Xcode writes the
// colours of a grey space.
bool Components(const JsonNode* components, const char* facet, int item, bool linear,
                ColorRecord* r) {
    double alpha = 0;
    if (!Component(components, "alpha", facet, item, &alpha)) return false;
    const bool grey = Json_GetObjectItem(components, "red") == nullptr &&
                      Json_GetObjectItem(components, "white") != nullptr;
    static const char* const kColour[] = {"red", "green", "blue"};
    static const char* const kGrey[] = {"white"};
    const char* const* keys = grey ? kGrey : kColour;
    r->count = grey ? 2 : 4;
    for (uint32_t k = 0; k + 1 < r->count; ++k) {
        if (!Component(components, keys[k], facet, item, &r->components[k])) return false;
        if (linear) r->components[k] = SRGBFromLinear(r->components[k]);
    }
    r->components[r->count - 1] = alpha;
    return true;
}

Read ReadEntry(CompileRun* run, const JsonNode* entry, const char* facet, int item,
               ColorRecord* r) {
    r->display_gamut = uint32_t(Compile_ConditionValue(entry, "display-gamut", kDisplayGamutTable,
                                                       kKind, facet, item, "sRGB"));
    if (!Compile_DeviceConditions(run, entry, kKind, facet, item, &r->idiom, nullptr))
        return Read::kSkip;
    const JsonNode* color = Json_GetObjectItem(entry, "color");
    if (color == nullptr) return Abandon(facet, item, "no color object");
    bool linear = false;
    r->colorspace = ColorSpace(color, facet, item, &linear);
    const JsonNode* components = Json_GetObjectItem(color, "components");
    if (components == nullptr) return Abandon(facet, item, "no components object");
    if (!Components(components, facet, item, linear, r)) return Read::kAbandon;
    // Read last: a variant that is skipped must not leave its appearance in the catalog.
    const int32_t appearance = Compile_EntryAppearance(run, entry, kKind, facet, item);
    if (appearance < 0) return Read::kSkip;
    r->appearance = uint32_t(appearance);
    return Read::kOk;
}

// The whole "colors" array; false when the set is abandoned.
bool ReadColors(CompileRun* run, const JsonNode* colors, const char* facet,
                std::vector<ColorRecord>* records) {
    int i = 0;
    for (const JsonNode* entry = colors->child; entry != nullptr; entry = entry->next, ++i) {
        ColorRecord r;
        const Read read = ReadEntry(run, entry, facet, i, &r);
        if (read == Read::kAbandon) return false;
        if (read == Read::kSkip) continue;
        try {
            records->push_back(r);
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr,
                         "Warning: memory reallocation error while adding icon rendition to named "
                         "color set '%s'! ignoring.\n",
                         facet);
        }
    }
    return true;
}

// Adds one colour rendition; false, with its warning, when it cannot be stored.
bool StoreColor(CompileRun* run, int32_t facet_id, const char* facet, const ColorRecord& r) {
    uint32_t attributes[kAttributeCount] = {};
    attributes[kAttrPart] = kPartNamedColor;
    attributes[kAttrScale] = 1;
    attributes[kAttrIdiom] = r.idiom;
    attributes[kAttrDisplayGamut] = r.display_gamut;
    attributes[kAttrAppearance] = r.appearance;
    RenditionBuilder rendition(run->catalog, facet_id, attributes, 0, 0, 0, 0,
                               kColorRecordColorspace, kLayoutColor, facet);
    if (rendition.duplicate()) return true;  // the entry alone is left out
    if (!rendition.added()) {
        std::fprintf(stderr, "Warning: unable to add named color set rendition '%s'! ignoring.\n",
                     facet);
        return false;
    }
    const int64_t block = rendition.block();
    if (!CSI_SetBlendModeAndOpacity(run->catalog, block, 0, 0.0f) ||
        !CSI_SetEXIFOrientation(run->catalog, block, 1) ||
        !CSI_SetColorPayload(run->catalog, block, r.colorspace, r.count, r.components)) {
        // A colour rendition without its colour would draw as nothing: it does not stay.
        std::fprintf(stderr, "Warning: error storing named color set '%s'! [errno = %d] ignoring.\n",
                     facet, errno);
        return false;
    }
    rendition.Commit();
    return true;
}

bool CompileColors(CompileRun* run, const char* facet) {
    JsonTree json;
    if (!Compile_ReadContents(run, kKind, facet, &json)) return false;
    const JsonNode* colors = Json_GetObjectItem(json.root, "colors");
    if (colors == nullptr) return Compile_Unexpected(kKind, facet, "no colors array");
    std::vector<ColorRecord> records;
    if (!ReadColors(run, colors, facet, &records)) return false;
    const int32_t facet_id =
        CARStore_AddFacet(run->catalog, facet, kElementDefault, kPartNamedColor, nullptr);
    if (facet_id < 0) {
        std::fprintf(stderr,
                     "Warning: unable to add named color set facet '%s'! [errno = %d] ignoring.\n",
                     facet, errno);
        return false;
    }
    for (const ColorRecord& r : records)
        if (!StoreColor(run, facet_id, facet, r)) return false;
    return true;
}

}  // namespace

bool ColorSet_Compile(CompileRun* run, char* folder_name) {
    std::string facet;
    if (!Compile_EnterAsset(run, folder_name, kKind, &facet)) return false;
    const bool result = Compile_DropEmptyFacet(run, kKind, facet.c_str(), CompileColors(run, facet.c_str()));
    Compile_LeaveDirectory(run);
    return result;
}
