// The HEIF and TIFF readers of a build that loads them as modules: a reader whose module cannot
// be loaded is absent, as in a build without its library.
#include <cerrno>

#include "image/image_internal.h"
#include "platform/module.h"

namespace image_internal {

namespace {

bool Available(const char* module) {
    const ImageReaderTable* reader = Module_Table<ImageReaderTable>(module);
    return reader != nullptr && reader->available();
}

bool Read(const char* module, const char* path, const PixelLayout& layout, Buffer* pixels,
          int32_t* width, int32_t* height, int32_t* stride) {
    const ImageReaderTable* reader = Module_Table<ImageReaderTable>(module);
    if (reader == nullptr) return Fail(ENOTSUP);
    return reader->read(path, layout, pixels, width, height, stride);
}

}  // namespace

#if NIMBREL_HEIF_MODULE
bool Heif_Available() { return Available("nimbrel-heif"); }

bool Heif_Read(const char* path, const PixelLayout& layout, Buffer* pixels, int32_t* width,
               int32_t* height, int32_t* stride) {
    return Read("nimbrel-heif", path, layout, pixels, width, height, stride);
}
#endif

#if NIMBREL_TIFF_MODULE
bool Tiff_Available() { return Available("nimbrel-tiff"); }

bool Tiff_Read(const char* path, const PixelLayout& layout, Buffer* pixels, int32_t* width,
               int32_t* height, int32_t* stride) {
    return Read("nimbrel-tiff", path, layout, pixels, width, height, stride);
}
#endif

}  // namespace image_internal
