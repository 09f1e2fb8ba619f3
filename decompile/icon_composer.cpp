// Icon Composer icons back into ".icon" folders: icon.json from the light stack (its fill, its
// groups and their layers' places), the dark and tinted stacks' differences as specializations,
// and each layer's document under Assets/. The facet's app icons go to an icon set of the
// icon's name beside it. What the catalog does not keep (specular, translucency) is written with
// the compiler's defaults.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/icon_records.h"
#include "catalog/rendition_payload.h"
#include "decompile/decompile.h"
#include "decompile/writer_common.h"
#include "platform/file.h"
#include "platform/safe_name.h"
#include "xcassets/icon_document.h"

namespace {

constexpr uint16_t kDarkValue = 1, kTintedValue = 10;
const Facet* FacetById(const DecompileRun* run, uint32_t identifier) {
    for (const Facet& f : run->catalog->facets)
        if (f.identifier == int32_t(identifier)) return &f;
    return nullptr;
}

// The rendition of a facet for an appearance (any, when the facet has only one).
const Rendition* RenditionFor(const DecompileRun* run, const Facet& facet, uint32_t appearance) {
    for (const Rendition& r : facet.renditions)
        if (uint32_t(Rendition_Attribute(run, r, kAttrAppearance)) == appearance) return &r;
    return facet.renditions.size() == 1 ? &facet.renditions[0] : nullptr;
}

bool Members(const DecompileRun* run, const Rendition& r, std::vector<IconMember>* out) {
    CSISubblock members, flags, shadows;
    if (!Rendition_Subblock(run, r, kSubblockIconMembers, &members)) return false;
    const bool has_flags = Rendition_Subblock(run, r, kSubblockIconFlags, &flags);
    const bool has_shadows = Rendition_Subblock(run, r, kSubblockIconShadows, &shadows);
    return IconRecord_Read(members.start + kSubblockHeaderSize, members.body_length,
                           has_flags ? flags.start + kSubblockHeaderSize : nullptr, flags.body_length,
                           has_shadows ? shadows.start + kSubblockHeaderSize : nullptr,
                           shadows.body_length, out);
}

bool ReadColor(const DecompileRun* run, const Facet* facet, IconColor* out) {
    const uint8_t* payload = nullptr;
    uint64_t size = 0;
    uint32_t tag = 0;
    if (facet == nullptr || facet->renditions.empty() ||
        !Rendition_Payload(run, facet->renditions[0], &payload, &size, &tag))
        return false;
    ByteCursor c = Cursor_Make(payload, size_t(size), 8);
    out->colorspace = Cursor_ReadU32LE(&c);
    out->count = Cursor_ReadU32LE(&c);
    if (!Cursor_Ok(&c) || out->count < 2 || out->count > 4) return false;
    for (uint32_t i = 0; i < out->count; ++i) {
        const uint64_t bits = Cursor_ReadU64LE(&c);
        std::memcpy(&out->components[i], &bits, sizeof bits);
    }
    return Cursor_Ok(&c);
}

// The fill a stack's first member draws; none when the stack starts with a group.
IconFill FillOf(const DecompileRun* run, const std::vector<IconMember>& members) {
    IconFill fill;
    if (members.empty()) return fill;
    const Facet* facet = FacetById(run, members[0].identifier);
    if (members[0].part == kPartNamedColor) {
        IconColor color;
        if (ReadColor(run, facet, &color)) fill.kind = IconFillKind::kSolid, fill.colors = {color};
        return fill;
    }
    if (members[0].part != kPartIconGradient || facet == nullptr || facet->renditions.empty())
        return fill;
    const uint8_t* payload = nullptr;
    uint64_t size = 0;
    uint32_t tag = 0;
    IconGradient gradient;
    if (!Rendition_Payload(run, facet->renditions[0], &payload, &size, &tag) ||
        !IconRecord_ReadGradient(payload, size, &gradient))
        return fill;
    for (const IconGradientStop& stop : gradient.stops) {
        IconColor color;
        if (!ReadColor(run, CARStore_FindFacet(static_cast<const CARStore*>(run->catalog), stop.color.c_str()), &color))
            return IconFill{};
        fill.colors.push_back(color);
    }
    if (fill.colors.size() >= 2) fill.kind = IconFillKind::kLinearGradient;
    else fill.colors.clear();
    return fill;
}

// A layer's document: its file name under Assets/ and its bytes.
struct LayerDocument {
    std::string file;
    Buffer bytes;
    double width = kIconCanvasPoints, height = kIconCanvasPoints;
};

bool ReadDocument(const DecompileRun* run, const Facet& facet, LayerDocument* out) {
    if (facet.renditions.empty()) return false;
    const CSIHeader header = Rendition_Header(run, facet.renditions[0]);
    const bool pdf = header.pixel_format == kPixelFormatPDF;
    if (!pdf && header.pixel_format != kPixelFormatSVG) return false;
    if (!CSI_ExtractRawData(run->catalog, facet.renditions[0].value_block, &out->bytes)) return false;
    const size_t slash = facet.name.rfind('/');
    const char* extension = pdf ? ".pdf" : ".svg";
    out->file = SafeName_FromCatalog(facet.name.substr(slash + 1));
    if (out->file.size() < 4 || out->file.compare(out->file.size() - 4, 4, extension) != 0)
        out->file += extension;
    if (!IconDocument_LayerSize(out->bytes.data, out->bytes.length, pdf, &out->width, &out->height))
        out->width = out->height = kIconCanvasPoints;
    return true;
}

// The scale whose place the compiler rounds down to the stored width, written short.
double ScaleFor(int32_t width, double document_width) {
    const double exact = (double(width) + 0.5) / document_width;
    char text[32];
    for (int precision : {3, 6, 9, 17}) {
        std::snprintf(text, sizeof text, "%.*g", precision, exact);
        const double shorter = std::strtod(text, nullptr);
        if (std::floor(document_width * shorter) == double(width)) return shorter;
    }
    return exact;
}

IconLayer LayerOf(const IconMember& m, const LayerDocument& doc) {
    IconLayer layer;
    layer.image_name = doc.file;
    layer.name = doc.file.substr(0, doc.file.size() - 4);
    layer.opacity = m.opacity;
    layer.scale = doc.width > 0 ? ScaleFor(m.width, doc.width) : 1.0;
    const double w = doc.width * layer.scale, h = doc.height * layer.scale;
    layer.translation[0] = m.x - std::floor((kIconCanvasPoints - w) / 2);
    layer.translation[1] = m.y - std::floor((kIconCanvasPoints - h) / 2);
    return layer;
}

struct IconWriter {
    DecompileRun* run;
    const char* icon;
    IconDocument document;
    std::vector<LayerDocument> documents;
    std::vector<uint32_t> document_ids;
};

const LayerDocument* DocumentFor(IconWriter* w, uint32_t identifier) {
    for (size_t i = 0; i < w->document_ids.size(); ++i)
        if (w->document_ids[i] == identifier) return &w->documents[i];
    const Facet* facet = FacetById(w->run, identifier);
    LayerDocument doc;
    if (facet == nullptr || !ReadDocument(w->run, *facet, &doc)) return nullptr;
    w->documents.push_back(std::move(doc));
    w->document_ids.push_back(identifier);
    return &w->documents.back();
}

// The groups of the light stack, their layers' glass taken from each appearance's group.
void ReadGroups(IconWriter* w, const std::vector<IconMember>& light, const uint32_t appearance[3]) {
    for (const IconMember& member : light) {
        if (member.part != kPartIconGroup) continue;
        const Facet* facet = FacetById(w->run, member.identifier);
        if (facet == nullptr) continue;
        IconGroup group;
        group.individual_lighting = (member.flags & 2) != 0;
        group.shadow_opacity = member.shadow_opacity;
        if (const char* word = IconShadow_Word(member.shadow_kind)) group.shadow_kind = word;
        std::vector<IconMember> layers[kIconAppearanceCount];
        for (int a = 0; a < kIconAppearanceCount; ++a)
            if (const Rendition* r = RenditionFor(w->run, *facet, appearance[a]))
                Members(w->run, *r, &layers[a]);
        for (size_t i = 0; i < layers[kIconLight].size(); ++i) {
            const LayerDocument* doc = DocumentFor(w, layers[kIconLight][i].identifier);
            if (doc == nullptr) continue;
            IconLayer layer = LayerOf(layers[kIconLight][i], *doc);
            for (int a = 0; a < kIconAppearanceCount; ++a)
                layer.glass[a] = i < layers[a].size() ? (layers[a][i].flags & 1) != 0 : true;
            group.layers.push_back(std::move(layer));
        }
        w->document.groups.push_back(std::move(group));
    }
}

// The fills: the light stack's is the icon's; dark and tinted differing from what the compiler
// would give them become specializations.
void ReadFills(IconWriter* w, const std::vector<IconMember> stacks[kIconAppearanceCount]) {
    IconDocument& d = w->document;
    d.fill = FillOf(w->run, stacks[kIconLight]);
    for (IconAppearance a : {kIconDark, kIconTinted}) {
        const IconFill fill = FillOf(w->run, stacks[a]);
        if (fill == IconDocument_FillOf(d, a)) continue;
        d.specialized[a] = true;
        d.special[a] = fill;
    }
}

void WriteFile(IconWriter* w, const std::string& name, const uint8_t* data, size_t size) {
    Buffer bytes;
    if (Buffer_AppendBytes(&bytes, data, size) &&
        Buffer_WriteToFile(&bytes, DecompileRun_Path(w->run, name).c_str()))
        return;
    std::fprintf(stderr, "Warning: failed to create %s for Icon Composer icon '%s'\n", name.c_str(),
                 w->icon);
    ++w->run->unwritten;
}

bool WriteIcon(DecompileRun* run, const Facet& facet) {
    IconWriter w{run, facet.name.c_str(), {}, {}, {}};
    uint32_t appearance[kIconAppearanceCount] = {kDarkValue, 0, kTintedValue};
    std::vector<IconMember> stacks[kIconAppearanceCount];
    for (const Rendition& r : facet.renditions) {
        if (uint32_t(Rendition_Attribute(run, r, kAttrPart)) != kPartIconStack) continue;
        const uint32_t value = uint32_t(Rendition_Attribute(run, r, kAttrAppearance));
        const int a = value == kDarkValue ? kIconDark : value == kTintedValue ? kIconTinted : kIconLight;
        if (a == kIconLight) appearance[kIconLight] = value;
        if (!Members(run, r, &stacks[a]))
            std::fprintf(stderr, "Warning: Icon Composer icon '%s' has a stack it cannot read! "
                                 "ignoring it.\n", w.icon);
    }
    ReadFills(&w, stacks);
    ReadGroups(&w, stacks[kIconLight], appearance);
    const std::string platform = CARStore_GetMetadata(run->catalog).platform;
    w.document.squares = {platform == "macosx" ? "macOS" : platform == "watchos" ? "watchOS" : "iOS"};
    FolderScope folder;
    if (!AssetFolder_Enter(run, kIconComposerKind, w.icon, &folder)) return false;
    const std::string json = IconDocument_Write(w.document);
    WriteFile(&w, "icon.json", reinterpret_cast<const uint8_t*>(json.data()), json.size());
    for (const LayerDocument& doc : w.documents)
        WriteFile(&w, "Assets/" + doc.file, doc.bytes.data, doc.bytes.length);
    return true;
}

// Whether the facet holds icons of an app icon family beside its stacks, and whether they count
// from 1 (an .iconset folder's).
bool HasAppIcons(const DecompileRun* run, const Facet& facet, bool* from_one) {
    bool any = false;
    *from_one = true;
    for (const Rendition& r : facet.renditions) {
        if (uint32_t(Rendition_Attribute(run, r, kAttrPart)) != kPartAppIconSet) continue;
        any = true;
        if (Rendition_Attribute(run, r, kAttrDimension2) < 1) *from_one = false;
    }
    return any;
}

}  // namespace

bool IconComposer_Decompile(DecompileRun* run, const char* facet_name) {
    const Facet* facet = CARStore_FindFacet(static_cast<const CARStore*>(run->catalog), facet_name);
    if (facet == nullptr) return false;
    if (facet->part != int32_t(kPartIconStack)) {
        if (!AssetKind_IconOfFacet(run->catalog, *facet).empty()) return true;  // its icon writes it
        std::fprintf(stderr, "WARNING: facet '%s' belongs to no Icon Composer icon! Skipping.\n",
                     facet_name);
        return true;
    }
    bool from_one = false;
    bool written = true;
    if (HasAppIcons(run, *facet, &from_one))
        written = from_one ? IconSet_Decompile(run, facet_name) : AppIconSet_Decompile(run, facet_name);
    return WriteIcon(run, *facet) && written;
}
