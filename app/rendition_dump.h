// The reading of a rendition value block in the block listing: the CSI header, each subblock and
// the payload; with -dump also the extraction of the rendition's image or raw data to a file.
//
// The block is parsed into a RenditionReading (bounded by the block: counts and sizes that reach
// past its end are cut and named in `missing`), the extraction writes its file, and the printer
// renders the reading and what the extraction named.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/resource_names.h"
#include "catalog/car_store.h"
#include "catalog/csi.h"

struct SubblockReading {
    uint64_t offset = 0;              // of the identifier word, from the block's start
    uint32_t id = 0;
    uint32_t size = 0;                // body length as stored
    const uint8_t* body = nullptr;    // the body bytes present in the block
    uint64_t body_present = 0;        // at most size
    // The 32-bit fields of the body in layout order, as far as they are present (slices: count
    // then x, y, width, height of each; properties: unit and two float bit patterns; ...).
    std::vector<uint32_t> words;
    uint64_t text_count = 0;          // UTI: stored length, terminator included
    bool has_text_count = false;
    std::string text;                 // UTI
    uint16_t layout = 0;              // reference
    bool has_layout = false;
    uint32_t pairs_length = 0;        // reference: key/values length
    bool has_pairs_length = false;
    std::vector<std::pair<uint16_t, uint16_t>> pairs;  // reference
    std::vector<std::string> names;   // name list
    std::string missing;              // what the body lacks; empty when whole
};

struct PayloadReading {
    bool present = false;             // payload size is not 0
    uint64_t offset = 0;              // 184 + subblocks size
    bool has_magic = false;
    uint32_t magic = 0;
    std::vector<uint32_t> words;      // the 32-bit fields after the magic, as far as present
    bool chunked = false;             // bitmap cut into KCBC chunks
    std::vector<uint64_t> components; // colour components (64-bit float bit patterns)
    std::string missing;
};

struct RenditionReading {
    uint64_t length = 0;              // the block's
    bool has_header = false;          // the 184-byte header is there
    CSIHeader header;                 // its fields as stored (the tag may be anything)
    std::vector<SubblockReading> subblocks;
    std::string subblocks_missing;    // what the subblock area lacks
    PayloadReading payload;
    uint64_t end = 0;                 // bytes accounted for (o)
};

// Parses a rendition value block; never reads outside [data, data + length).
void RenditionReading_Parse(const uint8_t* data, uint64_t length, RenditionReading* out);

// What the dump mode extracted from a rendition (the name is printed in its payload lines).
struct RenditionExtraction {
    enum Kind { kNone, kImage, kRawData } kind = kNone;
    std::string file_name;
};

// Prints the reading. extraction is null in list mode.
void RenditionReading_Print(FILE* out, const RenditionReading& reading,
                            const RenditionExtraction* extraction);

// What dumping renditions needs across a whole listing.
struct RenditionDumper {
    const CARStore* catalog = nullptr;
    bool extract = false;
    FacetNameIndex names;  // built once, for naming the extracted files
};
void RenditionDumper_Init(RenditionDumper* dumper, const CARStore* catalog, bool extract);
// Reads, extracts (dump mode) and prints one rendition value block; returns o. Extraction problems
// go to standard error, in the order the steps meet them: the facet-name fallback and raw-data
// extraction failures before the payload lines, image decoding and writing failures after.
uint64_t RenditionDumper_Dump(RenditionDumper* dumper, FILE* out, int64_t value_block);
