// App icon sets: one facet of part 220 and the fixed family of renditions the platform looks an
// app's icon up in. The icons the folder lists are loaded and resized to the pixel size each
// entry names; then the packing plan of the catalog's storage version writes packed images with
// references into them, stand-alone icons and scaling information. A variant the plan needs and
// the folder lacks is made from the folder's best-resolution icon. Each appearance the entries
// name (light, dark) gets the whole family of its own, its renditions keyed by attribute 7.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/car_writer.h"
#include "catalog/csi.h"
#include "catalog/rendition_payload.h"
#include "xcassets/vocabulary.h"
#include "compile/compile.h"
#include "compile/rendition_builder.h"
#include "compile/image_prefetch.h"
#include "compile/mac_icon_family.h"
#include "xcassets/json.h"
#include "image/image.h"
#include "image/transform.h"
#include "platform/buffer.h"
#include "platform/file.h"

namespace {

constexpr uint32_t kColorspaceSRGB = 1;
// Pixels a side of the largest icon loaded (Xcode's largest is 1024): a hostile size or scale
// must not make the compiler allocate gigabytes.
constexpr int32_t kLargestIcon = 4096;

// ---- The packing plans ---------------------------------------------------------------------

enum class StepKind { kPack, kSingle, kScaling };

struct PackMember {
    float points;
    int32_t x, bottom;   // lower-left corner: from the left edge, from the bottom edge
    const char* name;    // of the member's reference rendition; null ends the list
};

struct PlanStep {
    StepKind kind;
    const char* idiom;
    int32_t scale = 0;              // pack, single
    uint32_t pack_index = 0;        // pack
    int32_t width = 0, height = 0;  // pack
    uint32_t chunks = 0;            // pack, single
    PackMember members[4] = {};     // pack
    float points = 0;               // single
    uint32_t subtype = 0;           // single, scaling information
    const char* name = nullptr;     // single
    float sizes[6] = {};            // scaling information; 0 ends the list
};

using K = StepKind;

// Storage version 17 and later: every new catalog.
constexpr PlanStep kPlanLarge[] = {
    {.kind = K::kSingle, .idiom = "iphone", .scale = 1, .chunks = 1, .points = 29,
     .name = "Icon-iPhone-Settings-29.png.png"},
    {.kind = K::kPack, .idiom = "iphone", .scale = 2, .pack_index = 0, .width = 206, .height = 184,
     .chunks = 4,
     .members = {{20, 62, 124, "Icon-iPhone-Notification-60.png"},
                 {29, 2, 124, "Icon-iPhone-Settings-58.png"},
                 {40, 124, 2, "Icon-iPhone-Spotlight-80.png"},
                 {60, 2, 2, "Icon-iPhone-120.png"}}},
    {.kind = K::kSingle, .idiom = "iphone", .scale = 2, .chunks = 1, .points = 90,
     .subtype = 1792, .name = "Icon-iPhone-180.png"},
    {.kind = K::kPack, .idiom = "iphone", .scale = 3, .pack_index = 1, .width = 64, .height = 64,
     .chunks = 2, .members = {{20, 2, 2, "Icon-iPhone-Notification-60.png"}}},
    {.kind = K::kPack, .idiom = "iphone", .scale = 3, .pack_index = 0, .width = 306, .height = 272,
     .chunks = 4,
     .members = {{29, 2, 184, "Icon-iPhone-Settings-87.png"},
                 {40, 184, 2, "Icon-iPhone-Spotlight-120.png"},
                 {60, 2, 2, "Icon-iPhone-180.png"}}},
    {.kind = K::kScaling, .idiom = "iphone", .subtype = 0, .sizes = {20, 29, 40, 60}},
    {.kind = K::kScaling, .idiom = "iphone", .subtype = 1792, .sizes = {90}},
    {.kind = K::kPack, .idiom = "ipad", .scale = 1, .pack_index = 0, .width = 122, .height = 102,
     .chunks = 3,
     .members = {{20, 2, 80, "Icon-iPad-Notification.png"},
                 {29, 80, 44, "Icon-iPad-Settings-29.png"},
                 {40, 80, 2, "Icon-iPad-Spotlight-40.png"},
                 {76, 2, 2, "Icon-iPad-76.png"}}},
    {.kind = K::kPack, .idiom = "ipad", .scale = 2, .pack_index = 1, .width = 144, .height = 126,
     .chunks = 3,
     .members = {{20, 2, 84, "Icon-iPad-Notification-40.png"},
                 {29, 84, 2, "Icon-iPad-Settings-58.png"},
                 {40, 2, 2, "Icon-iPad-Spotlight-80.png"}}},
    {.kind = K::kPack, .idiom = "ipad", .scale = 2, .pack_index = 0, .width = 324, .height = 170,
     .chunks = 4,
     .members = {{76, 171, 2, "Icon-iPad-152.png"}, {83.5f, 2, 2, "Icon-iPad-167.png"}}},
    {.kind = K::kScaling, .idiom = "ipad", .subtype = 0, .sizes = {20, 29, 40, 76, 83.5f}},
    {.kind = K::kSingle, .idiom = "ios-marketing", .scale = 1, .chunks = 4, .points = 1024,
     .name = "Icon-Store-1024.png"},
    {.kind = K::kScaling, .idiom = "ios-marketing", .subtype = 0, .sizes = {1024}},
};

// Below storage version 17: an older catalog extended with -compile-add.
constexpr PlanStep kPlanSmall[] = {
    {.kind = K::kPack, .idiom = "iphone", .scale = 1, .pack_index = 0, .width = 92, .height = 60,
     .chunks = 3, .members = {{29, 61, 2, "Icon-Small.png"}, {57, 2, 2, "Icon.png"}}},
    {.kind = K::kPack, .idiom = "iphone", .scale = 2, .pack_index = 1, .width = 144, .height = 126,
     .chunks = 3,
     .members = {{20, 2, 84, "Icon-Notification@2x.png"},
                 {29, 84, 2, "Icon-Small@2x.png"},
                 {40, 2, 2, "Icon-Small-80.png"}}},
    {.kind = K::kPack, .idiom = "iphone", .scale = 2, .pack_index = 0, .width = 240, .height = 124,
     .chunks = 4, .members = {{57, 124, 2, "Icon@2x.png"}, {60, 2, 2, "Icon-120.png"}}},
    {.kind = K::kPack, .idiom = "iphone", .scale = 3, .pack_index = 1, .width = 152, .height = 90,
     .chunks = 3,
     .members = {{20, 91, 2, "Icon-Notification@3x.png"}, {29, 2, 2, "Icon-Small@3x.png"}}},
    {.kind = K::kPack, .idiom = "iphone", .scale = 3, .pack_index = 0, .width = 306, .height = 184,
     .chunks = 4, .members = {{40, 184, 2, "Icon-Small-120.png"}, {60, 2, 2, "Icon-180.png"}}},
    {.kind = K::kScaling, .idiom = "iphone", .subtype = 0, .sizes = {20, 29, 40, 57, 60}},
    {.kind = K::kPack, .idiom = "ipad", .scale = 1, .pack_index = 1, .width = 54, .height = 32,
     .chunks = 0,
     .members = {{20, 33, 2, "Icon-Notification.png"}, {29, 2, 2, "Icon-Small.png"}}},
    {.kind = K::kPack, .idiom = "ipad", .scale = 1, .pack_index = 0, .width = 154, .height = 122,
     .chunks = 4,
     .members = {{40, 2, 80, "Icon-Small-40.png"},
                 {72, 80, 2, "Icon-72.png"},
                 {76, 2, 2, "Icon-76.png"}}},
    {.kind = K::kPack, .idiom = "ipad", .scale = 2, .pack_index = 1, .width = 144, .height = 126,
     .chunks = 3,
     .members = {{20, 2, 84, "Icon-Notification@2x.png"},
                 {29, 84, 2, "Icon-Small@2x.png"},
                 {40, 2, 2, "Icon-Small-80.png"}}},
    {.kind = K::kPack, .idiom = "ipad", .scale = 2, .pack_index = 0, .width = 302, .height = 156,
     .chunks = 3, .members = {{72, 156, 2, "Icon-144.png"}, {76, 2, 2, "Icon-152.png"}}},
    {.kind = K::kSingle, .idiom = "ipad", .scale = 2, .chunks = 4, .points = 83.5f,
     .name = "Icon-167.png"},
    {.kind = K::kScaling, .idiom = "ipad", .subtype = 0, .sizes = {20, 29, 40, 72, 76, 83.5f}},
    {.kind = K::kSingle, .idiom = "ios-marketing", .scale = 1, .chunks = 4, .points = 1024,
     .name = "Icon-Store.png"},
    {.kind = K::kScaling, .idiom = "ios-marketing", .subtype = 0, .sizes = {1024}},
};

// Whether a plan's steps make an icon of the idiom, scale and point size.
bool PlanMakes(const PlanStep* steps, size_t count, const char* idiom, int32_t scale,
               float points) {
    for (size_t i = 0; i < count; ++i) {
        const PlanStep& step = steps[i];
        if (std::strcmp(step.idiom, idiom) != 0 || step.scale != scale) continue;
        if (step.kind == StepKind::kSingle && step.points == points) return true;
        if (step.kind == StepKind::kPack)
            for (const PackMember& member : step.members)
                if (member.name != nullptr && member.points == points) return true;
    }
    return false;
}

// ---- The icons ------------------------------------------------------------------------------

struct AppIconItem {
    const char* file = nullptr;  // the JSON tree's "filename" text
    float points = 0;
    int32_t idiom = 0, scale = 0, display_gamut = 0;
    uint32_t appearance = 0;
    Buffer pixels;            // BGRA, premultiplied, size x size
    int32_t size = 0, stride = 0;
};

// What every step of one plan run works with.
struct IconPlan {
    CompileRun* run = nullptr;
    const char* facet = nullptr;
    int32_t facet_id = 0;
    bool large = true;                       // storage version 17 or later
    uint32_t appearance = 0;                 // attribute 7 of every rendition written
    uint32_t pack_offset = 0;                // added to every pack index (see FreePackOffset)
    std::vector<const AppIconItem*> items;   // those of this appearance, in element order
    const AppIconItem* best = nullptr;       // the source of every fallback
    std::vector<float> sizes;                // every point size of the family, smallest first
    const PlanStep* steps = nullptr;         // the plan of the catalog's storage version
    size_t step_count = 0;
};

// The icon index (dimension 2) of a point size: its place among the family's sizes, as Apple
// numbers them (20, 29, 40, 60, 76, 83.5, 90 and 1024 points are 0 to 7 in the plain family; a
// set that also lists the 57-point iPhone icon moves 60 points and the sizes above it up by one).
uint32_t IconIndex(const IconPlan& plan, float points) {
    return uint32_t(std::lower_bound(plan.sizes.begin(), plan.sizes.end(), points) -
                    plan.sizes.begin());
}

// Whether an item is one the plan has no slot for: an iPhone or iPad icon of a size or scale
// beyond the family (the 57-point iPhone icon, the 50- and 72-point iPad ones of old sets).
bool IsExtraIcon(const IconPlan& plan, const AppIconItem& item) {
    const ValueNameRow* row = ValueNameTable_FindValue(kIdiomTable, item.idiom);
    return (item.idiom == 1 || item.idiom == 2) &&
           !PlanMakes(plan.steps, plan.step_count, row->text, item.scale, item.points);
}

int32_t PixelSize(int32_t scale, float points) { return int32_t(float(scale) * points); }

// The idiom value of a plan step's idiom name (with the warning when the table has none).
bool StepIdiom(const IconPlan& plan, const char* name, int32_t* idiom) {
    const ValueNameRow* row = ValueNameTable_FindText(kIdiomTable, name);
    if (row == nullptr) {
        std::fprintf(stderr,
                     "Warning: unrecognized idiom while packing app icon set '%s' packed asset "
                     "for idiom '%s'! ignoring.\n",
                     plan.facet, name);
        return false;
    }
    *idiom = row->value;
    return true;
}

bool NoticeAsked(const std::string& idioms, const char* idiom) {
    const char* word = std::strcmp(idiom, "ios-marketing") == 0 ? "marketing" : idiom;
    return idioms.find(std::string(",") + word + ",") != std::string::npos;
}

// The first usable item of the idiom and pixel size (of the scale and point size too when
// exact), or null.
const AppIconItem* FindIcon(const IconPlan& plan, int32_t idiom, int32_t scale, float points,
                            bool exact) {
    const int32_t p = PixelSize(scale, points);
    for (const AppIconItem* item : plan.items)
        if (item->idiom == idiom && item->size == p &&
            (!exact || (item->scale == scale && item->points == points)))
            return item;
    return nullptr;
}

// The pixels of the icon a step needs: the item of its idiom, scale and point size as it is.
// Without one (after the missing-variant notice when -idioms asks for it), an icon of the idiom
// that has the same pixels (the iPhone's 60-point @3x icon for its 90-point @2x one, as Apple's
// tools do), else a copy of the best-resolution icon resized into fallback.
bool ChooseIcon(const IconPlan& plan, const char* idiom_name, int32_t idiom, int32_t scale,
                float points, Buffer* fallback, const Buffer** pixels, int32_t* stride) {
    const AppIconItem* item = FindIcon(plan, idiom, scale, points, true);
    if (item == nullptr && NoticeAsked(plan.run->idioms, idiom_name))
        std::fprintf(stderr,
                     "Notice: missing %s %dx (%dx%d) image variant in app icon set '%s', falling "
                     "back on best resolution icon.\n",
                     idiom_name, int(scale), int(points), int(points), plan.facet);
    if (item == nullptr) item = FindIcon(plan, idiom, scale, points, false);
    if (item != nullptr) {
        *pixels = &item->pixels;
        *stride = item->stride;
        return true;
    }
    const AppIconItem& best = *plan.best;
    const int32_t p = PixelSize(scale, points);
    Buffer_Free(fallback);
    if (!Buffer_AppendBytes(fallback, best.pixels.data, best.pixels.length) ||
        !Image_Resize("BGRA", fallback, best.size, best.size, best.stride, p, p, stride) ||
        !Image_ClampToAlpha("BGRA", fallback, p, p, *stride))
        return false;
    *pixels = fallback;
    return true;
}

// ---- The plan steps -------------------------------------------------------------------------

struct PackedImage {
    Buffer pixels;
    int32_t stride = 0;
};

bool AppIcon_PackIcon(const IconPlan& plan, PackedImage* packed, const PlanStep& step,
                      const PackMember& member) {
    int32_t idiom = 0;
    if (!StepIdiom(plan, step.idiom, &idiom)) return false;
    if (packed->pixels.data == nullptr &&
        !Image_CreateBlank("BGRA", step.width, step.height, &packed->pixels, &packed->stride)) {
        std::fprintf(stderr,
                     "Warning: memory allocation error while packing app icon set '%s' packed "
                     "asset for idiom '%s'! ignoring.\n",
                     plan.facet, step.idiom);
        return false;
    }
    Buffer fallback;
    const Buffer* icon = nullptr;
    int32_t stride = 0;
    if (!ChooseIcon(plan, step.idiom, idiom, step.scale, member.points, &fallback, &icon,
                    &stride)) {
        std::fprintf(stderr,
                     "Warning: image resize error while packing app icon set '%s' packed asset "
                     "for idiom '%s'! ignoring.\n",
                     plan.facet, step.idiom);
        return false;
    }
    const int32_t p = PixelSize(step.scale, member.points);
    if (!Image_Overlay("BGRA", &packed->pixels, step.width, step.height, packed->stride, "BGRA",
                       icon, p, p, stride, member.x, step.height - p - member.bottom, true)) {
        std::fprintf(stderr,
                     "Warning: image overlay error while packing app icon set '%s' packed asset "
                     "for idiom '%s'! ignoring.\n",
                     plan.facet, step.idiom);
        return false;
    }
    return true;
}

// The step's rendition could not be added: its warning, and the plan stops.
bool AddFailed(const IconPlan& plan, const std::string& what) {
    std::fprintf(stderr, "Warning: unable to add app icon set '%s' %s! ignoring.\n", plan.facet,
                 what.c_str());
    return false;
}

// Its subblocks or payload could not be stored: a rendition without them would draw nothing (a
// packed image without pixels, every reference into it), so its builder takes it out again.
bool StoreFailed(const IconPlan& plan, const std::string& what) {
    std::fprintf(stderr, "Warning: error storing app icon set '%s' %s! [errno = %d] ignoring.\n",
                 plan.facet, what.c_str(), errno);
    return false;
}

std::string Named(const char* kind, const char* name, const char* idiom) {
    return std::string(kind) + " '" + name + "' for idiom '" + idiom + "'";
}

bool AppIcon_AddPackedAsset(const IconPlan& plan, const PlanStep& step,
                            const PackedImage& packed) {
    int32_t idiom = 0;
    if (!StepIdiom(plan, step.idiom, &idiom)) return false;
    char name[64];
    std::snprintf(name, sizeof name, "ZZZZPackedAsset-%d.1.0-gamut0", int(step.scale));
    uint32_t a[kAttributeCount] = {};
    a[kAttrElement] = kElementPacked;
    a[kAttrPart] = kPartImageSet;
    a[kAttrAppearance] = plan.appearance;
    a[kAttrDimension1] = step.pack_index + plan.pack_offset;
    a[kAttrScale] = uint32_t(step.scale);
    a[kAttrIdiom] = uint32_t(idiom);
    const uint32_t w = uint32_t(step.width), h = uint32_t(step.height);
    RenditionBuilder rendition(plan.run->catalog, 0, a, w, h, uint32_t(step.scale) * 100,
                               kPixelFormatARGB, kColorspaceSRGB, kLayoutPackedImage, name);
    if (!rendition.added()) return AddFailed(plan, Named("packed asset", name, step.idiom));
    CARStore* c = plan.run->catalog;
    const int64_t block = rendition.block();
    const CSISlice slice = {0, 0, 0, 0};
    if (!CSI_SetSlices(c, block, &slice, 1) || !CSI_SetBlendModeAndOpacity(c, block, 0, 1.0f) ||
        !CSI_SetEXIFOrientation(c, block, 1) ||
        !CSI_SetBytesPerLine(c, block, uint32_t(packed.stride)) ||
        !CSI_SetBitmapPayload(c, block, step.chunks != 0 ? 3 : 2, plan.run->bitmap_method,
                              step.chunks, packed.pixels.data, packed.pixels.length, w, h,
                              uint32_t(packed.stride), 4, Compile_Helpers(plan.run)))
        return StoreFailed(plan, Named("packed asset", name, step.idiom));
    rendition.Commit();
    return true;
}

bool AppIcon_AddReference(const IconPlan& plan, const PlanStep& step, const PackMember& member) {
    int32_t idiom = 0;
    if (!StepIdiom(plan, step.idiom, &idiom)) return false;
    const uint32_t pack_index = step.pack_index + plan.pack_offset;
    const int32_t p = PixelSize(step.scale, member.points);
    uint32_t a[kAttributeCount] = {};
    a[kAttrPart] = kPartAppIconSet;
    a[kAttrAppearance] = plan.appearance;
    a[kAttrDimension2] = IconIndex(plan, member.points);
    a[kAttrScale] = uint32_t(step.scale);
    a[kAttrIdiom] = uint32_t(idiom);
    CARStore* c = plan.run->catalog;
    RenditionBuilder rendition(c, plan.facet_id, a, uint32_t(p), uint32_t(p),
                               uint32_t(step.scale) * 100, kPixelFormatARGB, kColorspaceSRGB,
                               kLayoutInternalReference, member.name);
    if (!rendition.added())
        return AddFailed(plan, Named("reference rendition", member.name, step.idiom));
    const int64_t block = rendition.block();
    // The packed image's key: pairs in attribute order, those that are 0 left out.
    KeyPair pairs[6];
    uint32_t count = 0;
    pairs[count++] = {uint16_t(kAttrElement), uint16_t(kElementPacked)};
    pairs[count++] = {uint16_t(kAttrPart), uint16_t(kPartImageSet)};
    if (plan.appearance != 0)
        pairs[count++] = {uint16_t(kAttrAppearance), uint16_t(plan.appearance)};
    if (pack_index != 0) pairs[count++] = {uint16_t(kAttrDimension1), uint16_t(pack_index)};
    pairs[count++] = {uint16_t(kAttrScale), uint16_t(step.scale)};
    pairs[count++] = {uint16_t(kAttrIdiom), uint16_t(idiom)};
    const CSISlice slice = {0, 0, uint32_t(p), uint32_t(p)};
    const CSIMetric metric = {0, 0, 0, 0, uint32_t(p), uint32_t(p)};
    if (!CSI_SetSlices(c, block, &slice, 1) || !CSI_SetMetrics(c, block, &metric, 1) ||
        !CSI_SetReference(c, block, member.x, member.bottom, p, p, kLayoutOnePartScale, pairs,
                          count) ||
        !CSI_SetBlendModeAndOpacity(c, block, 0, 1.0f) || !CSI_SetEXIFOrientation(c, block, 1))
        return StoreFailed(plan, Named("reference rendition", member.name, step.idiom));
    rendition.Commit();
    return true;
}

// Stores icon (p x p pixels for step's scale and point size) on its own under step's name.
bool StoreSingle(const IconPlan& plan, const PlanStep& step, int32_t idiom, const Buffer* icon,
                 int32_t stride) {
    const int32_t p = PixelSize(step.scale, step.points);
    uint32_t a[kAttributeCount] = {};
    a[kAttrPart] = kPartAppIconSet;
    a[kAttrAppearance] = plan.appearance;
    a[kAttrDimension2] = IconIndex(plan, step.points);
    a[kAttrScale] = uint32_t(step.scale);
    a[kAttrIdiom] = uint32_t(idiom);
    a[kAttrSubtype] = step.subtype;
    CARStore* c = plan.run->catalog;
    RenditionBuilder rendition(c, plan.facet_id, a, uint32_t(p), uint32_t(p),
                               uint32_t(step.scale) * 100, kPixelFormatARGB, kColorspaceSRGB,
                               kLayoutOnePartScale, step.name);
    if (!rendition.added()) return AddFailed(plan, Named("single rendition", step.name, step.idiom));
    const int64_t block = rendition.block();
    const CSISlice slice = {0, 0, uint32_t(p), uint32_t(p)};
    const CSIMetric metric = {0, 0, 0, 0, uint32_t(p), uint32_t(p)};
    // Small icons of old iOS targets are stored uncompressed or with RLE, in one piece of rows
    // without padding, as Apple's are.
    const uint32_t method = BitmapCompression_Method(Compile_Compression(*plan.run), uint32_t(p),
                                                     uint32_t(p), uint32_t(step.scale));
    const bool whole = method != plan.run->bitmap_method;
    if (!CSI_SetSlices(c, block, &slice, 1) || !CSI_SetMetrics(c, block, &metric, 1) ||
        !CSI_SetBlendModeAndOpacity(c, block, 0, 1.0f) || !CSI_SetEXIFOrientation(c, block, 1) ||
        !CSI_SetBytesPerLine(c, block, whole ? uint32_t(p) * 4 : uint32_t(stride)) ||
        !CSI_SetBitmapPayload(c, block, 3, method, whole ? 0 : step.chunks, icon->data,
                              icon->length, uint32_t(p), uint32_t(p), uint32_t(stride), 4,
                              Compile_Helpers(plan.run)))
        return StoreFailed(plan, Named("single rendition", step.name, step.idiom));
    rendition.Commit();
    return true;
}

bool AppIcon_AddSingle(const IconPlan& plan, const PlanStep& step) {
    int32_t idiom = 0;
    if (!StepIdiom(plan, step.idiom, &idiom)) return false;
    Buffer fallback;
    const Buffer* icon = nullptr;
    int32_t stride = 0;
    if (!ChooseIcon(plan, step.idiom, idiom, step.scale, step.points, &fallback, &icon,
                    &stride)) {
        std::fprintf(stderr,
                     "Warning: image resize error while storing app icon set '%s' single "
                     "rendition '%s' for idiom '%s'! ignoring.\n",
                     plan.facet, step.name, step.idiom);
        return false;
    }
    return StoreSingle(plan, step, idiom, icon, stride);
}

// The icons the set lists beyond the plan's slots, each on its own under its file's name (the
// first item of a slot counts). An icon whose name does not fit a rendition is skipped with a
// warning.
bool AppIcon_AddExtras(const IconPlan& plan) {
    std::vector<const AppIconItem*> done;
    for (const AppIconItem* item : plan.items) {
        if (!IsExtraIcon(plan, *item)) continue;
        const bool repeated = std::any_of(done.begin(), done.end(), [&](const AppIconItem* d) {
            return d->idiom == item->idiom && d->scale == item->scale && d->points == item->points;
        });
        if (repeated) continue;
        done.push_back(item);
        if (std::strlen(item->file) >= kCSINameSize) {
            std::fprintf(stderr,
                         "Warning: app icon set '%s' has an icon file name longer than %d bytes "
                         "('%.64s')! ignoring.\n",
                         plan.facet, int(kCSINameSize - 1), item->file);
            continue;
        }
        PlanStep step{.kind = StepKind::kSingle,
                      .idiom = ValueNameTable_FindValue(kIdiomTable, item->idiom)->text,
                      .scale = item->scale, .chunks = 1, .points = item->points,
                      .name = item->file};
        if (!StoreSingle(plan, step, item->idiom, &item->pixels, item->stride)) return false;
    }
    return true;
}

bool AppIcon_AddScalingInfo(const IconPlan& plan, const PlanStep& step) {
    int32_t idiom = 0;
    if (!StepIdiom(plan, step.idiom, &idiom)) return false;
    // The plan's sizes of the idiom and the set's own beyond them, smallest first.
    std::vector<float> sizes;
    for (float points : step.sizes)
        if (points != 0) sizes.push_back(points);
    if (step.subtype == 0)
        for (const AppIconItem* item : plan.items)
            if (item->idiom == idiom && IsExtraIcon(plan, *item)) sizes.push_back(item->points);
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    std::vector<ScalingEntry> entries;
    for (float points : sizes)
        entries.push_back({uint32_t(points), uint32_t(points), IconIndex(plan, points)});
    uint32_t a[kAttributeCount] = {};
    a[kAttrPart] = kPartScalingInfo;
    a[kAttrAppearance] = plan.appearance;
    a[kAttrScale] = 1;
    a[kAttrIdiom] = uint32_t(idiom);
    a[kAttrSubtype] = step.subtype;
    CARStore* c = plan.run->catalog;
    RenditionBuilder rendition(c, plan.facet_id, a, 0, 0, 0, 0, 0, kLayoutMultisizeImage,
                               plan.facet);
    const std::string what = std::string("scaling information for idiom '") + step.idiom + "'";
    if (!rendition.added()) return AddFailed(plan, what);
    const int64_t block = rendition.block();
    if (!CSI_SetBlendModeAndOpacity(c, block, 0, 0.0f) || !CSI_SetEXIFOrientation(c, block, 1) ||
        !CSI_SetScalingPayload(c, block, entries.data(), uint32_t(entries.size())))
        return StoreFailed(plan, what);
    rendition.Commit();
    return true;
}

bool RunPack(const IconPlan& plan, const PlanStep& step) {
    PackedImage packed;
    for (const PackMember& member : step.members)
        if (member.name != nullptr && !AppIcon_PackIcon(plan, &packed, step, member))
            return false;
    if (!AppIcon_AddPackedAsset(plan, step, packed)) return false;
    Buffer_Free(&packed.pixels);
    for (const PackMember& member : step.members)
        if (member.name != nullptr && !AppIcon_AddReference(plan, step, member)) return false;
    return true;
}

bool RunPlan(const IconPlan& plan) {
    for (size_t i = 0; i < plan.step_count; ++i) {
        const PlanStep& step = plan.steps[i];
        const bool done = step.kind == StepKind::kPack     ? RunPack(plan, step)
                          : step.kind == StepKind::kSingle ? AppIcon_AddSingle(plan, step)
                                                           : AppIcon_AddScalingInfo(plan, step);
        if (!done) return false;
    }
    return AppIcon_AddExtras(plan);
}

// Every point size of the family: the plan's and those of the items beyond it.
std::vector<float> FamilySizes(const IconPlan& plan, const std::vector<AppIconItem>& items) {
    std::vector<float> sizes;
    for (size_t i = 0; i < plan.step_count; ++i) {
        const PlanStep& step = plan.steps[i];
        if (step.kind == StepKind::kSingle) sizes.push_back(step.points);
        for (float points : step.sizes)
            if (points != 0) sizes.push_back(points);
    }
    for (const AppIconItem& item : items)
        if (IsExtraIcon(plan, item)) sizes.push_back(item.points);
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

// Packed images belong to no facet, so the packs of a second app icon set in one catalog (an
// alternate icon, or one added with -compile-add) would take the first set's keys and its
// references would draw the first set's icons. Each set's packs therefore start past the pack
// indexes already in use for the appearance: 0 for the first set, as the plans give them.
uint32_t FreePackOffset(const CARStore* catalog, uint32_t appearance) {
    uint32_t next = 0;
    auto look = [&](uint32_t key_block) {
        uint32_t look_appearance = RenditionKey_GetAttribute(catalog, key_block, kAttrAppearance);
        if (look_appearance == 0xFFFFFFFF) look_appearance = 0;
        if (RenditionKey_GetAttribute(catalog, key_block, kAttrElement) != kElementPacked ||
            RenditionKey_GetAttribute(catalog, key_block, kAttrPart) != kPartImageSet ||
            look_appearance != appearance)
            return;
        const uint32_t index = RenditionKey_GetAttribute(catalog, key_block, kAttrDimension1);
        if (index != 0xFFFFFFFF && index + 1 > next) next = index + 1;
    };
    if (catalog->edit) {
        for (const BOMTreeEntry& e : catalog->edit->renditions) look(e.key);
        for (const BOMTreeEntry& e : catalog->edit->pending) look(e.key);
    }
    return (next + 1) / 2 * 2;
}

// ---- Loading ----------------------------------------------------------------------------------

// The warning for an icon that could not be read or resized.
void ReportImageError(const char* facet, const char* file, int error, const char* verb) {
    const bool reading = std::strcmp(verb, "reading") == 0;
    const bool creating = std::strcmp(verb, "creating") == 0;
    if (creating ? error == ERANGE : error == ENOTSUP)
        std::fprintf(stderr,
                     "Warning: unsupported image format in %s for app icon set '%s' (currently "
                     "supported: PNG, JPEG, and 24/32-bit uncompressed BMP only)! ignoring.\n",
                     file, facet);
    else if (reading && error == ENOENT)
        std::fprintf(stderr,
                     "Warning: unable to read image file %s for app icon set '%s'! ignoring.\n",
                     file, facet);
    else if (reading && error == EINVAL)
        std::fprintf(stderr,
                     "Warning: internal image library error reading %s for app icon set '%s'! "
                     "ignoring.\n",
                     file, facet);
    else if (error == ENOMEM)
        std::fprintf(stderr, "Warning: out of memory %s %s for app icon set '%s'! ignoring.\n",
                     verb, file, facet);
    else
        std::fprintf(stderr,
                     "Warning: unknown error %s %s (errno = %d) for app icon set '%s'! "
                     "ignoring.\n",
                     verb, file, error, facet);
}

void WarnSyntax(const char* facet, const char* what) {
    std::fprintf(stderr,
                 "Warning: app icon set '%s' has unexpected syntax in Contents.json file (%s)! "
                 "ignoring.\n",
                 facet, what);
}

// Reads the pixels of an entry's file, premultiplied, at p x p.
bool LoadIcon(CompileRun* run, const char* facet, AppIconItem* item) {
    const int32_t p = item->size;
    const std::string found = Compile_FindFile(run, "app icon set", facet, item->file);
    PreparedImage image = Compile_TakeImage(run, found.c_str(), ImageWork::kDecode);
    if (image.error != 0) {
        ReportImageError(facet, item->file, image.error, "reading");
        return false;
    }
    const int32_t w = image.width, h = image.height, stride = image.stride;
    item->pixels = std::move(image.pixels);
    if (w != h)
        std::fprintf(stderr, "Warning: app icon image '%s' has non-square dimensions!\n",
                     item->file);
    const bool opaque = Image_IsOpaque("BGRA", &item->pixels, w, h, stride);
    // Resampled premultiplied, so transparent neighbours add no colour to an edge.
    if ((!opaque && !Image_Premultiply("BGRA", &item->pixels, w, h, stride)) ||
        !Image_Resize("BGRA", &item->pixels, w, h, stride, p, p, &item->stride) ||
        (!opaque && !Image_ClampToAlpha("BGRA", &item->pixels, p, p, item->stride))) {
        ReportImageError(facet, item->file, errno, "resizing");
        return false;
    }
    return true;
}

// The scale of an entry without one. Xcode's single-size icons leave it out: the 1024-point
// icon ({"idiom": "universal", "platform": "ios", "size": "1024x1024"}) is drawn at 1x, and a
// macOS set's 512-point icon stands for its 1024-pixel @2x image. 0 for any other entry.
int32_t ImpliedScale(const JsonNode* entry, float points) {
    const JsonNode* idiom = Json_GetObjectItem(entry, "idiom");
    const bool mac = idiom != nullptr && idiom->text != nullptr &&
                     std::strcmp(idiom->text, "mac") == 0;
    if (points == 1024) return 1;
    if (mac && points == 512) return 2;
    return 0;
}

enum class Load { kKept, kSkipped, kStop };

// "size" and "scale", read through the vocabulary: kStop (with the warning) when either is
// missing, which stops the set; kSkipped (with the warning naming the key) for a word the
// vocabulary does not know, which leaves the entry out.
Load ReadSizeAndScale(const char* facet, const JsonNode* entry, int i, AppIconItem* item) {
    char what[96];
    const JsonNode* size = Json_GetObjectItem(entry, "size");
    if (size == nullptr) {
        std::snprintf(what, sizeof what, "item #%d has no 'size' key", i);
        WarnSyntax(facet, what);
        return Load::kStop;
    }
    auto unknown = [&](const char* key, const char* word) {
        std::fprintf(stderr,
                     "Warning: app icon set '%s' has an unknown '%s' value '%s' (item #%d)! "
                     "ignoring.\n",
                     facet, key, word != nullptr ? word : "(null)", i);
        return Load::kSkipped;
    };
    if (!Vocabulary_IconPoints(size->text, &item->points)) return unknown("size", size->text);
    const JsonNode* scale = Json_GetObjectItem(entry, "scale");
    if (scale == nullptr) {
        item->scale = ImpliedScale(entry, item->points);
        if (item->scale != 0) return Load::kKept;
        std::snprintf(what, sizeof what, "item #%d has no 'scale' key", i);
        WarnSyntax(facet, what);
        return Load::kStop;
    }
    int32_t value = 0;
    if (scale->text == nullptr || !ValueNameTable_Read(kScaleTable, scale->text, &value))
        return unknown("scale", scale->text);
    item->scale = value > 0 && value < 100 ? value : 0;  // 0: refused with its size
    return Load::kKept;
}

// The idioms of an iOS app's icon: universal, iPhone, iPad and the App Store's.
bool IsIOSIdiom(int32_t idiom) { return idiom == 0 || idiom == 1 || idiom == 2 || idiom == 6; }

// The word of the entry's "platform" key for the run's target ("macos" for macosx, as Xcode
// writes it).
const char* PlatformWord(const std::string& platform) {
    return platform == "macosx" ? "macos" : platform.c_str();
}

// Whether an entry is for the run's platform: its idiom one the platform keeps and its
// "platform" key, if any, the target's. False, with the notice (or, for an idiom word the
// vocabulary does not know, the warning) naming it, for any other; idiom is its value.
bool ForThisPlatform(const CompileRun* run, const char* facet, const JsonNode* entry, int i,
                     int32_t* idiom) {
    constexpr char kKind[] = "app icon set";
    const JsonNode* word = Json_GetObjectItem(entry, "idiom");
    if (word != nullptr && word->text == nullptr)
        std::fprintf(stderr,
                     "Warning: app icon set '%s' has unexpected syntax in Contents.json file "
                     "(item #%d's 'idiom' key is '(null)')! defaulting to 'universal'.\n",
                     facet, i);
    const char* text = word != nullptr && word->text != nullptr ? word->text : "universal";
    const ValueNameRow* row = ValueNameTable_FindText(kIdiomTable, text);
    if (row == nullptr) {
        std::fprintf(stderr,
                     "Warning: app icon set '%s' has an unknown 'idiom' value '%s' (item #%d)! "
                     "ignoring.\n",
                     facet, text, i);
        return false;
    }
    *idiom = row->value;
    if (!Vocabulary_PlatformKeepsIdiom(run->platform, text))
        return Compile_NoticeLeftOut(run, kKind, facet, i, "idiom", text);
    const JsonNode* platform = Json_GetObjectItem(entry, "platform");
    if (platform != nullptr &&
        (platform->text == nullptr || std::strcmp(platform->text, PlatformWord(run->platform)) != 0))
        return Compile_NoticeLeftOut(run, kKind, facet, i, "platform",
                                     platform->text != nullptr ? platform->text : "(null)");
    return true;
}

void NoticeEmptySlot(const char* facet, const JsonNode* entry, const AppIconItem& item, int i) {
    const JsonNode* idiom = Json_GetObjectItem(entry, "idiom");
    std::fprintf(stderr,
                 "Notice: app icon set '%s' leaves the slot %s %gx%g@%dx empty (item #%d): no "
                 "image for it.\n",
                 facet, idiom != nullptr && idiom->text != nullptr ? idiom->text : "universal",
                 double(item.points), double(item.points), int(item.scale), i);
}

// One element of "images" into an item.
Load LoadEntry(CompileRun* run, const char* facet, const JsonNode* entry, int i,
               AppIconItem* item) {
    char what[96];
    if (entry == nullptr) {
        std::snprintf(what, sizeof what, "unable to get item #%d in resources array", i);
        WarnSyntax(facet, what);
        return Load::kSkipped;
    }
    if (!ForThisPlatform(run, facet, entry, i, &item->idiom)) return Load::kSkipped;
    if (!IsIOSIdiom(item->idiom)) {
        std::fprintf(stderr,
                     "Notice: item #%d in app icon set '%s' is for the idiom '%s', which has no "
                     "place in the app icon family of %s catalogs: skipping it.\n",
                     i, facet, ValueNameTable_FindValue(kIdiomTable, item->idiom)->text,
                     run->platform.c_str());
        return Load::kSkipped;
    }
    if (const Load read = ReadSizeAndScale(facet, entry, i, item); read != Load::kKept)
        return read;
    const JsonNode* filename = Json_GetObjectItem(entry, "filename");
    const bool blank =
        filename == nullptr || filename->text == nullptr || filename->text[0] == '\0';
    item->file = blank ? nullptr : filename->text;
    const float pixels = float(item->scale) * item->points;
    if (!(pixels >= 1 && pixels <= float(kLargestIcon))) {
        std::fprintf(stderr,
                     "Warning: app icon set '%s' item #%d asks for an icon of %g pixels (from 1 "
                     "to %d)! ignoring.\n",
                     facet, i, double(pixels), int(kLargestIcon));
        return Load::kSkipped;
    }
    item->size = PixelSize(item->scale, item->points);
    if (blank) {
        // An empty slot supplies nothing to draw: Apple's catalogs hold no icon for it.
        NoticeEmptySlot(facet, entry, *item, i);
        return Load::kSkipped;
    }
    const JsonNode* gamut = Json_GetObjectItem(entry, "display-gamut");
    if (gamut != nullptr && gamut->text == nullptr)
        std::fprintf(stderr,
                     "Warning: app icon set '%s' has unexpected syntax in Contents.json file "
                     "(item #%d's 'display-gamut' key is '(null)')! defaulting to 'sRGB'.\n",
                     facet, i);
    const ValueNameRow* gamut_row =
        gamut != nullptr ? ValueNameTable_FindText(kDisplayGamutTable, gamut->text) : nullptr;
    item->display_gamut = gamut_row != nullptr ? gamut_row->value : 0;
    const int32_t appearance = Compile_EntryAppearance(run, entry, "app icon set", facet, i);
    if (appearance < 0) return Load::kSkipped;
    item->appearance = uint32_t(appearance);
    return LoadIcon(run, facet, item) ? Load::kKept : Load::kSkipped;
}

// Loads every element; false when one stops the whole set.
bool LoadItems(CompileRun* run, const char* facet, const JsonNode* images,
               std::vector<AppIconItem>* items) {
    int i = 0;
    // Walked by link rather than by index, so a huge array stays linear.
    for (const JsonNode* entry = images->child; entry != nullptr; entry = entry->next, ++i) {
        AppIconItem item;
        const Load load = LoadEntry(run, facet, entry, i, &item);
        if (load == Load::kStop) return false;
        if (load == Load::kKept) items->push_back(std::move(item));
    }
    return true;
}

// The first item of strictly greatest area.
const AppIconItem* BestIcon(const std::vector<const AppIconItem*>& items) {
    const AppIconItem* best = nullptr;
    for (const AppIconItem* item : items) {
        if (best == nullptr || item->size > best->size)
            best = item;
    }
    return best;
}

// Runs the plan once per appearance the items have, the any appearance first.
bool PackAppearances(IconPlan plan, const std::vector<AppIconItem>& items) {
    std::vector<uint32_t> appearances = {0};
    for (const AppIconItem& item : items)
        if (std::find(appearances.begin(), appearances.end(), item.appearance) ==
            appearances.end())
            appearances.push_back(item.appearance);
    bool planned = false;
    for (uint32_t appearance : appearances) {
        plan.items.clear();
        for (const AppIconItem& item : items)
            if (item.appearance == appearance) plan.items.push_back(&item);
        if (plan.items.empty()) continue;
        if (appearance != 0 && !plan.large) {
            // The older key format has no appearance attribute: the variant would take the
            // keys of the any appearance's icons.
            std::fprintf(stderr,
                         "Notice: app icon set '%s' has icons for appearance %u, which catalogs "
                         "of storage version %u cannot tell apart: skipping them.\n",
                         plan.facet, unsigned(appearance),
                         unsigned(plan.run->catalog->storage_version));
            continue;
        }
        plan.appearance = appearance;
        plan.best = BestIcon(plan.items);
        plan.pack_offset = FreePackOffset(plan.run->catalog, appearance);
        if (!RunPlan(plan)) return false;
        planned = true;
    }
    if (!planned)
        std::fprintf(stderr, "Warning: app icon set '%s' has no icon to make the app icon from! "
                             "ignoring.\n",
                     plan.facet);
    return planned;
}

// Adds the facet with its bitmap key record; -1 (with the warning) when it cannot be added.
int32_t AddIconFacet(CompileRun* run, const char* facet, bool large) {
    int64_t bitmap_key = -1;
    const int32_t id = CARStore_AddFacet(run->catalog, facet, kElementDefault, kPartAppIconSet,
                                         &bitmap_key);
    const bool keyed = id >= 0 &&
                       CARStore_SetBitmapKeyAttribute(run->catalog, bitmap_key, kAttrScale, 14) &&
                       CARStore_SetBitmapKeyAttribute(run->catalog, bitmap_key, kAttrIdiom, 70) &&
                       (large ? CARStore_SetBitmapKeyAttribute(run->catalog, bitmap_key,
                                                               kAttrDimension2, 255) &&
                                    CARStore_SetBitmapKeyAttribute(run->catalog, bitmap_key,
                                                                   kAttrSubtype, 65537)
                              : CARStore_SetBitmapKeyAttribute(run->catalog, bitmap_key,
                                                               kAttrDimension2, 511));
    if (!keyed) {
        std::fprintf(stderr, "Warning: unable to add app icon set facet '%s'! [errno = %d] ignoring.\n",
                     facet, errno);
        return -1;
    }
    return id;
}

// One "mac" entry into a slot; false when it gives none (with its notice or warning).
bool LoadMacSlot(CompileRun* run, const char* facet, const JsonNode* entry, int i,
                 MacIconSlot* slot, MacIconSource* source) {
    AppIconItem item;
    if (ReadSizeAndScale(facet, entry, i, &item) != Load::kKept) return false;
    const JsonNode* filename = Json_GetObjectItem(entry, "filename");
    if (filename == nullptr || filename->text == nullptr || filename->text[0] == '\0') {
        NoticeEmptySlot(facet, entry, item, i);
        return false;
    }
    const float pixels = float(item.scale) * item.points;
    if (!(pixels >= 1 && pixels <= float(kLargestIcon))) {
        std::fprintf(stderr,
                     "Warning: app icon set '%s' item #%d asks for an icon of %g pixels (from 1 "
                     "to %d)! ignoring.\n",
                     facet, i, double(pixels), int(kLargestIcon));
        return false;
    }
    if (Compile_LeavesFolder(filename->text) || std::strlen(filename->text) >= kCSINameSize) {
        std::fprintf(stderr,
                     "Warning: app icon set '%s' names the file '%.64s' outside its folder or "
                     "too long (item #%d)! ignoring.\n",
                     facet, filename->text, i);
        return false;
    }
    const int32_t appearance = Compile_EntryAppearance(run, entry, "app icon set", facet, i);
    if (appearance < 0) return false;
    slot->name = filename->text;
    slot->points = item.points;
    slot->scale = item.scale;
    slot->size = PixelSize(item.scale, item.points);
    slot->appearance = uint32_t(appearance);
    return MacIcon_Load(run, "app icon set", facet, filename->text, slot, source);
}

// A macOS target: the slots the set's Mac entries fill (idiom "mac", or universal, as the
// decompiler writes a Mac catalog's icons, which carry no device, for no other platform). Other
// entries are left out with a notice, as Apple's tools leave an iOS set's Mac entries out.
bool CompileMacIcons(CompileRun* run, const char* facet, const JsonNode* images) {
    std::vector<MacIconSlot> slots;
    MacIconSource source;
    int i = 0;
    for (const JsonNode* entry = images->child; entry != nullptr; entry = entry->next, ++i) {
        int32_t idiom = 0;
        if (!ForThisPlatform(run, facet, entry, i, &idiom)) continue;
        MacIconSlot slot;
        if (LoadMacSlot(run, facet, entry, i, &slot, &source)) slots.push_back(std::move(slot));
    }
    return MacIcon_CompileFamily(run, "app icon set", facet, &slots, 0);
}

bool CompileIcons(CompileRun* run, const char* facet, const JsonNode* images) {
    if (run->platform == "macosx") return CompileMacIcons(run, facet, images);
    if (run->platform != "ios") {
        // A TV's icons are layered brand assets, a watch's a family of its own: the iOS family
        // would give such an app iPhone icons.
        std::fprintf(stderr,
                     "Warning: app icon set '%s' is for a %s target, whose app icon family "
                     "nimbrel does not make! ignoring.\n",
                     facet, run->platform.c_str());
        return false;
    }
    const bool large = run->catalog->storage_version >= kStorageVersionNew;
    const int32_t facet_id = AddIconFacet(run, facet, large);
    if (facet_id < 0) return false;
    std::vector<AppIconItem> items;
    if (!LoadItems(run, facet, images, &items)) return false;
    IconPlan plan;
    plan.run = run;
    plan.facet = facet;
    plan.facet_id = facet_id;
    plan.large = large;
    plan.steps = large ? kPlanLarge : kPlanSmall;
    plan.step_count = large ? std::size(kPlanLarge) : std::size(kPlanSmall);
    plan.sizes = FamilySizes(plan, items);
    return PackAppearances(plan, items);
}

}  // namespace

bool AppIconSet_Compile(CompileRun* run, char* folder_name) {
    std::string facet_name;
    if (!Compile_EnterAsset(run, folder_name, "app icon set", &facet_name)) return false;
    const char* facet = facet_name.c_str();
    Compile_NoteAppIcon(run, facet_name);
    bool result = false;
    JsonTree json;
    if (Compile_ReadContents(run, "app icon set", facet, &json)) {
        if (const JsonNode* images = Json_GetObjectItem(json.root, "images"))
            result = CompileIcons(run, facet, images);
        else
            WarnSyntax(facet, "no images array");
    }
    Compile_LeaveDirectory(run);
    return result;
}
