#include "compile/rendition_builder.h"

#include <cerrno>

#include <cstdio>
#include <string>

#include "bom/bom_store.h"
#include "catalog/car_writer.h"
#include "catalog/csi.h"

namespace {

// The warning for a rendition that would repeat the key of the one in value block twin.
void ReportTwin(const CARStore& catalog, int32_t identifier, const char* name, int64_t twin) {
    std::string facet = "?", twin_name = "?";
    for (const Facet& f : catalog.facets)
        if (f.identifier == identifier) facet = f.name;
    CSIHeader header;
    if (const BOMBlock* b = BOMStore_GetBlock(&catalog.store, twin))
        if (CSIHeader_Read(b->data, b->length, &header)) twin_name = header.name;
    std::fprintf(stderr,
                 "Warning: '%s' of '%s' has the same key as '%s', stored before it (no condition "
                 "tells them apart)! ignoring.\n",
                 name, facet.c_str(), twin_name.c_str());
}

}  // namespace

RenditionBuilder::RenditionBuilder(CARStore* catalog, int32_t identifier,
                                   uint32_t attributes[kAttributeCount], uint32_t width,
                                   uint32_t height, uint32_t scale_factor, uint32_t pixel_format,
                                   uint32_t colorspace, uint32_t layout, const char* name)
    : catalog_(catalog), block_(-1) {
    const int64_t twin = CARStore_FindRendition(catalog, identifier, attributes);
    if (twin >= 0) {
        ReportTwin(*catalog, identifier, name, twin);
        duplicate_ = true;
        errno = EEXIST;
        return;
    }
    block_ = CARStore_AddRendition(catalog, identifier, attributes, width, height, scale_factor,
                                   pixel_format, colorspace, layout, name);
}

RenditionBuilder::~RenditionBuilder() {
    if (!added() || committed_) return;
    const int error = errno;
    CARStore_RemoveRendition(catalog_, block_);
    errno = error;
}
