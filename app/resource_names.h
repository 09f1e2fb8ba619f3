// The naming rules shared by -extract and the extraction inside -dump: which name a rendition's
// file gets (its facet's name, or the rendition's own name when the facet cannot be found), and
// the extension chosen for images and for raw data.
//
// Names come from inside the catalog, which is untrusted: every name passes through
// SafeName_FromCatalog before it becomes a path, so a file is never written outside the working
// directory ("/" in a name still makes subfolders below it).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "catalog/car_store.h"
#include "image/image.h"
#include "platform/buffer.h"

// Where each facet id's name lives, collected in one pass over the block table so that naming
// every rendition of a large catalog costs one lookup each. Lookups give exactly what
// Rendition_FindFacetName gives.
struct FacetNameIndex {
    bool has_facet_id = false;  // whether the key format lists the facet id
    std::unordered_map<uint16_t, int64_t> first_value_block;  // facet id -> first facet value block
};
void FacetNameIndex_Build(const CARStore* catalog, FacetNameIndex* index);
// The facet name of a rendition value block (buffer NUL-terminated); the errors of
// Rendition_FindFacetName.
bool FacetNameIndex_Find(const CARStore* catalog, const FacetNameIndex& index,
                         int64_t value_block, char buffer[256]);

// The facet name of a rendition value block; when it cannot be found, prints the fallback
// warning on standard error and returns the rendition's own name (empty when the block is not a
// CTSI record). The name is returned as stored: the file-name functions below make it safe.
std::string Resource_FindName(const CARStore* catalog, const FacetNameIndex& index,
                              int64_t value_block);
// The same in two steps, the first without printing (for any thread): *fell_back says whether
// the rendition's own name stands in, and the caller then prints the warning.
std::string Resource_LookUpName(const CARStore* catalog, const FacetNameIndex& index,
                                int64_t value_block, bool* fell_back);
void Resource_WarnNameFallback(int64_t value_block);

// "(block N) name" with ".png" appended unless it already ends with an image extension.
std::string Resource_ImageFileName(int64_t value_block, const std::string& name);
// "(block N) name" with the extension the raw bytes call for (".pdf", ".jpeg", ".bin" or none).
std::string Resource_RawDataFileName(int64_t value_block, const std::string& name,
                                     const uint8_t* data, uint64_t size);

// Creates the folders above a relative output path (a name with "/" in it); true when there is
// nothing to create.
bool Resource_CreateFolders(const std::string& path);
// The same for a path relative to the folder base (which exists).
bool Resource_CreateFolders(const std::string& base, const std::string& path);

// Writing decoded rendition pixels as an image file under path, the writer chosen by the name's
// extension, in two steps: the pixels prepared and encoded for the file named path (any thread,
// nothing printed), then written with its folders; on failure the write error is printed on
// standard error (standard output flushed first, so a terminal shows the lines in order).
struct ResourceImage {
    bool prepared = false;
    int error = 0;  // why the pixels could not be prepared
    EncodedImage file;
};
// helpers: the run's task pool, whose idle workers may share a large PNG's deflating.
ResourceImage Resource_EncodeImage(const std::string& path, Buffer* pixels, uint32_t width,
                                   uint32_t height, uint32_t pixel_format, uint32_t bytes_per_line,
                                   TaskPool* helpers = nullptr);
bool Resource_SaveImage(const std::string& path, const ResourceImage& image);

// Reports a failed CSI_ExtractRawData of a value block by its error number, on standard error.
void Resource_ReportRawDataError(int64_t value_block, int error);

// Writes extracted raw data under path (its folders created). On failure prints the write error
// on standard error (standard output flushed first) and returns false.
bool Resource_WriteRawData(const std::string& path, const Buffer& data);
