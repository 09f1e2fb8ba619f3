#include "compile/rendition_builder.h"

#include <cerrno>

#include "catalog/car_writer.h"

RenditionBuilder::RenditionBuilder(CARStore* catalog, int32_t identifier,
                                   uint32_t attributes[kAttributeCount], uint32_t width,
                                   uint32_t height, uint32_t scale_factor, uint32_t pixel_format,
                                   uint32_t colorspace, uint32_t layout, const char* name)
    : catalog_(catalog),
      block_(CARStore_AddRendition(catalog, identifier, attributes, width, height, scale_factor,
                                   pixel_format, colorspace, layout, name)) {}

RenditionBuilder::~RenditionBuilder() {
    if (!added() || committed_) return;
    const int error = errno;
    CARStore_RemoveRendition(catalog_, block_);
    errno = error;
}
