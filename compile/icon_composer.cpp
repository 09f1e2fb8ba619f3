// Icon Composer icons (".icon" folders: icon.json and the layers' documents under Assets/), as
// Apple's tools compile them: for each appearance (dark, light, tinted) an icon stack in the
// facet of the icon's name (beside the app icons of an icon set of that name), which draws the
// fill and then the groups; a facet "<icon>/Group" whose renditions draw each group's layers; and
// under "<icon>_Assets/" the colours, the gradients and the layers' documents they name.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "catalog/car_writer.h"
#include "catalog/csi.h"
#include "catalog/icon_records.h"
#include "catalog/rendition_payload.h"
#include "compile/compile.h"
#include "compile/rendition_builder.h"
#include "platform/buffer.h"
#include "platform/file.h"
#include "platform/symlinks.h"
#include "xcassets/icon_document.h"
#include "xcassets/vocabulary.h"

namespace {

constexpr char kKind[] = "Icon Composer icon";
constexpr char kStackType[] = "public.layeredimage";
constexpr char kGroupRendition[] = "IconGroup";
// Unlike a colour set's, the colour records of an icon carry no colour space in their header.
constexpr uint32_t kColorRecordColorspace = 0;
constexpr uint64_t kLayerMaxBytes = 64u << 20;
constexpr uint64_t kDocumentMaxBytes = 1u << 20;

// Apple's tinted stacks are keyed with this appearance (seen in a macOS catalog; other platforms
// are assumed to use it too).
constexpr char kTintedName[] = "ISAppearanceTintable";
constexpr uint16_t kTintedValue = 10;

// Apple's catalog writes a white extended-grey colour first, which no record refers to.
const IconColor kFirstColor = {6, 2, {1.0, 1.0, 0, 0}};

// One layer's document, read and sized.
struct LayerFile {
    std::string image_name;
    std::string facet;
    bool pdf = false;
    Buffer bytes;
    double width = kIconCanvasPoints, height = kIconCanvasPoints;
    int32_t identifier = -1;
};

struct IconRun {
    CompileRun* run = nullptr;
    std::string icon;      // the facet of the stacks
    std::string base;      // the icon's own name, without namespace: the stacks' rendition name
    std::string assets;    // "<icon>_Assets/"
    IconDocument document;
    std::vector<LayerFile> files;
    int colors = 0, gradients = 0;  // facets numbered so far
    std::vector<std::string> made;  // every facet made
};

uint32_t ShadowKind(const IconRun& r, const std::string& word) {
    uint32_t value = 0;
    if (IconShadow_Value(word, &value)) return value;
    std::fprintf(stderr, "Warning: %s '%s' has the shadow kind '%s', which nimbrel does not know! "
                         "defaulting to 'neutral'.\n", kKind, r.icon.c_str(), word.c_str());
    IconShadow_Value("neutral", &value);
    return value;
}

// Whether path, through real links and link files, stays inside root.
bool InsideTree(const std::string& root, const std::string& path) {
    std::error_code e1, e2;
    const std::filesystem::path top = std::filesystem::canonical(follow_symlinks(root.c_str()), e1);
    const std::filesystem::path item = std::filesystem::canonical(follow_symlinks(path.c_str()), e2);
    if (e1 || e2) return false;
    const std::string t = top.generic_string() + "/", i = item.generic_string();
    return i.compare(0, t.size(), t) == 0;
}

// Reads a file of the icon's folder, no larger than limit; false with a warning naming it.
bool ReadInside(const IconRun& r, const std::string& name, uint64_t limit, Buffer* out) {
    const std::string path = Compile_Path(r.run, name.c_str());
    const char* problem = nullptr;
    std::error_code error;
    if (!File_Exists(path.c_str())) problem = "which does not exist";
    else if (!InsideTree(r.run->folder, path)) problem = "which lies outside the icon's folder";
    else if (File_IsDirectory(path.c_str())) problem = "which is a folder";
    else if (std::filesystem::file_size(follow_symlinks(path.c_str()), error) > limit || error)
        problem = "which is too large";
    else if (!Buffer_ReadFromFile(out, path.c_str())) problem = "which cannot be read";
    if (problem == nullptr) return true;
    std::fprintf(stderr, "Warning: %s '%s' names the file '%s', %s! ignoring it.\n", kKind,
                 r.icon.c_str(), name.c_str(), problem);
    return false;
}

bool EndsWith(const std::string& text, const char* end) {
    const size_t n = std::strlen(end);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != end[i])
            return false;
    return true;
}

// The layers' documents, each read once; a layer whose file cannot be had is left out.
void ReadLayerFiles(IconRun* r) {
    for (IconGroup& group : r->document.groups)
        std::erase_if(group.layers, [&](const IconLayer& layer) {
            for (const LayerFile& f : r->files)
                if (f.image_name == layer.image_name) return false;
            const bool pdf = EndsWith(layer.image_name, ".pdf");
            if (!pdf && !EndsWith(layer.image_name, ".svg")) {
                std::fprintf(stderr, "Warning: %s '%s' has the layer '%s', whose image '%s' is no "
                                     "SVG or PDF document! ignoring it.\n",
                             kKind, r->icon.c_str(), layer.name.c_str(), layer.image_name.c_str());
                return true;
            }
            if (Compile_LeavesFolder(layer.image_name) ||
                layer.image_name.find_first_of("/\\") != std::string::npos) {
                std::fprintf(stderr, "Warning: %s '%s' names the file '%s' outside its Assets "
                                     "folder! ignoring it.\n",
                             kKind, r->icon.c_str(), layer.image_name.c_str());
                return true;
            }
            LayerFile f;
            f.image_name = layer.image_name;
            f.pdf = pdf;
            // Named without the extension, as Apple names it, unless another layer's document
            // has that name already.
            f.facet = r->assets + layer.image_name.substr(0, layer.image_name.size() - 4);
            for (const LayerFile& other : r->files)
                if (other.facet == f.facet) f.facet = r->assets + layer.image_name;
            if (!ReadInside(*r, "Assets/" + layer.image_name, kLayerMaxBytes, &f.bytes)) return true;
            if (!IconDocument_LayerSize(f.bytes.data, f.bytes.length, pdf, &f.width, &f.height)) {
                std::fprintf(stderr, "Notice: %s '%s': the document '%s' gives no size; it is "
                                     "placed as if it covered the canvas.\n",
                             kKind, r->icon.c_str(), layer.image_name.c_str());
                f.width = f.height = kIconCanvasPoints;
            }
            r->files.push_back(std::move(f));
            return false;
        });
}

const LayerFile* FileOf(const IconRun& r, const IconLayer& layer) {
    for (const LayerFile& f : r.files)
        if (f.image_name == layer.image_name) return &f;
    return nullptr;
}

std::string GroupFacet(const IconRun& r, size_t index) {
    return r.icon + "/Group" + (index == 0 ? "" : "-" + std::to_string(index + 1));
}

// Adds a facet of the icon; -1 with a warning when it cannot be.
int32_t AddFacet(IconRun* r, const std::string& name, uint32_t part) {
    const int32_t id = CARStore_AddFacet(r->run->catalog, name.c_str(), kElementDefault, part, nullptr);
    if (id < 0) {
        std::fprintf(stderr, "Warning: unable to add the asset '%s' of %s '%s'! [errno = %d] "
                             "ignoring it.\n", name.c_str(), kKind, r->icon.c_str(), errno);
        return -1;
    }
    r->made.push_back(name);
    return id;
}

bool Stored(IconRun* r, const std::string& name, RenditionBuilder* rendition) {
    if (rendition->added()) return true;
    std::fprintf(stderr, "Warning: unable to add the rendition of '%s' of %s '%s'! [errno = %d] "
                         "ignoring it.\n", name.c_str(), kKind, r->icon.c_str(), errno);
    return false;
}

bool Failed(IconRun* r, const std::string& name) {
    std::fprintf(stderr, "Warning: error storing '%s' of %s '%s'! [errno = %d] ignoring it.\n",
                 name.c_str(), kKind, r->icon.c_str(), errno);
    return false;
}

// A colour facet "<icon>_Assets/Color-<n>"; its id, or -1.
int32_t AddColor(IconRun* r, const IconColor& color, std::string* name) {
    *name = r->assets + "Color-" + std::to_string(++r->colors);
    const int32_t id = AddFacet(r, *name, kPartNamedColor);
    if (id < 0) return -1;
    uint32_t attributes[kAttributeCount] = {};
    attributes[kAttrPart] = kPartNamedColor;
    attributes[kAttrScale] = 1;
    RenditionBuilder rendition(r->run->catalog, id, attributes, 0, 0, 0, 0, kColorRecordColorspace,
                               kLayoutColor, name->c_str());
    if (!Stored(r, *name, &rendition)) return -1;
    const int64_t block = rendition.block();
    if (!CSI_SetBlendModeAndOpacity(r->run->catalog, block, 0, 0.0f) ||
        !CSI_SetEXIFOrientation(r->run->catalog, block, 1) ||
        !CSI_SetColorPayload(r->run->catalog, block, color.colorspace, color.count, color.components))
        return Failed(r, *name), -1;
    rendition.Commit();
    return id;
}

// A gradient facet "<icon>_Assets/Gradient-<n>" over colour facets of its own.
int32_t AddGradient(IconRun* r, const std::vector<IconColor>& colors) {
    IconGradient gradient;
    for (size_t i = 0; i < colors.size(); ++i) {
        IconGradientStop stop;
        stop.location = float(double(i) / double(colors.size() - 1));
        if (AddColor(r, colors[i], &stop.color) < 0) return -1;
        gradient.stops.push_back(std::move(stop));
    }
    const std::string name = r->assets + "Gradient-" + std::to_string(++r->gradients);
    const int32_t id = AddFacet(r, name, kPartIconGradient);
    if (id < 0) return -1;
    uint32_t attributes[kAttributeCount] = {};
    attributes[kAttrPart] = kPartIconGradient;
    attributes[kAttrScale] = 1;
    RenditionBuilder rendition(r->run->catalog, id, attributes, 0, 0, 0, 0, 0, kLayoutIconGradient,
                               name.c_str());
    if (!Stored(r, name, &rendition)) return -1;
    const int64_t block = rendition.block();
    Buffer payload;
    const std::vector<uint8_t> bytes = IconRecord_Gradient(gradient);
    if (!CSI_SetBlendModeAndOpacity(r->run->catalog, block, 0, 0.0f) ||
        !CSI_SetEXIFOrientation(r->run->catalog, block, 1) ||
        !Buffer_AppendBytes(&payload, bytes.data(), bytes.size()) ||
        !CSI_SetBuiltPayload(r->run->catalog, block, payload))
        return Failed(r, name), -1;
    rendition.Commit();
    return id;
}

// The fill member of each appearance's stack (part 0: none), facets made once per distinct fill.
bool AddFills(IconRun* r, IconMember fills[kIconAppearanceCount]) {
    std::string first;
    if (AddColor(r, kFirstColor, &first) < 0) return false;
    IconFill made[kIconAppearanceCount];
    // Light first, as Apple numbers them, then dark, then tinted.
    for (IconAppearance a : {kIconLight, kIconDark, kIconTinted}) {
        const IconFill fill = IconDocument_FillOf(r->document, a);
        fills[a].part = 0;
        bool reused = false;
        for (IconAppearance b : {kIconLight, kIconDark, kIconTinted}) {
            if (b == a) break;
            if (made[b] == fill) fills[a] = fills[b], reused = true;
        }
        made[a] = fill;
        if (reused) continue;
        if (fill.kind == IconFillKind::kAutomatic)
            std::fprintf(stderr, "Notice: %s '%s' has the fill 'automatic' (%s), which nimbrel "
                                 "stores as none.\n", kKind, r->icon.c_str(), IconAppearance_Word(a));
        if (fill.kind == IconFillKind::kLinearGradient) {
            fills[a].part = kPartIconGradient;
            fills[a].identifier = uint32_t(AddGradient(r, fill.colors));
        } else if (fill.kind == IconFillKind::kSolid) {
            std::string name;
            fills[a].part = kPartNamedColor;
            fills[a].identifier = uint32_t(AddColor(r, fill.colors[0], &name));
        }
        if (fills[a].part != 0 && int32_t(fills[a].identifier) < 0) return false;
    }
    return true;
}

// The documents, one facet each, stored as Apple stores them: the file's bytes under the name
// "image.svg" (or ".pdf"), flagged vector.
bool AddDocuments(IconRun* r) {
    for (LayerFile& f : r->files) {
        f.identifier = AddFacet(r, f.facet, kPartImageSet);
        if (f.identifier < 0) return false;
        uint32_t attributes[kAttributeCount] = {};
        attributes[kAttrPart] = kPartImageSet;
        attributes[kAttrScale] = 1;
        RenditionBuilder rendition(r->run->catalog, f.identifier, attributes, 0, 0, 0,
                                   f.pdf ? kPixelFormatPDF : kPixelFormatSVG, 0, kLayoutVector,
                                   f.pdf ? "image.pdf" : "image.svg");
        if (!Stored(r, f.facet, &rendition)) return false;
        const int64_t block = rendition.block();
        if (!CSI_AddFlags(r->run->catalog, block, kCSIFlagVector) ||
            !CSI_SetBlendModeAndOpacity(r->run->catalog, block, 0, 1.0f) ||
            !CSI_SetEXIFOrientation(r->run->catalog, block, 1) ||
            !CSI_SetRawDataPayload(r->run->catalog, block, f.bytes.data, f.bytes.length, true))
            return Failed(r, f.facet);
        rendition.Commit();
    }
    return true;
}

// A layer's place on the canvas: its document's size times its scale, centred, then moved;
// whole points, rounded down as Apple's are.
IconMember LayerMember(const IconLayer& layer, const LayerFile& f, IconAppearance a) {
    IconMember m;
    const double w = f.width * layer.scale, h = f.height * layer.scale;
    m.width = int32_t(std::floor(w));
    m.height = int32_t(std::floor(h));
    m.x = int32_t(std::floor((kIconCanvasPoints - w) / 2 + layer.translation[0]));
    m.y = int32_t(std::floor((kIconCanvasPoints - h) / 2 + layer.translation[1]));
    m.opacity = float(layer.opacity);
    m.part = kPartImageSet;
    m.identifier = uint32_t(f.identifier);
    m.flags = layer.glass[a] ? 1 : 0;
    return m;
}

// The appearance numbers of the three stacks, named in APPEARANCEKEYS; false when the catalog
// cannot take them.
bool Appearances(IconRun* r, uint32_t out[kIconAppearanceCount]) {
    const char* name = nullptr;
    uint16_t value = 0;
    if (Vocabulary_Appearance(r->run->platform, "any", &name, &value))
        CARStore_AddAppearance(r->run->catalog, name, value);
    for (IconAppearance a : {kIconDark, kIconLight}) {
        if (!Vocabulary_Appearance(r->run->platform, IconAppearance_Word(a), &name, &value) ||
            CARStore_AddAppearance(r->run->catalog, name, value) < 0)
            return false;
        out[a] = value;
    }
    out[kIconTinted] = kTintedValue;
    return CARStore_AddAppearance(r->run->catalog, kTintedName, kTintedValue) >= 0;
}

// One stack or group rendition: its members in the three subblocks, no payload of its own.
bool AddComposite(IconRun* r, int32_t id, uint32_t part, uint32_t appearance, const char* name,
                  const std::vector<IconMember>& members, bool stack) {
    uint32_t attributes[kAttributeCount] = {};
    attributes[kAttrPart] = part;
    attributes[kAttrScale] = 1;
    attributes[kAttrAppearance] = appearance;
    const uint32_t side = stack ? kIconCanvasPoints : 0;
    RenditionBuilder rendition(r->run->catalog, id, attributes, side, side, 100, kPixelFormatDATA,
                               0, stack ? kLayoutIconStack : kLayoutIconGroup, name);
    if (!Stored(r, name, &rendition)) return false;
    const int64_t block = rendition.block();
    CARStore* c = r->run->catalog;
    for (const auto& [subblock, body] :
         {std::pair{kSubblockIconMembers, IconRecord_Members(members)},
          std::pair{kSubblockIconFlags, IconRecord_Flags(members)},
          std::pair{kSubblockIconShadows, IconRecord_Shadows(members)}}) {
        uint8_t* at = CSI_AddSubblock(&c->store, block, subblock, uint32_t(body.size()) + kSubblockHeaderSize);
        if (at == nullptr) return Failed(r, name);
        std::memcpy(at + kSubblockHeaderSize, body.data(), body.size());
    }
    if (!CSI_SetBlendModeAndOpacity(c, block, 0, 1.0f) ||
        (stack && !CSI_SetUTI(c, block, kStackType)) || !CSI_SetEXIFOrientation(c, block, 1) ||
        !CSI_SetRawDataPayload(c, block, nullptr, 0, false))
        return Failed(r, name);
    rendition.Commit();
    return true;
}

// The facet of the stacks: the app icon facet of the icon's name when there is one (it becomes
// the icon's), else a new one. -1 when it cannot be had.
int32_t StackFacet(IconRun* r) {
    CARStore* c = r->run->catalog;
    if (Facet* f = CARStore_FindFacet(c, r->icon.c_str())) {
        if (!CARStore_SetFacetPart(c, f->identifier, kPartIconStack)) return -1;
        return f->identifier;
    }
    return AddFacet(r, r->icon, kPartIconStack);
}

bool AddGroupsAndStacks(IconRun* r, const IconMember fills[kIconAppearanceCount]) {
    uint32_t appearance[kIconAppearanceCount];
    if (!Appearances(r, appearance)) return Failed(r, r->icon);
    std::vector<IconMember> stack_members[kIconAppearanceCount];
    for (int a = 0; a < kIconAppearanceCount; ++a)
        if (fills[a].part != 0) stack_members[a].push_back(fills[a]);
    for (size_t g = 0; g < r->document.groups.size(); ++g) {
        const IconGroup& group = r->document.groups[g];
        const std::string name = GroupFacet(*r, g);
        const int32_t id = AddFacet(r, name, kPartIconGroup);
        if (id < 0) return false;
        const uint32_t shadow = ShadowKind(*r, group.shadow_kind);
        for (int a = 0; a < kIconAppearanceCount; ++a) {
            std::vector<IconMember> layers;
            for (const IconLayer& layer : group.layers)
                if (const LayerFile* f = FileOf(*r, layer))
                    layers.push_back(LayerMember(layer, *f, IconAppearance(a)));
            if (!AddComposite(r, id, kPartIconGroup, appearance[a], kGroupRendition, layers, false))
                return false;
            IconMember m;
            m.part = kPartIconGroup;
            m.identifier = uint32_t(id);
            m.flags = group.individual_lighting ? 2 : 0;
            m.shadow_kind = shadow;
            m.shadow_opacity = float(group.shadow_opacity);
            stack_members[a].push_back(m);
        }
    }
    const int32_t stack = StackFacet(r);
    if (stack < 0) return Failed(r, r->icon);
    const std::string name = r->base + ".iconstack";
    for (int a = 0; a < kIconAppearanceCount; ++a)
        if (!AddComposite(r, stack, kPartIconStack, appearance[a], name.c_str(), stack_members[a], true))
            return false;
    return true;
}

// The names the icon makes, before anything is made: false (with a warning) when one is the
// name of an asset this run made (an app icon set of the icon's name excepted). Assets of those
// names from an earlier run are taken out; an app icon facet of the icon's name keeps its icons
// and loses its earlier stacks.
bool ClaimNames(IconRun* r) {
    std::vector<std::string> names;
    for (const char* prefix : {"_Assets/", "/Group"}) {
        const std::string start = r->icon + prefix;
        for (const Facet& f : r->run->catalog->facets)
            if (f.name.compare(0, start.size(), start) == 0) names.push_back(f.name);
    }
    for (const std::string& name : names)
        if (r->run->assets.count(name) != 0) {
            std::fprintf(stderr, "Warning: %s '%s' makes the asset '%s', whose name an asset "
                                 "compiled before it has! ignoring.\n",
                         kKind, r->icon.c_str(), name.c_str());
            return false;
        }
    CARStore* c = r->run->catalog;
    const Facet* own = CARStore_FindFacet(static_cast<const CARStore*>(c), r->icon.c_str());
    const bool joins = own != nullptr && (own->part == int32_t(kPartAppIconSet) ||
                                          own->part == int32_t(kPartIconStack));
    if (own != nullptr && !joins && r->run->assets.count(r->icon) != 0) {
        std::fprintf(stderr, "Warning: %s '%s' has the name of an asset compiled before it! "
                             "ignoring.\n", kKind, r->icon.c_str());
        return false;
    }
    if (own != nullptr && !joins) names.push_back(r->icon);
    if (!names.empty() || (own != nullptr && own->part == int32_t(kPartIconStack)))
        std::fprintf(stderr, "Notice: %s '%s' replaces the icon of that name in the catalog.\n",
                     kKind, r->icon.c_str());
    for (const std::string& name : names)
        if (const Facet* f = CARStore_FindFacet(static_cast<const CARStore*>(c), name.c_str()))
            if (!CARStore_RemoveFacet(c, f->identifier)) return Failed(r, name);
    if (own == nullptr || !joins) return true;
    const int32_t id = own->identifier;
    if (!CARStore_SetFacetPart(c, id, kPartIconStack)) return Failed(r, r->icon);
    own = CARStore_FindFacet(static_cast<const CARStore*>(c), r->icon.c_str());
    std::vector<uint32_t> stacks;
    for (const Rendition& rendition : own->renditions)
        if (RenditionKey_GetAttribute(c, rendition.key_block, kAttrPart) == kPartIconStack)
            stacks.push_back(rendition.value_block);
    for (uint32_t block : stacks)
        if (!CARStore_RemoveRendition(c, block)) return Failed(r, r->icon);
    return true;
}

// Takes out what an icon that could not be compiled to the end made.
void Undo(IconRun* r) {
    for (const std::string& name : r->made)
        if (const Facet* f = CARStore_FindFacet(static_cast<const CARStore*>(r->run->catalog), name.c_str()))
            CARStore_RemoveFacet(r->run->catalog, f->identifier);
}

bool KeyFormatHasAppearance(const CARStore* c) {
    for (uint32_t a : c->key_attributes)
        if (a == kAttrAppearance) return true;
    return false;
}

bool CompileIcon(IconRun* r) {
    Buffer json;
    if (!ReadInside(*r, "icon.json", kDocumentMaxBytes, &json)) return false;
    const char* text = json.length > 0 ? reinterpret_cast<const char*>(json.data) : "";
    if (!IconDocument_Read(text, strnlen(text, json.length), r->icon.c_str(), &r->document))
        return false;
    if (!KeyFormatHasAppearance(r->run->catalog)) {
        std::fprintf(stderr, "Warning: %s '%s' needs appearances in the catalog's keys, which "
                             "this catalog's key format lacks! ignoring.\n",
                     kKind, r->icon.c_str());
        return false;
    }
    ReadLayerFiles(r);
    if (!ClaimNames(r)) return false;
    IconMember fills[kIconAppearanceCount];
    if (!AddFills(r, fills) || !AddDocuments(r) || !AddGroupsAndStacks(r, fills)) {
        Undo(r);
        return false;
    }
    for (const std::string& name : r->made) r->run->assets.insert(name);
    r->run->assets.insert(r->icon);
    return true;
}

}  // namespace

bool IconComposer_Compile(CompileRun* run, char* folder_name) {
    if (!Compile_EnterDirectory(run, folder_name)) {
        std::fprintf(stderr, "Warning: failed to enter %s directory '%s'. Ignoring.\n", kKind,
                     folder_name);
        return false;
    }
    // A folder given on the command line is named by its last component.
    std::string base = folder_name;
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    const size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos) base.erase(0, slash + 1);
    if (const size_t dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
    IconRun r;
    r.run = run;
    r.base = base;
    r.icon = run->name_prefix + base;
    r.assets = r.icon + "_Assets/";
    if (run->verbose) std::printf("Info: compiling %s '%s'.\n", kKind, r.icon.c_str());
    bool compiled = false;
    {
        // Link files inside the folder may not lead reads out of it.
        const SymlinkConfinement confinement(run->folder.c_str());
        compiled = CompileIcon(&r);
    }
    Compile_LeaveDirectory(run);
    return compiled;
}

void IconComposer_KeepStacks(CompileRun* run, const Facet& facet) {
    KeptIconStacks kept;
    kept.facet = facet.name;
    for (const Rendition& r : facet.renditions) {
        if (RenditionKey_GetAttribute(run->catalog, r.key_block, kAttrPart) != kPartIconStack) continue;
        std::vector<uint32_t> key(kAttributeCount);
        for (uint32_t a = 0; a < kAttributeCount; ++a) {
            const uint32_t v = RenditionKey_GetAttribute(run->catalog, r.key_block, a);
            key[a] = v == 0xFFFFFFFFu ? 0 : v;
        }
        const BOMBlock* record = BOMStore_GetBlock(&run->catalog->store, r.value_block);
        if (record == nullptr || record->length < kCSIHeaderSize) continue;
        kept.keys.push_back(std::move(key));
        kept.records.emplace_back(record->data, record->data + record->length);
    }
    if (!kept.keys.empty()) run->kept_stacks.push_back(std::move(kept));
}

void IconComposer_RestoreStacks(CompileRun* run) {
    CARStore* c = run->catalog;
    for (KeptIconStacks& kept : run->kept_stacks) {
        const Facet* facet = CARStore_FindFacet(static_cast<const CARStore*>(c), kept.facet.c_str());
        const int32_t id = facet != nullptr ? facet->identifier
                                            : CARStore_AddFacet(c, kept.facet.c_str(), kElementDefault,
                                                                kPartIconStack, nullptr);
        bool restored = id >= 0 && CARStore_SetFacetPart(c, id, kPartIconStack);
        for (size_t i = 0; restored && i < kept.keys.size(); ++i) {
            CSIHeader header;
            restored = CSIHeader_Read(kept.records[i].data(), kept.records[i].size(), &header);
            if (!restored) break;
            RenditionBuilder rendition(c, id, kept.keys[i].data(), header.width, header.height,
                                       header.scale_factor, header.pixel_format, header.colorspace,
                                       header.layout, header.name);
            restored = rendition.added() &&
                       BOMStore_WriteBlock(&c->store, rendition.block(), nullptr,
                                           kept.records[i].data(), kept.records[i].size());
            if (restored) rendition.Commit();
        }
        if (!restored)
            std::fprintf(stderr, "Warning: unable to keep the stacks of %s '%s' beside the app "
                                 "icon set of its name! [errno = %d] ignoring.\n",
                         kKind, kept.facet.c_str(), errno);
    }
    run->kept_stacks.clear();
}
