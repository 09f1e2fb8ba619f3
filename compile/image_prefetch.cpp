#include "compile/image_prefetch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codec/bitmap.h"
#include "compile/compile.h"
#include "compile/vector_draw.h"
#include "image/image.h"
#include "image/transform.h"
#include "platform/file.h"
#include "xcassets/json.h"

namespace {

constexpr uint32_t kBitmapChunks = 4;

// The image files an asset folder's Contents.json names in its "images" array.
void QueueNamedImages(CompileRun* run, const std::string& folder, ImageWork work) {
    Buffer file;
    if (!Buffer_ReadFromFile(&file, (folder + "Contents.json").c_str())) return;
    const char* text = reinterpret_cast<const char*>(file.data);
    JsonTree json(Json_Parse(text, std::strlen(text)));
    const JsonNode* images = Json_GetObjectItem(json.root, "images");
    for (const JsonNode* e = images != nullptr ? images->child : nullptr; e != nullptr; e = e->next) {
        const JsonNode* name = Json_GetObjectItem(e, "filename");
        if (name == nullptr || name->text == nullptr || Compile_LeavesFolder(name->text)) continue;
        // A sliced image is cut from its decoded pixels before it is compressed.
        const bool sliced = work == ImageWork::kPayload && Json_GetObjectItem(e, "resizing");
        if (work == ImageWork::kPayload && Compile_IsVectorFile(name->text, nullptr))
            run->prefetch->Queue(folder + name->text, ImageWork::kVector, Compile_VectorScales(run, e));
        else if (work == ImageWork::kPayload)  // compressed for its scale
            run->prefetch->Queue(folder + name->text, sliced ? ImageWork::kDecode : work,
                                 Compile_VectorScales(run, e));
        else
            run->prefetch->Queue(folder + name->text, work);
    }
}

}  // namespace

BitmapCompression Compile_Compression(const CompileRun& run) {
    return BitmapCompression{run.bitmap_method, run.small_images};
}

uint32_t BitmapCompression_Method(const BitmapCompression& compression, uint32_t width,
                                  uint32_t height, uint32_t scale) {
    if (!compression.small_images) return compression.method;
    const uint64_t pixels = uint64_t(width) * height;
    if (pixels < 100) return kBitmapUncompressed;
    if (scale == 1 && pixels <= 1024) return kBitmapRle;
    return compression.method;
}

PreparedImage PreparedImage_Make(const std::string& path, ImageWork work,
                                 const BitmapCompression& compression, uint32_t scales) {
    if (work == ImageWork::kVector) return PreparedImage_Draw(path, scales, compression);
    PreparedImage image;
    for (uint32_t s = 1; s < 32 && image.scale == 0; ++s)
        if (scales & (1u << s)) image.scale = s;
    Buffer pixels;
    if (!Image_ReadFromFile(path.c_str(), work == ImageWork::kGrey ? "MA" : "BGRA", &pixels,
                            &image.width, &image.height, &image.stride)) {
        image.error = errno;
        return image;
    }
    image.decoded = true;
    if (work == ImageWork::kDecode || work == ImageWork::kGrey) {
        image.pixels = std::move(pixels);
        return image;
    }
    image.opaque = Image_IsOpaque("BGRA", &pixels, image.width, image.height, image.stride);
    if (!image.opaque &&
        !Image_Premultiply("BGRA", &pixels, image.width, image.height, image.stride)) {
        image.error = errno;
        return image;
    }
    PreparedImage_Encode(&image, pixels, image.opaque, compression);
    return image;
}

void PreparedImage_Encode(PreparedImage* image, const Buffer& pixels, bool opaque,
                          const BitmapCompression& compression) {
    const uint32_t width = uint32_t(image->width), height = uint32_t(image->height);
    const uint32_t method = BitmapCompression_Method(compression, width, height, image->scale);
    // An image of fewer rows than chunks is cut into one chunk per row; RLE and uncompressed
    // images are one piece, as in Apple's catalogs.
    const uint32_t chunks = method == kBitmapRle || method == kBitmapUncompressed
                                ? 0
                                : std::max<uint32_t>(1, std::min(kBitmapChunks, height));
    if (!Bitmap_EncodePayload(opaque ? 3 : 1, method, chunks, pixels.data, pixels.length,
                              width, height, uint32_t(image->stride), 4, &image->payload))
        image->encode_error = errno;
    // Their rows hold the pixels only, without padding, so the bytes per line say that.
    if (chunks == 0) image->stride = int32_t(width * 4);
}

void ImagePrefetch::Queue(const std::string& path, ImageWork work, uint32_t scales) {
    if (queued_.count(path) != 0) return;
    const BitmapCompression compression = compression_;
    queued_.emplace(path, Queued{work, scales, pool_->Run([path, work, compression, scales] {
                                     return PreparedImage_Make(path, work, compression, scales);
                                 })});
}

PreparedImage ImagePrefetch::Take(const std::string& path, ImageWork work, uint32_t scales) {
    auto found = queued_.find(path);
    if (found == queued_.end() || found->second.work != work || found->second.scales != scales)
        return PreparedImage_Make(path, work, compression_, scales);
    std::future<PreparedImage> result = std::move(found->second.result);
    queued_.erase(found);
    return result.get();
}

void ImagePrefetch::Drop(const std::string& folder) {
    std::erase_if(queued_, [&folder](const auto& entry) {
        return entry.first.compare(0, folder.size(), folder) == 0;
    });
}

// An AR resource group's reference images: the first image each .arreferenceimage member's
// Contents.json names, as its compiler reads it.
void QueueReferenceImages(CompileRun* run, const std::string& folder) {
    Buffer file;
    if (!Buffer_ReadFromFile(&file, (folder + "Contents.json").c_str())) return;
    const char* text = reinterpret_cast<const char*>(file.data);
    JsonTree json(Json_Parse(text, std::strlen(text)));
    const JsonNode* resources = Json_GetObjectItem(json.root, "resources");
    for (const JsonNode* e = resources != nullptr ? resources->child : nullptr; e != nullptr;
         e = e->next) {
        const JsonNode* name = Json_GetObjectItem(e, "filename");
        if (name == nullptr || name->text == nullptr || Compile_LeavesFolder(name->text)) continue;
        const std::string member = name->text;
        const std::string extension = ".arreferenceimage";
        if (member.size() <= extension.size() || member.find_first_of("/\\") != std::string::npos ||
            member.compare(member.size() - extension.size(), extension.size(), extension) != 0)
            continue;
        Buffer contents;
        if (!Buffer_ReadFromFile(&contents, (folder + member + "/Contents.json").c_str())) continue;
        const char* member_text = reinterpret_cast<const char*>(contents.data);
        JsonTree member_json(Json_Parse(member_text, std::strlen(member_text)));
        const JsonNode* image =
            Json_GetArrayItem(Json_GetObjectItem(member_json.root, "images"), 0);
        const JsonNode* image_name = Json_GetObjectItem(image, "filename");
        if (image_name != nullptr && image_name->text != nullptr &&
            !Compile_LeavesFolder(image_name->text))
            run->prefetch->Queue(folder + member + "/" + image_name->text, ImageWork::kGrey);
    }
}

// An .iconset folder's icons: its files named icon_*.png.
void QueueIconFiles(CompileRun* run, const std::string& folder) {
    std::vector<std::string> names;
    if (!Dir_List(folder.c_str(), &names)) return;
    for (const std::string& name : names)
        if (name.compare(0, 5, "icon_") == 0 && name.size() > 9 &&
            name.compare(name.size() - 4, 4, ".png") == 0)
            run->prefetch->Queue(folder + name, ImageWork::kDecode);
}

void Compile_PlanImages(CompileRun* run, const std::string& name) {
    if (run->prefetch == nullptr) return;
    const size_t dot = name.find('.');
    if (dot == std::string::npos) return;
    const std::string extension = name.substr(dot);
    const std::string folder = Compile_Path(run, name.c_str()) + "/";
    if (extension == ".imageset") QueueNamedImages(run, folder, ImageWork::kPayload);
    else if (extension == ".appiconset") QueueNamedImages(run, folder, ImageWork::kDecode);
    else if (extension == ".iconset") QueueIconFiles(run, folder);
    else if (extension == ".arresourcegroup") QueueReferenceImages(run, folder);
}

TaskPool* Compile_Helpers(const CompileRun* run) {
    return run->prefetch != nullptr ? run->prefetch->pool() : nullptr;
}

PreparedImage Compile_TakeImage(CompileRun* run, const char* file, ImageWork work,
                                uint32_t scales) {
    const std::string path = Compile_Path(run, file);
    if (run->prefetch == nullptr)
        return PreparedImage_Make(path, work, Compile_Compression(*run), scales);
    return run->prefetch->Take(path, work, scales);
}
