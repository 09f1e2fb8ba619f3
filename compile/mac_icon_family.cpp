#include "compile/mac_icon_family.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

#include "catalog/car_writer.h"
#include "catalog/csi.h"
#include "catalog/rendition_payload.h"
#include "codec/bitmap.h"
#include "compile/compile.h"
#include "compile/image_prefetch.h"
#include "compile/rendition_builder.h"
#include "image/image.h"
#include "image/transform.h"

namespace {

constexpr uint32_t kColorspaceSRGB = 1;
constexpr int32_t kMargin = 2;
// Icons of this many pixels a side and more are stored on their own, smaller ones packed.
constexpr int32_t kSingleFrom = 256;

struct FreeRect {
    int32_t x, y, w, h;
};

// The free rectangle of lowest bottom, then leftmost, that holds a cell of side s; -1 for none.
int FindFree(const std::vector<FreeRect>& free, int32_t s) {
    int found = -1;
    for (size_t i = 0; i < free.size(); ++i) {
        const FreeRect& r = free[i];
        if (r.w < s || r.h < s) continue;
        if (found < 0 || r.y < free[size_t(found)].y ||
            (r.y == free[size_t(found)].y && r.x < free[size_t(found)].x))
            found = int(i);
    }
    return found;
}

}  // namespace

std::vector<PackPlace> MacIcon_Pack(const std::vector<int32_t>& sides, int32_t* width,
                                    int32_t* height) {
    std::vector<PackPlace> places;
    std::vector<FreeRect> free;
    int32_t w = kMargin, h = kMargin;
    for (int32_t side : sides) {
        const int32_t s = side + (side & 1) + kMargin;  // the cell: even side plus its margin
        if (places.empty()) {
            w = h = kMargin + s;
            places.push_back({kMargin, kMargin});
            continue;
        }
        int at = FindFree(free, s);
        if (at < 0) {
            // Grow: a new column at the right or a new row on top.
            const int32_t right_long = std::max(w + s, h), up_long = std::max(w, h + s);
            if (right_long <= up_long) {
                free.push_back({w, kMargin, s, h - kMargin});
                w += s;
            } else {
                free.push_back({kMargin, h, w - kMargin, s});
                h += s;
            }
            at = FindFree(free, s);
        }
        const FreeRect r = free[size_t(at)];
        free.erase(free.begin() + at);
        places.push_back({r.x, r.y});
        if (r.w > s) free.push_back({r.x + s, r.y, r.w - s, r.h});
        if (r.h > s) free.push_back({r.x, r.y + s, s, r.h - s});
    }
    *width = w;
    *height = h;
    return places;
}

namespace {

// A decimal number of 1 to 4 digits at *at, which moves past it; 0 for none.
int32_t ReadSide(const std::string& name, size_t* at) {
    int32_t value = 0;
    size_t digits = 0;
    for (; *at < name.size() && name[*at] >= '0' && name[*at] <= '9' && digits < 5; ++*at, ++digits)
        value = value * 10 + (name[*at] - '0');
    return digits >= 1 && digits <= 4 ? value : 0;
}

}  // namespace

bool MacIcon_ParseIconsetName(const std::string& name, int32_t* w, int32_t* h, int32_t* scale) {
    const std::string lead = "icon_";
    if (name.compare(0, lead.size(), lead) != 0) return false;
    size_t at = lead.size();
    *w = ReadSide(name, &at);
    if (*w == 0 || at >= name.size() || name[at] != 'x') return false;
    ++at;
    *h = ReadSide(name, &at);
    if (*h == 0) return false;
    const std::string rest = name.substr(at);
    if (rest == ".png") *scale = 1;
    else if (rest == "@2x.png") *scale = 2;
    else return false;
    return true;
}

uint32_t MacIcon_Index(float points, const std::vector<float>& sizes, uint32_t first_index) {
    static constexpr float kStandard[] = {16, 32, 128, 256, 512};
    for (uint32_t i = 0; i < 5; ++i)
        if (kStandard[i] == points) return first_index + i;
    uint32_t after = 5;
    for (float other : sizes)
        if (other < points && std::find(std::begin(kStandard), std::end(kStandard), other) ==
                                  std::end(kStandard))
            ++after;
    return first_index + after;
}

namespace {

// The file's pixels, premultiplied unless opaque, at the size the file has.
bool DecodeSource(CompileRun* run, const char* kind, const char* facet, const char* file,
                  MacIconSource* source) {
    source->file.clear();
    const std::string found = Compile_FindFile(run, kind, facet, file);
    PreparedImage image = Compile_TakeImage(run, found.c_str(), ImageWork::kDecode);
    if (image.error != 0) {
        std::fprintf(stderr, "Warning: unable to read image file %s for %s '%s' (errno = %d)! "
                             "ignoring.\n",
                     file, kind, facet, image.error);
        return false;
    }
    source->width = image.width;
    source->height = image.height;
    source->stride = image.stride;
    source->pixels = std::move(image.pixels);
    if (source->width != source->height)
        std::fprintf(stderr, "Warning: %s '%s' image '%s' has non-square dimensions!\n", kind,
                     facet, file);
    source->opaque = Image_IsOpaque("BGRA", &source->pixels, source->width, source->height,
                                    source->stride);
    // Resampled premultiplied, so transparent neighbours add no colour to an edge.
    if (!source->opaque && !Image_Premultiply("BGRA", &source->pixels, source->width,
                                              source->height, source->stride)) {
        std::fprintf(stderr, "Warning: unable to premultiply image file %s for %s '%s' (errno = "
                             "%d)! ignoring.\n",
                     file, kind, facet, errno);
        return false;
    }
    source->file = file;
    return true;
}

}  // namespace

bool MacIcon_Load(CompileRun* run, const char* kind, const char* facet, const char* file,
                  MacIconSlot* slot, MacIconSource* source) {
    if (source->file != file && !DecodeSource(run, kind, facet, file, source)) return false;
    const int32_t p = slot->size;
    Buffer_Free(&slot->pixels);
    if (!Buffer_AppendBytes(&slot->pixels, source->pixels.data, source->pixels.length) ||
        !Image_Resize("BGRA", &slot->pixels, source->width, source->height, source->stride, p, p,
                      &slot->stride) ||
        (!source->opaque && !Image_ClampToAlpha("BGRA", &slot->pixels, p, p, slot->stride))) {
        std::fprintf(stderr, "Warning: unable to resize image file %s for %s '%s' (errno = %d)! "
                             "ignoring.\n",
                     file, kind, facet, errno);
        return false;
    }
    return true;
}

namespace {

struct Family {
    CompileRun* run;
    const char* kind;
    const char* facet;
    int32_t facet_id;
    std::vector<float> sizes;  // the distinct point sizes, smallest first
    uint32_t first_index;
};

bool Failed(const Family& f, const char* what, const std::string& name) {
    std::fprintf(stderr, "Warning: unable to add %s '%s' %s '%s'! [errno = %d] ignoring.\n",
                 f.kind, f.facet, what, name.c_str(), errno);
    return false;
}

void IconKey(const Family& f, const MacIconSlot& slot, uint32_t a[kAttributeCount]) {
    std::fill(a, a + kAttributeCount, 0u);
    a[kAttrPart] = kPartAppIconSet;
    a[kAttrAppearance] = slot.appearance;
    a[kAttrDimension2] = MacIcon_Index(slot.points, f.sizes, f.first_index);
    a[kAttrScale] = uint32_t(slot.scale);
}

// A single icon's payload: an icon whose pixels an earlier one of the family has (an .iconset's
// 256-point icon and its 128-point @2x one are the same pixels) is compressed once.
struct MadePayload {
    const MacIconSlot* slot;
    Buffer payload;
};

bool SinglePayload(const Family& f, const MacIconSlot& slot, std::vector<MadePayload>* made,
                   const Buffer** payload) {
    for (const MadePayload& earlier : *made)
        if (earlier.slot->size == slot.size && earlier.slot->stride == slot.stride &&
            earlier.slot->pixels.length == slot.pixels.length &&
            std::memcmp(earlier.slot->pixels.data, slot.pixels.data, slot.pixels.length) == 0) {
            *payload = &earlier.payload;
            return true;
        }
    const uint32_t p = uint32_t(slot.size);
    Buffer built;
    if (!Bitmap_EncodePayload(1, f.run->bitmap_method, 4, slot.pixels.data, slot.pixels.length, p,
                              p, uint32_t(slot.stride), 4, &built, Compile_Helpers(f.run)))
        return false;
    made->push_back(MadePayload{&slot, std::move(built)});
    *payload = &made->back().payload;
    return true;
}

bool AddSingle(const Family& f, const MacIconSlot& slot, std::vector<MadePayload>* made) {
    uint32_t a[kAttributeCount];
    IconKey(f, slot, a);
    CARStore* c = f.run->catalog;
    const uint32_t p = uint32_t(slot.size);
    RenditionBuilder rendition(c, f.facet_id, a, p, p, uint32_t(slot.scale) * 100,
                               kPixelFormatARGB, kColorspaceSRGB, kLayoutOnePartScale,
                               slot.name.c_str());
    if (!rendition.added()) return Failed(f, "icon", slot.name);
    const int64_t block = rendition.block();
    const CSISlice slice = {0, 0, p, p};
    const CSIMetric metric = {0, 0, 0, 0, p, p};
    if (!CSI_SetSlices(c, block, &slice, 1) || !CSI_SetMetrics(c, block, &metric, 1) ||
        !CSI_SetBlendModeAndOpacity(c, block, 0, 1.0f) || !CSI_SetEXIFOrientation(c, block, 1) ||
        !CSI_SetBytesPerLine(c, block, uint32_t(slot.stride)))
        return Failed(f, "icon", slot.name);
    const Buffer* payload = nullptr;
    if (!SinglePayload(f, slot, made, &payload) || !CSI_SetBuiltPayload(c, block, *payload))
        return Failed(f, "icon", slot.name);
    rendition.Commit();
    return true;
}

bool AddReference(const Family& f, const MacIconSlot& slot, uint32_t pack_index,
                  const PackPlace& place) {
    uint32_t a[kAttributeCount];
    IconKey(f, slot, a);
    CARStore* c = f.run->catalog;
    const uint32_t p = uint32_t(slot.size);
    RenditionBuilder rendition(c, f.facet_id, a, p, p, uint32_t(slot.scale) * 100,
                               kPixelFormatARGB, kColorspaceSRGB, kLayoutInternalReference,
                               slot.name.c_str());
    if (!rendition.added()) return Failed(f, "icon", slot.name);
    const int64_t block = rendition.block();
    // The atlas's key: pairs in attribute order, those that are 0 left out.
    KeyPair pairs[5];
    uint32_t count = 0;
    pairs[count++] = {uint16_t(kAttrElement), uint16_t(kElementPacked)};
    pairs[count++] = {uint16_t(kAttrPart), uint16_t(kPartImageSet)};
    if (slot.appearance != 0)
        pairs[count++] = {uint16_t(kAttrAppearance), uint16_t(slot.appearance)};
    if (pack_index != 0) pairs[count++] = {uint16_t(kAttrDimension1), uint16_t(pack_index)};
    pairs[count++] = {uint16_t(kAttrScale), uint16_t(slot.scale)};
    const CSISlice slice = {0, 0, p, p};
    const CSIMetric metric = {0, 0, 0, 0, p, p};
    if (!CSI_SetSlices(c, block, &slice, 1) || !CSI_SetMetrics(c, block, &metric, 1) ||
        !CSI_SetReference(c, block, place.x, place.bottom, int32_t(p), int32_t(p),
                          kLayoutOnePartScale, pairs, count) ||
        !CSI_SetBlendModeAndOpacity(c, block, 0, 1.0f) || !CSI_SetEXIFOrientation(c, block, 1))
        return Failed(f, "icon", slot.name);
    rendition.Commit();
    return true;
}

// The first atlas index at the scale and appearance that no atlas of the catalog uses: atlases
// belong to no facet, so a second family in one catalog must not take the first one's keys.
uint32_t FreePackIndex(const CARStore* catalog, uint32_t appearance, uint32_t scale) {
    uint32_t next = 0;
    auto look = [&](uint32_t key_block) {
        auto get = [&](uint32_t attribute) {
            const uint32_t v = RenditionKey_GetAttribute(catalog, key_block, attribute);
            return v == 0xFFFFFFFF ? 0u : v;
        };
        if (get(kAttrElement) != kElementPacked || get(kAttrPart) != kPartImageSet ||
            get(kAttrAppearance) != appearance || get(kAttrScale) != scale)
            return;
        next = std::max(next, get(kAttrDimension1) + 1);
    };
    if (catalog->edit) {
        for (const BOMTreeEntry& e : catalog->edit->renditions) look(e.key);
        for (const BOMTreeEntry& e : catalog->edit->pending) look(e.key);
    }
    return next;
}

// One atlas of the slots (all of one scale and appearance, largest first) and their references.
bool AddPack(const Family& f, const std::vector<const MacIconSlot*>& slots) {
    const uint32_t scale = uint32_t(slots[0]->scale), appearance = slots[0]->appearance;
    std::vector<int32_t> sides;
    for (const MacIconSlot* slot : slots) sides.push_back(slot->size);
    int32_t w = 0, h = 0;
    const std::vector<PackPlace> places = MacIcon_Pack(sides, &w, &h);
    Buffer atlas;
    int32_t stride = 0;
    if (!Image_CreateBlank("BGRA", w, h, &atlas, &stride)) return Failed(f, "atlas", "");
    for (size_t i = 0; i < slots.size(); ++i) {
        const int32_t p = slots[i]->size;
        if (!Image_Overlay("BGRA", &atlas, w, h, stride, "BGRA", &slots[i]->pixels, p, p,
                           slots[i]->stride, places[i].x, h - p - places[i].bottom, true))
            return Failed(f, "icon", slots[i]->name);
    }
    const uint32_t index = FreePackIndex(f.run->catalog, appearance, scale);
    char name[64];
    std::snprintf(name, sizeof name, "ZZZZPackedAsset-%u.0.0-gamut0", unsigned(scale));
    uint32_t a[kAttributeCount] = {};
    a[kAttrElement] = kElementPacked;
    a[kAttrPart] = kPartImageSet;
    a[kAttrAppearance] = appearance;
    a[kAttrDimension1] = index;
    a[kAttrScale] = scale;
    CARStore* c = f.run->catalog;
    {
        RenditionBuilder rendition(c, 0, a, uint32_t(w), uint32_t(h), scale * 100,
                                   kPixelFormatARGB, kColorspaceSRGB, kLayoutPackedImage, name);
        if (!rendition.added()) return Failed(f, "atlas", name);
        const int64_t block = rendition.block();
        const CSISlice slice = {0, 0, 0, 0};
        if (!CSI_SetSlices(c, block, &slice, 1) || !CSI_SetBlendModeAndOpacity(c, block, 0, 1.0f) ||
            !CSI_SetEXIFOrientation(c, block, 1) ||
            !CSI_SetBytesPerLine(c, block, uint32_t(stride)) ||
            !CSI_SetBitmapPayload(c, block, 1, f.run->bitmap_method, 3, atlas.data, atlas.length,
                                  uint32_t(w), uint32_t(h), uint32_t(stride), 4,
                                  Compile_Helpers(f.run)))
            return Failed(f, "atlas", name);
        rendition.Commit();
    }
    for (size_t i = 0; i < slots.size(); ++i)
        if (!AddReference(f, *slots[i], index, places[i])) return false;
    return true;
}

bool AddSizeTable(const Family& f, uint32_t appearance) {
    std::vector<ScalingEntry> entries;
    for (float points : f.sizes)
        entries.push_back({uint32_t(points), uint32_t(points),
                           MacIcon_Index(points, f.sizes, f.first_index)});
    uint32_t a[kAttributeCount] = {};
    a[kAttrPart] = kPartScalingInfo;
    a[kAttrAppearance] = appearance;
    a[kAttrScale] = 1;
    CARStore* c = f.run->catalog;
    RenditionBuilder rendition(c, f.facet_id, a, 0, 0, 0, 0, 0, kLayoutMultisizeImage, f.facet);
    if (!rendition.added()) return Failed(f, "table of sizes", f.facet);
    const int64_t block = rendition.block();
    if (!CSI_SetBlendModeAndOpacity(c, block, 0, 0.0f) || !CSI_SetEXIFOrientation(c, block, 1) ||
        !CSI_SetScalingPayload(c, block, entries.data(), uint32_t(entries.size())))
        return Failed(f, "table of sizes", f.facet);
    rendition.Commit();
    return true;
}

// The facet with its bitmap key record: the scales and icon indexes the family uses.
int32_t AddFacet(const Family& f, const std::vector<MacIconSlot>& slots) {
    uint32_t scales = 0, indexes = 0;
    for (const MacIconSlot& slot : slots) {
        scales |= 1u << std::min(slot.scale, 31);
        indexes |= 1u << std::min(MacIcon_Index(slot.points, f.sizes, f.first_index), 31u);
    }
    int64_t bitmap_key = -1;
    CARStore* c = f.run->catalog;
    const int32_t id = CARStore_AddFacet(c, f.facet, kElementDefault, kPartAppIconSet, &bitmap_key);
    if (id < 0 || !CARStore_SetBitmapKeyAttribute(c, bitmap_key, kAttrScale, scales) ||
        !CARStore_SetBitmapKeyAttribute(c, bitmap_key, kAttrDimension2, indexes)) {
        std::fprintf(stderr, "Warning: unable to add %s facet '%s'! [errno = %d] ignoring.\n",
                     f.kind, f.facet, errno);
        return -1;
    }
    return id;
}

}  // namespace

bool MacIcon_CompileFamily(CompileRun* run, const char* kind, const char* facet,
                           std::vector<MacIconSlot>* slots, uint32_t first_index) {
    if (slots->empty()) {
        std::fprintf(stderr, "Warning: %s '%s' has no icon to make the app icon from! "
                             "ignoring.\n",
                     kind, facet);
        return false;
    }
    Family f{run, kind, facet, 0, {}, first_index};
    for (const MacIconSlot& slot : *slots) f.sizes.push_back(slot.points);
    std::sort(f.sizes.begin(), f.sizes.end());
    f.sizes.erase(std::unique(f.sizes.begin(), f.sizes.end()), f.sizes.end());
    f.facet_id = AddFacet(f, *slots);
    if (f.facet_id < 0) return false;
    // Packed per appearance and scale, largest first (the set's order among equals).
    std::map<std::pair<uint32_t, int32_t>, std::vector<const MacIconSlot*>> packs;
    std::vector<uint32_t> appearances;
    std::vector<MadePayload> made;
    made.reserve(slots->size());  // payload pointers stay valid
    for (const MacIconSlot& slot : *slots) {
        if (std::find(appearances.begin(), appearances.end(), slot.appearance) ==
            appearances.end())
            appearances.push_back(slot.appearance);
        if (slot.size >= kSingleFrom) {
            if (!AddSingle(f, slot, &made)) return false;
        } else {
            packs[{slot.appearance, slot.scale}].push_back(&slot);
        }
    }
    for (auto& [where, members] : packs) {
        std::stable_sort(members.begin(), members.end(),
                         [](const MacIconSlot* a, const MacIconSlot* b) { return a->size > b->size; });
        if (!AddPack(f, members)) return false;
    }
    for (uint32_t appearance : appearances)
        if (!AddSizeTable(f, appearance)) return false;
    return true;
}
