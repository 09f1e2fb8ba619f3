// The reading of a rendition value block in the block listing, printed from the library's
// reading of the record (CSI_ReadRecord: the header, each subblock and the payload, bounded by
// the block); with -dump also the extraction of the rendition's image or raw data to a file.
//
// The steps are kept apart: the extraction is prepared (what to extract, the file's name, and
// for raw data the bytes, whose content picks the extension), the reading is printed with that
// name, and then the file is written. Problems go to standard error in the order the steps meet
// them: the facet-name fallback and raw-data extraction failures before the payload lines, image
// decoding and file writing failures after.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/resource_names.h"
#include "catalog/car_store.h"
#include "catalog/csi_reading.h"
#include "platform/buffer.h"

// What -dump extracts from one rendition.
struct RenditionExtraction {
    enum Kind { kNone, kImage, kRawData } kind = kNone;
    std::string file_name;
    Buffer raw_data;  // kRawData: the extracted bytes (empty when extraction failed)
};

// Decides what to extract from the reading (a bitmap or raw-data payload whose header is whole)
// and names the file; raw data is extracted here. Problems are reported on standard error.
void RenditionExtraction_Prepare(const CARStore* catalog, const FacetNameIndex& names,
                                 int64_t value_block, const CSIRecordReading& reading,
                                 RenditionExtraction* extraction);
// Writes the prepared file: decodes the bitmap and writes the image, or writes the raw data.
// Problems are reported on standard error; false only when the file system refused the file
// (a bitmap that cannot be decoded or encoded has no file to give, as in -extract).
bool RenditionExtraction_Write(const CARStore* catalog, int64_t value_block,
                               const RenditionExtraction& extraction);

// Prints the reading; extraction names the extracted file in the payload lines (null in -list).
void RenditionReading_Print(FILE* out, const CSIRecordReading& reading,
                            const RenditionExtraction* extraction);
