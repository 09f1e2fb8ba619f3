// TIFF in a build without libtiff: an unsupported format.
#include <cerrno>

#include "image/image_internal.h"

namespace image_internal {

bool Tiff_Available() { return false; }

bool Tiff_Read(const char*, const PixelLayout&, Buffer*, int32_t*, int32_t*, int32_t*) {
    return Fail(ENOTSUP);
}

}  // namespace image_internal
