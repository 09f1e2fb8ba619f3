// The .icns file of a Mac icon family, read from its source folder: what -compile -app_icon and
// nimbrel-actool put beside the catalog for systems that read the bundle's CFBundleIconFile.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "compile/compile.h"
#include "compile/mac_icon_family.h"
#include "image/icns.h"
#include "image/image.h"
#include "image/transform.h"
#include "platform/file.h"
#include "xcassets/json.h"

namespace {

// Pixels a side of the largest icon read: a hostile name must not make us allocate gigabytes.
constexpr int32_t kLargestIcon = 4096;

struct IcnsSource {
    std::string file;  // a name in the folder
    int32_t points = 0, scale = 0;
};

// The "mac" entries of an .appiconset that name a file inside the folder.
bool AppIconSetSources(const std::string& folder, std::vector<IcnsSource>* out) {
    Buffer text;
    if (!Buffer_ReadFromFile(&text, (folder + "/Contents.json").c_str())) return false;
    const char* json = reinterpret_cast<const char*>(text.data);
    JsonTree tree(Json_Parse(json, std::strlen(json)));
    const JsonNode* images = Json_GetObjectItem(tree.root, "images");
    for (const JsonNode* e = images != nullptr ? images->child : nullptr; e != nullptr; e = e->next) {
        const JsonNode* idiom = Json_GetObjectItem(e, "idiom");
        const JsonNode* file = Json_GetObjectItem(e, "filename");
        const JsonNode* size = Json_GetObjectItem(e, "size");
        const JsonNode* scale = Json_GetObjectItem(e, "scale");
        if (idiom == nullptr || idiom->text == nullptr || std::strcmp(idiom->text, "mac") != 0 ||
            file == nullptr || file->text == nullptr || Compile_LeavesFolder(file->text) ||
            std::strchr(file->text, '/') != nullptr || size == nullptr)
            continue;
        IcnsSource s;
        s.file = file->text;
        const double points = Json_GetNumber(size);
        s.points = points >= 1 && points <= kLargestIcon ? int32_t(points) : 0;
        // A 512-point entry without a scale stands for the 1024-pixel image, as in a catalog.
        s.scale = scale != nullptr ? int32_t(Json_GetNumber(scale)) : s.points == 512 ? 2 : 1;
        out->push_back(s);
    }
    return true;
}

// The files of an .iconset that name a slot.
bool IconsetSources(const std::string& folder, std::vector<IcnsSource>* out) {
    std::vector<std::string> names;
    if (!Dir_List(folder.c_str(), &names)) return false;
    for (const std::string& name : names) {
        IcnsSource s;
        int32_t h = 0;
        if (MacIcon_ParseIconsetName(name, &s.points, &h, &s.scale) && h == s.points) {
            s.file = name;
            out->push_back(s);
        }
    }
    return true;
}

// The PNG bytes of the source brought to side x side pixels.
bool EncodeIcon(const std::string& path, int32_t side, std::vector<uint8_t>* png) {
    Buffer pixels;
    int32_t w = 0, h = 0, stride = 0;
    if (!Image_ReadFromFile(path.c_str(), "RGBA", &pixels, &w, &h, &stride)) return false;
    if (w != side || h != side) {
        int32_t resized = 0;
        if (!Image_Resize("RGBA", &pixels, w, h, stride, side, side, &resized)) return false;
        stride = resized;
    }
    const EncodedImage encoded = Image_Encode("icon.png", "RGBA", &pixels, side, side, stride);
    if (encoded.error != 0) return false;
    png->assign(encoded.bytes.data, encoded.bytes.data + encoded.bytes.length);
    return true;
}

}  // namespace

bool MacIcon_WriteIcns(const std::string& folder, const std::string& path, std::string* problem) {
    std::vector<IcnsSource> sources;
    const bool iconset = folder.size() >= 8 && folder.compare(folder.size() - 8, 8, ".iconset") == 0;
    if (!(iconset ? IconsetSources(folder, &sources) : AppIconSetSources(folder, &sources))) {
        *problem = "cannot read " + folder;
        return false;
    }
    std::vector<IcnsEntry> entries;
    for (const IcnsSource& s : sources) {
        const char* type = Icns_TypeOf(s.points, s.scale);
        bool taken = type == nullptr;
        for (const IcnsEntry& e : entries) taken = taken || std::strcmp(e.type, type) == 0;
        if (taken) continue;  // no type for the size, or the first file of the type counts
        IcnsEntry entry;
        std::memcpy(entry.type, type, 4);
        if (!EncodeIcon(folder + "/" + s.file, s.points * s.scale, &entry.data)) {
            *problem = "cannot read the icon image " + s.file;
            continue;
        }
        entries.push_back(std::move(entry));
    }
    if (entries.empty()) {
        if (problem->empty()) *problem = "no Mac icon in " + folder;
        return false;
    }
    Buffer bytes;
    if (!Icns_Write(entries, &bytes)) {
        *problem = "cannot assemble " + path + " (errno = " + std::to_string(errno) + ")";
        return false;
    }
    bool opened = false;
    if (!File_WriteBytes(path.c_str(), bytes.data, bytes.length, &opened)) {
        *problem = "unable to write " + path + " (errno = " + std::to_string(errno) + ")";
        return false;
    }
    return true;
}
