// The .icns file of a Mac icon family, read from its source folder: what -compile -app_icon and
// nimbrel-actool put beside the catalog for systems that read the bundle's CFBundleIconFile.
#include <cerrno>
#include <future>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "compile/compile.h"
#include "compile/mac_icon_family.h"
#include "image/icns.h"
#include "image/image.h"
#include "image/transform.h"
#include "platform/file.h"
#include "platform/task_pool.h"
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

// The last image file read (entries often share one), straight RGBA as the file holds it.
struct Decoded {
    std::string path;  // empty: none
    Buffer pixels;
    int32_t width = 0, height = 0, stride = 0;
};

// A copy of the source brought to side x side pixels, ready to encode.
bool Prepare(const std::string& path, int32_t side, Decoded* last, Buffer* pixels,
             int32_t* stride) {
    if (last->path != path) {
        last->path.clear();
        Buffer_Free(&last->pixels);
        if (!Image_ReadFromFile(path.c_str(), "RGBA", &last->pixels, &last->width, &last->height,
                                &last->stride))
            return false;
        last->path = path;
    }
    if (!Buffer_AppendBytes(pixels, last->pixels.data, last->pixels.length)) return false;
    *stride = last->stride;
    if (last->width == side && last->height == side) return true;
    return Image_Resize("RGBA", pixels, last->width, last->height, last->stride, side, side,
                        stride);
}

// The PNG bytes of the pixels (encoded on a worker when there is a pool).
std::vector<uint8_t> Encode(const Buffer& pixels, int32_t side, int32_t stride) {
    const EncodedImage encoded = Image_Encode("icon.png", "RGBA", &pixels, side, side, stride);
    if (encoded.error != 0) return {};
    return std::vector<uint8_t>(encoded.bytes.data, encoded.bytes.data + encoded.bytes.length);
}

}  // namespace

bool MacIcon_WriteIcns(const std::string& folder, const std::string& path, std::string* problem,
                       TaskPool* pool) {
    std::vector<IcnsSource> sources;
    const bool iconset = folder.size() >= 8 && folder.compare(folder.size() - 8, 8, ".iconset") == 0;
    if (!(iconset ? IconsetSources(folder, &sources) : AppIconSetSources(folder, &sources))) {
        *problem = "cannot read " + folder;
        return false;
    }
    std::vector<IcnsEntry> entries;
    std::vector<std::future<std::vector<uint8_t>>> pngs;
    Decoded last;
    for (const IcnsSource& s : sources) {
        const char* type = Icns_TypeOf(s.points, s.scale);
        bool taken = type == nullptr;
        for (const IcnsEntry& e : entries) taken = taken || std::strcmp(e.type, type) == 0;
        if (taken) continue;  // no type for the size, or the first file of the type counts
        const int32_t side = s.points * s.scale;
        auto pixels = std::make_shared<Buffer>();
        int32_t stride = 0;
        if (!Prepare(folder + "/" + s.file, side, &last, pixels.get(), &stride)) {
            *problem = "cannot read the icon image " + s.file;
            continue;
        }
        IcnsEntry entry;
        std::memcpy(entry.type, type, 4);
        entries.push_back(std::move(entry));
        auto task = [pixels, side, stride] { return Encode(*pixels, side, stride); };
        if (pool != nullptr) {
            pngs.push_back(pool->Run(task));
        } else {
            std::promise<std::vector<uint8_t>> done;
            done.set_value(task());
            pngs.push_back(done.get_future());
        }
    }
    for (size_t i = 0; i < entries.size(); ++i) entries[i].data = pngs[i].get();
    for (size_t i = entries.size(); i-- > 0;)
        if (entries[i].data.empty()) {
            *problem = std::string("cannot encode the ") + entries[i].type + " icon";
            entries.erase(entries.begin() + int64_t(i));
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
