#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_set>

#include "catalog/csi.h"
#include "codec/bitmap.h"
#include "decompile/decompile.h"
#include "decompile/writer_common.h"
#include "image/image.h"
#include "image/transform.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/safe_name.h"
#include "platform/text.h"
#include "xcassets/slicing.h"
#include "xcassets/vocabulary.h"

namespace {

void ReportDecodeFailure(const DecompileRun* run, const char* file, const CSIHeader& header) {
    if (!File_Exists(DecompileRun_Path(run, file).c_str()))
        std::fprintf(stderr, "Warning: failed to extract image for rendition '%s'\n", header.name);
}

// The prepared atlas of a packed rendition, decoded on first use; null when it cannot be decoded.
const DecodedBitmap* Atlas_Get(DecompileRun* run, int64_t value_block) {
    AtlasCache& cache = run->atlases;
    for (size_t i = 0; i < cache.images.size(); ++i)
        if (cache.images[i].value_block == value_block) {
            std::rotate(cache.images.begin() + i, cache.images.begin() + i + 1,
                        cache.images.end());
            return &cache.images.back();
        }
    DecodedBitmap atlas;
    if (!DecodedBitmap_Decode(run->catalog, value_block, &atlas)) return nullptr;
    cache.bytes += atlas.pixels.length;
    cache.images.push_back(std::move(atlas));
    while (cache.bytes > kAtlasCacheBytes && cache.images.size() > 1) {
        cache.bytes -= cache.images.front().pixels.length;
        cache.images.erase(cache.images.begin());
    }
    return &cache.images.back();
}

// Writes the image of a bitmap or frame under file: made ahead of the walk when it was planned,
// else made here.
void WriteImageFile(DecompileRun* run, const ImageSource& source, const char* file,
                    const CSIHeader& header) {
    MadeImage own;
    const MadeImage* made = run->lookahead.Take(source, file);
    if (made == nullptr) {
        own = source.frame
                  ? MadeImage_FromFrame(Atlas_Get(run, source.value_block), source.rect, file)
                  : MadeImage_FromBitmap(run->catalog, source.value_block, file);
        made = &own;
    }
    if (!made->prepared) {
        ReportDecodeFailure(run, file, header);
        return;
    }
    Folder_MakeParents(run, file);
    if (!Image_WriteEncoded(DecompileRun_Path(run, file).c_str(), made->file)) {
        std::fputs(Image_WriteErrorMessage(file, errno).c_str(), stderr);
        // Pixels the image format cannot hold are no write failure: like an undecodable
        // bitmap, the rendition has no file to give.
        if (made->file.creates) ++run->unwritten;
    }
}

void WriteRawImage(DecompileRun* run, const Rendition& rendition, const char* file,
                   const CSIHeader& header) {
    Buffer data;
    const bool extracted = CSI_ExtractRawData(run->catalog, rendition.value_block, &data);
    if (!extracted || !Buffer_WriteToFile(&data, DecompileRun_Path(run, file).c_str())) {
        std::fprintf(stderr, "Warning: failed to extract image for rendition '%s'\n", header.name);
        if (extracted) ++run->unwritten;
    }
}

// The alignment insets of a metrics subblock holding exactly one metric.
void FillInsets(const DecompileRun* run, const Rendition& rendition, TextSlot<kSlotSize>* top,
                TextSlot<kSlotSize>* bottom, TextSlot<kSlotSize>* left,
                TextSlot<kSlotSize>* right) {
    CSISubblock metrics;
    if (!Rendition_Subblock(run, rendition, kSubblockMetrics, &metrics)) return;
    ByteCursor body = CSISubblock_Body(metrics);
    const uint32_t count = Cursor_ReadU32LE(&body);
    // Apple's order: left, top, right, bottom (then the content size).
    const int32_t inset_left = Cursor_ReadI32LE(&body);
    const int32_t inset_top = Cursor_ReadI32LE(&body);
    const int32_t inset_right = Cursor_ReadI32LE(&body);
    const int32_t inset_bottom = Cursor_ReadI32LE(&body);
    if (!Cursor_Ok(&body) || count != 1) return;
    auto put = [](TextSlot<kSlotSize>* slot, int32_t value) {
        if (value != 0 && value != -1) Slot_Set(slot, std::to_string(value));
    };
    put(left, inset_left);
    put(top, inset_top);
    put(right, inset_right);
    put(bottom, inset_bottom);
}

// "template-rendering-intent" for the flags; null for the default, which Xcode leaves out.
const char* IntentWord(uint32_t flags) {
    switch (flags & kCSIIntentMask) {
    case kCSIIntentTemplate: return "template";
    case kCSIIntentOriginal: return "original";
    default: return nullptr;
    }
}

struct ImageResizing {
    TextSlot<kSlotSize> mode;
    TextSlot<kSlotSize> center_mode;
    TextSlot<kSlotSize> center_width;
    TextSlot<kSlotSize> center_height;
    TextSlot<kSlotSize> top, left, bottom, right;
};

// The slicing a record stores: its layout (a packed frame's, for a reference) and slices.
bool ReadSlicing(const DecompileRun* run, const Rendition& rendition, const CSIHeader& header,
                 SliceSpec* slicing) {
    uint32_t layout = header.layout;
    CSISubblock subblock;
    if (layout == kLayoutInternalReference) {
        if (!Rendition_Subblock(run, rendition, kSubblockReference, &subblock)) return false;
        ByteCursor body = CSISubblock_Body(subblock);
        Cursor_Skip(&body, 24);
        layout = Cursor_ReadU16LE(&body);
        if (!Cursor_Ok(&body)) return false;
    }
    if (layout < kLayoutThreePartHTile || layout > kLayoutNinePartScale ||
        !Rendition_Subblock(run, rendition, kSubblockSlices, &subblock))
        return false;
    ByteCursor body = CSISubblock_Body(subblock);
    const uint32_t count = Cursor_ReadU32LE(&body);
    if (count != 3 && count != 9) return false;
    std::vector<CSISlice> slices(count);
    for (CSISlice& slice : slices) {
        slice.x = Cursor_ReadU32LE(&body);
        slice.y = Cursor_ReadU32LE(&body);
        slice.width = Cursor_ReadU32LE(&body);
        slice.height = Cursor_ReadU32LE(&body);
    }
    return Cursor_Ok(&body) &&
           Slicing_FromRecord(layout, slices, header.width, header.height, slicing);
}

// "resizing" as Xcode writes it: the mode, the centre's mode and kept size, the cap insets.
void FillResizing(const DecompileRun* run, const Rendition& rendition, const CSIHeader& header,
                  ImageResizing* r) {
    SliceSpec slicing;
    if (!ReadSlicing(run, rendition, header, &slicing)) return;
    const bool across = slicing.mode != SliceMode::kVertical;
    const bool down = slicing.mode != SliceMode::kHorizontal;
    Slot_Set(&r->mode, std::string(slicing.mode == SliceMode::kNinePart ? "9-part"
                                   : across                         ? "3-part-horizontal"
                                                                    : "3-part-vertical"));
    Slot_Set(&r->center_mode, std::string(slicing.tile ? "tile" : "stretch"));
    if (across) {
        Slot_Set(&r->center_width, std::to_string(slicing.center_width));
        Slot_Set(&r->left, std::to_string(slicing.left));
        Slot_Set(&r->right, std::to_string(slicing.right));
    }
    if (down) {
        Slot_Set(&r->center_height, std::to_string(slicing.center_height));
        Slot_Set(&r->top, std::to_string(slicing.top));
        Slot_Set(&r->bottom, std::to_string(slicing.bottom));
    }
}

void AppendResizing(JsonText* json, const ImageResizing& r) {
    if (!Slot_IsSet(r.mode)) return;
    JsonText_Line(json, "            \"resizing\": {\n");
    JsonText_Line(json, "                \"mode\": \"%s\",\n", r.mode.text);
    JsonText_Line(json, "                \"center\": {\n");
    JsonText_Line(json, "                    \"mode\": \"%s\",\n", r.center_mode.text);
    if (Slot_IsSet(r.center_width))
        JsonText_Line(json, "                    \"width\": %s,\n", r.center_width.text);
    if (Slot_IsSet(r.center_height))
        JsonText_Line(json, "                    \"height\": %s,\n", r.center_height.text);
    JsonText_Close(json, "                },\n");
    JsonText_Line(json, "                \"cap-insets\": {\n");
    const std::pair<const char*, const TextSlot<kSlotSize>*> caps[] = {
        {"top", &r.top}, {"left", &r.left}, {"bottom", &r.bottom}, {"right", &r.right}};
    for (const auto& [name, slot] : caps)
        if (Slot_IsSet(*slot))
            JsonText_Line(json, "                    \"%s\": %s,\n", name, slot->text);
    JsonText_Close(json, "                },\n");
    JsonText_Close(json, "            },\n");
}

struct ImageEntry {
    TextSlot<kSlotSize> appearance;
    TextSlot<kSlotSize> color_space;
    TextSlot<kSlotSize> compression_type;
    TextSlot<kSlotSize> display_gamut;
    TextSlot<kFileNameSlotSize> filename;
    TextSlot<kSlotSize> graphics_feature_set;
    TextSlot<kSlotSize> idiom;
    TextSlot<kSlotSize> language_direction;
    TextSlot<kSlotSize> memory;
    TextSlot<kSlotSize> scale;
    TextSlot<kSlotSize> subtype;
    TextSlot<kSlotSize> width_class;
    TextSlot<kSlotSize> height_class;
    TextSlot<kSlotSize> top;
    TextSlot<kSlotSize> bottom;
    TextSlot<kSlotSize> left;
    TextSlot<kSlotSize> right;
    ImageResizing resizing;
};

void Word(JsonText* json, const char* indent, const char* key, const char* value) {
    JsonText_Line(json, "%s\"%s\": \"%s\",\n", indent, key, value);
}

// What sets one entry apart from another, the words that name a twin's file first.
std::vector<std::string> Words(const ImageEntry& e) {
    return Slot_Words(e.appearance, e.display_gamut, e.color_space, e.scale, e.idiom, e.subtype,
                      e.width_class, e.height_class, e.language_direction, e.memory,
                      e.graphics_feature_set, e.compression_type, e.top, e.left, e.right,
                      e.bottom);
}

void AppendImageEntry(JsonText* json, const ImageEntry& e) {
    const char* in = "            ";
    JsonText_Line(json, "        {\n");
    JsonText_Appearances(json, e.appearance);
    if (Slot_IsSet(e.color_space)) Word(json, in, "color-space", e.color_space.text);
    if (Slot_IsSet(e.compression_type))
        Word(json, in, "compression-type", e.compression_type.text);
    if (Slot_IsSet(e.display_gamut)) Word(json, in, "display-gamut", e.display_gamut.text);
    if (Slot_IsSet(e.filename))
        Word(json, in, "filename", Json_Escape(e.filename.text).c_str());
    if (Slot_IsSet(e.graphics_feature_set))
        Word(json, in, "graphics-feature-set", e.graphics_feature_set.text);
    if (Slot_IsSet(e.idiom)) Word(json, in, "idiom", e.idiom.text);
    if (Slot_IsSet(e.language_direction))
        Word(json, in, "language-direction", e.language_direction.text);
    if (Slot_IsSet(e.memory)) Word(json, in, "memory", e.memory.text);
    if (Slot_IsSet(e.scale)) Word(json, in, "scale", e.scale.text);
    if (Slot_IsSet(e.subtype)) Word(json, in, "subtype", e.subtype.text);
    if (Slot_IsSet(e.width_class)) Word(json, in, "width-class", e.width_class.text);
    if (Slot_IsSet(e.height_class)) Word(json, in, "height-class", e.height_class.text);
    if (Slot_IsSet(e.top) || Slot_IsSet(e.left) || Slot_IsSet(e.right) || Slot_IsSet(e.bottom)) {
        JsonText_Line(json, "            \"alignment-insets\": {\n");
        if (Slot_IsSet(e.top)) JsonText_Line(json, "                \"top\": %s,\n", e.top.text);
        if (Slot_IsSet(e.left))
            JsonText_Line(json, "                \"left\": %s,\n", e.left.text);
        if (Slot_IsSet(e.right))
            JsonText_Line(json, "                \"right\": %s,\n", e.right.text);
        if (Slot_IsSet(e.bottom))
            JsonText_Line(json, "                \"bottom\": %s,\n", e.bottom.text);
        JsonText_Close(json, "            },\n");
    }
    AppendResizing(json, e.resizing);
    JsonText_Close(json, "        },\n");
}

// Fills every slot but the file name from the rendition's key and record.
void FillImageEntry(const DecompileRun* run, const Rendition& rendition, const CSIHeader& header,
                    ImageEntry* e) {
    Slot_SetWord(&e->appearance, kAppearanceTable,
                 Rendition_Attribute(run, rendition, kAttrAppearance));
    Slot_SetWord(&e->color_space, kColorSpaceTable, TableValue(header.colorspace));
    int32_t method = 0;
    const uint8_t* payload = nullptr;
    uint64_t payload_size = 0;
    uint32_t tag = 0;
    if (Rendition_Payload(run, rendition, &payload, &payload_size, &tag) && tag == kPayloadBitmap) {
        ByteCursor c = Cursor_Make(payload, payload_size, 8);
        method = TableValue(Cursor_ReadU32LE(&c));
        if (!Cursor_Ok(&c)) method = -1;
    }
    Slot_SetWord(&e->compression_type, kCompressionTable, method);
    Slot_SetWord(&e->display_gamut, kDisplayGamutTable,
                 Rendition_Attribute(run, rendition, kAttrDisplayGamut));
    Slot_SetWord(&e->graphics_feature_set, kGraphicsFeatureSetTable,
                 Rendition_Attribute(run, rendition, kAttrGraphicsClass));
    Slot_SetWord(&e->idiom, kIdiomTable, Rendition_Attribute(run, rendition, kAttrIdiom));
    Slot_SetWord(&e->subtype, kSubtypeTable, Rendition_Attribute(run, rendition, kAttrSubtype));
    Slot_SetWord(&e->language_direction, kLanguageDirectionTable,
                 Rendition_Attribute(run, rendition, kAttrDirection));
    Slot_SetWord(&e->memory, kMemoryTable, Rendition_Attribute(run, rendition, kAttrMemoryClass));
    // A vector document is drawn at every scale: Xcode lists it without one.
    if (!CSI_IsVectorPixelFormat(header.pixel_format))
        Slot_SetWord(&e->scale, kScaleTable, Rendition_Attribute(run, rendition, kAttrScale));
    Slot_SetWord(&e->width_class, kWidthClassTable,
                 Rendition_Attribute(run, rendition, kAttrWidthClass));
    Slot_SetWord(&e->height_class, kHeightClassTable,
                 Rendition_Attribute(run, rendition, kAttrHeightClass));
    FillInsets(run, rendition, &e->top, &e->bottom, &e->left, &e->right);
    FillResizing(run, rendition, header, &e->resizing);
}

// The rendition's key without its scale: what a drawing shares with its document.
std::vector<uint32_t> KeyWithoutScale(const DecompileRun* run, const Rendition& rendition) {
    std::vector<uint32_t> key;
    for (uint32_t attribute : run->catalog->key_attributes)
        if (attribute != kAttrScale)
            key.push_back(RenditionKey_GetAttribute(run->catalog, rendition.key_block, attribute));
    return key;
}

// Whether the record holds what an entry of a document cannot give its drawings: alignment
// insets or slicing.
bool HasInsetsOrSlicing(const DecompileRun* run, const Rendition& rendition,
                        const CSIHeader& header) {
    ImageEntry e;
    Entry_Clear(&e);
    FillInsets(run, rendition, &e.top, &e.bottom, &e.left, &e.right);
    SliceSpec slicing;
    return Slot_IsSet(e.top) || Slot_IsSet(e.left) || Slot_IsSet(e.right) ||
           Slot_IsSet(e.bottom) || ReadSlicing(run, rendition, header, &slicing);
}

}  // namespace

std::vector<int32_t> ImageSet_DrawnFromDocuments(const DecompileRun* run, const Facet& facet) {
    std::vector<int32_t> drawn_from(facet.renditions.size(), -1);
    // The documents of the set (kept under scale 0) by key, and the name of the drawings taken
    // as each one's so far.
    std::map<std::vector<uint32_t>, int32_t> documents;
    std::map<int32_t, std::string> names;
    for (size_t i = 0; i < facet.renditions.size(); ++i) {
        const CSIHeader header = Rendition_Header(run, facet.renditions[i]);
        if (CSI_IsVectorPixelFormat(header.pixel_format) &&
            Rendition_Attribute(run, facet.renditions[i], kAttrScale) <= 0)
            documents.emplace(KeyWithoutScale(run, facet.renditions[i]), int32_t(i));
    }
    if (documents.empty()) return drawn_from;
    const uint32_t scales = Vocabulary_VectorScales(CARStore_GetMetadata(run->catalog).platform);
    for (size_t i = 0; i < facet.renditions.size(); ++i) {
        const Rendition& rendition = facet.renditions[i];
        const CSIHeader header = Rendition_Header(run, rendition);
        if (!CSI_IsImagePixelFormat(header.pixel_format) || (header.flags & kCSIFlagVector) == 0)
            continue;
        const int32_t scale = Rendition_Attribute(run, rendition, kAttrScale);
        const auto document = documents.find(KeyWithoutScale(run, rendition));
        if (scale <= 0 || scale >= 32 || (scales & (1u << scale)) == 0 ||
            document == documents.end() || HasInsetsOrSlicing(run, rendition, header))
            continue;
        // Drawings carry the document's file name (Xcode 7 named the document itself without
        // its extension and "Template"): one name for all of them.
        const Rendition& of = facet.renditions[size_t(document->second)];
        const bool pdf = Rendition_Header(run, of).pixel_format == kPixelFormatPDF;
        const std::string name = SafeName_FromCatalog(header.name);
        if (!Text_EndsWithNoCase(name, pdf ? ".pdf" : ".svg")) continue;
        if (names.emplace(document->second, name).first->second == name)
            drawn_from[i] = document->second;
    }
    return drawn_from;
}

std::string RenditionFile_Name(const CSIHeader& header) {
    if (!CSI_IsVectorPixelFormat(header.pixel_format)) return ImageFile_Name(header.name);
    const char* extension = header.pixel_format == kPixelFormatPDF ? ".pdf" : ".svg";
    std::string name = SafeName_FromCatalog(header.name);
    if (!Text_EndsWithNoCase(name, extension)) name += extension;
    return name;
}

bool Rendition_WriteImageFile(DecompileRun* run, const AssetKind& kind, const char* facet_name,
                              const Rendition& rendition, const CSIHeader& header,
                              const std::vector<std::string>& words, TwinFiles* twins,
                              TextSlot<kFileNameSlotSize>* filename) {
    const std::string base = RenditionFile_Name(header);
    bool written = false;
    const std::string file = TwinFiles_Choose(*twins, base, words, &written);
    if (!Slot_Set(filename, file)) {
        std::fprintf(stderr,
                     "Warning: %s '%s' has a file name too long in its rendition [%d:%d]! "
                     "ignoring.\n",
                     kind.word, facet_name, int(rendition.key_block), int(rendition.value_block));
        return false;
    }
    if (written) return true;  // the same variant as one before: its file stands for both
    if (!Rendition_ExtractImage(run, kind, facet_name, rendition, header, filename->text))
        return false;
    TwinFiles_Add(twins, base, words, file);
    return true;
}

std::string ImageFile_Name(const char* rendition_name) {
    std::string name = SafeName_FromCatalog(rendition_name);
    const bool keeps = name.size() > 5 &&
                       (Text_EndsWithNoCase(name, ".bmp") || Text_EndsWithNoCase(name, ".png") ||
                        Text_EndsWithNoCase(name, ".jpg") || Text_EndsWithNoCase(name, ".jpeg"));
    if (!keeps) name += ".png";
    return name;
}

namespace {

// Where a rendition's image comes from; source is set for a bitmap and a frame. Prints nothing.
ImageOrigin FindImageOrigin(DecompileRun* run, const Rendition& rendition, const CSIHeader& header,
                            ImageSource* source) {
    const uint8_t* payload = nullptr;
    uint64_t payload_size = 0;
    uint32_t tag = 0;
    const bool has_payload = Rendition_Payload(run, rendition, &payload, &payload_size, &tag);
    source->frame = false;
    source->value_block = rendition.value_block;
    if (has_payload && tag == kPayloadBitmap) return ImageOrigin::kBitmap;
    if (has_payload && tag == kPayloadRawData) return ImageOrigin::kRawData;
    CSISubblock link;
    if (has_payload || header.payload_size != 0 ||
        !Rendition_Subblock(run, rendition, kSubblockReference, &link))
        return ImageOrigin::kNone;
    if (!run->packed_ready) {
        PackedIndex_Build(run->catalog, &run->packed);
        run->packed_ready = true;
    }
    const size_t link_size = kSubblockHeaderSize + size_t(link.body_length);
    RenditionEntry packed;
    if (!PackedIndex_Find(run->catalog, run->packed, link.start, link_size, header.scale_factor,
                          &packed) ||
        !Packed_ParseReference(link.start, link_size, &source->rect))
        return ImageOrigin::kFrameNotFound;
    source->frame = true;
    source->value_block = packed.value_block;
    return ImageOrigin::kFrame;
}

// The same, found once per rendition: the plan and the walk both ask (a packed frame's look-up
// is the costly part).
ImageOrigin Rendition_ImageOrigin(DecompileRun* run, const Rendition& rendition,
                                  const CSIHeader& header, ImageSource* source) {
    const auto known = run->image_origins.find(rendition.value_block);
    if (known != run->image_origins.end()) {
        *source = known->second.second;
        return known->second.first;
    }
    const ImageOrigin origin = FindImageOrigin(run, rendition, header, source);
    run->image_origins.emplace(rendition.value_block, std::make_pair(origin, *source));
    return origin;
}

}  // namespace

bool Rendition_ExtractImage(DecompileRun* run, const AssetKind& kind, const char* facet_name,
                            const Rendition& rendition, const CSIHeader& header,
                            const char* file) {
    ImageSource source;
    switch (Rendition_ImageOrigin(run, rendition, header, &source)) {
    case ImageOrigin::kBitmap:
    case ImageOrigin::kFrame: WriteImageFile(run, source, file, header); return true;
    case ImageOrigin::kRawData: WriteRawImage(run, rendition, file, header); return true;
    case ImageOrigin::kFrameNotFound:
        std::fprintf(stderr,
                     "Warning: couldn't find packed asset in %s '%s' for rendition "
                     "[%d:%d]! ignoring.\n",
                     kind.word, facet_name, int(rendition.key_block), int(rendition.value_block));
        return false;
    case ImageOrigin::kNone: break;
    }
    if (header.pixel_format != 0)
        std::fprintf(stderr,
                     "Warning: %s '%s' has no known payload type in its rendition [%d:%d]! "
                     "ignoring.\n",
                     kind.word, facet_name, int(rendition.key_block), int(rendition.value_block));
    return false;
}

std::vector<PlannedImage> Decompile_PlanImages(DecompileRun* run) {
    std::vector<PlannedImage> plan;
    for (const Facet& facet : run->catalog->facets) {
        std::unordered_set<std::string> images;
        const std::vector<int32_t> drawn_from = ImageSet_DrawnFromDocuments(run, facet);
        for (size_t i = 0; i < facet.renditions.size(); ++i) {
            if (drawn_from[i] >= 0) continue;  // no file: its document stands for it
            const Rendition& rendition = facet.renditions[i];
            const CSIHeader header = Rendition_Header(run, rendition);
            PlannedImage planned;
            const ImageOrigin origin = Rendition_ImageOrigin(run, rendition, header, &planned.source);
            if (origin != ImageOrigin::kBitmap && origin != ImageOrigin::kFrame) continue;
            planned.file = RenditionFile_Name(header);
            planned.pixels = uint64_t(header.width) * header.height;
            // Renditions that differ only in what their files do not show make one image.
            if (images.insert(ImageKey(planned.source, planned.file.c_str())).second)
                plan.push_back(std::move(planned));
        }
    }
    return plan;
}

bool ImageSet_Decompile(DecompileRun* run, const char* facet_name) {
    const AssetKind& kind = kImageSetKind;
    FolderScope folder;
    const Facet* facet = AssetFolder_Open(run, kind, facet_name, &folder);
    if (facet == nullptr) return false;
    std::vector<ImageEntry> entries;
    TwinFiles twins;
    bool preserves_vector = false;
    // The word of the bitmaps' rendering intent; a document's only when the set has no bitmap
    // (documents beside drawings hold none, the drawings do).
    const char* intent = nullptr;
    const char* document_intent = nullptr;
    bool bitmaps = false;
    const std::vector<int32_t> drawn_from = ImageSet_DrawnFromDocuments(run, *facet);
    // A document is written under its drawings' name: the name of its source file.
    std::vector<int32_t> drawing(facet->renditions.size(), -1);
    for (size_t i = drawn_from.size(); i-- > 0;)
        if (drawn_from[i] >= 0) drawing[size_t(drawn_from[i])] = int32_t(i);
    for (size_t i = 0; i < facet->renditions.size(); ++i) {
        const Rendition& rendition = facet->renditions[i];
        CSIHeader header = Rendition_Header(run, rendition);
        // Drawn from a document of the set: the document's entry draws it again.
        if (drawn_from[i] >= 0) {
            if (intent == nullptr) intent = IntentWord(header.flags);
            bitmaps = true;
            continue;
        }
        if (drawing[i] >= 0) {
            const Rendition& first = facet->renditions[size_t(drawing[i])];
            std::memcpy(header.name, Rendition_Header(run, first).name, sizeof header.name);
        }
        ImageEntry e;
        Entry_Clear(&e);
        FillImageEntry(run, rendition, header, &e);
        if (!Rendition_WriteImageFile(run, kind, facet_name, rendition, header, Words(e), &twins,
                                      &e.filename))
            continue;
        if (CSI_IsImagePixelFormat(header.pixel_format)) {
            if (intent == nullptr) intent = IntentWord(header.flags);
            bitmaps = true;
        }
        if (document_intent == nullptr && CSI_IsVectorPixelFormat(header.pixel_format))
            document_intent = IntentWord(header.flags);
        // Only the flag the catalog stores says the document was meant to stay a vector: a
        // document beside bitmaps rasterised from it is what older tools always wrote.
        if (CSI_IsVectorPixelFormat(header.pixel_format) &&
            (header.flags & kCSIFlagPreservedVectorRepresentation) != 0)
            preserves_vector = true;
        if (!Entries_AddUnique(&entries, e)) return AssetFolder_OutOfMemory(kind, facet_name);
    }
    JsonText json;
    JsonText_Line(&json, "{\n");
    JsonText_Line(&json, "    \"images\": [\n");
    for (const ImageEntry& e : entries) AppendImageEntry(&json, e);
    JsonText_Close(&json, "    ],\n");
    JsonText_Info(&json);
    if (!bitmaps) intent = document_intent;
    if (preserves_vector || intent != nullptr) {
        JsonText_Line(&json, "    \"properties\": {\n");
        if (preserves_vector)
            JsonText_Line(&json, "        \"preserves-vector-representation\": true,\n");
        if (intent != nullptr)
            JsonText_Line(&json, "        \"template-rendering-intent\": \"%s\",\n", intent);
        JsonText_Close(&json, "    },\n");
    }
    JsonText_Close(&json, "}");
    AssetFolder_WriteContents(run, kind, facet_name, &json);
    return true;
}
