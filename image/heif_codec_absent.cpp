// HEIC and HEIF in a build without libheif: an unsupported format.
#include <cerrno>

#include "image/image_internal.h"

namespace image_internal {

bool Heif_Available() { return false; }

bool Heif_Read(const char*, const PixelLayout&, Buffer*, int32_t*, int32_t*, int32_t*) {
    return Fail(ENOTSUP);
}

}  // namespace image_internal
