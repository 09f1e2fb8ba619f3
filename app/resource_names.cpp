#include "app/resource_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "catalog/car_header.h"
#include "catalog/csi.h"
#include "catalog/rendition_key.h"
#include "catalog/rendition_payload.h"
#include "image/image.h"
#include "platform/file.h"
#include "platform/safe_name.h"
#include "platform/text.h"
#include "platform/error.h"

namespace {

std::string BaseName(int64_t value_block, const std::string& name) {
    char prefix[40];
    std::snprintf(prefix, sizeof prefix, "(block %d) ", int(value_block));
    // A NUL inside a name ends it, as it would end the C text it stands for.
    return prefix + SafeName_FromCatalog(name.substr(0, name.find('\0')));
}

}  // namespace

void FacetNameIndex_Build(const CARStore* catalog, FacetNameIndex* index) {
    index->first_value_block.clear();
    index->has_facet_id = KeyFormat_FindAttribute(catalog->key_attributes, kAttrFacetID) >= 0;
    const BOMStore* store = &catalog->store;
    for (uint64_t j = 0; j < store->count; ++j) {
        const BOMBlock& b = store->blocks[j];
        if (b.role != kRoleFacetValue) continue;
        const int32_t facet_id = FacetValue_GetAttribute(b.data, b.length, kAttrFacetID);
        if (facet_id >= 0) index->first_value_block.emplace(uint16_t(facet_id), int64_t(j));
    }
}

bool FacetNameIndex_Find(const CARStore* catalog, const FacetNameIndex& index,
                         int64_t value_block, char buffer[256]) {
    if (!index.has_facet_id) return Fail(EINVAL);
    const uint32_t id = RenditionKey_GetAttribute(catalog, value_block - 1, kAttrFacetID);
    if (id == 0xFFFFFFFF) return Fail(EINVAL);
    const auto found = index.first_value_block.find(uint16_t(id));
    if (found == index.first_value_block.end()) return Fail(ENOENT);
    const BOMBlock* name = BOMStore_GetBlock(&catalog->store, found->second - 1);
    if (name == nullptr || name->role != kRoleFacetKey) return Fail(EINVAL);
    if (name->length > 255) return Fail(E2BIG);
    if (name->length > 0) std::memcpy(buffer, name->data, name->length);
    buffer[name->length] = '\0';
    return true;
}

std::string Resource_LookUpName(const CARStore* catalog, const FacetNameIndex& index,
                                int64_t value_block, bool* fell_back) {
    char buffer[256];
    *fell_back = !FacetNameIndex_Find(catalog, index, value_block, buffer);
    if (!*fell_back) return buffer;
    const BOMBlock* block = BOMStore_GetBlock(&catalog->store, value_block);
    CSIHeader header;
    if (block == nullptr || !CSIHeader_Read(block->data, block->length, &header)) return "";
    return header.name;
}

void Resource_WarnNameFallback(int64_t value_block) {
    std::fprintf(stderr,
                 "nimbrel: warning: unable to extract facet name for rendition value block #%zd, "
                 "falling back to rendition name\n",
                 ssize_t(value_block));
}

std::string Resource_FindName(const CARStore* catalog, const FacetNameIndex& index,
                              int64_t value_block) {
    bool fell_back = false;
    std::string name = Resource_LookUpName(catalog, index, value_block, &fell_back);
    if (fell_back) Resource_WarnNameFallback(value_block);
    return name;
}

std::string Resource_ImageFileName(int64_t value_block, const std::string& name) {
    std::string path = BaseName(value_block, name);
    const bool has_extension = path.size() >= 6 &&
        (Text_EndsWithNoCase(path, ".bmp") || Text_EndsWithNoCase(path, ".png") ||
         Text_EndsWithNoCase(path, ".jpg") || Text_EndsWithNoCase(path, ".jpeg"));
    if (!has_extension) path += ".png";
    return path;
}

std::string Resource_RawDataFileName(int64_t value_block, const std::string& name,
                                     const uint8_t* data, uint64_t size) {
    std::string path = BaseName(value_block, name);
    if (size > 5 && std::memcmp(data, "%PDF-", 5) == 0 && path.size() > 5) {
        if (!Text_EndsWithNoCase(path, ".pdf")) path += ".pdf";
    } else if (size > 4 && data[0] == 0xFF && data[1] == 0xD8 && data[size - 2] == 0xFF &&
               data[size - 1] == 0xD9) {
        path += ".jpeg";
    } else if (path.size() < 4 ||
               !(Text_EndsWithNoCase(path, ".bmp") || Text_EndsWithNoCase(path, ".png") ||
                 Text_EndsWithNoCase(path, ".jpg") || Text_EndsWithNoCase(path, ".jpeg"))) {
        path += ".bin";
    }
    return path;
}

bool Resource_CreateFolders(const std::string& path) {
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (!Dir_Create(path.substr(0, slash).c_str())) return false;
    }
    return true;
}

bool Resource_CreateFolders(const std::string& base, const std::string& path) {
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (!Dir_Create((base + "/" + path.substr(0, slash)).c_str())) return false;
    }
    return true;
}

void Resource_ReportRawDataError(int64_t value_block, int error) {
    switch (error) {
    case ENOMEM:
        std::fprintf(stderr, "nimbrel: out of memory extracting block #%zd\n", ssize_t(value_block));
        break;
    case EINVAL:
        std::fprintf(stderr, "nimbrel: library error extracting block #%zd\n", ssize_t(value_block));
        break;
    case ENOTSUP:
        std::fprintf(stderr, "nimbrel: unsupported compression method extracting block #%zd\n",
                     ssize_t(value_block));
        break;
    default:
        std::fprintf(stderr, "nimbrel: unknown error extracting block #%zd (errno = %d)\n",
                     ssize_t(value_block), error);
        break;
    }
}

ResourceImage Resource_EncodeImage(const std::string& path, Buffer* pixels, uint32_t width,
                                   uint32_t height, uint32_t pixel_format,
                                   uint32_t bytes_per_line, TaskPool* helpers) {
    ResourceImage image;
    char layout[5];
    int32_t stride = int32_t(bytes_per_line);
    image.prepared = CSI_PrepareImage(pixel_format, pixels, width, height, &stride, layout);
    if (!image.prepared)
        image.error = errno;
    else
        image.file = Image_Encode(path.c_str(), layout, pixels, int32_t(width), int32_t(height),
                                  stride, helpers);
    return image;
}

bool Resource_SaveImage(const std::string& path, const ResourceImage& image) {
    bool written = image.prepared;
    errno = image.error;
    if (written && !Resource_CreateFolders(path)) {
        written = false;
        errno = EACCES;
    }
    if (written) written = Image_WriteEncoded(path.c_str(), image.file);
    if (written) return true;
    const int error = errno;
    std::fflush(stdout);
    std::fputs(Image_WriteErrorMessage(path.c_str(), error).c_str(), stderr);
    return false;
}

bool Resource_WriteRawData(const std::string& path, const Buffer& data) {
    if (Buffer_WriteToFile(&data, path.c_str())) return true;
    const int error = errno;
    std::fflush(stdout);
    switch (error) {
    case ENOMEM: std::fprintf(stderr, "nimbrel: out of memory writing %s\n", path.c_str()); break;
    case EINVAL: std::fprintf(stderr, "nimbrel: invalid pathname writing %s\n", path.c_str()); break;
    default:
        std::fprintf(stderr, "nimbrel: unknown error writing %s (errno = %d)\n", path.c_str(), error);
        break;
    }
    return false;
}
