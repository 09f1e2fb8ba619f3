// A rendition value block read as far as its bytes go, for showing what a record holds: the
// header's fields whatever the tag, each subblock of the walk with the fields of its body, and
// the payload's leading fields. Counts and sizes that reach past the block are cut, and each
// part says in a ReadShortfall what it lacks. Nothing is decoded here: bitmaps and raw data are
// the payload readers' business (bitmap.h, payload.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/csi.h"
#include "catalog/rendition_key.h"
#include "platform/read_shortfall.h"

struct CSISubblockReading {
    CSISubblock subblock;             // as the walk handed it out (possibly cut)
    // The 32-bit fields of the body in layout order, as far as they are present: slices and
    // metrics: count, then each item's words; blend mode: mode, opacity bits; EXIF orientation,
    // bytes per line: the value; reference: the six words before the layout; name list: count,
    // reserved; properties: unit, width bits, height bits; transformation: reserved, 16 floats.
    std::vector<uint32_t> words;
    uint64_t text_count = 0;          // UTI: stored length, terminator included
    bool has_text_count = false;
    std::string text;                 // UTI, up to its first NUL
    uint16_t layout = 0;              // reference
    bool has_layout = false;
    uint32_t pairs_length = 0;        // reference: key/values length
    bool has_pairs_length = false;
    std::vector<KeyPair> pairs;       // reference
    std::vector<std::string> names;   // name list, each up to its first NUL
    ReadShortfall missing;            // what the body lacks (or the body itself, when cut)
};

struct CSIPayloadReading {
    bool present = false;             // the payload size field is not 0
    uint64_t offset = 0;              // 184 + subblocks size
    bool has_magic = false;
    uint32_t magic = 0;
    // The 32-bit fields after the magic, as far as present: MSIS: version, count, 3 words per
    // entry; CELM: flags, method, size or chunk count; RAWD: flag, size; COLR: version,
    // colour space, count.
    std::vector<uint32_t> words;
    bool chunked = false;             // CELM: a KCBC chunk header follows (and the block goes on)
    std::vector<uint64_t> components; // COLR: 64-bit float bit patterns
    ReadShortfall missing;
};

struct CSIRecordReading {
    uint64_t length = 0;              // the block's
    bool has_header = false;          // the 184-byte header is there
    CSIHeader header;                 // its fields as stored, whatever the tag
    ReadShortfall header_missing;
    std::vector<CSISubblockReading> subblocks;
    ReadShortfall subblocks_missing;  // what the subblock area lacks
    CSIPayloadReading payload;
    uint64_t end = 0;                 // bytes accounted for: header, subblocks and payload read
};

// Reads a rendition value block; never reads outside [record, record + length).
void CSI_ReadRecord(const uint8_t* record, uint64_t length, CSIRecordReading* out);
