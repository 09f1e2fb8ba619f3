// Image sets: one facet, one rendition per entry of Contents.json's "images" array.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/car_writer.h"
#include "catalog/csi.h"
#include "catalog/rendition_payload.h"
#include "xcassets/vocabulary.h"
#include "compile/compile.h"
#include "compile/rendition_builder.h"
#include "compile/image_prefetch.h"
#include "compile/sliced_image.h"
#include "compile/vector_draw.h"
#include "xcassets/json.h"
#include "image/image.h"
#include "image/transform.h"
#include "platform/bytes.h"
#include "platform/file.h"

namespace {

constexpr uint32_t kPixelFormatSVG = 0x53564720;  // "SVG "

// A bitmap drawn from a vector document, stored once every entry of the set is: an entry's own
// image of the same key takes its place.
struct DrawnBitmap;

struct SetState {
    const char* facet = nullptr;  // facet name for messages
    int32_t width = 0, height = 0;
    bool opaque = true;
    uint32_t intent = kCSIIntentDefault;  // rendering intent flags of every rendition
    std::string file;  // the entry's file name, as Contents.json gives it
    std::vector<DrawnBitmap> drawn;
};

// A condition key's value, with the image set's warning when the key holds no text.
int32_t ConditionValue(const JsonNode* entry, const char* key, const ValueNameTable& table,
                       const SetState& s, int item, const char* default_word) {
    return Compile_ConditionValue(entry, key, table, "image set", s.facet, item, default_word);
}

bool EndsWithNoCase(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// The warning for an image that could not be read from file.
void ReportImageError(const SetState& s, const char* file, int error) {
    const char* verb = "reading";
    if (error == ENOTSUP)
        std::fprintf(stderr,
                     "Warning: unsupported image format in %s for image set '%s' (currently "
                     "supported: %s only)! ignoring.\n",
                     file, s.facet, Image_ReadableFormats().c_str());
    else if (error == ENOENT)
        std::fprintf(stderr, "Warning: unable to read image file %s for image set '%s'! ignoring.\n",
                     file, s.facet);
    else if (error == EINVAL)
        std::fprintf(stderr,
                     "Warning: internal image library error reading %s for image set '%s'! "
                     "ignoring.\n",
                     file, s.facet);
    else if (error == ENOMEM)
        std::fprintf(stderr, "Warning: out of memory %s %s for image set '%s'! ignoring.\n", verb,
                     file, s.facet);
    else
        std::fprintf(stderr,
                     "Warning: unknown error %s %s (errno = %d) for image set '%s'! ignoring.\n",
                     verb, file, error, s.facet);
}

// The key attributes and header fields an entry sets.
struct EntryKey {
    uint32_t attributes[kAttributeCount] = {};
    uint32_t colorspace = 1;
    uint32_t scale = 0;
    CSIMetric metric = {};
};

// Reads the alignment insets; false (with the warning) when a member is missing.
bool ReadInsets(const JsonNode* entry, const SetState& s, int item, const std::string& rendition,
                CSIMetric* metric) {
    const JsonNode* insets = Json_GetObjectItem(entry, "alignment-insets");
    if (insets == nullptr) return true;
    int32_t values[4] = {};
    static const char* const kMembers[4] = {"top", "left", "right", "bottom"};
    for (int k = 0; k < 4; ++k) {
        const JsonNode* member = Json_GetObjectItem(insets, kMembers[k]);
        if (member == nullptr) {
            std::fprintf(stderr,
                         "Warning: image set '%s' has unexpected syntax in Contents.json file "
                         "(item #%d has no '%s' key)! ignoring.\n",
                         s.facet, item, kMembers[k]);
            return false;
        }
        const double v = Json_GetNumber(member);
        values[k] = v > -2e9 && v < 2e9 ? int32_t(v) : 0;
    }
    if (Json_GetObjectItem(insets, "resizing") != nullptr)
        std::fprintf(stderr,
                     "Notice: image set '%s' defines image resizing options for '%s', which are "
                     "currently unsupported by nimbrel and will be ignored.\n",
                     s.facet, rendition.c_str());
    metric->top = uint32_t(values[0]);
    metric->left = uint32_t(values[1]);
    metric->right = uint32_t(values[2]);
    metric->bottom = uint32_t(values[3]);
    return true;
}

// What two insets (read as signed numbers) leave of a length: the content size, 0 when nothing.
uint32_t ContentLength(uint32_t length, uint32_t inset_a, uint32_t inset_b) {
    const int64_t left = int64_t(length) - int32_t(inset_a) - int32_t(inset_b);
    return left > 0 && left <= int64_t(UINT32_MAX) ? uint32_t(left) : 0;
}

bool IsVectorFile(const std::string& name, uint32_t* pixel_format) {
    if (EndsWithNoCase(name, ".pdf")) *pixel_format = kPixelFormatPDF;
    else if (EndsWithNoCase(name, ".svg")) *pixel_format = kPixelFormatSVG;
    else return false;
    return true;
}

bool SetFlag(CARStore* catalog, int64_t value_block, uint32_t flag) {
    BOMBlock* b = BOMStore_GetBlock(&catalog->store, value_block);
    if (b == nullptr || b->length < kCSIHeaderSize) return false;
    Bytes_StoreU32LE(b->data + kCSIFlags, Bytes_LoadU32LE(b->data + kCSIFlags) | flag);
    return true;
}

// The rendering intent flags of "template-rendering-intent" in the set's "properties"; an
// unknown word draws a warning and gives the default.
uint32_t ReadIntent(const JsonNode* root, const char* facet) {
    const JsonNode* node =
        Json_GetObjectItem(Json_GetObjectItem(root, "properties"), "template-rendering-intent");
    if (node == nullptr) return kCSIIntentDefault;
    const char* word = node->text != nullptr ? node->text : "";
    if (std::strcmp(word, "template") == 0) return kCSIIntentTemplate;
    if (std::strcmp(word, "original") == 0) return kCSIIntentOriginal;
    std::fprintf(stderr,
                 "Warning: image set '%s' has an unknown template-rendering-intent '%s'! using "
                 "the default.\n",
                 facet, word);
    return kCSIIntentDefault;
}

enum class Step { kNext, kAbandon };

struct DrawnBitmap {
    EntryKey key;
    std::string file;
    PreparedImage image;
};

// What became of drawing a vector document, when it was not drawn.
void ReportDrawing(const SetState& s, const std::string& file, const PreparedImage& image) {
    if (image.renderer_absent)
        std::fprintf(stderr,
                     "Notice: this build of nimbrel draws no %s documents: '%s' of image set '%s' "
                     "is stored as a document only, without bitmaps.\n",
                     EndsWithNoCase(file, ".svg") ? "SVG" : "PDF", file.c_str(), s.facet);
    else if (!image.draw_problem.empty())
        std::fprintf(stderr,
                     "Warning: unable to draw '%s' of image set '%s' (%s): the document is "
                     "stored without bitmaps.\n",
                     file.c_str(), s.facet, image.draw_problem.c_str());
}

// The text of an entry's key for a message, or fallback when it has none.
const char* KeyText(const JsonNode* entry, const char* key, const char* fallback) {
    const JsonNode* node = Json_GetObjectItem(entry, key);
    return node != nullptr && node->text != nullptr ? node->text : fallback;
}

void ReportEmptySlot(const SetState& s, const JsonNode* entry, int item) {
    std::fprintf(stderr,
                 "Notice: image set '%s' leaves the slot %s/%s empty (item #%d): no image for "
                 "it.\n",
                 s.facet, KeyText(entry, "idiom", "universal"), KeyText(entry, "scale", "any"),
                 item);
}

// Stores a vector document (PDF or SVG) as the raw data of a Vector rendition, as Apple's
// catalogs always keep it beside its drawings (with or without "preserves-vector-representation"),
// and sets aside the bitmaps drawn from it.
Step CompileVector(CompileRun* run, int32_t facet_id, EntryKey* key, SetState* s,
                   const std::string& file, uint32_t pixel_format, const JsonNode* entry) {
    const std::string found = Compile_FindFile(run, "image set", s->facet, file.c_str());
    PreparedImage prepared = Compile_TakeImage(run, found.c_str(), ImageWork::kVector,
                                               Compile_VectorScales(run, entry));
    if (prepared.error != 0) {
        ReportImageError(*s, file.c_str(), prepared.error);
        return Step::kNext;
    }
    ReportDrawing(*s, file, prepared);
    // A slot of one scale asks for an image of that scale: the drawing takes the key the
    // document would have. Apple's catalogs keep documents only under scale 0.
    if (key->scale != 0 && !prepared.drawn.empty()) {
        for (PreparedImage& drawn : prepared.drawn)
            s->drawn.push_back(DrawnBitmap{*key, file, std::move(drawn)});
        return Step::kNext;
    }
    const Buffer& document = prepared.document;
    key->attributes[kAttrScale] = key->scale;
    RenditionBuilder rendition(run->catalog, facet_id, key->attributes, 0, 0, key->scale * 100,
                               pixel_format, 0, kLayoutVector, file.c_str());
    if (rendition.duplicate()) return Step::kNext;
    if (!rendition.added()) {
        std::fprintf(stderr, "Warning: unable to add image set rendition '%s'! ignoring.\n",
                     s->facet);
        return Step::kAbandon;
    }
    const int64_t block = rendition.block();
    // The rendering intent is the drawings' to carry: every document of Apple's catalogs holds
    // the vector flag alone, whatever its set asks for. A document stored without drawings (not
    // drawable, or no renderer in this build) keeps it itself.
    const uint32_t intent = prepared.drawn.empty() ? s->intent : 0;
    if (!SetFlag(run->catalog, block, kCSIFlagVector | intent) ||
        !CSI_SetBlendModeAndOpacity(run->catalog, block, 0, 1.0f) ||
        !CSI_SetEXIFOrientation(run->catalog, block, 1) ||
        !CSI_SetRawDataPayload(run->catalog, block, document.data, document.length, false)) {
        std::fprintf(stderr, "Warning: error storing image set '%s'! [errno = %d] ignoring.\n",
                     s->facet, errno);
        return Step::kAbandon;
    }
    rendition.Commit();
    for (PreparedImage& drawn : prepared.drawn)
        s->drawn.push_back(DrawnBitmap{*key, file, std::move(drawn)});
    return Step::kNext;
}

// The entry's image: its pixels premultiplied, as catalogs hold them, and compressed; with
// "resizing", only its caps and centre (slicing says which).
bool LoadImage(CompileRun* run, SetState* s, const std::string& file, const JsonNode* entry,
               PreparedImage* image, SliceSpec* slicing) {
    const std::string found = Compile_FindFile(run, "image set", s->facet, file.c_str());
    const JsonNode* resizing = Json_GetObjectItem(entry, "resizing");
    *image = Compile_TakeImage(run, found.c_str(),
                               resizing != nullptr ? ImageWork::kDecode : ImageWork::kPayload,
                               Compile_VectorScales(run, entry));
    if (resizing != nullptr && image->error == 0)
        SlicedImage_Finish(*run, s->facet, file.c_str(), resizing, image, slicing);
    s->width = image->width;
    s->height = image->height;
    if (image->decoded) s->opaque = image->opaque;
    if (image->error == 0) return true;
    ReportImageError(*s, file.c_str(), image->error);
    return false;
}

// Stores the compressed pixels, or fails with the compressor's errno.
bool StorePayload(CARStore* catalog, int64_t block, const PreparedImage& image) {
    if (image.encode_error == 0) return CSI_SetBuiltPayload(catalog, block, image.payload);
    errno = image.encode_error;
    return false;
}

// Stores a bitmap rendition of image's compressed pixels under key, in the slices of slicing;
// flags are added to the header's.
Step StoreBitmap(CompileRun* run, int32_t facet_id, EntryKey* key, const SetState& s,
                 const std::string& name, const PreparedImage& image, uint32_t flags,
                 const SliceSpec& slicing) {
    const uint32_t width = uint32_t(image.width), height = uint32_t(image.height);
    RenditionBuilder rendition(run->catalog, facet_id, key->attributes, width, height,
                               key->scale * 100, kPixelFormatARGB, key->colorspace,
                               Slicing_Layout(slicing), name.c_str());
    if (rendition.duplicate()) return Step::kNext;
    if (!rendition.added()) {
        std::fprintf(stderr, "Warning: unable to add image set rendition '%s'! ignoring.\n",
                     s.facet);
        return Step::kAbandon;
    }
    const int64_t block = rendition.block();
    key->metric.width = ContentLength(width, key->metric.left, key->metric.right);
    key->metric.height = ContentLength(height, key->metric.top, key->metric.bottom);
    const std::vector<CSISlice> slices = Slicing_Rectangles(slicing, width, height);
    if ((flags != 0 && !SetFlag(run->catalog, block, flags)) ||
        !CSI_SetSlices(run->catalog, block, slices.data(), uint32_t(slices.size())) ||
        !CSI_SetMetrics(run->catalog, block, &key->metric, 1) ||
        !CSI_SetBlendModeAndOpacity(run->catalog, block, 0, 1.0f) ||
        !CSI_SetEXIFOrientation(run->catalog, block, 1) ||
        !CSI_SetBytesPerLine(run->catalog, block, uint32_t(image.stride)) ||
        !StorePayload(run->catalog, block, image)) {
        // A rendition without its pixels would draw as nothing: it does not stay.
        std::fprintf(stderr, "Warning: error storing image set '%s'! [errno = %d] ignoring.\n",
                     s.facet, errno);
        return Step::kAbandon;
    }
    rendition.Commit();
    return Step::kNext;
}

Step CompileBitmap(CompileRun* run, int32_t facet_id, EntryKey* key, SetState* s,
                   const std::string& file, const JsonNode* entry, int item) {
    PreparedImage image;
    SliceSpec slicing;
    if (!LoadImage(run, s, file, entry, &image, &slicing)) return Step::kNext;
    if (!ReadInsets(entry, *s, item, s->file, &key->metric)) return Step::kAbandon;
    return StoreBitmap(run, facet_id, key, *s, s->file, image, s->intent, slicing);
}

// The bitmaps drawn from the set's documents, each where no entry's image has its key. They
// carry the vector flag, as Apple's do.
Step StoreDrawnBitmaps(CompileRun* run, int32_t facet_id, SetState* s) {
    for (DrawnBitmap& d : s->drawn) {
        d.key.scale = d.image.scale;
        d.key.attributes[kAttrScale] = d.image.scale;
        if (CARStore_FindRendition(run->catalog, facet_id, d.key.attributes) >= 0) continue;
        if (StoreBitmap(run, facet_id, &d.key, *s, d.file, d.image, kCSIFlagVector | s->intent,
                        SliceSpec()) == Step::kAbandon)
            return Step::kAbandon;
    }
    return Step::kNext;
}

// One entry of the "images" array.
Step CompileEntry(CompileRun* run, int32_t facet_id, SetState* s, const JsonNode* entry,
                  int item) {
    if (entry == nullptr) {
        std::fprintf(stderr,
                     "Warning: image set '%s' has unexpected syntax in Contents.json file (unable "
                     "to get item #%d in resources array)! ignoring.\n",
                     s->facet, item);
        return Step::kNext;
    }
    EntryKey key;
    uint32_t* a = key.attributes;
    a[kAttrPart] = kPartImageSet;
    key.colorspace = uint32_t(ConditionValue(entry, "color-space", kColorSpaceTable, *s, item, "srgb"));
    a[kAttrDisplayGamut] = uint32_t(ConditionValue(entry, "display-gamut", kDisplayGamutTable, *s, item, "sRGB"));
    a[kAttrGraphicsClass] = uint32_t(ConditionValue(entry, "graphics-feature-set", kGraphicsFeatureSetTable, *s, item, "no requirement"));
    if (!Compile_DeviceConditions(run, entry, "image set", s->facet, item, &a[kAttrIdiom],
                                  &a[kAttrSubtype]))
        return Step::kNext;
    a[kAttrDirection] = uint32_t(ConditionValue(entry, "language-direction", kLanguageDirectionTable, *s, item, "not appliable"));
    a[kAttrMemoryClass] = uint32_t(ConditionValue(entry, "memory", kMemoryTable, *s, item, "no requirement"));

    const JsonNode* filename = Json_GetObjectItem(entry, "filename");
    const bool named = filename != nullptr && filename->text != nullptr && filename->text[0] != '\0';
    const JsonNode* scale = Json_GetObjectItem(entry, "scale");
    uint32_t vector_format = 0;
    // A vector without "scale" serves every scale; with one (a single-scale set), that scale.
    const bool vector = named && IsVectorFile(filename->text, &vector_format);
    if (scale == nullptr && !vector) {
        std::fprintf(stderr,
                     "Warning: image set '%s' has unexpected syntax in Contents.json file (item "
                     "#%d has no 'scale' key)! ignoring.\n",
                     s->facet, item);
        return Step::kAbandon;
    }
    // The scale's word through the vocabulary: "1x", "2x", "3x" (or a number the decompiler wrote).
    int32_t scale_value = 0;
    if (scale != nullptr &&
        !ValueNameTable_Read(kScaleTable, scale->text != nullptr ? scale->text : "?", &scale_value)) {
        std::fprintf(stderr, "Warning: image set '%s' has an unknown 'scale' value '%s' (item #%d)! "
                             "ignoring.\n",
                     s->facet, scale->text != nullptr ? scale->text : "(null)", item);
        return Step::kNext;
    }
    key.scale = uint32_t(scale_value);
    a[kAttrScale] = key.scale;
    a[kAttrWidthClass] = uint32_t(ConditionValue(entry, "width-class", kWidthClassTable, *s, item, "not appliable"));
    a[kAttrHeightClass] = uint32_t(ConditionValue(entry, "height-class", kHeightClassTable, *s, item, "not appliable"));
    for (const char* size_class : {"width-class", "height-class"}) {
        const JsonNode* word = Json_GetObjectItem(entry, size_class);
        const uint32_t value = a[size_class[0] == 'w' ? kAttrWidthClass : kAttrHeightClass];
        if (value != 0 && !Vocabulary_PlatformHasSizeClasses(run->platform)) {
            Compile_NoticeLeftOut(run, "image set", s->facet, item, size_class, word->text);
            return Step::kNext;
        }
    }

    if (named) {
        if (Compile_LeavesFolder(filename->text)) {
            std::fprintf(stderr,
                         "Warning: image set '%s' names the file '%s' outside its folder (item "
                         "#%d)! ignoring.\n",
                         s->facet, filename->text, item);
            return Step::kNext;
        }
        if (std::strlen(filename->text) >= kCSINameSize) {
            std::fprintf(stderr,
                         "Warning: image set '%s' has a file name longer than %d bytes (item "
                         "#%d)! ignoring.\n",
                         s->facet, int(kCSINameSize - 1), item);
            return Step::kNext;
        }
    }
    // An empty slot: the device falls back to another entry of the set, never to a blank image.
    if (!named) {
        ReportEmptySlot(*s, entry, item);
        return Step::kNext;
    }
    const int32_t appearance = Compile_EntryAppearance(run, entry, "image set", s->facet, item);
    if (appearance < 0) return Step::kNext;
    a[kAttrAppearance] = uint32_t(appearance);

    if (vector) return CompileVector(run, facet_id, &key, s, filename->text, vector_format, entry);
    s->file = filename->text;
    return CompileBitmap(run, facet_id, &key, s, s->file, entry, item);
}

// Adds the set's facet and a rendition for each entry of images.
bool CompileImages(CompileRun* run, SetState* s, const JsonNode* images) {
    const int32_t facet_id =
        CARStore_AddFacet(run->catalog, s->facet, kElementDefault, kPartImageSet, nullptr);
    if (facet_id < 0) {
        std::fprintf(stderr,
                     "Warning: unable to add image set facet '%s'! [errno = %d] ignoring.\n",
                     s->facet, errno);
        return false;
    }
    // Walked by link rather than by index, so a huge array stays linear.
    int i = 0;
    for (const JsonNode* entry = images->child; entry != nullptr; entry = entry->next, ++i)
        if (CompileEntry(run, facet_id, s, entry, i) == Step::kAbandon) return false;
    return StoreDrawnBitmaps(run, facet_id, s) == Step::kNext;
}

}  // namespace

bool ImageSet_Compile(CompileRun* run, char* folder_name) {
    std::string facet_name;
    if (!Compile_EnterAsset(run, folder_name, "image set", &facet_name)) return false;
    SetState s;
    s.facet = facet_name.c_str();
    bool result = false;
    JsonTree json;
    if (Compile_ReadContents(run, "image set", s.facet, &json)) {
        s.intent = ReadIntent(json.root, s.facet);
        if (const JsonNode* images = Json_GetObjectItem(json.root, "images"))
            result = Compile_DropEmptyFacet(run, "image set", s.facet, CompileImages(run, &s, images));
        else
            Compile_Unexpected("image set", s.facet, "no images array");
    }
    Compile_LeaveDirectory(run);
    return result;
}
