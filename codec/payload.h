// Rendition payloads other than bitmaps, built and read as plain bytes: named colours (COLR),
// raw data (RAWD), multisize image scaling tables (MSIS); the exact-size LZFSE helpers they and
// the bitmap codec share. The record-level setters store what these functions build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/formats.h"
#include "platform/buffer.h"


// Largest raw data that extraction produces: 100 MiB.
inline constexpr uint64_t kRawDataLimit = 104857600;

// --- LZFSE streams -------------------------------------------------------------------------

// Walks the blocks of an LZFSE stream up to its end marker and stores the number of bytes it
// decodes to. Fails with EINVAL for an unknown block, a block that runs past src_size or a
// missing end marker. Bytes after the end marker are not looked at.
bool Lzfse_MeasureStream(const uint8_t* src, size_t src_size, uint64_t* decoded_size);

// Decodes a whole LZFSE stream into out[0, capacity), checking that it yields exactly the size
// its blocks declare. EINVAL for a corrupt stream, ENOSPC when it would not fit, ENOMEM. Give
// it at least one byte more than the declared size: the library reports a corrupt LZVN block as
// a full output, which only that spare byte tells apart.
bool Lzfse_DecodeExact(const uint8_t* src, size_t src_size, uint8_t* out, size_t capacity,
                       size_t* produced);

// Encodes with the system LZFSE library into room for twice the input, as the catalog format's
// writers do; inputs too small for that room get the room that always suffices (input + 12).
// Appends to out. EINVAL for empty input or a failed encoder, ENOMEM.
bool Lzfse_EncodeAppend(const uint8_t* src, size_t src_size, void* scratch,
                        std::vector<uint8_t>* out);

// --- Payload builders: the bytes the record-level setters store ------------------------------

// Name of a COLR payload's colour space as the dump shows it: 1 "srgb", 3 "display-p3", "???"
// otherwise.
const char* Payload_DescribeColorspace(uint32_t colorspace);

// COLR: tag, version 1, colorspace, count, then each component as a 64-bit float (widened from
// single precision, or as given: catalogs hold 8-bit components as the exact quotient n / 255).
bool Payload_BuildColor(uint32_t colorspace, uint32_t component_count, const float* components,
                        Buffer* payload);
bool Payload_BuildColor(uint32_t colorspace, uint32_t component_count, const double* components,
                        Buffer* payload);

// RAWD: tag, LZFSE flag, stored length, stored bytes; the data LZFSE-compressed first when
// compress is set (EINVAL for empty data then, since an empty stream cannot be told from a
// failure).
bool Payload_BuildRawData(const uint8_t* data, size_t size, bool compress, Buffer* payload);

struct ScalingEntry {
    uint32_t width;   // point size
    uint32_t height;  // point size
    uint32_t index;   // icon index
};

// MSIS: tag, version 1, entry count, the entries.
bool Payload_BuildScaling(const ScalingEntry* entries, uint32_t entry_count, Buffer* payload);

// The data of a RAWD payload into data (replacing its content): flag 0 stored as is, flag 1
// LZFSE. ENOENT when the payload is shorter than 12 bytes or not RAWD; EINVAL for a stored
// length beyond the payload, a corrupt stream or decoded data beyond kRawDataLimit; ENOTSUP for
// any other flag; ENOMEM.
bool Payload_ExtractRawData(const uint8_t* payload, size_t payload_size, Buffer* data);
