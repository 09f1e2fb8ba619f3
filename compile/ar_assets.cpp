// AR resource groups: each member (a reference image or a scanned object) becomes a facet of its
// own, then the group's facet lists the members compiled.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "catalog/car_writer.h"
#include "catalog/csi.h"
#include "catalog/rendition_payload.h"
#include "xcassets/vocabulary.h"
#include "compile/compile.h"
#include "compile/image_prefetch.h"
#include "compile/rendition_builder.h"
#include "xcassets/json.h"
#include "image/image.h"
#include "image/transform.h"
#include "platform/buffer.h"
#include "platform/file.h"


namespace {

constexpr char kGroupKind[] = "AR resource group";
constexpr char kImageKind[] = "AR reference image";
constexpr char kObjectKind[] = "AR object";
constexpr char kReferenceImageExtension[] = ".arreferenceimage";
constexpr char kObjectExtension[] = ".arobject";
constexpr char kNamelessRendition[] = "CoreStructuredImage";
// Reference pictures are stored as square grey-and-alpha bitmaps of this side.
constexpr int32_t kReferenceSide = 640;
constexpr uint32_t kBitmapChunks = 4;
constexpr uint32_t kColorspaceGray = 2;
constexpr uint32_t kColorspacePDF = 15;

bool EndsWith(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// A file named by Contents.json must lie inside the member's folder.
bool InsideFolder(const char* kind, const char* facet, const char* file) {
    if (!Compile_LeavesFolder(file)) return true;
    std::fprintf(stderr, "Warning: %s '%s' names the file '%s' outside its folder! ignoring.\n",
                 kind, facet, file);
    return false;
}

// --- Reference images ------------------------------------------------------------------------

float MetersPer(int32_t unit) {
    switch (unit) {
        case 1: return 0.01f;
        case 2: return 0.3048f;
        case 3: return 0.0254f;
        case 4: return 0.9144f;
        default: return 1.0f;
    }
}

void ReportImageError(const char* file, const char* facet, int error, bool resizing) {
    const char* verb = resizing ? "resizing" : "reading";
    if (error == ENOTSUP)
        std::fprintf(stderr,
                     "Warning: unsupported image format in %s for AR reference image '%s' "
                     "(currently supported: %s only)! ignoring.\n",
                     file, facet, Image_ReadableFormats().c_str());
    else if (!resizing && error == ENOENT)
        std::fprintf(stderr,
                     "Warning: unable to read image file %s for AR reference image '%s'! "
                     "ignoring.\n",
                     file, facet);
    else if (!resizing && error == EINVAL)
        std::fprintf(stderr,
                     "Warning: internal image library error reading %s for AR reference image "
                     "'%s'! ignoring.\n",
                     file, facet);
    else if (error == ENOMEM)
        std::fprintf(stderr, "Warning: out of memory %s %s for AR reference image '%s'! ignoring.\n",
                     verb, file, facet);
    else
        std::fprintf(stderr,
                     "Warning: unknown error %s %s (errno = %d) for AR reference image '%s'! "
                     "ignoring.\n",
                     verb, file, error, facet);
}

// The picture as a 640 x 640 grey-and-alpha bitmap, premultiplied as catalogs hold it.
bool LoadReference(CompileRun* run, const char* file, const char* facet, Buffer* pixels,
                   int32_t* stride) {
    const std::string found = Compile_FindFile(run, kImageKind, facet, file);
    PreparedImage image = Compile_TakeImage(run, found.c_str(), ImageWork::kGrey);
    if (!image.decoded) {
        ReportImageError(file, facet, image.error, false);
        return false;
    }
    *pixels = std::move(image.pixels);
    if (!Image_Resize("MA", pixels, image.width, image.height, image.stride, kReferenceSide,
                      kReferenceSide, stride)) {
        ReportImageError(file, facet, errno, true);
        return false;
    }
    if (!Image_IsOpaque("MA", pixels, kReferenceSide, kReferenceSide, *stride) &&
        !Image_Premultiply("MA", pixels, kReferenceSide, kReferenceSide, *stride)) {
        ReportImageError(file, facet, errno, true);
        return false;
    }
    return true;
}

struct ReferenceImage {
    float width = 0;  // meters
    uint32_t idiom = 0;
    const char* file = nullptr;
};

bool ReadReference(const JsonNode* root, const char* facet, ReferenceImage* ref) {
    const JsonNode* properties = Json_GetObjectItem(root, "properties");
    if (properties == nullptr) return Compile_Unexpected(kImageKind, facet, "no properties object");
    const JsonNode* width = Json_GetObjectItem(properties, "width");
    if (width == nullptr) return Compile_Unexpected(kImageKind, facet, "item #0 has no 'width' key");
    const int32_t unit = Compile_ConditionValue(properties, "unit", kUnitTable, kImageKind, facet,
                                                0, "meters");
    ref->width = static_cast<float>(Json_GetNumber(width)) * MetersPer(unit);
    const JsonNode* image = Json_GetArrayItem(Json_GetObjectItem(root, "images"), 0);
    if (image == nullptr) return Compile_Unexpected(kImageKind, facet, "no image object");
    ref->idiom = uint32_t(
        Compile_ConditionValue(image, "idiom", kIdiomTable, kImageKind, facet, 0, "universal"));
    const JsonNode* filename = Json_GetObjectItem(image, "filename");
    if (filename == nullptr || filename->text == nullptr)
        return Compile_Unexpected(kImageKind, facet, "no image filename");
    ref->file = filename->text;
    return InsideFolder(kImageKind, facet, ref->file);
}

bool StoreReference(CompileRun* run, const char* facet, const ReferenceImage& ref,
                    const Buffer& pixels, int32_t stride) {
    const int32_t facet_id =
        CARStore_AddFacet(run->catalog, facet, kElementDefault, kPartImageSet, nullptr);
    if (facet_id < 0) {
        std::fprintf(stderr,
                     "Warning: unable to add AR reference image facet '%s'! [errno = %d] "
                     "ignoring.\n",
                     facet, errno);
        return false;
    }
    uint32_t attributes[kAttributeCount] = {};
    attributes[kAttrPart] = kPartImageSet;
    attributes[kAttrScale] = 1;
    attributes[kAttrIdiom] = ref.idiom;
    const uint32_t side = kReferenceSide;
    RenditionBuilder rendition(run->catalog, facet_id, attributes, side, side, 100,
                               kPixelFormatGA8, kColorspaceGray, kLayoutOnePartScale, ref.file);
    if (!rendition.added()) {
        std::fprintf(stderr, "Warning: unable to add AR reference image rendition '%s'! ignoring.\n",
                     facet);
        return false;
    }
    const int64_t block = rendition.block();
    // The slice is the one Apple's tools write for reference images, whatever the picture.
    const CSISlice slice = {0, uint32_t(256 - kReferenceSide), 1024, 1024};
    const CSIMetric metric = {0, 0, 0, 0, side, side};
    if (!CSI_SetSlices(run->catalog, block, &slice, 1) ||
        !CSI_SetMetrics(run->catalog, block, &metric, 1) ||
        !CSI_SetBlendModeAndOpacity(run->catalog, block, 0, 1.0f) ||
        !CSI_SetProperties(run->catalog, block, 0, ref.width,
                           ref.width * float(kReferenceSide) / float(kReferenceSide)) ||
        !CSI_SetEXIFOrientation(run->catalog, block, 1) ||
        !CSI_SetBytesPerLine(run->catalog, block, uint32_t(stride)) ||
        !CSI_SetBitmapPayload(run->catalog, block, 1, run->bitmap_method, kBitmapChunks,
                              pixels.data, pixels.length, side, side, uint32_t(stride), 2,
                              Compile_Helpers(run))) {
        std::fprintf(stderr, "Warning: error storing AR reference image '%s'! [errno = %d] ignoring.\n",
                     facet, errno);
        return false;
    }
    rendition.Commit();
    return true;
}

bool ARReferenceImage_Compile(CompileRun* run, char* folder_name) {
    std::string facet;
    if (!Compile_EnterAsset(run, folder_name, kImageKind, &facet)) return false;
    bool result = false;
    JsonTree json;
    ReferenceImage ref;
    if (Compile_ReadContents(run, kImageKind, facet.c_str(), &json) &&
        ReadReference(json.root, facet.c_str(), &ref)) {
        Buffer pixels;
        int32_t stride = 0;
        result = LoadReference(run, ref.file, facet.c_str(), &pixels, &stride) &&
                 StoreReference(run, facet.c_str(), ref, pixels, stride);
    }
    Compile_LeaveDirectory(run);
    return result;
}

// --- Objects ---------------------------------------------------------------------------------

// The first count elements of an array as numbers; false when it is shorter, or an element has
// no text or is not a finite number.
bool ReadNumbers(const JsonNode* array, int count, double* out) {
    if (array == nullptr || array->text != nullptr) return false;
    const JsonNode* element = array->child;
    for (int i = 0; i < count; ++i, element = element->next) {
        if (element == nullptr || element->text == nullptr) return false;
        // strtod, not atof: Windows' runtime atof reads neither "nan" nor "inf", and takes them
        // for 0; strtod is C99's on every host.
        out[i] = std::strtod(element->text, nullptr);
        if (!std::isfinite(out[i])) return false;
    }
    return true;
}

struct ScannedObject {
    double rotation[4] = {};     // axis x, y, z, angle in radians
    double translation[3] = {};
    uint32_t idiom = 0;
    const char* content = nullptr;
};

bool ReadObject(const JsonNode* root, const char* facet, ScannedObject* object) {
    const JsonNode* properties = Json_GetObjectItem(root, "properties");
    if (properties == nullptr) return Compile_Unexpected(kObjectKind, facet, "no properties object");
    const JsonNode* version = Json_GetObjectItem(properties, "version");
    if (version == nullptr) return Compile_Unexpected(kObjectKind, facet, "item #0 has no 'version' key");
    const double v = Json_GetNumber(version);
    if (!(v >= 1 && v < 2)) {
        std::fprintf(stderr,
                     "Warning: AR object '%s' has unexpected version in Contents.json file! "
                     "ignoring.\n",
                     facet);
        return false;
    }
    if (!ReadNumbers(Json_GetObjectItem(properties, "rotation"), 4, object->rotation))
        return Compile_Unexpected(kObjectKind, facet, "absent or invalid rotation array");
    if (!ReadNumbers(Json_GetObjectItem(properties, "translation"), 3, object->translation))
        return Compile_Unexpected(kObjectKind, facet, "absent or invalid translation array");
    object->idiom = uint32_t(Compile_ConditionValue(properties, "idiom", kIdiomTable, kObjectKind,
                                                    facet, 0, "universal"));
    const JsonNode* content = Json_GetObjectItem(properties, "content");
    if (content == nullptr || content->text == nullptr)
        return Compile_Unexpected(kObjectKind, facet, "no cv3dmap contents object");
    object->content = content->text;
    return InsideFolder(kObjectKind, facet, object->content);
}

// The map file with the version (1, 32-bit little-endian) in front of its bytes.
bool LoadMap(const CompileRun* run, const char* file, const char* facet, Buffer* data) {
    static const uint8_t kVersion[4] = {1, 0, 0, 0};
    const std::string found = Compile_FindFile(run, kObjectKind, facet, file);
    if (Buffer_ReadFromFile(data, Compile_Path(run, found.c_str()).c_str()) && Buffer_PrependBytes(data, kVersion, 4)) return true;
    const int error = errno;
    if (error == ENOENT)
        std::fprintf(stderr, "Warning: unable to read cv3dmap file %s for AR object '%s'! ignoring.\n",
                     file, facet);
    else if (error == ENOMEM)
        std::fprintf(stderr, "Warning: out of memory reading %s for AR object '%s'! ignoring.\n",
                     file, facet);
    else
        std::fprintf(stderr,
                     "Warning: unknown error reading %s (errno = %d) for AR object '%s'! ignoring.\n",
                     file, error, facet);
    return false;
}

bool StoreObject(CompileRun* run, const char* facet, const ScannedObject& object,
                 const Buffer& data) {
    const int32_t facet_id =
        CARStore_AddFacet(run->catalog, facet, kElementDefault, kPartARObject, nullptr);
    if (facet_id < 0) {
        std::fprintf(stderr, "Warning: unable to add AR object facet '%s'! [errno = %d] ignoring.\n",
                     facet, errno);
        return false;
    }
    uint32_t attributes[kAttributeCount] = {};
    attributes[kAttrPart] = kPartARObject;
    attributes[kAttrScale] = 1;
    attributes[kAttrIdiom] = object.idiom;
    RenditionBuilder rendition(run->catalog, facet_id, attributes, 0, 0, 0, kPixelFormatDATA,
                               kColorspacePDF, kLayoutRecognitionObject, object.content);
    if (!rendition.added()) {
        std::fprintf(stderr, "Warning: unable to add AR object rendition '%s'! ignoring.\n", facet);
        return false;
    }
    const int64_t block = rendition.block();
    const double* r = object.rotation;
    const double* t = object.translation;
    if (!CSI_SetBlendModeAndOpacity(run->catalog, block, 0, 1.0f) ||
        !CSI_SetEXIFOrientation(run->catalog, block, 1) ||
        !CSI_SetTransformationMatrix(run->catalog, block, t[0], t[1], t[2], r[0], r[1], r[2],
                                     r[3]) ||
        !CSI_SetRawDataPayload(run->catalog, block, data.data, data.length, true)) {
        std::fprintf(stderr, "Warning: error storing AR object '%s'! [errno = %d] ignoring.\n",
                     facet, errno);
        return false;
    }
    rendition.Commit();
    return true;
}

bool ARObject_Compile(CompileRun* run, char* folder_name) {
    std::string facet;
    if (!Compile_EnterAsset(run, folder_name, kObjectKind, &facet)) return false;
    bool result = false;
    JsonTree json;
    ScannedObject object;
    if (Compile_ReadContents(run, kObjectKind, facet.c_str(), &json) &&
        ReadObject(json.root, facet.c_str(), &object)) {
        Buffer data;
        result = LoadMap(run, object.content, facet.c_str(), &data) &&
                 StoreObject(run, facet.c_str(), object, data);
    }
    Compile_LeaveDirectory(run);
    return result;
}

// --- Groups ----------------------------------------------------------------------------------

// Compiles one member named in the group's "resources"; its facet name when it was compiled.
bool CompileMember(CompileRun* run, const char* group, const std::string& name,
                   std::string* facet) {
    // A member is a folder of the group itself: anything else would take the walk elsewhere.
    if (Compile_LeavesFolder(name) || name.find_first_of("/\\") != std::string::npos) {
        std::fprintf(stderr,
                     "Warning: AR resource group '%s' names the member '%s' outside its folder! "
                     "ignoring.\n",
                     group, name.c_str());
        return false;
    }
    std::vector<char> folder(name.begin(), name.end());
    folder.push_back('\0');
    bool compiled = false;
    if (name.size() >= std::strlen(kReferenceImageExtension) + 1 &&
        EndsWith(name, kReferenceImageExtension)) {
        compiled = ARReferenceImage_Compile(run, folder.data());
    } else if (name.size() >= std::strlen(kObjectExtension) + 1 &&
               EndsWith(name, kObjectExtension)) {
        compiled = ARObject_Compile(run, folder.data());
    } else {
        Compile_WarnUnknownKind(run, "Warning: the  asset tool", name.c_str(), group);
        return false;
    }
    if (!compiled) return false;
    *facet = run->name_prefix + folder.data();
    const size_t dot = facet->rfind('.');
    if (dot != std::string::npos) facet->erase(dot);
    return true;
}

// Adds the group's facet and its rendition listing the members; false when the rendition could
// not be added or filled.
bool StoreGroup(CompileRun* run, const char* group, const std::vector<std::string>& members,
                bool result) {
    const int32_t facet_id =
        CARStore_AddFacet(run->catalog, group, kElementDefault, kPartARResourceGroup, nullptr);
    if (facet_id < 0) {
        std::fprintf(stderr,
                     "Warning: unable to add AR resource group facet '%s'! [errno = %d] "
                     "ignoring.\n",
                     group, errno);
        return result;
    }
    uint32_t attributes[kAttributeCount] = {};
    attributes[kAttrPart] = kPartARResourceGroup;
    attributes[kAttrScale] = 1;
    RenditionBuilder rendition(run->catalog, facet_id, attributes, 0, 0, 100, 0, 1,
                               kLayoutNameList, kNamelessRendition);
    if (!rendition.added()) {
        std::fprintf(stderr, "Warning: unable to add AR resource group rendition '%s'! ignoring.\n",
                     group);
        return false;
    }
    const int64_t block = rendition.block();
    std::vector<const char*> names;
    for (const std::string& m : members) names.push_back(m.empty() ? nullptr : m.c_str());
    if (!CSI_SetBlendModeAndOpacity(run->catalog, block, 0, 0.0f) ||
        !CSI_SetEXIFOrientation(run->catalog, block, 1) ||
        !CSI_SetNameList(run->catalog, block, names.data(), uint32_t(names.size()))) {
        std::fprintf(stderr, "Warning: unable to add AR resource group rendition '%s'! ignoring.\n",
                     group);
        return false;
    }
    rendition.Commit();
    return result;
}

bool CompileGroup(CompileRun* run, const char* group) {
    JsonTree json;
    if (!Compile_ReadContents(run, kGroupKind, group, &json)) return false;
    const JsonNode* resources = Json_GetObjectItem(json.root, "resources");
    if (resources == nullptr) return Compile_Unexpected(kGroupKind, group, "no resources array");
    const size_t count = size_t(Json_GetArraySize(resources));
    std::vector<std::string> members;
    try {
        members.resize(count);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr,
                     "Warning: memory allocation error for %zd bytes while compiling AR resource "
                     "group '%s'! ignoring.\n",
                     count * 8, group);
        return false;
    }
    bool result = false;
    int i = 0;
    for (const JsonNode* e = resources->child; e != nullptr; e = e->next, ++i) {
        const JsonNode* filename = Json_GetObjectItem(e, "filename");
        if (filename == nullptr || filename->text == nullptr) {
            std::fprintf(stderr,
                         "Warning: AR resource group '%s' has unexpected syntax in Contents.json "
                         "file (unable to get item #%d's filename in resources array)! "
                         "ignoring.\n",
                         group, i);
            continue;
        }
        if (CompileMember(run, group, filename->text, &members[size_t(i)])) result = true;
    }
    return StoreGroup(run, group, members, result);
}

}  // namespace

bool ARResourceGroup_Compile(CompileRun* run, char* folder_name) {
    std::string group;
    if (!Compile_EnterAsset(run, folder_name, kGroupKind, &group)) return false;
    const bool result = CompileGroup(run, group.c_str());
    Compile_LeaveDirectory(run);
    return result;
}
